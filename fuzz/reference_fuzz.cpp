// Reference tracks in every readable format: the first byte picks the file
// name's extension, the rest is the file, read by the reference loader. One
// input decodes two MP3 frames' worth at most (the length checks still see the
// whole file): the loader would otherwise fill and decode a buffer of up to
// six minutes (over 100 MB) for every input, at a twentieth of the speed.
#include "FuzzSupport.h"
#include "HandMadeAudio.h"
#include "core/ReferenceTrack.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace
{
constexpr juce::int64 framesPerInput = 2048;
const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
constexpr int numExtensions = (int) (sizeof (extensions) / sizeof (extensions[0]));

// A short tone written by JUCE's own writer for the extension (by default
// just over the shortest track).
std::string written (int ext, int channels = 1, int frames = 8100)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (extensions[ext]);
    if (format == nullptr)
        return {};
    const double rate = 8000.0;
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (stream, rate, (unsigned int) channels, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> buf (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < buf.getNumSamples(); ++i)
                buf.setSample (ch, i, 0.4f * (float) std::sin (0.3 * i));
        writer->writeFromAudioSampleBuffer (buf, 0, buf.getNumSamples());
    }
    return std::string (1, (char) ext) + zfuzz::bytes (block);
}

// Frames of MPEG-1 layer III (128 kbit/s, 44.1 kHz, stereo) holding silence:
// there is no MP3 writer to make one.
std::string mp3Frames (int count)
{
    std::string out (1, (char) 4);
    for (int f = 0; f < count; ++f)
    {
        std::string frame (417, '\0');
        frame[0] = (char) 0xFF;
        frame[1] = (char) 0xFB;
        frame[2] = (char) 0x90;
        frame[3] = (char) 0x04;
        out += frame;
    }
    return out;
}
std::string file (int ext, std::initializer_list<juce::MemoryBlock> chunks)
{
    return std::string (1, (char) ext) + zfuzz::bytes (ztest::container (ext == 1, chunks));
}

// Headers that once ended or froze the loader, kept so that every run tries
// them again.
std::vector<std::string> faultSeeds()
{
    std::vector<std::string> out;

    using ztest::aiffCommon;
    using ztest::aiffSound;
    using ztest::chunk;
    using ztest::patternBytes;
    using ztest::wavFormat;
    const auto pcm16 = wavFormat (1, 1, 8000, 16000, 2, 16);

    // AIFF of 3-bit mono: no whole byte per frame, which JUCE divides by. The
    // sound chunk comes first, so the common chunk's length stands.
    out.push_back (file (1, { chunk ("SSND", aiffSound (16000), true), chunk ("COMM", aiffCommon (1, 16000, 3), true) }));

    // WAV claiming 65 bits at -1 Hz and -2^31 bytes a second: JUCE divides the
    // one by the other while it opens the file.
    out.push_back (file (0, { chunk ("fmt ", wavFormat (1, 1, 0xffffffffu, 0x80000000u, 2, 65), false),
                              chunk ("data", patternBytes (16000), false) }));

    // WAV whose cue texts are cut off by the end of the file: JUCE's walk
    // through them never ends.
    out.push_back (file (0, { chunk ("fmt ", pcm16, false), chunk ("data", patternBytes (32000), false),
                              chunk ("LIST", juce::MemoryBlock ("adtl", 4), false, 1000) }));

    // Metadata JUCE copies into buffers of the size a chunk claims (4 GB here),
    // or scans past the end of (a category tag cut short).
    out.push_back (file (0, { chunk ("fmt ", pcm16, false), chunk ("data", patternBytes (32000), false),
                              chunk ("smpl", patternBytes (64), false, 0xfffffff0u) }));
    out.push_back (file (1, { chunk ("COMM", aiffCommon (1, 16000, 16), true), chunk ("SSND", aiffSound (32000), true),
                              chunk ("INST", patternBytes (20), true, 0xfffffff0u) }));
    out.push_back (file (1, { chunk ("cate", juce::MemoryBlock ("\0\0\0\0Ab", 6), true),
                              chunk ("COMM", aiffCommon (1, 16000, 16), true), chunk ("SSND", aiffSound (32000), true) }));

    // Ogg Vorbis of a short stereo link chained to a mono one: JUCE reads the
    // second link's missing channel past the end of its channel list.
    out.push_back (written (3, 2, 1000) + written (3, 1).substr (1));
    return out;
}
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    std::vector<std::string> out;
    for (int ext = 0; ext < 4; ++ext)
        out.push_back (written (ext));
    out.push_back (mp3Frames (40));
    for (auto& s : faultSeeds())
        out.push_back (std::move (s));
    return out;
}

void zfuzz::setUp() {}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto file = zfuzz::scratchFile (juce::String ("fuzz-reference") + extensions[data[0] % numExtensions]);
    file.replaceWithData (data + 1, size - 1);
    zuno::decodeReference (file, framesPerInput);
    return 0;
}
