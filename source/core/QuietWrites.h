#pragma once
// Parameter writes a host does not hear about one by one. A host that applies
// a program and then a stored state from a thread other than the message
// thread would otherwise receive the program's values later, after the state,
// and keep them. Inside a QuietWrites scope, writeParameter changes the
// parameter, its tree and the value the sound reads, and only records which
// parameters moved; the owner announces them afterwards with their values of
// that moment.
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace zuno
{
class QuietWrites
{
public:
    explicit QuietWrites (juce::AudioProcessorValueTreeState& state);
    ~QuietWrites();

    // Host indices of the parameters written with a new value, in order, once each.
    const std::vector<int>& changed() const noexcept { return moved; }

private:
    friend void writeParameter (juce::RangedAudioParameter&, float);
    juce::AudioProcessorValueTreeState& state;
    QuietWrites* previous = nullptr;
    std::vector<int> moved;

    JUCE_DECLARE_NON_COPYABLE (QuietWrites)
};

// Sets a parameter to a normalised value: an edit the host hears about, or a
// quiet one while a QuietWrites scope of the parameter's tree is open on this thread.
void writeParameter (juce::RangedAudioParameter& param, float normalised);
} // namespace zuno
