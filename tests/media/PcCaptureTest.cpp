// The PC capture recording from virtual devices (FFmpeg filter-graph sources
// under switcher-like names), with the files read back by ffprobe.
#include "KilledChild.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "media/FfmpegCapture.h"
#include "media/PcCapture.h"
#include <gtest/gtest.h>
#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

using zuno::PcCapture;
using namespace zuno::capture;

namespace
{
// Starts PcCapture against FFmpeg sources registered as named devices, lets a few seconds of media
// run, ends the capture, then checks both the status text and the file on disk. rig() or Tampered
// supplies the backend, recordFor() waits and stops, and probe(), readableSeconds() and
// decodeErrors() read the result with the external ffprobe and ffmpeg tools. The capture works on
// its own thread, so tests poll status, running and seconds through waitFor(), and read outFile
// and kbps under the capture's lock. Tests that build a whole processor set the default backend
// before it and reset it once the processor is gone.
const juce::String switcherVideo = "Blackmagic Design ATEM USB Video";
const juce::String switcherAudio = "Blackmagic Design ATEM USB Audio";

// A moving, noisy picture (so the encoder has to spend its bit budget) at
// real-time pace; durationSeconds > 0 makes the device stop after that long.
juce::String picture (double durationSeconds = 0.0, const juce::String& pace = "realtime")
{
    // The pieces form one filter chain: picture (1.5) gives
    // "testsrc2=size=640x360:rate=30:duration=1.5,noise=alls=24:allf=t,realtime". The duration has
    // to be added before the first comma, while the options of testsrc2 are still open.
    juce::String g = "testsrc2=size=640x360:rate=30";
    if (durationSeconds > 0.0)
        g << ":duration=" << durationSeconds;
    // The pace filter comes last and holds frames back to the clock; without it the source would
    // deliver as fast as it can be read.
    return g + ",noise=alls=24:allf=t," + pace;
}

// Mono at 44100 Hz on purpose for the checks below: a file with 48000 Hz and two channels shows
// that the capture converted the sound.
juce::String tone() { return "sine=frequency=440:sample_rate=44100,arealtime"; }

// Each call builds a backend of its own on the shared libraries, so devices added for one capture
// do not show up in another.
std::shared_ptr<FfmpegBackend> rig (std::initializer_list<std::pair<DeviceKind, std::pair<juce::String, juce::String>>> devices)
{
    auto backend = std::make_shared<FfmpegBackend> (FfmpegLibraries::shared(), false);
    // Devices are added in list order, which matters to tests where the automatic choice must pass
    // over an earlier entry.
    for (auto& d : devices)
        backend->addVirtualDevice (d.first, d.second.first, d.second.second);
    return backend;
}

bool waitFor (const std::function<bool()>& cond, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is tried before the clock, so one that already holds succeeds even with a
    // timeout of 0.
    while (! cond())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return true;
}

// Records until `seconds` of media are in the file, then stops.
void recordFor (PcCapture& c, double secs)
{
    // Waiting for either outcome makes a failed start end the wait at once instead of after ten
    // seconds; the next assertion then tells the two apart. A failed ASSERT here leaves only this
    // helper, and the calling test goes on.
    ASSERT_TRUE (waitFor ([&] { return c.getStatus().startsWith ("Recording") || ! c.running; }, 10000)) << c.getStatus();
    ASSERT_TRUE (c.running.load()) << c.getStatus();
    // The limit is the media length plus ten seconds of slack: 2.5 s of media may take 12500 ms. A
    // capture that ends by itself also ends the wait.
    ASSERT_TRUE (waitFor ([&] { return c.seconds.load() >= secs || ! c.running; }, (int) (secs * 1000) + 10000));
    c.stop();
}

// The parsed ffprobe answer. When ffprobe could not start or wrote no JSON, json stays void,
// streams() is empty and the number lookups give 0, so the checks in a test fail without a crash.
struct Probe
{
    juce::var json;
    juce::Array<juce::var> streams() const
    {
        if (auto* a = json["streams"].getArray())
            return *a;
        return {};
    }
    juce::var stream (const juce::String& type) const
    {
        // The first stream of the type wins; with none, the result is a void value whose fields
        // read as "" or 0.
        for (auto& s : streams())
            if (s["codec_type"].toString() == type)
                return s;
        return {};
    }
    // ffprobe writes times as JSON strings such as "2.500000", hence the way through text to a
    // number.
    double format (const char* key) const { return json["format"][key].toString().getDoubleValue(); }
};

juce::String runTool (const juce::StringArray& args)
{
    juce::ChildProcess p;
    // The text returned for a tool that does not start is not empty, so a test that expects ""
    // from decodeErrors() fails rather than passes.
    if (! p.start (args))
        return "<" + args[0] + " missing>";
    // Output is read to its end before the wait; the other way round, a tool with much to say
    // could fill the pipe and never exit.
    auto text = p.readAllProcessOutput();
    p.waitForProcessToFinish (20000);
    return text;
}

// The seconds of each codec that ffprobe reads from the file packet by
// packet (up to the end of the last one), as a player would get them.
std::map<juce::String, double> readableSeconds (const juce::File& f)
{
    const auto json = juce::JSON::parse (runTool ({ "ffprobe", "-v", "error", "-show_entries",
                                                    "stream=index,codec_name:packet=stream_index,pts_time,duration_time",
                                                    "-of", "json", f.getFullPathName() }));
    // Packets carry just a stream index, so the codec names are collected by index first.
    std::map<int, juce::String> codecs;
    if (auto* streams = json["streams"].getArray())
        for (auto& s : *streams)
            codecs[(int) s["index"]] = s["codec_name"].toString();
    std::map<juce::String, double> seconds;
    if (auto* packets = json["packets"].getArray())
        for (auto& p : *packets)
        {
            // A codec gets an entry only once a packet of it is seen, so callers must expect a
            // missing key for a stream without packets.
            auto& end = seconds[codecs[(int) p["stream_index"]]];
            // The maximum is kept because video packets are stored in decoding order, where the
            // last one need not end last. A packet at 2.96 s lasting 0.04 s puts the end at 3.0 s.
            end = juce::jmax (end, p["pts_time"].toString().getDoubleValue() + p["duration_time"].toString().getDoubleValue());
        }
    return seconds;
}

// What a player meets decoding the whole file: ffmpeg's error lines.
juce::String decodeErrors (const juce::File& f)
{
    // The null output decodes every packet and throws the result away, and -nostdin keeps ffmpeg
    // from reading the test's own input. Trimming turns output of bare whitespace into "".
    return runTool ({ "ffmpeg", "-nostdin", "-v", "error", "-i", f.getFullPathName(), "-f", "null", "-" }).trim();
}

juce::File outFileOf (PcCapture& c)
{
    // The copy is made before the lock is released, so the caller holds a File of its own that the
    // capture thread cannot change.
    const juce::ScopedLock sl (c.lock);
    return c.outFile;
}

Probe probe (const juce::File& f)
{
    juce::ChildProcess p;
    Probe out;
    if (! p.start (juce::StringArray { "ffprobe", "-v", "error", "-show_entries",
                                       "stream=codec_type,codec_name,width,height,sample_rate,channels,bit_rate,duration:format=start_time,duration",
                                       "-of", "json", f.getFullPathName() }))
        return out;
    const auto text = p.readAllProcessOutput();
    p.waitForProcessToFinish (10000);
    out.json = juce::JSON::parse (text);
    return out;
}
} // namespace

