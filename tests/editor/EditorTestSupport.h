#pragma once
// Tools for editor tests under the virtual display: real desktop windows,
// mouse gestures delivered through the window's peer (as the platform would),
// pixel reads and screenshots for a person to look at.
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <functional>

namespace ztest
{
// Lets queued messages (attachment updates, async repaints) run.
inline void pumpMessages (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

// Keeps the message loop turning until `done` holds; false after timeoutMs.
inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pumpMessages (20);
    }
    return true;
}

// Puts a component on the desktop as a plain window of its current size.
inline void showOnDesktop (juce::Component& c)
{
    c.addToDesktop (0);
    c.setVisible (true);
    pumpMessages (20);
}

// Sends mouse gestures to a desktop window through its peer, at points in the
// coordinates of any component inside that window.
class PeerMouse
{
public:
    explicit PeerMouse (juce::Component& window) : top (window) {}

    juce::Point<float> toPeer (juce::Component& target, juce::Point<float> p) const
    {
        return top.getLocalPoint (&target, p);
    }
    void move (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (toPeer (target, p), mods);
    }
    void press (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        const auto at = toPeer (target, p);
        send (at, mods);
        send (at, mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void dragTo (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (toPeer (target, p), mods.withFlags (juce::ModifierKeys::leftButtonModifier));
    }
    void release (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        send (toPeer (target, p), mods.withoutMouseButtons());
    }
    void click (juce::Component& target, juce::Point<float> p, juce::ModifierKeys mods = {})
    {
        press (target, p, mods);
        release (target, p, mods);
    }
    // Two clicks at one spot, far enough apart in time not to be one press.
    void doubleClick (juce::Component& target, juce::Point<float> p)
    {
        click (target, p);
        click (target, p);
    }
    // Later gestures must not pair with earlier ones into double-clicks.
    void pause() { time += 2000; }

private:
    void send (juce::Point<float> at, juce::ModifierKeys mods)
    {
        auto* peer = top.getPeer();
        jassert (peer != nullptr);
        time += 20;
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& top;
    juce::int64 time = juce::Time::currentTimeMillis();
};

// The colour of one pixel of a component's snapshot at scale 1.
inline juce::Colour pixelAt (const juce::Image& img, int x, int y) { return img.getPixelAt (x, y); }

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Where screenshots go: build/screenshots beside the test programs' folder.
inline juce::File screenshotFolder()
{
    auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    auto dir = exe.getParentDirectory().getParentDirectory().getChildFile ("screenshots");
    dir.createDirectory();
    return dir;
}

inline juce::File saveScreenshot (const juce::Image& img, const juce::String& name)
{
    auto f = screenshotFolder().getChildFile (name + ".png");
    f.deleteFile();
    juce::FileOutputStream out (f);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream (img, out);
    return f;
}

// Installed on a component (which then owns it), records the areas that
// repaints ask for instead of painting: what a tick would redraw. Installing
// it asks for a whole repaint itself; clear() forgets that.
struct RepaintAreas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override
    {
        all = true;
        ++count;
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& r) override
    {
        areas.add (r);
        ++count;
        return false;
    }
    void releaseResources() override {}
    void clear()
    {
        areas.clear();
        all = false;
    }
    juce::RectangleList<int> areas;
    bool all = false;
    std::atomic<int> count { 0 };
};

// True when two colours agree within a small tolerance per channel.
inline bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
        && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}
} // namespace ztest
