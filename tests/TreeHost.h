#pragma once
// Just enough of a processor to own a parameter tree over a given layout, as a
// host would see it, for tests of the parameter list and its per-block copies.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace ztest
{
class TreeHost : public juce::AudioProcessor
{
public:
    explicit TreeHost (juce::AudioProcessorValueTreeState::ParameterLayout layout)
        : tree (*this, nullptr, "ZunoVST", std::move (layout))
    {
    }

    const juce::String getName() const override { return "TreeHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock; // the double-precision one stays as it is
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Writes a raw (real-unit) value straight into the tree, as automation would.
    void setRaw (const juce::String& id, float v)
    {
        auto* raw = tree.getRawParameterValue (id);
        ASSERT_NE (raw, nullptr) << id;
        raw->store (v);
    }

    juce::AudioProcessorValueTreeState tree;
};
} // namespace ztest