TEST (PcCaptureNames, DeviceSearchPrefersTheSwitcher)
{
    const juce::StringArray twoCams { "Integrated Camera", "Blackmagic Design" };
    const juce::StringArray plainCams { "Integrated Camera", "USB Camera" };
    // The switcher stands last here, so picking the first entry cannot pass for finding it.
    const juce::StringArray atemLast { "USB Camera", "Cam Link 4K", "atem mini pro" };
    // expected is an index into names, with -1 for no device. The rows fix the order of choice: an
    // exact name, then a switcher, and the first device only when no name was asked for.
    struct Case
    {
        juce::StringArray names;
        const char* wanted;
        int expected;
    } cases[] = {
        { {}, "", -1 },
        { {}, "USB Camera", -1 },
        { twoCams, "", 1 },                  // automatic: the switcher's device
        { plainCams, "", 0 },                // automatic without a switcher: the first
        { plainCams, "USB Camera", 1 },      // exact name wins
        { twoCams, "Integrated Camera", 0 }, // exact name wins over the switcher
        { plainCams, "usb camera", -1 },     // the exact match is case-sensitive
        { twoCams, "Gone Camera", 1 },       // a vanished name falls back to the switcher only
        { plainCams, "Gone Camera", -1 },
        { atemLast, "", 2 },                 // "atem" in any case
        { atemLast, "Cam Link 4K", 1 },
    };
    for (auto& c : cases)
        EXPECT_EQ (PcCapture::findDevice (c.names, c.wanted), c.expected)
            << c.names.joinIntoString ("|") << " wanted '" << c.wanted << "'";
}

