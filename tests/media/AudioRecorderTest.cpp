// The WAV recorder heard from its files: takes are recorded from an audio
// thread, stopped, and read back by two readers of our own choosing (sox's
// soxi and a RIFF parser here), never by the framework that wrote them.
#include "KilledChild.h"
#include "TestSupport.h"
#include "core/EventLog.h"
#include "core/PluginProcessor.h"
#include "engine/RackParams.h"
#include "engine/RecChain.h"
#include "media/AudioRecorder.h"
#include "media/RecordingControl.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Stereo
{
    std::vector<float> left, right;
    int frames() const { return (int) left.size(); }
};

Stereo tones (int frames, double rate, double hzLeft, double hzRight)
{
    Stereo s;
    for (int i = 0; i < frames; ++i)
    {
        s.left.push_back ((float) (0.5 * std::sin (twoPi * hzLeft * i / rate)));
        s.right.push_back ((float) (-0.25 * std::sin (twoPi * hzRight * i / rate)));
    }
    return s;
}

Stereo constant (int frames, float l, float r)
{
    return { std::vector<float> ((size_t) frames, l), std::vector<float> ((size_t) frames, r) };
}

struct FeedResult
{
    std::int64_t allocations = -1, locks = -1;
};

// Plays a signal through the recorder the way the audio callback does, block
// by block on a thread of its own, counting what the audio thread must never do.
FeedResult feed (zuno::AudioRecorder& rec, const Stereo& s, int block = 256)
{
    FeedResult r;
    std::thread audio ([&] {
        ztest::RealtimeGuard guard;
        for (int pos = 0; pos < s.frames(); pos += block)
        {
            const int n = std::min (block, s.frames() - pos);
            rec.beginBlock();
            rec.write (s.left.data() + pos, s.right.data() + pos, n);
        }
        r.allocations = guard.allocations();
        r.locks = guard.locks();
    });
    audio.join();
    return r;
}

// What a RIFF/WAVE parser of our own reads from the file.
struct Wav
{
    bool valid = false;            // the file holds every frame the header claims
    bool riffSizeMatches = false;  // the RIFF chunk ends where the file ends
    bool riffEndsWithData = false; // ... and where the data chunk ends
    int format = 0; // 1 PCM, 3 IEEE float (the sub-format when the header is extensible)
    int channels = 0, rate = 0, bits = 0;
    std::int64_t frames = 0;
    Stereo audio;
};

std::uint32_t u32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint16_t u16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

Wav readWav (const juce::File& f)
{
    Wav w;
    juce::MemoryBlock mb;
    if (! f.loadFileAsData (mb) || mb.getSize() < 12)
        return w;
    auto* d = static_cast<const unsigned char*> (mb.getData());
    const size_t size = mb.getSize();
    if (std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 8, "WAVE", 4) != 0)
        return w;
    w.riffSizeMatches = u32 (d + 4) == size - 8;

    bool haveFmt = false;
    size_t pos = 12;
    while (pos + 8 <= size)
    {
        const size_t len = u32 (d + pos + 4);
        const unsigned char* body = d + pos + 8;
        if (std::memcmp (d + pos, "fmt ", 4) == 0 && len >= 16)
        {
            w.format = u16 (body);
            w.channels = u16 (body + 2);
            w.rate = (int) u32 (body + 4);
            w.bits = u16 (body + 14);
            if (w.format == 0xFFFE && len >= 40)
                w.format = u16 (body + 24);
            haveFmt = true;
        }
        else if (std::memcmp (d + pos, "data", 4) == 0 && haveFmt && w.channels == 2)
        {
            const int bytes = w.bits / 8;
            const size_t available = std::min (len, size - (pos + 8));
            w.frames = (std::int64_t) (available / (size_t) (bytes * 2));
            for (std::int64_t i = 0; i < w.frames; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    const unsigned char* p = body + (size_t) (i * 2 + c) * (size_t) bytes;
                    float v = 0.0f;
                    if (w.format == 3 && bytes == 4)
                    {
                        const std::uint32_t raw = u32 (p);
                        std::memcpy (&v, &raw, 4);
                    }
                    else if (bytes == 2)
                        v = (float) (std::int16_t) u16 (p) / 32768.0f;
                    else if (bytes == 3)
                    {
                        std::int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
                        if (x & 0x800000)
                            x -= 0x1000000;
                        v = (float) x / 8388608.0f;
                    }
                    (c == 0 ? w.audio.left : w.audio.right).push_back (v);
                }
            w.valid = len == available;
            w.riffEndsWithData = u32 (d + 4) + 8 == pos + 8 + len + (len & 1);
            return w;
        }
        pos += 8 + len + (len & 1);
    }
    return w;
}

