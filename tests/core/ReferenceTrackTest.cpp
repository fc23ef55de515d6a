// The reference track: files of every readable kind written with the format
// writers, loaded, played through the audio callback and loudness matched;
// broken files never replace a loaded track.
#include "HandMadeAudio.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
const juce::String unreadable = "This file type can not be read (use WAV, AIFF, FLAC, OGG or MP3).";
const juce::String tooShort = "The track is shorter than 1 second.";
const juce::String silent = "The track is silent.";

juce::File workDir()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("reference-files");
    dir.createDirectory();
    return dir;
}

using Signal = std::function<float (int channel, int index)>;

float tone (double hz, double rate, int i, float amp)
{
    return amp * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate);
}

// Writes `frames` frames of `signal` with the format that the file's
// extension names.
juce::File writeFile (const juce::String& name, double rate, int channels, int bits, juce::int64 frames,
                      const Signal& signal, int quality = 0)
{
    auto file = workDir().getChildFile (name);
    file.deleteFile();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    EXPECT_NE (format, nullptr) << name;
    if (format == nullptr)
        return file;
    auto* stream = new juce::FileOutputStream (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream, rate, (unsigned int) channels, bits, {}, quality));
    EXPECT_NE (writer, nullptr) << name;
    if (writer == nullptr)
    {
        delete stream;
        return file;
    }
    const int chunk = 8192;
    juce::AudioBuffer<float> buf (channels, chunk);
    for (juce::int64 start = 0; start < frames; start += chunk)
    {
        const int k = (int) std::min<juce::int64> (chunk, frames - start);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < k; ++i)
                buf.setSample (ch, i, signal (ch, (int) (start + i)));
        writer->writeFromAudioSampleBuffer (buf, 0, k);
    }
    return file;
}

// Stereo test signal: 440 Hz left, 1 kHz right at different levels.
Signal stereoTones (double rate)
{
    return [rate] (int ch, int i) { return ch == 0 ? tone (440.0, rate, i, 0.5f) : tone (1000.0, rate, i, 0.25f); };
}

double signalRms (const Signal& s, int channels, juce::int64 frames)
{
    double sum = 0.0;
    for (juce::int64 i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const double v = s (channels == 1 ? 0 : ch, (int) i);
            sum += v * v;
        }
    return std::sqrt (sum / (2.0 * (double) frames));
}

// Renders `frames` samples in blocks of `block`, returning both channels.
void render (ZunoVSTProcessor& p, int frames, int block, std::vector<float>& left, std::vector<float>& right)
{
    juce::AudioBuffer<float> buf (2, block);
    for (int done = 0; done < frames; done += block)
    {
        juce::MidiBuffer midi;
        buf.clear();
        p.processBlock (buf, midi);
        for (int i = 0; i < block; ++i)
        {
            left.push_back (buf.getSample (0, i));
            right.push_back (buf.getSample (1, i));
        }
    }
}

// Overwrites four little-endian bytes at `offset` bytes after the first
// occurrence of `tag` (at the file's start when the tag is empty).
void patchInt (const juce::File& file, const char* tag, int offset, juce::uint32 value)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    if (*tag != 0)
    {
        int at = -1;
        for (int k = 0; k + 4 <= (int) data.getSize() && at < 0; ++k)
            if (std::memcmp (static_cast<const char*> (data.getData()) + k, tag, 4) == 0)
                at = k;
        ASSERT_GE (at, 0) << tag;
        offset += at;
    }
    ASSERT_GE ((int) data.getSize(), offset + 4);
    auto* bytes = static_cast<juce::uint8*> (data.getData());
    for (int b = 0; b < 4; ++b)
        bytes[offset + b] = (juce::uint8) ((value >> (8 * b)) & 0xff);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}
// A PCM WAV file of a header claiming `claimedDataBytes` and `payloadBytes`
// bytes of actual samples.
juce::File handMadeWav (const juce::String& name, int channels, juce::uint32 rate, int bits,
                        juce::uint32 claimedDataBytes, int payloadBytes)
{
    juce::MemoryOutputStream out;
    const auto align = channels * bits / 8;
    out.write ("RIFF", 4);
    out.writeInt ((int) (36 + claimedDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) (rate * (juce::uint32) align));
    out.writeShort ((short) align);
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt ((int) claimedDataBytes);
    for (int i = 0; i < payloadBytes; ++i)
        out.writeByte ((char) (i * 37));
    auto file = workDir().getChildFile (name);
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}

using ztest::aiffCommon;
using ztest::chunk;
using ztest::wavFormat;

