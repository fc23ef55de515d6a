#pragma once
// The synth sequence as a standard MIDI file, timed like the engine's step clock.
#include <juce_audio_processors/juce_audio_processors.h>

namespace zuno
{
// One track at 960 ticks per quarter note: tempo (bpm held to at least 20),
// 4/4, track name "ZunoVST", then a note per gated step on channel 1 (accent =
// velocity 127, else 90; a slide into a gated step overlaps it by 0.1 step),
// ending with the last step of the sequence. The root is the raw seq_root:
// live transpose and held keys are not part of the pattern. Message thread.
juce::MidiFile patternToMidi (juce::AudioProcessorValueTreeState& tree, double bpm);

// Writes patternToMidi into folder as "ZunoVST_<name>_NN.mid" with the first
// free number (two digits at least), creating the folder when missing. The name
// is made a legal file name first, so it cannot reach outside the folder.
// Returns the file written, or an empty File when it could not be written.
juce::File writePatternMidiFile (juce::AudioProcessorValueTreeState& tree, double bpm,
                                 const juce::File& folder, const juce::String& name);
} // namespace zuno