// One field of sox's own reading of the file ("soxi -r", "-c", "-b", "-s", "-e").
juce::String soxi (const juce::File& f, const char* option)
{
    juce::ChildProcess p;
    if (! p.start (juce::StringArray { "soxi", option, f.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return "<soxi missing>";
    auto out = p.readAllProcessOutput().trim();
    p.waitForProcessToFinish (10000);
    return out;
}

// What Python's wave module reads: the rate, the frames the header claims,
// and the frames it could read.
struct PythonWave
{
    int rate = 0;
    std::int64_t claimed = -1, read = -1;
};

PythonWave pythonWave (const juce::File& f)
{
    juce::ChildProcess p;
    PythonWave out;
    const char* script = "import sys, wave\n"
                         "w = wave.open(sys.argv[1], 'rb')\n"
                         "n = w.getnframes()\n"
                         "d = w.readframes(n)\n"
                         "print(w.getframerate(), n, len(d) // (w.getsampwidth() * w.getnchannels()))\n";
    if (! p.start (juce::StringArray { "python3", "-c", script, f.getFullPathName() }, juce::ChildProcess::wantStdOut))
        return out;
    auto fields = juce::StringArray::fromTokens (p.readAllProcessOutput().trim(), false);
    fields.removeEmptyStrings();
    p.waitForProcessToFinish (10000);
    if (fields.size() == 3)
        out = { fields[0].getIntValue(), fields[1].getLargeIntValue(), fields[2].getLargeIntValue() };
    return out;
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float m = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

Stereo concat (const Stereo& a, const Stereo& b)
{
    Stereo s = a;
    s.left.insert (s.left.end(), b.left.begin(), b.left.end());
    s.right.insert (s.right.end(), b.right.begin(), b.right.end());
    return s;
}

std::set<juce::String> filesUnder (const juce::File& dir)
{
    std::set<juce::String> out;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        out.insert (e.getFile().getFullPathName());
    return out;
}

class RecorderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = zuno::AudioRecorder::recordingsFolder();
        folder.deleteRecursively();
    }

    juce::StringArray logLines;
    zuno::RecorderLog log = [this] (const juce::String& s) { logLines.add (s); };
    juce::File folder;
};

// A take in each sample format and at each rate: what the file says about
// itself, what it holds, and how the recording chain was set up for it.
TEST_F (RecorderTest, TakesReadBackInTheirFormatRateAndContent)
{
    struct Case
    {
        float recBits;
        double processorRate;
        int fileRate, bits, format;
        const char* soxEncoding;
        float tolerance;
        int lookahead;
    };
    const Case cases[] = {
        { 0.0f, 48000.0, 48000, 16, 1, "Signed Integer PCM", 1.0e-4f, 72 },
        { 0.6f, 44100.0, 44100, 24, 1, "Signed Integer PCM", 1.0e-6f, 66 },
        { 2.0f, 96000.0, 96000, 32, 3, "Floating Point PCM", 0.0f, 144 },
        { 1.0f, 0.0, 44100, 24, 1, "Signed Integer PCM", 1.0e-6f, 66 }, // no host rate yet
        { 2.0f, 192000.0, 192000, 32, 3, "Floating Point PCM", 0.0f, 256 }, // look-ahead at its limit
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.recBits) + " bits value, rate " + juce::String (c.processorRate));
        zuno::AudioRecorder rec;
        zuno::RecChain chain;
        chain.prepare (22050.0); // another rate, so the take's reset shows
        ASSERT_TRUE (zuno::startAudioRecording (rec, chain, c.recBits, c.processorRate, log));

        float l = 0.0f, r = 0.0f;
        chain.process (l, r, zuno::RecParams {});
        EXPECT_EQ (chain.lookahead, c.lookahead);
        EXPECT_FLOAT_EQ (chain.sampleRate, (float) c.fileRate);

        const auto signal = tones (12345, c.fileRate, 440.0, 1000.0); // ends in a partial block
        const auto rt = feed (rec, signal);
        EXPECT_EQ (rt.allocations, 0);
        EXPECT_EQ (rt.locks, 0);
        EXPECT_EQ (rec.samplesWritten.load(), 12345);
        zuno::stopAudioRecording (rec, log);

        const auto f = rec.file;
        EXPECT_EQ (f.getParentDirectory(), folder);
        const auto w = readWav (f);
        ASSERT_TRUE (w.valid);
        EXPECT_TRUE (w.riffSizeMatches);
        EXPECT_EQ (w.format, c.format);
        EXPECT_EQ (w.channels, 2);
        EXPECT_EQ (w.rate, c.fileRate);
        EXPECT_EQ (w.bits, c.bits);
        EXPECT_EQ (w.frames, 12345);
        EXPECT_LE (maxDifference (w.audio.left, signal.left), c.tolerance);
        EXPECT_LE (maxDifference (w.audio.right, signal.right), c.tolerance);
        EXPECT_NEAR (ztest::dominantFrequency (w.audio.right.data(), 8192, c.fileRate), 1000.0, 5.0);

        EXPECT_EQ (soxi (f, "-r"), juce::String (c.fileRate));
        EXPECT_EQ (soxi (f, "-c"), "2");
        EXPECT_EQ (soxi (f, "-b"), juce::String (c.bits));
        EXPECT_EQ (soxi (f, "-s"), "12345");
        EXPECT_EQ (soxi (f, "-e"), c.soxEncoding);
    }
}

