#pragma once
// WAV and AIFF files from outside, opened without letting the framework's
// readers parse the file's own header.
#include <juce_audio_formats/juce_audio_formats.h>
#include <memory>

namespace zuno
{
// Whether the format manager would take this file for WAV or AIFF (it goes by
// the name's extension).
bool isPcmFileName (const juce::File& file);

// The framework's WAV and AIFF readers fault on headers of many kinds while
// they open a file or read it: a division by zero for less than a byte per
// frame, a division of -2^31 by -1, a walk through cue texts that never ends,
// buffers of the size a metadata chunk claims, a read past a metadata block,
// uninitialised fields when chunks come in another order. So the header is
// read here, strictly, and the framework's reader gets a plain header written
// from what was read, followed by the file's sample bytes: it never sees a
// byte of the file's header.
//
// Accepted are integers of 8, 16, 24 or 32 bits and 32-bit floats, in WAV
// (PCM, float or extensible, also RF64) and AIFF or AIFF-C (big- or
// little-endian integers, 32-bit floats); 1 to 64 channels; rates of 1 Hz to
// 16.7 MHz. Anything else, or a file that is not WAV or AIFF, gives nullptr.
std::unique_ptr<juce::AudioFormatReader> openPcmFile (const juce::File& file);
} // namespace zuno