TEST (PcCaptureNames, FilesOfOneSecondGetNumbered)
{
    ztest::TempFolder tmp;
    // juce::Time counts months from 0, so 2 is March and the names below carry 2026-03-01.
    const auto when = juce::Time (2026, 2, 1, 20, 15, 0);
    auto first = PcCapture::nextFile (tmp.dir, when);
    EXPECT_EQ (first.getFileName(), "ATEM_2026-03-01_20-15-00.mp4");
    // nextFile() only picks a name; the file has to exist before the next call moves on to _2.
    ASSERT_TRUE (first.create());
    auto second = PcCapture::nextFile (tmp.dir, when);
    EXPECT_EQ (second.getFileName(), "ATEM_2026-03-01_20-15-00_2.mp4");
    ASSERT_TRUE (second.create());
    EXPECT_EQ (PcCapture::nextFile (tmp.dir, when).getFileName(), "ATEM_2026-03-01_20-15-00_3.mp4");
    // A link, even one that leads nowhere, holds its name too.
    ASSERT_TRUE (tmp.dir.getChildFile ("nowhere").createSymbolicLink (tmp.dir.getChildFile ("ATEM_2026-03-01_20-15-00_3.mp4"), false));
    // The link's target does not exist, so a check that follows links would take _3 for free and
    // offer it again. Making the link without overwriting also shows that the call for _3 left
    // nothing on disk.
    EXPECT_EQ (PcCapture::nextFile (tmp.dir, when).getFileName(), "ATEM_2026-03-01_20-15-00_4.mp4");
}

TEST (PcCaptureRecording, RecordsH264AndAacFromTheSwitcher)
{
    ztest::useFreshHome();
    // A webcam listed first: the automatic choice still takes the switcher.
    auto backend = rig ({ { DeviceKind::video, { "Integrated Webcam", picture() } },
                          { DeviceKind::video, { switcherVideo, picture() } },
                          { DeviceKind::audio, { "Built-in Microphone", tone() } },
                          { DeviceKind::audio, { switcherAudio, tone() } } });
    PcCapture c (backend);
    EXPECT_EQ (c.getStatus(), "Idle");
    c.start ("", "", 500); // below the floor: records at 2000 kbit/s
    {
        // No wait is needed first: the bitrate and the file are settled by the time start()
        // returns.
        const juce::ScopedLock sl (c.lock);
        EXPECT_EQ (c.kbps, 2000);
        EXPECT_EQ (c.outFile.getParentDirectory(), PcCapture::recordingsFolder());
    }
    // The status is compared before recordFor() is called, so the start has to be awaited here;
    // the same wait inside recordFor() then passes at once.
    ASSERT_TRUE (waitFor ([&] { return c.getStatus().startsWith ("Recording") || ! c.running; }, 10000));
    EXPECT_EQ (c.getStatus(), "Recording " + switcherVideo + " + " + switcherAudio);
    EXPECT_TRUE (c.isCapturing());
    recordFor (c, 2.5);
    EXPECT_FALSE (c.isCapturing());

    const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
    EXPECT_EQ (c.getStatus(), "Saved " + file.getFileName());
    // The whole name must match, so a numbered name ending in _2 would fail: a lone capture gets
    // the plain one.
    EXPECT_TRUE (std::regex_match (file.getFileName().toStdString(),
                                   std::regex (R"(ATEM_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.mp4)")))
        << file.getFileName();
    // Read after stop(), when the count no longer moves, so that it can be compared with the
    // duration in the file.
    const double recorded = c.seconds.load();
    EXPECT_NEAR (recorded, 2.5, 0.5);

    const auto p = probe (file);
    ASSERT_EQ (p.streams().size(), 2) << juce::JSON::toString (p.json);
    const auto v = p.stream ("video"), a = p.stream ("audio");
    EXPECT_EQ (v["codec_name"].toString(), "h264");
    EXPECT_EQ ((int) v["width"], 640);
    EXPECT_EQ ((int) v["height"], 360);
    EXPECT_EQ (a["codec_name"].toString(), "aac");
    EXPECT_EQ (a["sample_rate"].toString(), "48000");
    EXPECT_EQ ((int) a["channels"], 2);
    // Timestamps in the file have to start near 0 whatever clock the devices count on.
    EXPECT_NEAR (p.format ("start_time"), 0.0, 0.1);
    EXPECT_NEAR (p.format ("duration"), recorded, 0.35);
    // ffprobe gives bits per second. The range of 1400 to 2600 kbit/s proves that the raised value
    // reached the encoder, as the 500 asked for lies far outside it.
    const double videoKbps = v["bit_rate"].toString().getDoubleValue() / 1000.0;
    EXPECT_NEAR (videoKbps, 2000.0, 600.0);
    const double audioKbps = a["bit_rate"].toString().getDoubleValue() / 1000.0;
    EXPECT_NEAR (audioKbps, 192.0, 40.0);
}