TEST_F (RecorderTest, LogNotesStartAndSaveOnlyForARunningTake)
{
    zuno::AudioRecorder rec;
    zuno::RecChain chain;
    zuno::stopAudioRecording (rec, log); // nothing records yet
    EXPECT_TRUE (logLines.isEmpty());
    EXPECT_EQ (rec.file, juce::File());

    ASSERT_TRUE (zuno::startAudioRecording (rec, chain, 0.0f, 44100.0, log));
    EXPECT_TRUE (rec.isRecording());
    feed (rec, tones (1000, 44100.0, 440.0, 440.0));
    zuno::stopAudioRecording (rec, log);
    const auto saved = rec.file;
    EXPECT_FALSE (rec.isRecording());

    zuno::stopAudioRecording (rec, log);
    EXPECT_EQ (rec.file, saved); // the editor still shows the last take
    EXPECT_EQ (logLines, juce::StringArray ("Audio recording started", "Audio recording saved: " + saved.getFileName()));
    EXPECT_TRUE (saved.getFileName().startsWith ("ZunoVST_"));
    EXPECT_EQ (readWav (saved).frames, 1000);
}

TEST_F (RecorderTest, NamesCarryTheTimeAndCountUpWhenTaken)
{
    const auto when = juce::Time (2026, 2, 5, 7, 8, 9); // 5 March 2026, local time
    const auto base = "ZunoVST_2026-03-05_07-08-09";
    struct Case
    {
        juce::StringArray existing;
        juce::String expected;
    };
    const Case cases[] = {
        { {}, base + juce::String (".wav") },
        { { base + juce::String (".wav") }, base + juce::String ("_2.wav") },
        { { base + juce::String (".wav"), base + juce::String ("_2.wav") }, base + juce::String ("_3.wav") },
        { { base + juce::String ("_2.wav") }, base + juce::String (".wav") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.expected);
        folder.deleteRecursively();
        folder.createDirectory();
        for (const auto& name : c.existing)
            folder.getChildFile (name).create();
        EXPECT_EQ (zuno::AudioRecorder::nextFile (folder, "ZunoVST", when), folder.getChildFile (c.expected));
    }
}