// Integer PCM at 8 kHz with the block alignment and byte rate its fields imply.
juce::MemoryBlock wavPcm (int channels, int bits)
{
    const int align = channels * bits / 8;
    return wavFormat (1, channels, 8000, (juce::uint32) (8000 * align), align, bits);
}

// WAVE_FORMAT_EXTENSIBLE of 8 kHz with the sub-format whose tag is given
// (1 is integer PCM).
juce::MemoryBlock extensibleFormat (int channels, int bits, int subFormat)
{
    const int align = channels * bits / 8;
    juce::MemoryOutputStream out;
    out << wavFormat (0xfffe, channels, 8000, (juce::uint32) (8000 * align), align, bits);
    out.writeShort (22);
    out.writeShort ((short) bits);
    out.writeInt (3); // front left and right
    const juce::uint8 guid[16] = { (juce::uint8) subFormat, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    out.write (guid, sizeof (guid));
    return out.getMemoryBlock();
}

// Two seconds of loud 8 kHz mono bytes, more than any of the claimed layouts needs.
juce::MemoryBlock soundBytes()
{
    return ztest::patternBytes (16000 * 4);
}

juce::MemoryBlock aiffSound()
{
    return ztest::aiffSound (16000 * 4);
}

// A RIFF/WAVE or FORM/AIFF file of these chunks.
juce::File container (const juce::String& name, std::initializer_list<juce::MemoryBlock> chunks)
{
    const auto bytes = ztest::container (name.endsWith (".aiff"), chunks);
    auto file = workDir().getChildFile (name);
    file.replaceWithData (bytes.getData(), bytes.getSize());
    return file;
}

juce::File wavOf (const juce::String& name, const juce::MemoryBlock& format)
{
    return container (name, { chunk ("fmt ", format, false), chunk ("data", soundBytes(), false) });
}

// The sound chunk comes first, so that the reader keeps the length the common
// chunk claims instead of working it out from the frame size.
juce::File aiffOf (const juce::String& name, const juce::MemoryBlock& common)
{
    return container (name, { chunk ("SSND", aiffSound(), true), chunk ("COMM", common, true) });
}

// Two Ogg Vorbis streams one after the other: one chained file.
juce::File chainedOgg (const juce::String& name, int firstChannels, int secondChannels)
{
    const auto signal = [] (int, int i) { return tone (330.0, 22050.0, i, 0.5f); };
    juce::MemoryBlock both, second;
    writeFile ("link1.ogg", 22050.0, firstChannels, 16, 33075, signal, 4).loadFileAsData (both);
    writeFile ("link2.ogg", 22050.0, secondChannels, 16, 33075, signal, 4).loadFileAsData (second);
    both.append (second.getData(), second.getSize());
    auto file = workDir().getChildFile (name);
    file.replaceWithData (both.getData(), both.getSize());
    return file;
}
// A file made for a test, and what loading it answers.
struct FileCase
{
    const char* what;
    std::function<juce::File()> make;
    juce::String message;
};
} // namespace

TEST (ReferenceTrack, EveryReadableFormatLoadsWithItsSamples)
{
    struct Case
    {
        const char* name;
        double rate;
        int channels, bits;
        double tolerance;
    };
    const Case cases[] = {
        { "float.wav", 44100.0, 2, 32, 1e-7 },
        { "pcm16.wav", 48000.0, 2, 16, 1.0 / 16384.0 },
        { "mono.wav", 22050.0, 1, 24, 1.0 / 4.0e6 },
        { "stereo.aiff", 44100.0, 2, 24, 1.0 / 4.0e6 },
        { "stereo.flac", 44100.0, 2, 24, 1.0 / 4.0e6 },
        { "mono.flac", 96000.0, 1, 16, 1.0 / 16384.0 },
        { "pcm8.wav", 22050.0, 2, 8, 1.0 / 100.0 },
        { "pcm8.aiff", 22050.0, 1, 8, 1.0 / 100.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ZunoVSTProcessor p;
        const juce::int64 frames = (juce::int64) (c.rate * 1.5);
        const auto signal = stereoTones (c.rate);
        const auto file = writeFile (c.name, c.rate, c.channels, c.bits, frames, signal);
        ASSERT_EQ (p.loadReference (file), juce::String());
        EXPECT_TRUE (p.referenceLoaded.load());
        EXPECT_EQ (p.referenceName, file.getFileNameWithoutExtension());
        EXPECT_DOUBLE_EQ (p.referenceRate, c.rate);
        EXPECT_EQ (p.referencePos, 0.0);
        ASSERT_EQ (p.referenceBuffer.getNumChannels(), 2);
        ASSERT_EQ (p.referenceBuffer.getNumSamples(), (int) frames);
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < (int) frames; ++i)
                worst = std::max (worst, (double) std::abs (p.referenceBuffer.getSample (ch, i)
                                                            - signal (c.channels == 1 ? 0 : ch, i)));
        EXPECT_LE (worst, c.tolerance) << "a mono file plays on both sides";
        EXPECT_NEAR (p.referenceRms, signalRms (signal, c.channels, frames), std::max (1e-4, c.tolerance / 10.0));
        EXPECT_FALSE (p.referenceOn.load()) << "loading alone does not switch listening on";
    }
}