TEST (PcCaptureRecording, BitrateIsClampedAtTheTop)
{
    ztest::useFreshHome();
    auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture() } } });
    PcCapture c (backend);
    c.start ("", PcCapture::noAudio, 100000);
    // The lock is declared after the capture and so is released before the capture is destroyed,
    // which matters here because the test never calls stop().
    const juce::ScopedLock sl (c.lock);
    EXPECT_EQ (c.kbps, 60000);
}

TEST (PcCaptureRecording, AudioChoices)
{
    // An empty name and noAudio differ: the empty one takes any device when the switcher's is
    // absent, noAudio takes none. A named device that is gone is not replaced by a stranger's
    // microphone, and the video is then recorded alone.
    struct Case
    {
        const char* what;
        std::vector<juce::String> audioDevices;
        juce::String audioName;
        juce::String recordedAudio; // empty: video only
    } cases[] = {
        { "no audio chosen", { switcherAudio }, PcCapture::noAudio, {} },
        { "a vanished name without the switcher's audio", { "USB Microphone" }, "Old Interface", {} },
        { "no audio device at all", {}, "", {} },
        { "automatic without the switcher's audio", { "USB Microphone" }, "", "USB Microphone" },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ztest::useFreshHome();
        auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture() } } });
        for (auto& name : k.audioDevices)
            backend->addVirtualDevice (DeviceKind::audio, name, tone());
        PcCapture c (backend);
        c.start ("", k.audioName, 4000);
        ASSERT_TRUE (waitFor ([&] { return c.getStatus().startsWith ("Recording") || ! c.running; }, 10000));
        EXPECT_EQ (c.getStatus(), "Recording " + switcherVideo
                                      + (k.recordedAudio.isEmpty() ? juce::String (" (no audio)") : " + " + k.recordedAudio));
        recordFor (c, 1.0);
        const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
        const auto p = probe (file);
        // A capture without sound must have no audio stream at all, not a silent one.
        EXPECT_EQ (p.streams().size(), k.recordedAudio.isEmpty() ? 1 : 2) << juce::JSON::toString (p.json);
        EXPECT_EQ (p.stream ("video")["codec_name"].toString(), "h264");
    }
}

TEST (PcCaptureRecording, DeviceEndingMidCaptureKeepsAPlayableFile)
{
    ztest::useFreshHome();
    // Just the video ends, after 1.5 s or 45 frames, while the tone would go on for ever; losing
    // one of the two devices is enough to end the capture.
    auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture (1.5) } },
                          { DeviceKind::audio, { switcherAudio, tone() } } });
    PcCapture c (backend);
    c.start (switcherVideo, switcherAudio, 4000);
    // Nobody calls stop() here, so the test waits for the thread itself to exit, after which the
    // status is final.
    ASSERT_TRUE (waitFor ([&] { return ! c.isThreadRunning(); }, 15000));
    EXPECT_EQ (c.getStatus(), "Capture stopped (device lost)");
    EXPECT_FALSE (c.running.load());
    const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
    const auto p = probe (file);
    ASSERT_EQ (p.streams().size(), 2) << juce::JSON::toString (p.json);
    // A length near 1.5 s also shows that the endless audio did not stretch the file.
    EXPECT_NEAR (p.format ("duration"), 1.5, 0.4);
}

namespace
{
// Forwards to a real backend, with one part of it made to misbehave.
struct Tampered : Backend
{
    // Has to be set before the backend is used, as each call below goes straight to it.
    std::shared_ptr<Backend> inner;
    bool finaliseFails = false;   // files never complete
    bool formatUnstated = false;  // devices state no frame size or rate