// Starting again while a take runs completes that take and opens another; two
// starts in the same second tell their files apart by number.
TEST_F (RecorderTest, RestartCompletesTheRunningTakeUnderANewName)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        folder.deleteRecursively();
        zuno::AudioRecorder rec;
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
        ASSERT_TRUE (rec.start (48000.0, 0));
        const auto first = rec.file;
        const auto a = tones (3000, 48000.0, 300.0, 500.0);
        feed (rec, a);
        ASSERT_TRUE (rec.start (48000.0, 0));
        const auto second = rec.file;
        ASSERT_TRUE (rec.start (48000.0, 0));
        const auto third = rec.file;
        const auto b = constant (700, 0.125f, -0.125f);
        feed (rec, b);
        rec.stop();
        if (juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S") != stamp)
            continue; // the clock crossed a second; the numbering did not apply

        EXPECT_EQ (first.getFileName(), "ZunoVST_" + stamp + ".wav");
        EXPECT_EQ (second.getFileName(), "ZunoVST_" + stamp + "_2.wav");
        EXPECT_EQ (third.getFileName(), "ZunoVST_" + stamp + "_3.wav");
        const auto w1 = readWav (first), w2 = readWav (second), w3 = readWav (third);
        EXPECT_TRUE (w1.valid && w1.riffSizeMatches);
        EXPECT_EQ (w1.frames, 3000);
        EXPECT_LE (maxDifference (w1.audio.left, a.left), 1.0e-4f);
        EXPECT_TRUE (w2.valid && w2.riffSizeMatches);
        EXPECT_EQ (w2.frames, 0);
        EXPECT_EQ (w3.frames, 700);
        EXPECT_LE (maxDifference (w3.audio.right, b.right), 1.0e-4f);
        return;
    }
    FAIL() << "every attempt crossed a second";
}

TEST_F (RecorderTest, TakesLandOnlyInTheRecordingsFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto before = filesUnder (home);
    {
        zuno::AudioRecorder rec;
        zuno::RecChain chain;
        for (float bits : { 0.0f, 1.0f, 2.0f })
        {
            ASSERT_TRUE (zuno::startAudioRecording (rec, chain, bits, 44100.0, log));
            feed (rec, tones (2000, 44100.0, 220.0, 330.0));
        }
        zuno::stopAudioRecording (rec, log);
    }
    int takes = 0;
    for (const auto& path : filesUnder (home))
        if (before.count (path) == 0)
        {
            const juce::File f (path);
            EXPECT_EQ (f.getParentDirectory(), ztest::productFolder().getChildFile ("Recordings")) << path;
            EXPECT_TRUE (f.hasFileExtension ("wav")) << path;
            ++takes;
        }
    EXPECT_EQ (takes, 3);
}

// While start or stop holds the lock, the audio thread drops its block
// instead of waiting for it.
TEST_F (RecorderTest, BusyLockDropsTheBlock)
{
    zuno::AudioRecorder rec;
    ASSERT_TRUE (rec.start (44100.0, 2));
    const auto a = constant (512, 0.25f, -0.25f), b = constant (256, 0.75f, -0.75f), c = constant (384, 0.5f, -0.5f);
    feed (rec, a);
    FeedResult busy;
    {
        const juce::ScopedLock held (rec.writerLock);
        busy = feed (rec, b); // would hang here if the audio thread waited
    }
    feed (rec, c);
    EXPECT_EQ (busy.locks, 0);
    EXPECT_EQ (busy.allocations, 0);
    EXPECT_EQ (rec.samplesWritten.load(), 512 + 384);
    rec.stop();

    const auto w = readWav (rec.file);
    EXPECT_EQ (w.frames, 512 + 384);
    const auto expected = concat (a, c);
    EXPECT_EQ (w.audio.left, expected.left);
    EXPECT_EQ (w.audio.right, expected.right);
}

// A block rendered before the take started holds the dry synth, not the
// recording chain's output: it must not open the file.
TEST_F (RecorderTest, BlockRenderedBeforeTheStartIsNotRecorded)
{
    zuno::AudioRecorder rec;
    const auto dry = constant (256, 0.9f, 0.9f), wet = constant (256, 0.1f, -0.1f);
    EXPECT_FALSE (rec.beginBlock());
    ASSERT_TRUE (rec.start (44100.0, 2));
    rec.write (dry.left.data(), dry.right.data(), dry.frames());
    EXPECT_TRUE (rec.beginBlock());
    rec.write (wet.left.data(), wet.right.data(), wet.frames());

    // And a block begun in one take is not written into the next one.
    rec.beginBlock();
    const auto firstTake = rec.file;
    ASSERT_TRUE (rec.start (44100.0, 2));
    rec.write (dry.left.data(), dry.right.data(), dry.frames());
    rec.stop();

    EXPECT_EQ (readWav (firstTake).audio.left, wet.left);
    EXPECT_EQ (readWav (rec.file).frames, 0);
    EXPECT_EQ (rec.samplesWritten.load(), 0);
}

