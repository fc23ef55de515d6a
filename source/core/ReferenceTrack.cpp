// Loading and switching the loudness-matched reference track.
#include "core/ReferenceTrack.h"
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
// digital silence in the largest blocks they allow.
constexpr juce::int64 maxFramesPerCompressedByte = 8192;

bool isUncompressed (const juce::AudioFormatReader& reader)
{
    const auto format = reader.getFormatName();
    return format == "WAV file" || format == "AIFF file";
}

// The frames a file of this size can really hold, whatever its header claims:
// uncompressed formats store every frame in full.
juce::int64 framesTheFileCanHold (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (isUncompressed (reader))
    {
        const auto frameBytes = (juce::int64) reader.numChannels * std::max (1, (int) reader.bitsPerSample / 8);
        return fileBytes / frameBytes;
    }
    return fileBytes * maxFramesPerCompressedByte;
}

// The sample layouts the framework's WAV and AIFF readers copy: integers of
// whole bytes and 32-bit floats. Under a byte per frame their read loop
// divides by zero; any other depth is copied as nothing, and floats of another
// width as integers taken for floats.
bool hasReadableSamples (const juce::AudioFormatReader& reader)
{
    if (reader.usesFloatingPointData)
        return reader.bitsPerSample == 32;
    const auto bits = reader.bitsPerSample;
    return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr int chunkName (const char (&name)[5])
{
    return (int) ((juce::uint32) (juce::uint8) name[0] | ((juce::uint32) (juce::uint8) name[1] << 8)
                  | ((juce::uint32) (juce::uint8) name[2] << 16) | ((juce::uint32) (juce::uint8) name[3] << 24));
}

// Two faults of the framework's WAV reader strike while it opens a file,
// before there is a reader whose values could be checked: it divides a format
// chunk's byte rate by its sample rate when the chunk claims more than 64 bits
// (a rate of -1 under a byte rate of -2^31 ends the process), and its walk
// through the sub-chunks of a LIST chunk of cue texts ("adtl") spins forever
// when the file ends inside that chunk and a sub-chunk header is cut off. So
// the chunk list is walked first the way that reader walks it (the same
// stream calls, the same chunk ends, the same early stops), and such a file
// is unreadable; a rate that is not positive would make it unreadable once
// opened anyway.
bool wavReaderOpensSafely (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return true; // the reader fails on its own

    bool rf64 = false;
    juce::uint64 end = 0;
    const auto first = in.readInt();
    if (first == chunkName ("RF64"))
    {
        in.skipNextBytes (4);
        rf64 = true;
    }
    else if (first == chunkName ("RIFF"))
    {
        end = (juce::uint64) (juce::uint32) in.readInt();
        end += (juce::uint64) in.getPosition();
    }
    else
        return true;

    const auto riffStart = in.getPosition();
    if (in.readInt() != chunkName ("WAVE"))
        return true;

    juce::int64 dataLength = 0;
    if (rf64 && in.readInt() == chunkName ("ds64"))
    {
        const auto length = (juce::uint32) in.readInt();
        if (length < 28)
            return true;
        const auto chunkEnd = in.getPosition() + length + (length & 1);
        end = (juce::uint64) in.readInt64() + (juce::uint64) riffStart;
        dataLength = in.readInt64();
        in.setPosition (chunkEnd);
    }

    // The chunks the reader reads; any other chunk of length 0 ends its walk.
    static constexpr int known[] = { chunkName ("fmt "), chunkName ("data"), chunkName ("bext"), chunkName ("smpl"),
                                     chunkName ("inst"), chunkName ("INST"), chunkName ("cue "), chunkName ("axml"),
                                     chunkName ("iXML"), chunkName ("LIST"), chunkName ("acid"), chunkName ("Trkn") };
    while ((juce::uint64) in.getPosition() < end && ! in.isExhausted())
    {
        const auto type = in.readInt();
        const auto length = (juce::uint32) in.readInt();
        auto chunkEnd = in.getPosition() + length + (length & 1);

        if (type == chunkName ("fmt "))
        {
            const auto format = (unsigned short) in.readShort();
            in.skipNextBytes (2); // channels
            if (in.readInt() < 1)
                return false;
            // Vorbis in a WAV wrapper goes to the Ogg Vorbis reader from here.
            if (format == 0x674f || format == 0x6750 || format == 0x6751 || format == 0x676f || format == 0x6770
                || format == 0x6771)
                return true;
        }
        else if (type == chunkName ("data"))
        {
            if (rf64 && dataLength > 0)
                chunkEnd = in.getPosition() + dataLength + (dataLength & 1);
        }
        else if (type == chunkName ("LIST"))
        {
            if (in.readInt() == chunkName ("adtl"))
                while (in.getPosition() < chunkEnd)
                {
                    const auto at = in.getPosition();
                    in.readInt();
                    const auto textLength = (juce::uint32) in.readInt();
                    const auto next = in.getPosition() + (juce::uint32) (textLength + (textLength & 1));
                    if (next <= at)
                        return false; // the reader would stay here for good
                    in.setPosition (next);
                }
        }
        else if (std::find (std::begin (known), std::end (known), type) == std::end (known)
                 && chunkEnd <= in.getPosition())
            break;

        in.setPosition (chunkEnd);
    }
    return true;
}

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

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    if (juce::WavAudioFormat().canHandleFile (file) && ! wavReaderOpensSafely (file))
        return out;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return out;

    const double rate = reader->sampleRate;
    if (! std::isfinite (rate) || rate < 1.0 || rate > maxTrackRate || reader->numChannels < 1
        || reader->numChannels > maxTrackChannels)
        return out;
    if (isUncompressed (*reader) && ! hasReadableSamples (*reader))
        return out;
    if (reader->getFormatName() == "Ogg-Vorbis file" && ! noLinkHasFewerChannelsThanTheFirst (file))
        return out;

    // Everything is sized before anything is allocated: six minutes at most,
    // and never more than the file's bytes can carry.
    const juce::int64 n = std::min ({ reader->lengthInSamples, (juce::int64) (maxTrackSeconds * rate),
                                      framesTheFileCanHold (*reader, file.getSize()) });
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

    {
        const juce::SpinLock::ScopedLockType sl (referenceLock);
        std::swap (referenceBuffer, track.buffer);
        referenceRate = track.rate;
        referencePos = 0.0;
        referenceRms = track.rms;
    }
    track.buffer = juce::AudioBuffer<float>(); // the previous track, freed outside the lock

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
