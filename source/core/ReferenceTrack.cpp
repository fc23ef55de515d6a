// Reading a reference track from its file, and loading and switching the
// processor's loudness-matched player.
#include "core/ReferenceTrack.h"
#include "core/PcmFile.h"
#include "core/PluginProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>
#include <algorithm>
#include <cmath>
#include <limits>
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
// digital silence in the largest blocks they allow: what bounds the frames a
// compressed file can really hold, whatever its header claims.
constexpr juce::int64 maxFramesPerCompressedByte = 8192;

// Stream calls for the Vorbis library, as the framework's Ogg Vorbis reader
// makes them.
size_t vorbisRead (void* to, size_t size, size_t count, void* source)
{
    return (size_t) static_cast<juce::InputStream*> (source)->read (to, (int) (size * count)) / size;
}

int vorbisSeek (void* source, ogg_int64_t offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (source);
    if (whence == SEEK_CUR)
        offset += in->getPosition();
    else if (whence == SEEK_END)
        offset += in->getTotalLength();
    in->setPosition (offset);
    return 0;
}

long vorbisTell (void* source)
{
    return (long) static_cast<juce::InputStream*> (source)->getPosition();
}

// The framework's Ogg Vorbis reader copies as many channels from every link
// of a chained stream as the first link has: a later link with fewer channels
// is read past the end of its channel list. The links are listed by the same
// library, from the same bytes, as the reader lists them.
bool noLinkHasFewerChannelsThanTheFirst (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    OggVorbis_File vf;
    if (ov_open_callbacks (&in, &vf, nullptr, 0, { vorbisRead, vorbisSeek, nullptr, vorbisTell }) != 0)
        return false;
    bool fine = true;
    const int channels = ov_info (&vf, 0)->channels;
    for (int link = 1; link < ov_streams (&vf); ++link)
        fine = fine && ov_info (&vf, link)->channels >= channels;
    ov_clear (&vf);
    return fine;
}
} // namespace

zuno::DecodedReference zuno::decodeReference (const juce::File& file, juce::int64 frameLimit)
{
    DecodedReference out;
    out.message = unreadableMessage;

    // WAV and AIFF headers are read by our own reader alone; the others go to
    // the framework's readers as they are.
    const bool pcm = zuno::isPcmFileName (file);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (pcm)
        reader = zuno::openPcmFile (file);
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        reader.reset (formats.createReaderFor (file));
    }
    if (reader == nullptr)
        return out;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < 1.0 || rate > maxTrackRate || reader->numChannels < 1
        || reader->numChannels > maxTrackChannels)
        return out;
    if (reader->getFormatName() == "Ogg-Vorbis file" && ! noLinkHasFewerChannelsThanTheFirst (file))
        return out;

    // Everything is sized before anything is allocated: six minutes at most,
    // and never more than the file's bytes can carry (our WAV and AIFF reader
    // counts only the frames the file holds).
    const auto held = pcm ? reader->lengthInSamples : file.getSize() * maxFramesPerCompressedByte;
    const juce::int64 n = std::min ({ reader->lengthInSamples, (juce::int64) (maxTrackSeconds * rate), held });
    if (n < (juce::int64) rate)
    {
        out.message = tooShortMessage;
        return out;
    }
    const auto frames = (int) std::min (n, std::max ((juce::int64) 1, frameLimit));

    juce::AudioBuffer<float> fresh;
    try
    {
        fresh.setSize (2, frames);
    }
    catch (const std::bad_alloc&)
    {
        return out;
    }
    fresh.clear();
    if (! reader->read (&fresh, 0, frames, 0, true, true))
        return out;
    reader.reset();

    // Non-finite samples from a damaged float file would reach the output
    // unlimited; they play as silence instead.
    double sum = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* d = fresh.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
        {
            if (! std::isfinite (d[i]))
                d[i] = 0.0f;
            sum += (double) d[i] * d[i];
        }
    }
    const float rms = (float) std::sqrt (sum / (2.0 * (double) frames));
    if (rms < 1.0e-5f)
    {
        out.message = silentMessage;
        return out;
    }

    out.message = {};
    out.buffer = std::move (fresh);
    out.rate = rate;
    out.rms = rms;
    return out;
}

juce::String ZunoVSTProcessor::loadReference (const juce::File& file)
{
    auto track = zuno::decodeReference (file, std::numeric_limits<juce::int64>::max());
    if (track.message.isNotEmpty())
        return track.message;
    reference.take (std::move (track), file.getFileNameWithoutExtension());
    return {};
}

void ZunoVSTProcessor::clearReference()
{
    reference.clear();
}

void ZunoVSTProcessor::setReferenceOn (bool on)
{
    reference.setOn (on);
}