TEST_F (RecorderTest, DestroyingTheRecorderCompletesTheFile)
{
    juce::File f;
    const auto s = tones (30000, 48000.0, 440.0, 660.0);
    {
        zuno::AudioRecorder rec;
        ASSERT_TRUE (rec.start (48000.0, 1));
        feed (rec, s);
        f = rec.file;
    }
    const auto w = readWav (f);
    EXPECT_TRUE (w.valid);
    EXPECT_TRUE (w.riffSizeMatches);
    EXPECT_EQ (w.frames, 30000);
    EXPECT_LE (maxDifference (w.audio.left, s.left), 1.0e-6f);
    EXPECT_EQ (soxi (f, "-s"), "30000");
}

TEST_F (RecorderTest, FailedStartRecordsNothing)
{
    zuno::AudioRecorder rec;
    zuno::RecChain chain;

    // No rate: nothing is opened, and a take that was running is completed.
    ASSERT_TRUE (rec.start (44100.0, 0));
    const auto running = rec.file;
    feed (rec, constant (100, 0.5f, 0.5f));
    EXPECT_FALSE (rec.start (0.0, 0));
    EXPECT_FALSE (rec.isRecording());
    EXPECT_EQ (readWav (running).frames, 100);
    EXPECT_TRUE (readWav (running).riffSizeMatches);

    // A file where the Recordings folder should be: the take cannot be opened.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.create());
    EXPECT_FALSE (zuno::startAudioRecording (rec, chain, 1.0f, 44100.0, log));
    EXPECT_FALSE (rec.isRecording());
    EXPECT_EQ (rec.file.getParentDirectory(), folder); // the name that was tried
    EXPECT_EQ (logLines, juce::StringArray ("Audio recording started"));
    const auto blockAfter = feed (rec, constant (100, 0.5f, 0.5f));
    EXPECT_EQ (blockAfter.locks, 0);
    EXPECT_EQ (rec.samplesWritten.load(), 100); // still the completed take's count
    zuno::stopAudioRecording (rec, log);
    EXPECT_EQ (logLines.size(), 1);
    folder.deleteFile();
}

// The buffer between the threads holds 32768 frames; what does not fit is
// refused whole, and deleting the writer still writes everything it took.
TEST_F (RecorderTest, BufferHoldsItsFramesAndRefusesTheRest)
{
    folder.createDirectory();
    const auto f = folder.getChildFile ("buffer.wav");
    juce::TimeSliceThread idle ("not started"); // nothing drains until the writer goes
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        ASSERT_NE (w, nullptr);
        zuno::AudioRecorder::BufferedWriter buffered (std::move (w), idle, zuno::AudioRecorder::bufferFrames);
        const auto s = tones (zuno::AudioRecorder::bufferFrames, 44100.0, 100.0, 200.0);
        const float* ch[2] = { s.left.data(), s.right.data() };
        EXPECT_TRUE (buffered.write (ch, 30000));
        EXPECT_FALSE (buffered.write (ch, 2769));
        EXPECT_TRUE (buffered.write (ch + 0, 2768));
        EXPECT_FALSE (buffered.write (ch, 1));
    }
    const auto w = readWav (f);
    EXPECT_TRUE (w.riffSizeMatches);
    EXPECT_EQ (w.frames, zuno::AudioRecorder::bufferFrames);
}
} // namespace

