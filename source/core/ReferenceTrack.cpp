// Loading and switching the loudness-matched reference track.
#include "core/PluginProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace
{
const char* const unreadableMessage = "This file type can not be read (use WAV, AIFF, FLAC, OGG or MP3).";
const char* const tooShortMessage = "The track is shorter than 1 second.";
const char* const silentMessage = "The track is silent.";

// Headers are trusted for nothing: a broken or hostile file may claim any
// rate, so rates no real track has are treated as unreadable instead of
// turning 360 seconds into a buffer of many gigabytes.
constexpr double maxTrackRate = 768000.0;
constexpr double maxTrackSeconds = 360.0;
// A reference is a finished mix; more channels than a 7.1 master are no track
// but a header made to multiply the decoder's work.
constexpr unsigned int maxTrackChannels = 8;
// Compressed formats need at least one byte for this many frames, even for
// digital silence in the largest blocks they allow.
constexpr juce::int64 maxFramesPerCompressedByte = 8192;

// The frames a file of this size can really hold, whatever its header claims:
// uncompressed formats store every frame in full.
juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file")
    {
        const auto frameBytes = (juce::int64) reader.numChannels * std::max (1, (int) reader.bitsPerSample / 8);
        return fileBytes / frameBytes;
    }
    return fileBytes * maxFramesPerCompressedByte;
}
} // namespace

juce::String ZunoVSTProcessor::loadReference (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return unreadableMessage;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < 1.0 || rate > maxTrackRate || reader->numChannels < 1
        || reader->numChannels > maxTrackChannels)
        return unreadableMessage;

    // Everything is sized before anything is allocated: six minutes at most,
    // and never more than the file's bytes can carry.
    const juce::int64 n = std::min ({ reader->lengthInSamples, (juce::int64) (maxTrackSeconds * rate),
                                      framesTheFileCanHold (*reader, file.getSize()) });
    if (n < (juce::int64) rate)
        return tooShortMessage;

    juce::AudioBuffer<float> fresh;
    try
    {
        fresh.setSize (2, (int) n);
    }
    catch (const std::bad_alloc&)
    {
        return unreadableMessage;
    }
    fresh.clear();
    if (! reader->read (&fresh, 0, (int) n, 0, true, true))
        return unreadableMessage;
    reader.reset();

    // Non-finite samples from a damaged float file would reach the output
    // unlimited; they play as silence instead.
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* d = fresh.getWritePointer (ch);
        for (juce::int64 i = 0; i < n; ++i)
        {
            if (! std::isfinite (d[i]))
                d[i] = 0.0f;
            sum += (double) d[i] * d[i];
        }
    }
    const float rms = (float) std::sqrt (sum / (2.0 * (double) n));
    if (rms < 1.0e-5f)
        return silentMessage;

    {
        const juce::SpinLock::ScopedLockType sl (referenceLock);
        std::swap (referenceBuffer, fresh);
        referenceRate = rate;
        referencePos = 0.0;
        referenceRms = rms;
    }
    fresh = juce::AudioBuffer<float>(); // the previous track, freed outside the lock

    referenceName = file.getFileNameWithoutExtension();
    referenceLoaded = true;
    return {};
}

void ZunoVSTProcessor::clearReference()
{
    referenceOn = false;

    juce::AudioBuffer<float> old (2, 0);
    std::vector<float> oldSpectrum;
    {
        const juce::SpinLock::ScopedLockType sl (referenceLock);
        if (referenceBuffer.getNumSamples() > 0)
            std::swap (referenceBuffer, old);
        std::swap (referenceSpectrum, oldSpectrum);
    }

    referenceLoaded = false;
    referenceName = {};
}

void ZunoVSTProcessor::setReferenceOn (bool on)
{
    if (on)
    {
        if (! referenceLoaded.load())
            return;
        float mix = std::sqrt (std::max (0.0f, outputLevel.load()));
        if (! (mix > 1.0e-4f))
            mix = 0.2f;
        float ref = referenceRms;
        if (! (ref > 1.0e-5f))
            ref = 1.0e-5f;
        referenceGain = juce::jlimit (0.05f, 4.0f, mix / ref);
    }
    referenceOn = on;
}
