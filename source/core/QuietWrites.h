#pragma once
// Parameter writes a host does not hear about one by one. A host that applies
// a program and then a stored state from a thread other than the message
// thread would otherwise receive the program's values later, after the state,
// and keep them. Inside a QuietWrites scope, writeParameter changes the
// parameter and the value the sound reads, and only records which parameters
// moved; the owner announces them afterwards with their values of that moment.
//
// The parameter tree, its undo history and its listener lists belong to the
// message thread: a scope opened on another thread leaves the tree alone, and
// the owner brings it up to date later with copyValuesToTree on the message
// thread (or while it holds the message manager's lock).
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
    const bool treeWrites; // the opening thread may touch the parameter tree
    const bool undoable;   // ... and the undo history (the message thread itself)

    JUCE_DECLARE_NON_COPYABLE (QuietWrites)
};

// Sets a parameter to a normalised value: an edit the host hears about, or a
// quiet one while a QuietWrites scope of the parameter's tree is open on this thread.
void writeParameter (juce::RangedAudioParameter& param, float normalised);

// Writes the values the parameters at these host indices hold now into their
// entries of the parameter tree, outside the undo history. Message thread, or
// with the message manager locked.
void copyValuesToTree (juce::AudioProcessorValueTreeState& state, const std::vector<int>& indices);
} // namespace zuno