namespace
{
// The disk falls behind (here: the writer thread does not run at all): what
// the buffer cannot take is not counted as recorded, and the REC text and the
// log say that something was lost.
TEST_F (RecorderTest, RefusedBlocksAreNotCountedAndShow)
{
    folder.createDirectory();
    zuno::AudioRecorder rec;
    ASSERT_TRUE (rec.start (48000.0, 2));
    EXPECT_EQ (zuno::recordButtonText (rec, 48000.0, false), "STOP 00:00");
    ASSERT_TRUE (rec.writerThread.stopThread (2000));

    const int total = zuno::AudioRecorder::bufferFrames + 7232;
    const auto rt = feed (rec, tones (total, 48000.0, 440.0, 660.0), 256);
    EXPECT_EQ (rt.locks, 0);
    EXPECT_EQ (rec.samplesWritten.load(), zuno::AudioRecorder::bufferFrames);
    EXPECT_EQ (rec.framesDropped.load(), 7232);
    EXPECT_EQ (zuno::recordButtonText (rec, 48000.0, false), "STOP 00:00 !");

    const auto f = rec.file;
    zuno::stopAudioRecording (rec, log);
    ASSERT_EQ (logLines.size(), 1);
    EXPECT_EQ (logLines[0], "Audio recording saved: " + f.getFileName() + " (7232 frames dropped)");
    EXPECT_EQ (readWav (f).frames, rec.samplesWritten.load());
    EXPECT_EQ (zuno::recordButtonText (rec, 48000.0, true), "STOP REC");
    EXPECT_EQ (zuno::recordButtonText (rec, 48000.0, false), "REC");

    // A new take starts clean, and its clock follows the frames in the file.
    rec.writerThread.startThread();
    ASSERT_TRUE (rec.start (48000.0, 2));
    feed (rec, tones (30000, 48000.0, 440.0, 660.0), 480); // fits the buffer
    EXPECT_EQ (rec.framesDropped.load(), 0);
    EXPECT_EQ (rec.samplesWritten.load(), 30000);
    EXPECT_EQ (zuno::recordButtonText (rec, 0.0, false), "STOP 00:00"); // no rate yet: 44100
    EXPECT_EQ (zuno::recordButtonText (rec, 400.0, false), "STOP 01:15");
    rec.stop();
}
} // namespace

namespace
{
void setParam (ZunoVSTProcessor& p, const char* id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Renders blocks through the processor as a host would, a bass note every
// 40 blocks, and appends the main output; stops early once `enough` says so.
void render (ZunoVSTProcessor& p, int blocks, int blockSize, Stereo& out, const std::function<bool()>& enough = nullptr)
{
    juce::AudioBuffer<float> buf (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b % 40 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 40 + (b / 40) % 12, (juce::uint8) 110), 0);
        if (b % 40 == 30)
            midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (b / 40) % 12), 0);
        buf.clear();
        p.processBlock (buf, midi);
        out.left.insert (out.left.end(), buf.getReadPointer (0), buf.getReadPointer (0) + blockSize);
        out.right.insert (out.right.end(), buf.getReadPointer (1), buf.getReadPointer (1) + blockSize);
        if (enough != nullptr && enough())
            return;
    }
}

Stereo firstFrames (const Stereo& s, std::int64_t n)
{
    return { { s.left.begin(), s.left.begin() + n }, { s.right.begin(), s.right.begin() + n } };
}

// Another client of the recorder's disk thread that takes its time, as a
// slow or busy disk would: the thread gets round to the recorder's buffer
// only every 50 ms, far slower than a render that runs at full speed fills it.
struct SlowDisk : juce::TimeSliceClient
{
    juce::TimeSliceThread& thread;
    explicit SlowDisk (juce::TimeSliceThread& t) : thread (t) { thread.addTimeSliceClient (this); }
    ~SlowDisk() override { thread.removeTimeSliceClient (this); }
    int useTimeSlice() override
    {
        juce::Thread::sleep (50);
        return 50; // due again as it returns: the recorder's turn comes in between
    }
};
} // namespace