    struct Writer : SinkWriter
    {
        std::unique_ptr<SinkWriter> w;
        bool fails = false;
        int addVideoStream (int a, int b, int c, int d, int e) override { return w->addVideoStream (a, b, c, d, e); }
        int addAudioStream (int b) override { return w->addAudioStream (b); }
        bool beginWriting() override { return w->beginWriting(); }
        bool write (int s, Sample& x, std::int64_t t) override { return w->write (s, x, t); }
        juce::String failure() const override { return w->failure(); }
        // The real finalise() runs first, so the inner writer still completes and closes its file;
        // the flag changes nothing but the answer.
        bool finalise() override { return w->finalise() && ! fails; }
    };
    struct Reader : SourceReader
    {
        std::unique_ptr<SourceReader> r;
        bool unstated = false;
        bool nativeType (int i, MediaType& t) override
        {
            if (! r->nativeType (i, t))
                return false;
            // Just the native type loses its size and rate. currentType() is passed on untouched,
            // so what the reader really delivers after setVideoOutput() stays visible.
            if (unstated)
                t.width = t.height = t.rateNum = t.rateDen = 0;
            return true;
        }
        bool currentType (int i, MediaType& t) override { return r->currentType (i, t); }
        bool select (int i, bool on) override { return r->select (i, on); }
        bool setVideoOutput (int i, int w, int h, int n, int d) override { return r->setVideoOutput (i, w, h, n, d); }
        bool setAudioOutput (int i) override { return r->setAudioOutput (i); }
        ReadResult read() override { return r->read(); }
    };

    juce::String name() const override { return inner->name(); }
    bool available() override { return inner->available(); }
    std::vector<DeviceEntry> listDevices (DeviceKind k) override { return inner->listDevices (k); }
    std::unique_ptr<MediaSource> activate (const DeviceEntry& d) override { return inner->activate (d); }
    std::unique_ptr<SourceReader> createReader (std::unique_ptr<MediaSource> v, std::unique_ptr<MediaSource> a) override
    {
        auto r = inner->createReader (std::move (v), std::move (a));
        // A failure is passed on as null rather than wrapped, so the capture sees it just as it
        // would from the real backend.
        if (r == nullptr)
            return nullptr;
        auto out = std::make_unique<Reader>();
        out->r = std::move (r);
        // The flag is copied when the reader is made, so a test has to set it before start();
        // finaliseFails works the same way for writers.
        out->unstated = formatUnstated;
        return out;
    }
    std::unique_ptr<SinkWriter> createWriter (const juce::File& f) override
    {
        auto w = inner->createWriter (f);
        if (w == nullptr)
            return nullptr;
        auto out = std::make_unique<Writer>();
        out->w = std::move (w);
        out->fails = finaliseFails;
        return out;
    }
};
} // namespace

TEST (PcCaptureFailures, AnIncompleteFileIsNeverReportedAsSaved)
{
    ztest::useFreshHome();
    auto backend = std::make_shared<Tampered>();
    backend->inner = rig ({ { DeviceKind::video, { switcherVideo, picture() } } });
    backend->finaliseFails = true;
    PcCapture c (backend);
    c.start ("", PcCapture::noAudio, 4000);
    recordFor (c, 0.5);
    const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
    // The inner writer met no error, so the status ends at the file name, without the reason that
    // a full disk adds.
    EXPECT_EQ (c.getStatus(), "Could not save " + file.getFileName());
    EXPECT_FALSE (c.running.load());
}

TEST (PcCaptureRecording, DeviceWithoutAStatedFormatIsRecordedAtFullHd)
{
    ztest::useFreshHome();
    auto backend = std::make_shared<Tampered>();
    // The source is really 320x240, so a file of 1920x1080 shows that the fallback size was used
    // and the frames scaled up to it.
    backend->inner = rig ({ { DeviceKind::video, { switcherVideo, "testsrc2=size=320x240:rate=30,realtime" } } });
    backend->formatUnstated = true;
    PcCapture c (backend);
    c.start ("", PcCapture::noAudio, 4000);
    recordFor (c, 0.5);
    EXPECT_TRUE (c.getStatus().startsWith ("Saved ")) << c.getStatus();
    const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
    const auto v = probe (file).stream ("video");
    EXPECT_EQ ((int) v["width"], 1920);
    EXPECT_EQ ((int) v["height"], 1080);
}

