#pragma once
// The synth sequence outside the parameter tree: the step pattern (16 tokens such
// as "0", "12a", "7s", "3as", ".") and the slot text (the pattern, then " L" and
// the sequence length), and the conversions between them and the step parameters.
#include "engine/EngineParams.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace zuno
{
// A slot text read without touching parameters, so any thread can use it.
struct SynthSlot
{
    SeqStep steps[16];
    std::int32_t length = 16; // 1..16
    bool valid = false;       // false for an empty or blank text
};

// The step pattern of the current step parameters.
juce::String capturePattern (juce::AudioProcessorValueTreeState& tree);

// Writes a step pattern into the 64 step parameters (see writeParameter).
void applyPattern (juce::AudioProcessorValueTreeState& tree, const juce::String& pattern);

// capturePattern + " L" + seq_len.
juce::String captureSlot (juce::AudioProcessorValueTreeState& tree);

// Writes a slot text into the step parameters and, when it carries one, seq_len.
void applySlot (juce::AudioProcessorValueTreeState& tree, const juce::String& slot);

// Pure: reads the text in place, allocates and locks nothing; any thread.
SynthSlot parseSynthSlot (const juce::String& slot);

// Rotates the steps inside the sequence length by delta (+1 = one step later).
void shiftPattern (juce::AudioProcessorValueTreeState& tree, int delta);
} // namespace zuno