// A host rendering offline, faster than real time, with REC on and the
// chain on the output: the file is exactly what the host got, even when
// the disk is slow, because in that mode the render waits for the disk.
TEST_F (RecorderTest, OfflineRenderLosesNoFrame)
{
    ZunoVSTProcessor p;
    p.setNonRealtime (true);
    p.prepareToPlay (48000.0, 512);
    setParam (p, "rec_bits", 2.0f); // 32-bit float: the file can equal the output bit for bit
    setParam (p, "rec_on_out", 1.0f);
    const SlowDisk slow (p.recorder.writerThread);
    ASSERT_TRUE (p.startAudioRecording());
    Stereo out;
    const int blocks = 30 * 48000 / 512; // 30 s
    render (p, blocks, 512, out);
    const auto f = p.recorder.file;
    EXPECT_EQ (p.recorder.framesDropped.load(), 0);
    EXPECT_EQ (p.recorder.samplesWritten.load(), (std::int64_t) out.frames());
    p.stopAudioRecording();

    const auto w = readWav (f);
    ASSERT_TRUE (w.valid && w.riffSizeMatches);
    ASSERT_EQ (w.frames, (std::int64_t) out.frames());
    EXPECT_GT (ztest::rms (out.left.data(), out.frames()), 0.01);
    EXPECT_EQ (ztest::firstDifference (w.audio.left, w.audio.right, out.left, out.right, out.frames()), -1);
    EXPECT_EQ (soxi (f, "-s"), juce::String (out.frames()));
}

// The disk fills mid-take (here: files may not grow past a size limit): the
// take ends with the reason in the log and on the REC button, and the file
// keeps every frame up to there with a header that says exactly that much,
// even when the disk is slow and a lot waits to be written when it fills.
TEST_F (RecorderTest, FullDiskEndsTheTakeWithTheReasonAndKeepsWhatFitted)
{
    struct Case
    {
        float recBits;
        int bytesPerFrame;
        float tolerance;
    };
    const Case cases[] = { { 1.0f, 6, 1.0e-6f }, { 2.0f, 8, 0.0f } };
    constexpr std::uint64_t limit = 256 * 1024;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.recBits);
        folder.deleteRecursively();
        zuno::logFile().deleteFile();
        ZunoVSTProcessor p;
        p.setNonRealtime (true); // no frame is lost to speed: only the disk refuses
        p.prepareToPlay (48000.0, 512);
        setParam (p, "rec_bits", c.recBits);
        setParam (p, "rec_on_out", 1.0f);
        Stereo out;
        {
            const SlowDisk slow (p.recorder.writerThread);
            ztest::DiskFullAfter full (limit);
            ASSERT_TRUE (p.startAudioRecording());
            render (p, 3 * 48000 / 512, 512, out, [&] { return p.recorder.takeFailed(); });
            ASSERT_TRUE (p.recorder.takeFailed());
            EXPECT_TRUE (zuno::recordButtonText (p.recorder, 48000.0, false).endsWith (" !"));
            p.soundLog->timerCallback(); // the housekeeping timer ends the take
        }
        EXPECT_FALSE (p.recorder.isRecording());
        const auto f = p.recorder.file;
        const auto expected = "Could not save " + f.getFileName() + ": File too large";
        EXPECT_EQ (zuno::saveFailureText (p.recorder), expected);
        EXPECT_EQ (zuno::recordButtonText (p.recorder, 48000.0, false), "REC !");
        const auto logged = zuno::logFile().loadFileAsString();
        EXPECT_TRUE (logged.trimEnd().endsWith (expected)) << logged;
        EXPECT_FALSE (logged.contains ("Audio recording saved")) << logged;

        const auto w = readWav (f);
        EXPECT_TRUE (w.valid);
        EXPECT_TRUE (w.riffSizeMatches);
        EXPECT_LE ((std::uint64_t) f.getSize(), limit);
        // All but the last piece written and the header's room.
        EXPECT_GT (w.frames * c.bytesPerFrame, (std::int64_t) limit - 2 * zuno::AudioRecorder::writePieceFrames * c.bytesPerFrame);
        ASSERT_LE (w.frames, (std::int64_t) out.frames());
        const auto kept = firstFrames (out, w.frames);
        EXPECT_LE (maxDifference (w.audio.left, kept.left), c.tolerance);
        EXPECT_LE (maxDifference (w.audio.right, kept.right), c.tolerance);
        EXPECT_EQ (soxi (f, "-s"), juce::String (w.frames));

        // Room again: the next take starts clean.
        ASSERT_TRUE (p.startAudioRecording());
        EXPECT_EQ (zuno::recordButtonText (p.recorder, 48000.0, false), "STOP 00:00");
        EXPECT_EQ (zuno::saveFailureText (p.recorder), "");
        p.stopAudioRecording();
    }
}

