#include "editor/LookAndFeel.h"
#include "editor/Theme.h"
#include "editor/PixelPhase.h"
#include <cmath>

namespace zui
{
namespace
{
juce::Rectangle<float> shrunk (juce::Rectangle<float> r, float by)
{
    return { r.getX() + by, r.getY() + by, juce::jmax (0.0f, r.getWidth() - 2.0f * by), juce::jmax (0.0f, r.getHeight() - 2.0f * by) };
}

void fillVertical (juce::Graphics& g, juce::Rectangle<float> r, juce::Colour top, juce::Colour bottom, float corner)
{
    g.setGradientFill (juce::ColourGradient (top, 0.0f, r.getY(), bottom, 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, corner);
}

void strokeArc (juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width, juce::Colour c)
{
    juce::Path p;
    p.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
    g.setColour (c);
    g.strokePath (p, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// A caret that blinks while its field has the keyboard focus and rests,
// hidden and without a timer, while it has not.
class Caret final : public juce::CaretComponent
{
public:
    explicit Caret (juce::Component* focusOwner) : juce::CaretComponent (focusOwner), owner (focusOwner) {}

    void setCaretPosition (const juce::Rectangle<int>& characterArea) override
    {
        setBounds (characterArea.withWidth (2));
        setVisible (shows());
        if (focused())
            blink.startTimer (blinkMs);
        else
            blink.stopTimer();
    }

private:
    static constexpr int blinkMs = 380;

    bool focused() const { return owner == nullptr || owner->hasKeyboardFocus (false); }
    bool shows() const { return focused() && (owner == nullptr || ! owner->isCurrentlyBlockedByAnotherModalComponent()); }

    struct Blink final : juce::Timer
    {
        explicit Blink (Caret& c) : caret (c) {}
        void timerCallback() override
        {
            caret.setVisible (caret.shows() && ! caret.isVisible());
            if (! caret.focused())
                stopTimer();
        }
        Caret& caret;
    };

    juce::Component* owner;
    Blink blink { *this };
};

constexpr juce::uint32 capTop = 0xffeef0f3, capBottom = 0xff9aa0a8, grip = 0xff22252a;

// A button that cannot be pressed now (UNDO with nothing to undo) is drawn
// at this opacity, face, outline and text alike.
constexpr float disabledAlpha = 0.4f;
float enabledAlpha (const juce::Component& c) { return c.isEnabled() ? 1.0f : disabledAlpha; }
} // namespace

LookAndFeel::LookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, fieldBg());
    setColour (juce::ComboBox::textColourId, Colours::text);
    setColour (juce::ComboBox::outlineColourId, outlineCol());
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (Tone::popupBg));
    setColour (juce::PopupMenu::textColourId, Colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff343944));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
    setColour (juce::PopupMenu::headerTextColourId, Colours::seq);
    setColour (juce::TextButton::buttonColourId, juce::Colour (Tone::buttonFace));
    setColour (juce::TextButton::textColourOffId, Colours::text);
    setColour (juce::AlertWindow::backgroundColourId, juce::Colour (0xff1d2025));
    setColour (juce::AlertWindow::textColourId, Colours::text);
    setColour (juce::TextEditor::backgroundColourId, fieldBg());
    setColour (juce::TextEditor::textColourId, Colours::text);
    setColour (juce::TextEditor::outlineColourId, outlineCol());
    setColour (juce::TextEditor::focusedOutlineColourId, Colours::filter);
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (Tone::popupBg));
    setColour (juce::TooltipWindow::textColourId, Colours::text);
    setColour (juce::TooltipWindow::outlineColourId, outlineCol());
}