TEST (ReferenceTrack, OggVorbisLoadsAtItsLevel)
{
    ZunoVSTProcessor p;
    const auto signal = stereoTones (44100.0);
    const auto file = writeFile ("lossy.ogg", 44100.0, 2, 16, 88200, signal, 5);
    ASSERT_EQ (p.loadReference (file), juce::String());
    EXPECT_EQ (p.referenceName, "lossy");
    EXPECT_NEAR (p.referenceRms, signalRms (signal, 2, 88200), 0.03);
    EXPECT_NEAR (ztest::dominantFrequency (p.referenceBuffer.getReadPointer (0) + 20000, 8192, 44100.0), 440.0, 3.0);
}

TEST (ReferenceTrack, BadFilesAreRefusedAndKeepTheLoadedTrack)
{
    const auto dir = workDir();
    const auto good = writeFile ("keeper.wav", 44100.0, 2, 32, 66150, stereoTones (44100.0));

    const FileCase cases[] = {
        { "missing file", [&] { auto f = dir.getChildFile ("nothing-here.wav"); f.deleteFile(); return f; }, unreadable },
        { "folder", [&] { auto f = dir.getChildFile ("folder.wav"); f.createDirectory(); return f; }, unreadable },
        { "empty file", [&] { auto f = dir.getChildFile ("empty.wav"); f.replaceWithData ("", 0); return f; }, unreadable },
        { "garbage with a wav name",
          [&] {
              auto f = dir.getChildFile ("garbage.wav");
              juce::Random r (7);
              juce::MemoryBlock m (50000);
              r.fillBitsRandomly (m.getData(), m.getSize());
              f.replaceWithData (m.getData(), m.getSize());
              return f;
          },
          unreadable },
        { "text file", [&] { auto f = dir.getChildFile ("notes.txt"); f.replaceWithText ("RIFF but not really"); return f; }, unreadable },
        { "truncated header",
          [&] {
              auto f = writeFile ("cut.wav", 44100.0, 2, 16, 44100, stereoTones (44100.0));
              juce::MemoryBlock m;
              f.loadFileAsData (m);
              f.replaceWithData (m.getData(), 20);
              return f;
          },
          unreadable },
        { "absurd sample rate and length in the header",
          [&] {
              // Taken at its word this would be 8 GB of samples.
              auto f = writeFile ("fast.wav", 8000.0, 1, 16, 16000, [] (int, int i) { return tone (100.0, 8000.0, i, 0.5f); });
              patchInt (f, "fmt ", 12, 100000000u);
              patchInt (f, "data", 4, 0x7ffffff0u);
              return f;
          },
          unreadable },
        // Once these allocated gigabytes, or decoded for half a minute.
        { "60 bytes claiming 768 kHz and 4 GB", [&] { return handMadeWav ("tiny.wav", 2, 768000, 16, 0xfffffff0u, 16); }, tooShort },
        { "291 bytes claiming 1801 channels", [&] { return handMadeWav ("wide.wav", 1801, 44100, 16, 0xfffffff0u, 247); }, unreadable },
        { "nine channels", [&] { return writeFile ("nine.wav", 8000.0, 9, 16, 16000, [] (int, int i) { return tone (100.0, 8000.0, i, 0.5f); }); }, unreadable },
        { "half a second", [&] { return writeFile ("short.wav", 44100.0, 2, 16, 22050, stereoTones (44100.0)); }, tooShort },
        { "one sample short of a second", [&] { return writeFile ("almost.flac", 48000.0, 1, 16, 47999, stereoTones (48000.0)); }, tooShort },
        { "digital silence", [&] { return writeFile ("quiet.wav", 44100.0, 2, 24, 88200, [] (int, int) { return 0.0f; }); }, silent },
        { "below the silence floor",
          [&] { return writeFile ("hiss.wav", 44100.0, 2, 32, 88200, [] (int, int i) { return tone (300.0, 44100.0, i, 1.0e-5f); }); },
          silent },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bad = c.make();

        ZunoVSTProcessor fresh;
        EXPECT_EQ (fresh.loadReference (bad), c.message);
        EXPECT_FALSE (fresh.referenceLoaded.load());
        EXPECT_EQ (fresh.referenceBuffer.getNumSamples(), 0);
        EXPECT_TRUE (fresh.referenceName.isEmpty());

        ZunoVSTProcessor p;
        ASSERT_EQ (p.loadReference (good), juce::String());
        const float rms = p.referenceRms;
        p.referencePos = 1234.5;
        EXPECT_EQ (p.loadReference (bad), c.message);
        EXPECT_TRUE (p.referenceLoaded.load());
        EXPECT_EQ (p.referenceName, "keeper");
        EXPECT_EQ (p.referenceBuffer.getNumSamples(), 66150);
        EXPECT_EQ (p.referenceRms, rms);
        EXPECT_DOUBLE_EQ (p.referenceRate, 44100.0);
        EXPECT_DOUBLE_EQ (p.referencePos, 1234.5) << "a refused file leaves playback where it was";
    }
}

