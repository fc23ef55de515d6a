#pragma once
// Editor of the master chain's 20-band graphic equaliser: one vertical slider
// per band over the drawn response of all bands, each column labelled with
// its band's frequency.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <memory>
#include <vector>

namespace zui
{
class GraphicEQ : public juce::Component
{
public:
    static constexpr int numBands = 20;

    explicit GraphicEQ (juce::AudioProcessorValueTreeState&);
    ~GraphicEQ() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Every band back to its default, each as its own host-notified change.
    void flatten();

    // Centre frequency of a band (25 Hz .. 16 kHz) and its column label.
    static float bandFrequency (int band);
    static juce::String bandLabel (int band);

    // The drawn response curve of the given band gains (dB) inside bounds.
    static juce::Path responseCurve (juce::Rectangle<float> bounds, const std::array<float, numBands>& gainsDb);
    std::array<float, numBands> gains() const;

    juce::AudioProcessorValueTreeState& tree;
    juce::OwnedArray<juce::Slider> sliders;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> attachments;
    juce::Rectangle<int> area;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphicEQ)
};
} // namespace zui