// Run by the test below in a process of its own: records a tone at a live
// host's pace until it is killed.
TEST_F (RecorderTest, DISABLED_TakeUntilKilled)
{
    if (! ztest::KilledChild::isChild())
        GTEST_SKIP() << "started by KilledHostLeavesAFileThatReadsToItsLastSecond";
    zuno::AudioRecorder rec;
    ASSERT_TRUE (rec.start (48000.0, 0));
    const auto second = tones (48000, 48000.0, 440.0, 660.0); // played over and over
    const int block = 480;                                     // 10 ms
    ztest::KilledChild::report ({ rec.file.getFullPathName() });
    const auto t0 = std::chrono::steady_clock::now();
    for (int b = 0; b < 6000; ++b) // a minute at most
    {
        const int pos = (b * block) % second.frames();
        rec.beginBlock();
        rec.write (second.left.data() + pos, second.right.data() + pos, block);
        std::this_thread::sleep_until (t0 + std::chrono::milliseconds (10 * (b + 1)));
    }
}

// A host killed mid-take leaves a file whose header claims what it holds up
// to about its last second, so other programs read all of that.
TEST_F (RecorderTest, KilledHostLeavesAFileThatReadsToItsLastSecond)
{
    ztest::KilledChild child ("RecorderTest.DISABLED_TakeUntilKilled");
    const auto report = child.waitForReport (20000);
    ASSERT_EQ (report.size(), 1) << child.kill();
    const double take = 4.0;
    std::this_thread::sleep_for (std::chrono::milliseconds ((int) (take * 1000))); // the take runs
    child.kill();

    const juce::File f (report[0]);
    const auto py = pythonWave (f);
    EXPECT_EQ (py.rate, 48000);
    EXPECT_GE (py.claimed, (std::int64_t) ((take - 1.5) * 48000));
    EXPECT_EQ (py.read, py.claimed);
    const auto w = readWav (f);
    EXPECT_TRUE (w.valid);
    EXPECT_TRUE (w.riffEndsWithData);
    EXPECT_EQ (w.frames, py.claimed);
    const auto second = tones (48000, 48000.0, 440.0, 660.0);
    EXPECT_LE (maxDifference (w.audio.left, second.left), 1.0e-4f);
    EXPECT_EQ (soxi (f, "-s"), juce::String (py.claimed));
}

// A link planted at the name the next take would get, whether it leads to a
// file or nowhere: the take goes to a file of its own, and nothing is
// written where the link points.
TEST_F (RecorderTest, PlantedLinkIsNeverWrittenThrough)
{
    for (const bool targetExists : { false, true })
    {
        SCOPED_TRACE (targetExists ? "link to a file" : "dangling link");
        folder.deleteRecursively();
        folder.createDirectory();
        ztest::TempFolder elsewhere;
        const auto target = elsewhere.dir.getChildFile ("elsewhere.wav");
        if (targetExists)
        {
            ASSERT_TRUE (target.replaceWithText ("keep"));
        }
        juce::Array<juce::File> links;
        const auto now = juce::Time::getCurrentTime();
        for (int s = 0; s < 3; ++s) // this second and the next two
        {
            const auto link = zuno::AudioRecorder::nextFile (folder, "ZunoVST", now + juce::RelativeTime::seconds (s));
            ASSERT_TRUE (target.createSymbolicLink (link, false));
            links.add (link);
        }

        zuno::AudioRecorder rec;
        ASSERT_TRUE (rec.start (48000.0, 0));
        feed (rec, tones (1000, 48000.0, 440.0, 660.0));
        rec.stop();

        EXPECT_FALSE (rec.file.isSymbolicLink());
        EXPECT_EQ (rec.file.getParentDirectory(), folder);
        EXPECT_FALSE (links.contains (rec.file));
        EXPECT_EQ (readWav (rec.file).frames, 1000);
        EXPECT_EQ (target.existsAsFile(), targetExists);
        if (targetExists)
        {
            EXPECT_EQ (target.loadFileAsString(), "keep");
        }
        for (const auto& link : links)
            EXPECT_TRUE (link.isSymbolicLink()) << link.getFileName();
    }
}