TEST (ReferenceTrack, DamagedHeadersAreRefusedWhileTheInstancePlays)
{
    // Each damaged one once divided by zero, spun forever or read past an
    // array in the framework's readers, or decoded noise from a layout they
    // cannot copy; the good ones show what the header reader still takes. A
    // refusal must leave the loaded track playing as it was.
    const auto keeper = writeFile ("playing.wav", 44100.0, 2, 32, 66150, stereoTones (44100.0));

    const FileCase cases[] = {
        { "WAV of 0 bits", [] { return wavOf ("bits0.wav", wavPcm (1, 0)); }, unreadable },
        { "WAV of 3 bits", [] { return wavOf ("bits3.wav", wavPcm (1, 3)); }, unreadable },
        { "WAV of 7 bits", [] { return wavOf ("bits7.wav", wavPcm (1, 7)); }, unreadable },
        { "WAV of 12 bits", [] { return wavOf ("bits12.wav", wavPcm (1, 12)); }, unreadable },
        { "stereo WAV of 12 bits", [] { return wavOf ("bits12x2.wav", wavPcm (2, 12)); }, unreadable },
        { "WAV of 33 bits", [] { return wavOf ("bits33.wav", wavPcm (1, 33)); }, unreadable },
        { "WAV of 0 channels", [] { return wavOf ("nochannels.wav", wavFormat (1, 0, 8000, 16000, 2, 16)); }, unreadable },
        { "WAV of 16-bit floats", [] { return wavOf ("float16.wav", wavFormat (3, 1, 8000, 16000, 2, 16)); }, unreadable },
        { "WAV with an empty format chunk",
          [] { return container ("emptyfmt.wav", { chunk ("fmt ", {}, false), chunk ("data", soundBytes(), false) }); },
          unreadable },
        { "WAV of 65 bits at -1 Hz and -2^31 bytes a second",
          [] { return wavOf ("fpe.wav", wavFormat (1, 1, 0xffffffffu, 0x80000000u, 2, 65)); }, unreadable },
        { "a damaged format chunk and cue texts cut off by the end, behind the samples, are never read",
          [] {
              juce::MemoryBlock adtl ("adtl", 4);
              return container ("late.wav", { chunk ("fmt ", wavPcm (1, 16), false), chunk ("data", soundBytes(), false),
                                              chunk ("fmt ", wavFormat (1, 1, 0xffffffffu, 0x80000000u, 2, 65), false),
                                              chunk ("LIST", adtl, false, 1000) });
          },
          {} },
        { "WAV with cue texts before its samples plays",
          [] {
              juce::MemoryOutputStream cues;
              cues.write ("adtl", 4);
              juce::MemoryOutputStream label;
              label.writeInt (1);
              label.write ("intro", 6);
              cues << chunk ("labl", label.getMemoryBlock(), false);
              return container ("cues.wav", { chunk ("fmt ", wavPcm (1, 16), false), chunk ("LIST", cues.getMemoryBlock(), false),
                                              chunk ("data", soundBytes(), false) });
          },
          {} },
        { "extensible WAV of 24 bits plays", [] { return wavOf ("extensible.wav", extensibleFormat (2, 24, 1)); }, {} },
        { "extensible WAV of another sub-format", [] { return wavOf ("ambisonic.wav", extensibleFormat (2, 24, 0x21)); },
          unreadable },
        { "RF64 plays",
          [] {
              juce::MemoryOutputStream out;
              out.write ("RF64", 4);
              out.writeInt (-1);
              out.write ("WAVE", 4);
              juce::MemoryOutputStream sizes;
              sizes.writeInt64 (0); // RIFF size, unused
              sizes.writeInt64 ((juce::int64) soundBytes().getSize());
              sizes.writeInt64 (0); // frames
              sizes.writeInt (0);   // table
              out << chunk ("ds64", sizes.getMemoryBlock(), false) << chunk ("fmt ", wavPcm (2, 16), false)
                  << chunk ("data", soundBytes(), false, 0xffffffffu);
              auto file = workDir().getChildFile ("big.wav");
              file.replaceWithData (out.getData(), out.getDataSize());
              return file;
          },
          {} },
        { "32-bit integer WAV plays", [] { return wavOf ("int32.wav", wavPcm (1, 32)); }, {} },
        { "AIFF of 0 bits", [] { return aiffOf ("bits0.aiff", aiffCommon (1, 16000, 0)); }, unreadable },
        { "AIFF of 3 bits", [] { return aiffOf ("bits3.aiff", aiffCommon (1, 16000, 3)); }, unreadable },
        { "AIFF of 7 bits", [] { return aiffOf ("bits7.aiff", aiffCommon (1, 16000, 7)); }, unreadable },
        { "AIFF of 12 bits", [] { return aiffOf ("bits12.aiff", aiffCommon (1, 16000, 12)); }, unreadable },
        { "AIFF of 33 bits", [] { return aiffOf ("bits33.aiff", aiffCommon (1, 16000, 33)); }, unreadable },
        { "AIFF of 0 channels", [] { return aiffOf ("nochannels.aiff", aiffCommon (0, 16000, 16)); }, unreadable },
        { "AIFF of 16-bit floats", [] { return aiffOf ("float16.aiff", aiffCommon (1, 16000, 16, "fl32")); }, unreadable },
        { "AIFF with an empty common chunk",
          [] { return container ("emptycomm.aiff", { chunk ("COMM", {}, true), chunk ("SSND", aiffSound(), true) }); },
          unreadable },
        { "16-bit AIFF plays", [] { return aiffOf ("bits16.aiff", aiffCommon (1, 16000, 16)); }, {} },
        { "AIFF of little-endian samples plays",
          [] { return container ("sowt.aiff", { chunk ("COMM", aiffCommon (2, 8000, 16, "sowt"), true), chunk ("SSND", aiffSound(), true) }); },
          {} },
        { "AIFF compressed as A-law", [] { return aiffOf ("alaw.aiff", aiffCommon (1, 16000, 16, "alaw")); }, unreadable },
        { "Ogg Vorbis chained from two channels down to one", [] { return chainedOgg ("narrowing.ogg", 2, 1); }, unreadable },
        { "Ogg Vorbis chained from one channel up to two plays", [] { return chainedOgg ("widening.ogg", 1, 2); }, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = c.make();

        ZunoVSTProcessor p;
        p.prepareToPlay (44100.0, 512);
        ASSERT_EQ (p.loadReference (keeper), juce::String());
        p.outputLevel = 0.0f;
        p.setReferenceOn (true);
        std::vector<float> left, right;
        render (p, 512, 512, left, right);

        EXPECT_EQ (p.loadReference (file), c.message);

        left.clear();
        right.clear();
        render (p, 512, 512, left, right);
        const float gain = p.referenceGain.load();
        if (c.message.isNotEmpty())
        {
            EXPECT_EQ (p.referenceName, "playing");
            float worst = 0.0f;
            for (int i = 0; i < 512; ++i)
                worst = std::max ({ worst, std::abs (left[(size_t) i] - stereoTones (44100.0) (0, 512 + i) * gain),
                                    std::abs (right[(size_t) i] - stereoTones (44100.0) (1, 512 + i) * gain) });
            EXPECT_LT (worst, 1e-5f) << "the loaded track plays on";
        }
        else
        {
            EXPECT_EQ (p.referenceName, file.getFileNameWithoutExtension());
            EXPECT_GT (ztest::peak (left.data(), 512), 0.01f) << "the new track plays";
            EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float v) { return std::isfinite (v); }));
        }
    }
}