LookAndFeel::~LookAndFeel() = default;

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool highlighted, bool down)
{
    auto c = button.findColour (juce::TextButton::buttonColourId);
    if (c == juce::Colour (Tone::buttonFace))
    {
        if (theme == monochromeTheme)
            c = juce::Colours::black.withAlpha (0.3f);
        else if (panelAlpha < 1.0f)
            c = c.withAlpha (juce::jlimit (0.5f, 1.0f, panelAlpha + 0.4f));
    }
    const auto r = shrunk (button.getLocalBounds().toFloat(), 1.0f);
    if (highlighted)
        c = c.brighter (0.15f);
    if (down)
        c = c.darker (0.2f);
    const float alpha = enabledAlpha (button);
    fillVertical (g, r, c.brighter (0.1f).withMultipliedAlpha (alpha), c.darker (0.25f).withMultipliedAlpha (alpha), 4.0f);

    juce::Colour line = highlighted ? Colours::seq.withAlpha (0.6f)
                      : theme == monochromeTheme ? juce::Colours::white.withAlpha (0.8f)
                                                 : juce::Colour (Tone::buttonOutline);
    g.setColour (line.withMultipliedAlpha (alpha));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int) { return uiFont (12.5f, true); }

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (button.findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (enabledAlpha (button)));
    g.setFont (uiFont (13.0f, true));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, true);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto r = shrunk (button.getLocalBounds().toFloat(), 1.5f);
    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    const bool on = button.getToggleState();

    g.setColour (fieldBg());
    g.fillRoundedRectangle (r, 4.0f);
    if (on)
    {
        g.setColour (tick.withAlpha (0.25f));
        g.fillRoundedRectangle (r.expanded (1.0f), 5.0f);
        fillVertical (g, shrunk (r, 1.5f), tick.brighter (0.3f), tick.darker (0.3f), 3.0f);
    }
    g.setColour (highlighted ? tick.withAlpha (0.7f) : outlineCol());
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    g.setColour (on ? juce::Colour (Tone::litText) : Colours::dimText);
    g.setFont (uiFont (juce::jmin (0.62f * r.getHeight(), 13.0f), true));
    g.drawText (button.getButtonText(), r, juce::Justification::centred, true);
}

void LookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>&,
                              const juce::Rectangle<float>& body)
{
    auto paintBody = [&body] (juce::Graphics& gb) {
        gb.setColour (juce::Colour (0xf0101114));
        gb.fillRoundedRectangle (body, 4.0f);
        gb.setColour (Colours::filter.withAlpha (0.7f));
        gb.drawRoundedRectangle (body, 4.0f, 1.0f);
    };

    if (bubble.getComponentEffect() != nullptr)
    {
        // The framework's shadow effect draws this first picture; from the
        // next one on, the shadow comes from here (an effect cannot go while
        // it is drawing).
        juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::BubbleComponent> (&bubble)] {
            if (safe != nullptr)
                safe->setComponentEffect (nullptr);
        });
    }
    else
    {
        // The shadow the framework's bubble casts (black at 0.35, a blur of
        // 5), made as it makes it from the bubble's picture at the window's
        // pixels, and made again only when the bubble's size changes.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        const auto pixels = bubble.getLocalBounds() * scale; // the size the framework's effect draws at
        if (scale > 0.0f && ! pixels.isEmpty())
        {
            if (! bubbleShadow.alpha.isValid() || bubbleShadow.pixels != pixels || bubbleShadow.body != body)
            {
                juce::Image picture (juce::Image::ARGB, pixels.getWidth(), pixels.getHeight(), true);
                {
                    juce::Graphics gp (picture);
                    gp.addTransform (juce::AffineTransform::scale ((float) pixels.getWidth() / (float) bubble.getWidth(),
                                                                   (float) pixels.getHeight() / (float) bubble.getHeight()));
                    paintBody (gp);
                }
                juce::Image alpha (juce::Image::SingleChannel, pixels.getWidth(), pixels.getHeight(), true);
                {
                    juce::Graphics ga (alpha);
                    juce::DropShadow (juce::Colours::white, juce::roundToInt (5.0f * scale), {}).drawForImage (ga, picture);
                }
                bubbleShadow = { pixels, body, alpha };
            }
            juce::Graphics::ScopedSaveState save (g);
            g.addTransform (juce::AffineTransform::scale (1.0f / scale));
            g.setColour (juce::Colours::black.withAlpha (0.35f));
            g.drawImageAt (bubbleShadow.alpha, 0, 0, true);
        }
    }
    paintBody (g);
}