TEST (PcCaptureFailures, StartFailuresClearRunningAndSayWhy)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::String, juce::String>> videoDevices;
        juce::String videoName;
        bool recordingsIsAFile;
        bool diskFull;
        juce::String status; // "*" stands for the file name
    } cases[] = {
        { "no camera at all", {}, "", false, false, "No ATEM / webcam found (connect the ATEM by USB)" },
        { "a vanished name and no switcher", { { "USB Camera", picture() } }, "Old Camera", false, false,
          "No ATEM / webcam found (connect the ATEM by USB)" },
        { "a device that will not open", { { switcherVideo, "nosuchsource=size=64x64" } }, "", false, false,
          "Could not open " + switcherVideo },
        { "an output file that cannot be made", { { switcherVideo, picture() } }, "", true, false, "Could not create *" },
        { "a disk without room for the header", { { switcherVideo, picture() } }, "", false, true,
          "Could not save *: File too large" },
    };
    // Every row has to end by itself with both flags cleared, whether it fails at the device, at
    // the file or at the first write.
    for (auto& k : cases)
    {
        SCOPED_TRACE (k.what);
        ztest::useFreshHome();
        if (k.recordingsIsAFile)
        {
            // A plain file under the folder's name blocks the folder from being made, so no output
            // file can be created in it. An existing folder has to go first.
            auto docs = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST");
            docs.getChildFile ("Recordings").deleteRecursively();
            ASSERT_TRUE (docs.getChildFile ("Recordings").replaceWithText ("in the way"));
        }
        // Built by hand because rig() takes an initializer list, which cannot be filled from a
        // vector at run time.
        auto backend = std::make_shared<FfmpegBackend> (FfmpegLibraries::shared(), false);
        for (auto& d : k.videoDevices)
            backend->addVirtualDevice (DeviceKind::video, d.first, d.second);
        PcCapture c (backend);
        // The optional lets the limit apply in one row alone, from just before start() until the
        // thread has ended. With 0 bytes allowed, the very first write fails.
        std::optional<ztest::DiskFullAfter> full;
        if (k.diskFull)
            full.emplace (0);
        c.start (k.videoName, "", 4000);
        ASSERT_TRUE (waitFor ([&] { return ! c.isThreadRunning(); }, 10000));
        // Lifted before the checks so that the limit cannot reach into the next row.
        full.reset();
        const auto file = [&] { const juce::ScopedLock sl (c.lock); return c.outFile; }();
        // Rows without a star pass through replace() unchanged. "File too large" is the system's
        // text for EFBIG.
        EXPECT_EQ (c.getStatus(), k.status.replace ("*", file.getFileName()));
        EXPECT_FALSE (c.running.load());
        EXPECT_FALSE (c.isCapturing());
    }
}

TEST (PcCaptureFailures, MissingLibrariesLeaveTheRestWorking)
{
    ztest::useFreshHome();
    auto missing = FfmpegLibraries::load ({ "libavutil.so.0-not-here", "libswresample.so.0-not-here",
                                            "libswscale.so.0-not-here", "libavcodec.so.0-not-here",
                                            "libavformat.so.0-not-here", "libavdevice.so.0-not-here" });
    EXPECT_FALSE (missing->ok());
    auto backend = std::make_shared<FfmpegBackend> (missing, true);
    // A device is registered even so, which makes the empty lists below the result of the missing
    // libraries and not of a lack of devices.
    backend->addVirtualDevice (DeviceKind::video, switcherVideo, picture());
    EXPECT_FALSE (backend->available());
    // The static list calls and the processor's own capture are given no backend, so they can be
    // reached only through the default one.
    setDefaultBackend (backend);
    EXPECT_TRUE (PcCapture::listVideoDevices().isEmpty());
    EXPECT_TRUE (PcCapture::listAudioDevices().isEmpty());

    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        p.pcCapture.start ("", "", 16000);
        ASSERT_TRUE (waitFor ([&] { return ! p.pcCapture.isThreadRunning(); }, 5000));
        EXPECT_EQ (p.pcCapture.getStatus(), "FFmpeg not available");
        EXPECT_FALSE (p.pcCapture.running.load());

        juce::AudioBuffer<float> buf (2, 512);
        float loudest = 0.0f;
        // Forty blocks of 512 samples are about 0.43 s at 48 kHz, time enough for the one note
        // sent in the first block to be heard.
        for (int b = 0; b < 40; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
            buf.clear();
            p.processBlock (buf, midi);
            loudest = juce::jmax (loudest, buf.getMagnitude (0, 512));
        }
        EXPECT_GT (loudest, 0.01f);
    }
    // Reset after the inner scope, when the processor that used this backend is gone.
    setDefaultBackend (nullptr);
}

