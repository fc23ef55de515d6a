#pragma once
// The editor's look: dark translucent value fields over the background photo,
// gradient buttons and toggles, arc knobs with a metal cap, slim faders.
#include <juce_gui_basics/juce_gui_basics.h>

namespace zui
{
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool highlighted, bool down) override;
    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool down, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

    // Tooltips: the popup menus' colours and the editor's typeface.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    // The text caret blinks only while its field has the keyboard focus (the
    // framework's own keeps a timer running for every field, shown or not).
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    // Every font the framework makes for us (alert windows, the keyboard,
    // labels) is drawn in the editor's typeface, keeping its weight.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

private:
    // A value bubble's shadow, kept for its size: the framework's bubble
    // would blur its whole picture into a new shadow at every repaint.
    struct BubbleShadow
    {
        juce::Rectangle<int> pixels;
        juce::Rectangle<float> body;
        juce::Image alpha;
    };
    BubbleShadow bubbleShadow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

// Fonts that name no typeface resolve through the module's default look, not
// the component's. Makes that default resolve them to the editor's typeface too
// (text the framework's own components draw: keyboard labels, alert windows,
// value boxes), keeping bold as bold. Safe to call more than once.
void useUiTypefaceEverywhere();
} // namespace zui
