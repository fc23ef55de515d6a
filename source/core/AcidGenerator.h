#pragma once
// Random acid bass lines for the 16 step parameters.
#include <juce_audio_processors/juce_audio_processors.h>

namespace zuno
{
// Rewrites every step (mutate = false) or re-rolls each step with a 25 % chance
// (mutate = true). Notes come from a minor-pentatonic-ish scale weighted towards
// the root, with an occasional octave up; gates, accents and slides are drawn
// per step. The sequence length is left alone. Message thread (host notified).
// The draws per step always happen in the same order, so a generator in a given
// state always yields the same line.
void generateAcidPattern (juce::AudioProcessorValueTreeState& tree, juce::Random& random, bool mutate);
} // namespace zuno