TEST (ReferenceTrack, ExactlyOneSecondIsEnough)
{
    ZunoVSTProcessor p;
    const auto file = writeFile ("second.wav", 44100.0, 2, 16, 44100, stereoTones (44100.0));
    EXPECT_EQ (p.loadReference (file), juce::String());
    EXPECT_EQ (p.referenceBuffer.getNumSamples(), 44100);
}

TEST (ReferenceTrack, LongTracksKeepTheirFirstSixMinutes)
{
    // A low rate keeps the file small; the cut is counted in the file's own samples.
    const double rate = 8000.0;
    const juce::int64 frames = (juce::int64) (rate * 400.0);
    // Each second carries its own level so the kept part can be told apart.
    const auto signal = [rate] (int, int i) { return (i % 2 == 0 ? 1.0f : -1.0f) * (float) ((i / (int) rate) % 100 + 1) / 128.0f; };
    const auto file = writeFile ("long set.wav", rate, 1, 16, frames, signal);

    ZunoVSTProcessor p;
    ASSERT_EQ (p.loadReference (file), juce::String());
    EXPECT_EQ (p.referenceName, "long set");
    ASSERT_EQ (p.referenceBuffer.getNumSamples(), 360 * 8000);
    for (int i : { 0, 1, 8000, 359 * 8000, 360 * 8000 - 1 })
        EXPECT_NEAR (p.referenceBuffer.getSample (1, i), signal (0, i), 1.0 / 16384.0) << "sample " << i;
    EXPECT_NEAR (p.referenceRms, signalRms (signal, 1, 360 * 8000), 1e-4) << "level of the kept part only";
}