TEST (PcCaptureConcurrency, StopReturnsWhileTheDeviceDeliversNothing)
{
    ztest::useFreshHome();
    // One frame, then a device that goes quiet for a minute without an error.
    auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture (0.0, "realtime=speed=0.0005:limit=120") } } });
    PcCapture c (backend);
    c.start ("", PcCapture::noAudio, 4000);
    ASSERT_TRUE (waitFor ([&] { return c.getStatus().startsWith ("Recording") || ! c.running; }, 10000)) << c.getStatus();
    ASSERT_TRUE (c.running.load()) << c.getStatus();
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    c.stop();
    const auto took = juce::Time::getMillisecondCounterHiRes() - t0;
    // A stop that had to sit out its full timeout would fail here; the thread must end by itself
    // although the read brings nothing.
    EXPECT_LT (took, (double) PcCapture::stopTimeoutMs);
    EXPECT_FALSE (c.isThreadRunning());
    EXPECT_TRUE (c.getStatus().startsWith ("Saved ")) << c.getStatus();
}

TEST (PcCaptureConcurrency, AudioThreadNeverWaitsOnACapture)
{
    ztest::useFreshHome();
    setDefaultBackend (rig ({ { DeviceKind::video, { switcherVideo, picture() } },
                              { DeviceKind::audio, { switcherAudio, tone() } } }));
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 256);
        EXPECT_EQ (PcCapture::listVideoDevices(), juce::StringArray (switcherVideo));
        p.pcCapture.start ("", "", 8000);
        ASSERT_TRUE (waitFor ([&] { return p.pcCapture.getStatus().startsWith ("Recording"); }, 10000))
            << p.pcCapture.getStatus();
        juce::AudioBuffer<float> buf (2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);
        // One block runs outside the guard, so work done just once on the first call is not
        // counted.
        p.processBlock (buf, midi);
        std::int64_t allocs = 0, locks = 0;
        // About a second of blocks at the host's pace while frames are encoded.
        for (int b = 0; b < 180; ++b)
        {
            midi.clear();
            if (b % 40 == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 0);
            // The guard begins after the test has filled the MIDI buffer, and its counts are read
            // before the sleep, so that processBlock() alone is measured.
            ztest::RealtimeGuard guard;
            p.processBlock (buf, midi);
            allocs += guard.allocations();
            locks += guard.locks();
            // A block of 256 samples lasts 5.3 ms at 48 kHz, so a sleep of 5 ms plus the
            // processing keeps close to real time.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        EXPECT_EQ (allocs, 0);
        EXPECT_EQ (locks, 0);
        // Shows that the capture was still running, so the zero counts were taken beside a working
        // encoder.
        EXPECT_TRUE (p.pcCapture.isCapturing());
        // The processor's destructor finishes the file.
    }
    setDefaultBackend (nullptr);
    // Looked for only now, because the file is complete once the processor has been destroyed.
    auto files = PcCapture::recordingsFolder().findChildFiles (juce::File::findFiles, false, "ATEM_*.mp4");
    ASSERT_EQ (files.size(), 1);
    EXPECT_EQ (probe (files[0]).streams().size(), 2);
}

// Run by the test below in a process of its own: captures until it is killed.
TEST (PcCaptureDurability, DISABLED_CaptureUntilKilled)
{
    if (! ztest::KilledChild::isChild())
        GTEST_SKIP() << "started by KilledHostLeavesAPlayableFile";
    auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture() } },
                          { DeviceKind::audio, { switcherAudio, tone() } } });
    PcCapture c (backend);
    c.start ("", "", 4000);
    // The path is reported only when some media has been counted, so the parent's five seconds
    // start from a capture that is under way.
    ASSERT_TRUE (waitFor ([&] { return c.seconds.load() > 0.0 || ! c.running; }, 10000)) << c.getStatus();
    ASSERT_TRUE (c.running.load()) << c.getStatus();
    ztest::KilledChild::report ({ outFileOf (c).getFullPathName() });
    // The result does not matter: the wait keeps the capture alive, and after 60 s it lets the
    // child end even if nobody kills it.
    waitFor ([&] { return ! c.running.load(); }, 60000); // killed long before
}

// A host killed mid-capture: the file plays up to its last fragment.
TEST (PcCaptureDurability, KilledHostLeavesAPlayableFile)
{
    // The name has to match the test above exactly, as it selects what the child process runs.
    ztest::KilledChild child ("PcCaptureDurability.DISABLED_CaptureUntilKilled");
    const auto report = child.waitForReport (20000);
    ASSERT_EQ (report.size(), 1) << child.kill();
    std::this_thread::sleep_for (std::chrono::seconds (5)); // the capture runs
    child.kill();
    const juce::File file (report[0]);
    ASSERT_TRUE (file.existsAsFile());
    const auto seconds = readableSeconds (file);
    // Of roughly five seconds captured, three must be readable, which leaves about two for a last
    // fragment that was never finished. count() comes first because at() throws for a codec
    // without packets.
    EXPECT_GE (seconds.count ("h264") ? seconds.at ("h264") : 0.0, 3.0);
    EXPECT_GE (seconds.count ("aac") ? seconds.at ("aac") : 0.0, 3.0);
}

