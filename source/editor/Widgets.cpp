/*
 * Binds four kinds of control to parameters of a value tree. Each constructor sets its control up
 * first and creates the attachment last, and only if the tree knows the id; otherwise the control
 * is shown but drives no parameter. Three of them leave input to a child component, placing it on
 * resize, while the segmented row handles clicks and draws itself. Its clicks go out through the
 * attachment, and the lit segment changes when the parameter reports back.
 */
#include "editor/Widgets.h"
#include "editor/Theme.h"
#include <cmath>

namespace zui
{
namespace
{
// Angles are in radians clockwise from the top: 225 to 495 degrees, a sweep of 270 with the gap at
// the bottom. The middle, 2 pi, points straight up.
constexpr float knobStart = juce::MathConstants<float>::pi * 1.25f;
constexpr float knobEnd = juce::MathConstants<float>::pi * 2.75f;
constexpr int knobLabelHeight = 16;
// Dragging this many pixels covers the slider's full range.
constexpr int knobDragPixels = 220;
// Holding Shift while dragging a knob moves it in fine steps.
constexpr double fineDragSensitivity = 0.25;
constexpr int popupHoverMs = 1200;
constexpr int toggleHeight = 30;
constexpr int choiceLabelHeight = 14;
constexpr int choiceBoxHeight = 24;

juce::Colour labelColour() { return Colours::dimText.brighter (0.3f); }
} // namespace

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& labelText,
            juce::Colour colour, bool bipolar)
    : label (labelText)
{
    // A component property lets code that holds a plain Component find out which parameter it
    // edits.
    getProperties().set ("paramId", paramId);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (knobStart, knobEnd, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour (juce::Slider::textBoxTextColourId, Colours::text);
    // The slider itself ignores this property; it is there for drawing code to read.
    slider.getProperties().set ("bipolar", bipolar);
    slider.setPopupDisplayEnabled (true, true, nullptr, popupHoverMs);
    slider.setMouseDragSensitivity (knobDragPixels);
    // Plain drags follow the distance moved. Holding Shift swaps to velocity mode, where the
    // reduced sensitivity applies, so both calls are needed for fine steps.
    slider.setVelocityBasedMode (false);
    slider.setVelocityModeParameters (fineDragSensitivity, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
    addAndMakeVisible (slider);
    if (auto* p = tree.getParameter (paramId))
    {
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, paramId, slider);
        // The default is stored in the range 0 to 1, while the slider works in real units: on a
        // linear range of 0 to 10, a default of 0.5 becomes 5. Alt with a single click resets as
        // well.
        slider.setDoubleClickReturnValue (true, (double) p->convertFrom0to1 (p->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);
    }
}

// The attachment refers to the slider, so it has to go first. The member order already ensures
// that, and the reset keeps it true if members are rearranged.
Knob::~Knob() { attachment.reset(); }

void Knob::resized()
{
    const int w = getWidth(), h = getHeight();
    const int strip = juce::jmin (h, knobLabelHeight);
    const int above = h - strip;
    // The knob is the largest square above the label strip, centred there: 80 by 90 gives a side
    // of 74 at x = 3. When the height is no more than the strip, the side is zero.
    const int s = juce::jmax (0, juce::jmin (w, above));
    slider.setBounds ((w - s) / 2, (above - s) / 2, s, s);
}

void Knob::paint (juce::Graphics& g)
{
    // Must be the same strip as in resized(), or the label would run into the knob.
    const int strip = juce::jmin (getHeight(), knobLabelHeight);
    g.setColour (labelColour());
    g.setFont (uiFont (11.5f, true));
    g.drawText (label.toUpperCase(), 0, getHeight() - strip, getWidth(), strip, juce::Justification::centred, true);
}

//==============================================================================
Toggle::Toggle (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& labelText,
                juce::Colour colour)
{
    button.setButtonText (labelText.toUpperCase());
    button.setColour (juce::ToggleButton::tickColourId, colour);
    addAndMakeVisible (button);
    if (tree.getParameter (paramId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (tree, paramId, button);
}

Toggle::~Toggle() { attachment.reset(); }

void Toggle::resized()
{
    // The button is at most 30 high and centred: in a height of 50 it starts at 10.
    const int bh = juce::jmin (getHeight(), toggleHeight);
    button.setBounds (0, (getHeight() - bh) / 2, getWidth(), bh);
}

//==============================================================================
Choice::Choice (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& labelText,
                juce::Colour colour)
    : box (juce::String()), label (labelText)
{
    // The items must be in the box before the attachment is made, since that selects the current
    // one straight away. Ids start at 1 because a combo box uses 0 for no selection.
    if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (paramId)))
        box.addItemList (c->choices, 1);
    box.setColour (juce::ComboBox::arrowColourId, colour);
    addAndMakeVisible (box);
    if (tree.getParameter (paramId) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, paramId, box);
}

Choice::~Choice() { attachment.reset(); }

void Choice::resized()
{
    const int w = getWidth(), h = getHeight();
    // Without a label the box has the full height to itself. With one, a height of 48 leaves 34
    // below the strip, and the 24-pixel box starts at 19.
    const int top = label.isEmpty() ? 0 : juce::jmin (h, choiceLabelHeight);
    const int rest = h - top;
    const int bh = juce::jmin (rest, choiceBoxHeight);
    box.setBounds (0, top + (rest - bh) / 2, w, bh);
}

void Choice::paint (juce::Graphics& g)
{
    if (label.isEmpty())
        return;
    g.setColour (labelColour());
    g.setFont (uiFont (11.0f, true));
    g.drawText (label.toUpperCase(), 0, 0, getWidth(), juce::jmin (getHeight(), choiceLabelHeight),
                juce::Justification::centredLeft, true);
}

//==============================================================================
Segmented::Segmented (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, juce::StringArray itemTexts,
                      juce::Colour c)
    : items (std::move (itemTexts)), colour (c)
{
    getProperties().set ("paramId", paramId);
    if (auto* p = tree.getParameter (paramId))
    {
        // The callback uses this object, which is sound because the attachment is owned here and
        // ends with it. Rounding turns a value such as 1.9999 into index 2 where a cast would give
        // 1.
        attachment = std::make_unique<juce::ParameterAttachment> (*p, [this] (float v) {
            selected = (int) std::lround (v);
            repaint();
        });
        // Creating the attachment does not run the callback, so without this call segment 0 would
        // stay lit until the parameter first changed.
        attachment->sendInitialUpdate();
    }
}

Segmented::~Segmented() { attachment.reset(); }

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    const int n = items.size();
    // These checks also keep the divisions below from dividing by zero.
    if (attachment == nullptr || n <= 0 || getWidth() <= 0)
        return;
    const float segment = (float) getWidth() / (float) n;
    // Four segments over 200 pixels are 50 wide, so x = 120 picks index 2. The limit holds
    // positions on or past an edge to a valid index.
    const int index = juce::jlimit (0, n - 1, (int) ((float) e.getPosition().x / segment));
    // The index is sent as the parameter's real value, so items must follow the parameter's own
    // order from 0. The host sees one complete gesture.
    attachment->setValueAsCompleteGesture ((float) index);
}

void Segmented::paint (juce::Graphics& g)
{
    auto b = getLocalBounds().toFloat();
    // The half-pixel inset puts the one-pixel outline on whole pixels and inside the bounds.
    const juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                    juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (fieldBg());
    g.fillRoundedRectangle (r, 4.0f);

    const int n = items.size();
    if (n > 0)
    {
        const float sw = r.getWidth() / (float) n;
        // Each segment keeps 2 pixels free on either side: a slot of 50 gives a body of 46.
        const float iw = juce::jmax (sw - 4.0f, 0.0f);
        const float ih = juce::jmax (r.getHeight() - 4.0f, 0.0f);
        g.setFont (uiFont (juce::jmin (0.55f * ih, 13.0f), true));
        for (int i = 0; i < n; ++i)
        {
            const float sx = r.getX() + 2.0f + (float) i * sw;
            // An index outside the items simply lights no segment.
            const bool lit = i == selected;
            if (lit)
            {
                g.setColour (colour.withAlpha (0.25f));
                // The translucent shape reaches 1.5 pixels beyond the body on each side, so it has
                // to be drawn first to show as a glow.
                g.fillRoundedRectangle (sx - 1.5f, r.getY() + 0.5f, iw + 3.0f, ih + 3.0f, 4.0f);
                g.setGradientFill (juce::ColourGradient (colour.brighter (0.25f), 0.0f, r.getY() + 2.0f,
                                                         colour.darker (0.35f), 0.0f, r.getY() + 2.0f + ih, false));
                g.fillRoundedRectangle (sx, r.getY() + 2.0f, iw, ih, 3.0f);
            }
            g.setColour (lit ? juce::Colour (Tone::litText) : Colours::dimText);
            g.drawFittedText (items[i],
                              juce::Rectangle<float> (sx, r.getY() + 2.0f, iw, ih).toNearestInt(),
                              juce::Justification::centred, 1, 0.8f);
        }
    }
    // The outline comes last, so the fill and glow cannot cover it.
    g.setColour (outlineCol());
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}
} // namespace zui
