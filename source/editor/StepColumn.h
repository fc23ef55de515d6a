#pragma once
// One column of the synth's step sequencer: step number and running light, a
// note bar, and GATE / ACC / SLIDE toggles, bound to that step's parameters.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zui
{
class StepColumn : public juce::Component
{
public:
    StepColumn (juce::AudioProcessorValueTreeState& tree, int step);
    ~StepColumn() override;
    void paint (juce::Graphics&) override;
    void resized() override;

    const int step;
    bool lit = false;      // the running step (set by the content's refresh)
    bool inLength = true;  // inside the sequence length (set by the content's refresh)

    juce::Slider noteBar;
    juce::ToggleButton gateButton { "GATE" }, accButton { "ACC" }, slideButton { "SLIDE" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> noteAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> gateAttachment, accAttachment, slideAttachment;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StepColumn)
};
} // namespace zui