// The disk fills mid-capture: the status says so within a second, the
// capture ends, and the file plays without an error up to that moment.
TEST (PcCaptureDurability, FullDiskEndsTheCaptureAndKeepsWhatWasWritten)
{
    ztest::useFreshHome();
    auto backend = rig ({ { DeviceKind::video, { switcherVideo, picture() } },
                          { DeviceKind::audio, { switcherAudio, tone() } } });
    PcCapture c (backend);
    c.start ("", "", 4000);
    ASSERT_TRUE (waitFor ([&] { return c.seconds.load() >= 2.0 || ! c.running; }, 15000)) << c.getStatus();
    ASSERT_TRUE (c.running.load()) << c.getStatus();
    const auto file = outFileOf (c);
    // What a player could read just before the disk filled.
    ztest::TempFolder tmp;
    const auto before = tmp.dir.getChildFile ("before.mp4");
    // Copied while the capture is still writing, so it holds just what had reached the file at
    // this moment.
    ASSERT_TRUE (file.copyFileTo (before));

    double took = 0.0;
    {
        // At 4000 kbit/s, 1024 bytes are about 2 ms of video, so the limit is met almost at once.
        ztest::DiskFullAfter full ((std::uint64_t) before.getSize() + 1024); // from now on
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        ASSERT_TRUE (waitFor ([&] { return c.getStatus().startsWith ("Could not save"); }, 5000)) << c.getStatus();
        took = juce::Time::getMillisecondCounterHiRes() - t0;
        // Awaited inside the scope, so the disk stays full while the capture closes its file as
        // well.
        ASSERT_TRUE (waitFor ([&] { return ! c.isThreadRunning(); }, 5000));
    }
    EXPECT_LE (took, 1000.0);
    EXPECT_EQ (c.getStatus(), "Could not save " + file.getFileName() + ": File too large");
    EXPECT_FALSE (c.running.load());

    // Nothing that was on disk is lost, and no torn end is left for a player.
    EXPECT_EQ (decodeErrors (file), "");
    auto kept = readableSeconds (file), held = readableSeconds (before);
    for (const char* codec : { "h264", "aac" })
    {
        // Without this floor an empty copy would let the next check pass as 0 >= 0, since
        // operator[] gives 0 for a missing codec.
        EXPECT_GE (held[codec], 0.5) << codec;
        EXPECT_GE (kept[codec], held[codec]) << codec;
    }
}

// Two instances start a capture within the same second: each gets a file.
TEST (PcCaptureDurability, TwoCapturesStartedTogetherWriteTwoFiles)
{
    // The names can collide only when both starts fall into one second, so an attempt that crosses
    // a second is repeated, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ztest::useFreshHome();
        PcCapture one (rig ({ { DeviceKind::video, { switcherVideo, picture() } } }));
        PcCapture two (rig ({ { DeviceKind::video, { switcherVideo, picture() } } }));
        const auto stamp = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
        one.start ("", PcCapture::noAudio, 4000);
        two.start ("", PcCapture::noAudio, 4000);
        // The same stamp before the first start and after the second proves that both lie within
        // that second.
        const bool sameSecond = juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S") == stamp;
        for (auto* c : { &one, &two })
            ASSERT_TRUE (waitFor ([c] { return c->seconds.load() >= 1.0 || ! c->running; }, 15000)) << c->getStatus();
        // Both are stopped before the attempt is judged, so a discarded one leaves no capture
        // running.
        one.stop();
        two.stop();
        if (! sameSecond)
            continue;

        const auto a = outFileOf (one), b = outFileOf (two);
        EXPECT_EQ (one.getStatus(), "Saved " + a.getFileName());
        EXPECT_EQ (two.getStatus(), "Saved " + b.getFileName());
        // A set compares the two names in either order, and two equal names would leave one entry
        // and fail.
        const std::set<juce::String> names { a.getFileName(), b.getFileName() };
        EXPECT_EQ (names, (std::set<juce::String> { "ATEM_" + stamp + ".mp4", "ATEM_" + stamp + "_2.mp4" }));
        for (const auto& f : { a, b })
        {
            EXPECT_EQ (probe (f).stream ("video")["codec_name"].toString(), "h264") << f.getFileName();
            EXPECT_EQ (decodeErrors (f), "") << f.getFileName();
        }
        return;
    }
    FAIL() << "every attempt crossed a second";
}