juce::Font LookAndFeel::getPopupMenuFont() { return uiFont (14.0f, false); }

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto arrow = box.findColour (juce::ComboBox::arrowColourId);
    const bool solid = (bool) box.getProperties().getWithDefault ("solid", false);
    const juce::Rectangle<float> r (0.5f, 0.5f, (float) juce::jmax (width - 1, 0), (float) juce::jmax (height - 1, 0));
    g.setColour (solid ? juce::Colour (Tone::popupBg) : fieldBg());
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (box.isMouseOverOrDragging (true) || box.isMouseOver (true) ? arrow.withAlpha (0.8f) : outlineCol());
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    const float w = (float) width, h2 = (float) height * 0.5f;
    juce::Path tri;
    tri.addTriangle (w - 16.0f, h2 - 2.0f, w - 8.0f, h2 - 2.0f, w - 12.0f, h2 + 3.0f);
    g.setColour (arrow);
    g.fillPath (tri);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&) { return uiFont (12.5f, true); }

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (6, 1, box.getWidth() - 22, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

void LookAndFeel::drawLinearSlider (juce::Graphics& g, int xi, int yi, int wi, int hi, float sliderPos, float, float,
                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    const auto track = slider.findColour (juce::Slider::trackColourId);
    const float x = (float) xi, y = (float) yi, width = (float) wi, height = (float) hi;

    if (style == juce::Slider::LinearVertical && (bool) slider.getProperties().getWithDefault ("fader", false))
    {
        const float cx = x + width / 2.0f;
        const juce::Rectangle<float> t (cx - 4.0f, y + 6.0f, 8.0f, height - 12.0f);
        g.setColour (fieldBg());
        g.fillRoundedRectangle (t, 4.0f);
        const float p = juce::jlimit (t.getY(), juce::jmax (t.getY(), t.getBottom()), sliderPos);
        g.setColour (track.withAlpha (0.85f));
        g.fillRoundedRectangle (cx - 4.0f, p, 8.0f, juce::jmax (t.getBottom() - p, 0.0f), 4.0f);
        g.setColour (outlineCol());
        g.drawRoundedRectangle (t, 4.0f, 1.0f);
        fillVertical (g, { cx - 22.0f, p - 9.0f, 44.0f, 18.0f }, juce::Colour (capTop), juce::Colour (capBottom), 3.0f);
        g.setColour (juce::Colour (grip));
        g.drawHorizontalLine ((int) p, cx - 18.0f, cx + 18.0f);
        return;
    }
    if (style == juce::Slider::LinearVertical)
    {
        const float cx = x + width / 2.0f;
        const juce::Rectangle<float> t (cx - 3.0f, y + 4.0f, 6.0f, height - 8.0f);
        g.setColour (fieldBg());
        g.fillRoundedRectangle (t, 3.0f);
        const float p = juce::jlimit (t.getY(), juce::jmax (t.getY(), t.getBottom()), sliderPos);
        const float mid = t.getCentreY();
        g.setColour (track);
        g.fillRoundedRectangle (cx - 3.0f, juce::jmin (p, mid), 6.0f, std::abs (p - mid), 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.3f));
        g.drawLine (cx - 8.0f, mid, cx + 8.0f, mid);
        fillVertical (g, { cx - 11.0f, p - 5.0f, 22.0f, 10.0f }, juce::Colour (capTop), juce::Colour (capBottom), 2.5f);
        g.setColour (juce::Colour (grip));
        g.drawLine (cx - 8.0f, p, cx + 8.0f, p);
        return;
    }
    if (style == juce::Slider::LinearBarVertical)
    {
        g.setColour (fieldBg());
        g.fillRoundedRectangle (x, y, width, height, 4.0f);
        const auto range = slider.getRange();
        const double span = range.getLength();
        const float v = span > 0.0 ? (float) juce::jlimit (0.0, 1.0, (slider.getValue() - range.getStart()) / span) : 0.0f;
        const float ih = juce::jmax (height - 4.0f, 0.0f);
        const float bottom = y + 2.0f + ih;
        const float top = bottom - ih * v;
        g.setGradientFill (juce::ColourGradient (track.withAlpha (0.85f), 0.0f, top, track.withAlpha (0.25f), 0.0f, y + height, false));
        g.fillRoundedRectangle (x + 2.0f, top, juce::jmax (width - 4.0f, 0.0f), juce::jmax (bottom - top, 0.0f), 3.0f);
        g.setColour (juce::Colours::white.withAlpha (0.08f));
        g.drawHorizontalLine ((int) (y + height / 2.0f), x + 3.0f, x + width - 3.0f);
        g.setColour (outlineCol());
        g.drawRoundedRectangle (x, y, width, height, 4.0f, 1.0f);
        g.setColour (v > 0.55f ? fieldBg() : Colours::text);
        g.setFont (uiFont (14.0f, true));
        g.drawText (slider.getTextFromValue (slider.getValue()), juce::Rectangle<float> (x, y, width, ih),
                    juce::Justification::centredBottom, true);
        return;
    }
    // Horizontal: a slim track filled from its centre, a light thumb.
    const float cy = y + height / 2.0f;
    const juce::Rectangle<float> t (x + 2.0f, cy - 3.0f, width - 4.0f, 6.0f);
    g.setColour (fieldBg());
    g.fillRoundedRectangle (t, 3.0f);
    const float p = juce::jlimit (t.getX(), juce::jmax (t.getX(), t.getRight()), sliderPos);
    const float mid = t.getCentreX();
    g.setColour (track);
    g.fillRoundedRectangle (juce::jmin (p, mid), cy - 3.0f, std::abs (p - mid), 6.0f, 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawLine (mid, cy - 6.0f, mid, cy + 6.0f);
    g.setColour (juce::Colour (0xffe6e9ee));
    g.fillRoundedRectangle (p - 3.0f, cy - 8.0f, 6.0f, 16.0f, 2.0f);
}

namespace
{
// A knob's track and cap as they lie on the window's pixels, kept with the
// slider while its size, its place within a pixel and the theme stay: they
// do not move with the value.
struct KnobPictures final : juce::ReferenceCountedObject
{
    juce::Rectangle<int> area;
    float scale = 0.0f;
    juce::Point<float> phase;
    int theme = -1;
    juce::Image track, cap;
};

const juce::Identifier knobPicturesId ("zuiKnobPictures");

juce::Image keptPicture (juce::Rectangle<int> area, float scale, juce::Point<float> phase, const std::function<void (juce::Graphics&)>& paint)
{
    juce::Image img (juce::Image::ARGB, (int) std::ceil ((float) area.getRight() * scale) + 2,
                     (int) std::ceil ((float) area.getBottom() * scale) + 2, true);
    juce::Graphics g (img);
    g.addTransform (juce::AffineTransform::scale (scale).translated (phase));
    paint (g);
    return img;
}

void layPicture (juce::Graphics& g, const juce::Image& img, float scale, juce::Point<float> phase)
{
    juce::Graphics::ScopedSaveState save (g);
    // On the context's pixels: a plain copy, never resampled.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (img, juce::AffineTransform::translation (-phase.x, -phase.y).scaled (1.0f / scale));
}
} // namespace

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float startAngle, float endAngle, juce::Slider& slider)
{
    const float r0 = (float) juce::jmin (width, height) / 2.0f - 3.0f;
    if (r0 < 6.0f)
        return;
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const bool mono = theme == monochromeTheme;
    const float cx = (float) x + (float) width / 2.0f, cy = (float) y + (float) height / 2.0f;
    const float tw = juce::jmax (0.13f * r0, 2.5f);
    const float ar = r0 - tw / 2.0f;
    const float r1 = r0 - tw - 3.0f;

    auto paintTrack = [&] (juce::Graphics& gt) {
        strokeArc (gt, cx, cy, ar, startAngle, endAngle, tw + 2.0f, mono ? juce::Colours::white.withAlpha (0.25f) : juce::Colour (0xff0b0c0e));
        strokeArc (gt, cx, cy, ar, startAngle, endAngle, tw, juce::Colour (0xff30343b));
    };
    auto paintCap = [&] (juce::Graphics& gc) {
        if (mono)
        {
            gc.setColour (juce::Colours::white.withAlpha (0.85f));
            gc.drawEllipse (cx - r1, cy - r1, 2.0f * r1, 2.0f * r1, 1.4f);
            return;
        }
        gc.setColour (juce::Colours::black.withAlpha (0.55f));
        gc.fillEllipse (cx - r1, cy - r1 + 2.5f, 2.0f * r1, 2.0f * r1);
        gc.setGradientFill (juce::ColourGradient (juce::Colour (0xff5a606b), 0.0f, cy - r1, juce::Colour (0xff1d1f24), 0.0f, cy + r1, false));
        gc.fillEllipse (cx - r1, cy - r1, 2.0f * r1, 2.0f * r1);
        const float rc = 0.8f * r1;
        gc.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3f47), 0.0f, cy - rc, juce::Colour (0xff23262c), 0.0f, cy + rc, false));
        gc.fillEllipse (cx - rc, cy - rc, 2.0f * rc, 2.0f * rc);
        gc.setColour (juce::Colours::white.withAlpha (0.07f));
        gc.drawEllipse (cx - r1, cy - r1, 2.0f * r1, 2.0f * r1, 1.0f);
    };

    // The track and the cap come from pictures kept with the slider.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const juce::Rectangle<int> area (x, y, width, height);
    juce::ReferenceCountedObjectPtr<KnobPictures> kept;
    if (scale > 0.0f && std::isfinite (scale))
    {
        const auto phase = pixelPhase (slider, scale);
        kept = dynamic_cast<KnobPictures*> (slider.getProperties()[knobPicturesId].getObject());
        if (kept == nullptr || kept->area != area || kept->scale != scale || kept->phase != phase || kept->theme != theme)
        {
            kept = new KnobPictures();
            kept->area = area;
            kept->scale = scale;
            kept->phase = phase;
            kept->theme = theme;
            kept->track = keptPicture (area, scale, phase, paintTrack);
            kept->cap = keptPicture (area, scale, phase, paintCap);
            slider.getProperties().set (knobPicturesId, kept.get());
        }
    }
    if (kept != nullptr)
        layPicture (g, kept->track, kept->scale, kept->phase);
    else
        paintTrack (g);

    const float a = startAngle + sliderPos * (endAngle - startAngle);
    const float o = bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
    if (std::abs (a - o) > 0.01f)
    {
        strokeArc (g, cx, cy, ar, juce::jmin (a, o), juce::jmax (a, o), 2.4f * tw, fill.withAlpha (0.22f));
        strokeArc (g, cx, cy, ar, juce::jmin (a, o), juce::jmax (a, o), tw, fill);
    }

    if (kept != nullptr)
        layPicture (g, kept->cap, kept->scale, kept->phase);
    else
        paintCap (g);

    const float pw = juce::jmax (0.13f * r1, 2.0f);
    auto pointer = [&] (float length) {
        juce::Path p;
        p.addRoundedRectangle (-pw / 2.0f, 2.0f - r1, pw, length, pw / 2.0f);
        p.applyTransform (juce::AffineTransform::rotation (a).translated (cx, cy));
        return p;
    };
    g.setColour (mono ? fill : juce::Colours::white.withAlpha (0.92f));
    g.fillPath (pointer (mono ? 0.55f * r1 : 0.5f * r1));
}

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* l = juce::LookAndFeel_V4::createSliderTextBox (slider);
    l->setFont (uiFont (12.0f, true));
    return l;
}

