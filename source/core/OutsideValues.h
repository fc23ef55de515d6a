#pragma once
// Values that come from outside the instance (a host's stored state, a preset,
// a song, a factory or host program, a gift edition) pass through here before
// they reach a parameter, so no stored text can put a parameter outside its
// range or feed a non-finite number to the sound.
#include <juce_audio_processors/juce_audio_processors.h>

namespace zuno
{
// The plain value (in the parameter's own units) to use for an outside value:
// a value that is not a finite number gives the parameter's default, anything
// else is clamped to the range, and a stepped parameter (on/off, choice,
// integer) lands on its nearest step.
float checkedPlainValue (const juce::RangedAudioParameter& param, double plain) noexcept;

// The same for a stored value as it was read: a number, or the text of one.
// Text that is no number at all ("", "abc", "nan", "inf") gives the default.
float checkedPlainValue (const juce::RangedAudioParameter& param, const juce::var& stored);

// Writes an outside value (checked as above) to the parameter and its host. A
// stepped parameter is written at exactly its step's position even when it
// holds a position that rounds to the same step, so a host reads back what
// was stored.
void setOutsideValue (juce::RangedAudioParameter& param, double plain);

// Replaces the value of every PARAM child of a state tree (before it becomes
// the parameter tree's state) by its checked form; ids no parameter has stay.
void checkStateTree (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree);

// After a state was applied: moves every stepped parameter whose position is
// between steps onto the step its value stands for, telling the host.
void settleSteppedParameters (juce::AudioProcessor& processor);
} // namespace zuno