TEST (ReferenceTrack, HugeClaimedLengthIsCutToWhatTheFileHolds)
{
    const double rate = 8000.0;
    const auto file = writeFile ("liar.wav", rate, 2, 16, 16000, [] (int, int i) { return tone (200.0, 8000.0, i, 0.5f); });
    patchInt (file, "", 4, 0xfffffff0u);
    patchInt (file, "data", 4, 0x7ffffff0u); // far beyond the file

    ZunoVSTProcessor p;
    ASSERT_EQ (p.loadReference (file), juce::String());
    // The header's bytes count as room for a few frames more, never for minutes.
    EXPECT_GE (p.referenceBuffer.getNumSamples(), 16000);
    EXPECT_LE (p.referenceBuffer.getNumSamples(), 16000 + file.getSize() - 64000);
    EXPECT_NEAR (p.referenceBuffer.getSample (0, 20), tone (200.0, 8000.0, 20, 0.5f), 1e-3);
    for (int i = 16000; i < p.referenceBuffer.getNumSamples(); ++i)
        ASSERT_EQ (p.referenceBuffer.getSample (0, i), 0.0f) << "nothing invented beyond the file's end";
}

TEST (ReferenceTrack, PlaysInPlaceOfTheMixResampledAndLooped)
{
    // 1 s at 44.1 kHz heard at 48 kHz: 0.91875 file samples per output sample,
    // wrapping after 48000 output samples.
    const auto signal = stereoTones (44100.0);
    const auto file = writeFile ("loop.wav", 44100.0, 2, 32, 44100, signal);

    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 480);
    ASSERT_EQ (p.loadReference (file), juce::String());
    p.outputLevel = 0.0f; // no mix level yet: matched to 0.2 RMS
    p.setReferenceOn (true);
    ASSERT_TRUE (p.referenceOn.load());
    const double rms = signalRms (signal, 2, 44100);
    const float gain = p.referenceGain.load();
    EXPECT_NEAR (gain, 0.2 / rms, 1e-4);

    std::vector<float> left, right;
    render (p, 60000, 480, left, right);

    double pos = 0.0, worst = 0.0;
    for (int i = 0; i < 60000; ++i)
    {
        const int j = (int) pos;
        const double f = pos - j;
        const int j2 = (j + 1) % 44100;
        for (int ch = 0; ch < 2; ++ch)
        {
            const double expected = (signal (ch, j) + (signal (ch, j2) - signal (ch, j)) * f) * gain;
            worst = std::max (worst, std::abs ((ch == 0 ? left : right)[(size_t) i] - expected));
        }
        pos += 0.91875;
        if (pos >= 44100.0)
            pos -= 44100.0;
    }
    EXPECT_LT (worst, 1e-5);
    EXPECT_NEAR (p.referencePos, std::fmod (60000 * 0.91875, 44100.0), 1e-6);

    // Heard at the track's own pitch, on its own sides.
    EXPECT_NEAR (ztest::dominantFrequency (left.data() + 4000, 8192, 48000.0), 440.0, 2.0);
    EXPECT_NEAR (ztest::dominantFrequency (right.data() + 4000, 8192, 48000.0), 1000.0, 2.0);
    EXPECT_NEAR (ztest::rms (left.data(), 48000) * ztest::rms (left.data(), 48000)
                     + ztest::rms (right.data(), 48000) * ztest::rms (right.data(), 48000),
                 2.0 * 0.2 * 0.2, 1e-3)
        << "as loud as the assumed mix";
}

