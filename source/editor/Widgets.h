#pragma once
// Controls bound to one plug-in parameter each, through the framework's
// attachments: host automation, presets, undo and the control stay in step.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zui
{
// Rotary knob with its label under it.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& label,
          juce::Colour colour, bool bipolar = false);
    ~Knob() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;
    juce::String label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

// Labelled on/off button.
class Toggle : public juce::Component
{
public:
    Toggle (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& label,
            juce::Colour colour);
    ~Toggle() override;
    void resized() override;

    juce::ToggleButton button;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

// Combo box of a choice parameter, with a label above it.
class Choice : public juce::Component
{
public:
    Choice (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, const juce::String& label,
            juce::Colour colour);
    ~Choice() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ComboBox box;
    juce::String label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Choice)
};

// A row of equal segments, one per choice; the lit one is the value.
class Segmented : public juce::Component
{
public:
    Segmented (juce::AudioProcessorValueTreeState& tree, const juce::String& paramId, juce::StringArray items,
               juce::Colour colour);
    ~Segmented() override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    juce::StringArray items;
    juce::Colour colour;
    int selected = 0;
    std::unique_ptr<juce::ParameterAttachment> attachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segmented)
};
} // namespace zui
