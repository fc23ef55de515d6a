#pragma once
// Reading a reference track from its file, apart from the processor that
// plays it (the fuzz target reads files through this alone).
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace zuno
{
// A reference file decoded into memory, or the message that says why not.
struct DecodedReference
{
    juce::String message; // empty when the track was decoded
    juce::AudioBuffer<float> buffer { 2, 0 };
    double rate = 0.0;
    float rms = 0.0f;
};

// Decodes the first six minutes of the file into two channels at the file's
// own rate and measures their level. No more than `frameLimit` frames are
// decoded; the length checks still count the frames the file holds.
DecodedReference decodeReference (const juce::File& file, juce::int64 frameLimit);
} // namespace zuno