juce::Font LookAndFeel::getSliderPopupFont (juce::Slider&) { return uiFont (13.0f, true); }

juce::CaretComponent* LookAndFeel::createCaretComponent (juce::Component* keyFocusOwner) { return new Caret (keyFocusOwner); }

namespace
{
// A tip of up to 400 px per line, its lines balanced, centred.
juce::TextLayout tooltipLayout (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centred);
    s.append (text, uiFont (13.0f, true), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 400.0f);
    return layout;
}
} // namespace

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = tooltipLayout (tipText, Colours::text);
    const int w = (int) std::ceil (layout.getWidth() + 14.0f), h = (int) std::ceil (layout.getHeight() + 8.0f);
    // Beside the pointer, on the side with more room.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // Square corners: the tip window is opaque, so nothing shows beside rounded ones.
    const juce::Rectangle<int> r (width, height);
    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (r);
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (r, 1);
    tooltipLayout (text, findColour (juce::TooltipWindow::textColourId)).draw (g, r.toFloat());
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    return uiTypeface (font.isBold());
}

namespace
{
// The module's default look: the framework's own look with the editor's typeface.
struct TypefaceDefaultLook : juce::LookAndFeel_V4, juce::DeletedAtShutdown
{
    TypefaceDefaultLook()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (this);
        juce::Typeface::clearTypefaceCache(); // faces resolved before now
    }
    ~TypefaceDefaultLook() override
    {
        if (&juce::LookAndFeel::getDefaultLookAndFeel() == this)
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        clearSingletonInstance();
    }
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override { return uiTypeface (font.isBold()); }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (TypefaceDefaultLook)
};
JUCE_IMPLEMENT_SINGLETON (TypefaceDefaultLook)
} // namespace

void useUiTypefaceEverywhere()
{
    TypefaceDefaultLook::getInstance();
}
} // namespace zui
