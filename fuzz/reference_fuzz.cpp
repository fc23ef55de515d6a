// Reference tracks in every readable format: the first byte picks the file
// name's extension, the rest is the file, loaded by a live processor.
#include "FuzzSupport.h"
#include "core/PluginProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <cmath>

namespace
{
// Lives as long as the process: nothing is torn down behind libFuzzer's exit.
ZunoVSTProcessor* processor = nullptr;
const char* const extensions[] = { ".wav", ".aiff", ".flac", ".ogg", ".mp3" };
constexpr int numExtensions = (int) (sizeof (extensions) / sizeof (extensions[0]));

// A short mono tone written by JUCE's own writer for the extension.
std::string written (int ext)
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
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream, rate, 1, 16, {}, 0));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> buf (1, 8100); // just over the shortest track
        for (int i = 0; i < buf.getNumSamples(); ++i)
            buf.setSample (0, i, 0.4f * (float) std::sin (0.3 * i));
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
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    std::vector<std::string> out;
    for (int ext = 0; ext < 4; ++ext)
        out.push_back (written (ext));
    out.push_back (mp3Frames (40));
    return out;
}

void zfuzz::setUp()
{
    processor = new ZunoVSTProcessor();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const auto file = zfuzz::scratchFile (juce::String ("fuzz-reference") + extensions[data[0] % numExtensions]);
    file.replaceWithData (data + 1, size - 1);
    processor->loadReference (file);
    return 0;
}
