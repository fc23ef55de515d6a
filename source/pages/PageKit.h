#pragma once
// What every editor page is built from: the page base with its owned controls
// and panels laid out in weighted rows, a segmented selector that reports
// clicks without a parameter, and a momentary button its page can light.
#include "editor/Module.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class ZunoVSTProcessor;

namespace zui
{
// A transparent container of titled panels. It never paints or takes the
// mouse itself; the content's background shows between its panels.
class PageBase : public juce::Component
{
public:
    explicit PageBase (ZunoVSTProcessor& p);
    ~PageBase() override;

    // One row of the layout: its height (0 or less: all that is left) and the
    // weights of the panels side by side in it.
    using Row = std::pair<int, std::vector<int>>;

    // Creates a control owned by the page (no parent, not visible yet).
    template <typename T, typename... Args>
    T& make (Args&&... args)
    {
        auto owned = std::make_unique<T> (std::forward<Args> (args)...);
        auto& ref = *owned;
        widgets.push_back (std::move (owned));
        return ref;
    }

    // Makes a titled panel, appends it to `modules` and shows it on the page.
    Module& addModule (const juce::String& title, juce::Colour colour, int columns, std::vector<float> rowWeights);

    // Places `modules` in order into rows of the given heights, 6 px apart
    // side by side and at most 10 px apart from row to row.
    void layoutRows (juce::Rectangle<int> area, const std::vector<Row>& rows);

    // Called by the content's refresh timer on the page that is shown.
    virtual void tick() {}
    // True while something this page shows runs on without sound or a hand
    // on the mouse (a take, a stream, a capture, a switcher connection): the
    // editor then stays awake for it while the page is shown.
    virtual bool showsRunningWork() const { return false; }

    ZunoVSTProcessor& proc;
    // Declared first so it is destroyed last: controls outlive their panels.
    std::vector<std::unique_ptr<juce::Component>> widgets;
    std::vector<std::unique_ptr<Module>> modules;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageBase)
};

// A row of segments not bound to any parameter; every click is reported.
class SimpleSeg : public juce::Component
{
public:
    SimpleSeg (juce::StringArray items, juce::Colour colour);

    // Shows a selection without reporting it.
    void setSelected (int index);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    std::function<void (int)> onChange;
    juce::StringArray items;
    juce::Colour colour;
    int selected = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SimpleSeg)
};

// A momentary button: press and release are reported apart, and its page
// can light it to show a running state.
class HoldButton : public juce::Component
{
public:
    HoldButton (const juce::String& text, juce::Colour colour);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onPress, onRelease;
    bool lit = false;
    juce::String label;
    juce::Colour colour;
    bool pressed = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HoldButton)
};

// Pages 2..9 of the editor, each a new object; any other index gives none.
std::unique_ptr<PageBase> createPage (int index, ZunoVSTProcessor& proc);
} // namespace zui