TEST (ReferenceTrack, ListeningIsMatchedToTheMixLevelWhenSwitchedOn)
{
    // The track is a 0.5 sine on both sides: RMS 0.3536.
    const auto signal = [] (int, int i) { return tone (500.0, 48000.0, i, 0.5f); };
    const auto loud = writeFile ("matched.wav", 48000.0, 1, 32, 48000, signal);
    const double trackRms = 0.5 / std::sqrt (2.0);

    struct Case
    {
        const char* what;
        float outputLevel; // mean square of the mix
        double expectedGain;
    };
    const Case cases[] = {
        { "quiet mix", 0.01f, 0.1 / trackRms },
        { "mix at the track's level", (float) (trackRms * trackRms), 1.0 },
        { "no level yet", 0.0f, 0.2 / trackRms },
        { "mix below the floor counts as none", 1.0e-9f, 0.2 / trackRms },
        { "very loud mix is held at four", 4.0f, 4.0 },
        { "nearly silent mix is held at 0.05", 1.0e-6f, 0.05 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        ASSERT_EQ (p.loadReference (loud), juce::String());
        p.outputLevel = c.outputLevel;
        p.setReferenceOn (true);
        EXPECT_NEAR (p.referenceGain.load(), c.expectedGain, 1e-4 * c.expectedGain);

        std::vector<float> left, right;
        render (p, 48128, 512, left, right);
        EXPECT_NEAR (ztest::rms (left.data(), 48000), trackRms * c.expectedGain, 2e-3 * c.expectedGain);
    }
}

TEST (ReferenceTrack, SwitchingLoadingAndClearing)
{
    const auto a = writeFile ("a.wav", 44100.0, 2, 16, 44100, [] (int, int i) { return tone (300.0, 44100.0, i, 0.8f); });
    const auto b = writeFile ("b.flac", 48000.0, 2, 16, 96000, [] (int, int i) { return tone (600.0, 48000.0, i, 0.1f); });

    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);

    p.outputLevel = 0.04f;
    p.setReferenceOn (true);
    EXPECT_FALSE (p.referenceOn.load()) << "nothing loaded: listening stays off";
    EXPECT_FLOAT_EQ (p.referenceGain.load(), 1.0f);

    ASSERT_EQ (p.loadReference (a), juce::String());
    p.setReferenceOn (true);
    const float gainA = p.referenceGain.load();
    EXPECT_NEAR (gainA, 0.2 / (0.8 / std::sqrt (2.0)), 1e-4);

    p.outputLevel = 0.25f; // the mix got louder meanwhile: no effect while listening
    std::vector<float> left, right;
    render (p, 4096, 512, left, right);
    EXPECT_FLOAT_EQ (p.referenceGain.load(), gainA);

    // A new track while listening plays at once, with the old gain, from its start.
    ASSERT_EQ (p.loadReference (b), juce::String());
    EXPECT_TRUE (p.referenceOn.load());
    EXPECT_FLOAT_EQ (p.referenceGain.load(), gainA);
    EXPECT_EQ (p.referenceName, "b");
    left.clear();
    right.clear();
    render (p, 8192, 512, left, right);
    EXPECT_NEAR (ztest::dominantFrequency (left.data(), 8192, 48000.0), 600.0, 2.0);
    EXPECT_NEAR (left[100], tone (600.0, 48000.0, 100, 0.1f) * gainA, 1e-4);

    p.setReferenceOn (false);
    EXPECT_FALSE (p.referenceOn.load());
    EXPECT_FLOAT_EQ (p.referenceGain.load(), gainA) << "switching off keeps the gain";

    p.setReferenceOn (true);
    p.referenceSpectrum.assign (64, 0.5f);
    p.clearReference();
    EXPECT_FALSE (p.referenceOn.load());
    EXPECT_FALSE (p.referenceLoaded.load());
    EXPECT_TRUE (p.referenceName.isEmpty());
    EXPECT_TRUE (p.referenceSpectrum.empty());
    EXPECT_EQ (p.referenceBuffer.getNumChannels(), 2);
    EXPECT_EQ (p.referenceBuffer.getNumSamples(), 0);

    p.setReferenceOn (true);
    EXPECT_FALSE (p.referenceOn.load()) << "cleared: listening cannot be switched on";
    left.clear();
    right.clear();
    render (p, 8192, 512, left, right);
    EXPECT_LT (ztest::peak (left.data(), 8192), 1e-3f) << "the idle mix, not the cleared track";

    p.clearReference(); // clearing twice is harmless
    EXPECT_EQ (p.referenceBuffer.getNumSamples(), 0);
}

