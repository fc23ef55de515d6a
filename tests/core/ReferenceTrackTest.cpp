// The reference track: files of every readable kind written with the format
// writers, loaded, played through the audio callback and loudness matched;
// broken files never replace a loaded track.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>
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
        EXPECT_NEAR (p.referenceRms, signalRms (signal, c.channels, frames), 1e-4);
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

    struct Case
    {
        const char* what;
        std::function<juce::File()> make;
        juce::String message;
    };
    const Case cases[] = {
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