TEST (ReferenceTrack, DamagedFloatSamplesPlayAsSilence)
{
    const auto file = writeFile ("nan.wav", 44100.0, 2, 32, 44100, [] (int, int i) {
        if (i % 1000 == 5)
            return std::numeric_limits<float>::quiet_NaN();
        if (i % 1000 == 6)
            return std::numeric_limits<float>::infinity();
        return tone (440.0, 44100.0, i, 0.5f);
    });
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> raw (2, 16);
        reader->read (&raw, 0, 16, 0, true, true);
        ASSERT_TRUE (std::isnan (raw.getSample (0, 5))) << "the fixture really carries damaged samples";
    }
    ZunoVSTProcessor p;
    ASSERT_EQ (p.loadReference (file), juce::String());
    EXPECT_TRUE (std::isfinite (p.referenceRms));
    EXPECT_NEAR (p.referenceRms, 0.5 / std::sqrt (2.0), 2e-3);
    for (int i = 0; i < 44100; ++i)
        ASSERT_TRUE (std::isfinite (p.referenceBuffer.getSample (0, i))) << i;
}

TEST (ReferenceTrack, GarbageUnderEveryExtensionNeverCrashes)
{
    // The decoders are chosen by extension; random bytes must not take any of
    // them down, and a refusal keeps what was loaded.
    const auto good = writeFile ("kept.wav", 44100.0, 2, 16, 44100, stereoTones (44100.0));
    juce::Random r (2024);
    for (const char* ext : { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".mp3" })
        for (int size : { 1, 44, 4096, 200000 })
        {
            SCOPED_TRACE (juce::String (ext) + " of " + juce::String (size) + " bytes");
            auto f = workDir().getChildFile ("noise" + juce::String (size) + ext);
            juce::MemoryBlock m ((size_t) size);
            r.fillBitsRandomly (m.getData(), m.getSize());
            ASSERT_TRUE (f.replaceWithData (m.getData(), m.getSize()));

            ZunoVSTProcessor p;
            ASSERT_EQ (p.loadReference (good), juce::String());
            const auto result = p.loadReference (f);
            if (result.isNotEmpty())
            {
                EXPECT_TRUE (result == unreadable || result == tooShort || result == silent) << result;
                EXPECT_EQ (p.referenceName, "kept");
                EXPECT_EQ (p.referenceBuffer.getNumSamples(), 44100);
            }
            else
            {
                EXPECT_EQ (p.referenceBuffer.getNumChannels(), 2);
                EXPECT_GE (p.referenceBuffer.getNumSamples(), (int) p.referenceRate);
                EXPECT_TRUE (std::isfinite (p.referenceRms));
            }
        }
}

TEST (ReferenceTrack, LoadingAndClearingWhileTheAudioThreadPlays)
{
    // The callback only try-locks: replacing and removing tracks under it must
    // never hand it a half-swapped or freed buffer.
    const auto a = writeFile ("ta.wav", 44100.0, 2, 32, 44100, [] (int, int i) { return tone (300.0, 44100.0, i, 0.5f); });
    const auto b = writeFile ("tb.wav", 32000.0, 1, 32, 64000, [] (int, int i) { return tone (700.0, 32000.0, i, 0.5f); });

    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 256);
    ASSERT_EQ (p.loadReference (a), juce::String());
    p.outputLevel = 0.25f; // gain 0.5 / 0.3536
    p.setReferenceOn (true);
    const float limit = 0.5f * p.referenceGain.load() + 0.01f;

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<float> worst { 0.0f };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buf (2, 256);
        for (int k = 0; k < 20000 && ! stop.load(); ++k)
        {
            juce::MidiBuffer midi;
            buf.clear();
            p.processBlock (buf, midi);
            float m = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                {
                    const float v = buf.getSample (ch, i);
                    m = std::max (m, std::isfinite (v) ? std::abs (v) : 1.0e9f);
                }
            worst = std::max (worst.load(), m);
            ++blocks;
        }
    });
    for (int round = 0; round < 30; ++round)
    {
        EXPECT_EQ (p.loadReference (round % 2 == 0 ? b : a), juce::String());
        if (round % 3 == 0)
        {
            p.clearReference();
            p.setReferenceOn (false);
            EXPECT_EQ (p.loadReference (a), juce::String());
            p.setReferenceOn (true);
        }
    }
    stop = true;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_LE (worst.load(), limit);
}
