// Pages that show work running on without sound: a silent take on the REC
// page, a restream on the STREAM page, a switcher connection and a PC capture
// on the ATEM page. Each is started, then the mouse rests for five seconds,
// well past the two after which an editor with nothing running falls idle;
// the page's clock, lights and texts must still be current.
#include "PageWindow.h"
#include "../media/AtemTestSupport.h"
#include "media/FfmpegCapture.h"
#include "media/PcCapture.h"
#include "pages/AtemPage.h"
#include "pages/RecPage.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

namespace
{
using namespace atemtest;

// Counts a component's repaint requests.
struct Repaints : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}
    std::atomic<int> count { 0 };
};

// Silence through the processor at the pace of a host, on a thread of its own.
struct AudioThread
{
    explicit AudioThread (ZunoVSTProcessor& p) : proc (p)
    {
        proc.prepareToPlay (48000.0, 480);
        thread = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, 480);
            auto next = std::chrono::steady_clock::now();
            while (running)
            {
                juce::MidiBuffer midi;
                buffer.clear();
                proc.processBlock (buffer, midi);
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
    }
    ~AudioThread()
    {
        running = false;
        thread.join();
    }
    ZunoVSTProcessor& proc;
    std::atomic<bool> running { true };
    std::thread thread;
};

struct ScopedBackend
{
    explicit ScopedBackend (std::shared_ptr<zuno::capture::Backend> b) { zuno::capture::setDefaultBackend (std::move (b)); }
    ~ScopedBackend() { zuno::capture::setDefaultBackend (nullptr); }
};
} // namespace

TEST (RunningWork, PagesStayCurrentWhileTheMouseRests)
{
    zatem::AtemClient::settingsFile().replaceWithText ("<ZunoVSTAtem ip=\"\"/>");
    ztest::productFolder().getChildFile ("Recordings").deleteRecursively();

    // REC: a take of silence.
    ZunoVSTProcessor recProc;
    AudioThread audio (recProc);
    ztest::PageWindow recWindow (recProc, 6);
    auto& status = ztest::mustFind<zui::RecStatus> (*recWindow.page, "status", {});
    auto* statusRepaints = new ztest::RepaintAreas();
    status.setCachedComponentImage (statusRepaints);
    auto& rec = ztest::holdButton (*recWindow.page, "REC");
    recWindow.press (rec);
    recWindow.release (rec);
    ASSERT_TRUE (recProc.recorder.isRecording());

    // STREAM: the relay's own flags and status, as its thread sets them.
    ZunoVSTProcessor streamProc;
    ztest::PageWindow streamWindow (streamProc, 8);
    auto& relay = streamProc.restreamer;
    relay.running = true;

    // ATEM: a switcher on loopback, and a PC capture of virtual devices.
    using namespace zuno::capture;
    auto backend = std::make_shared<FfmpegBackend> (FfmpegLibraries::shared(), false);
    backend->addVirtualDevice (DeviceKind::video, "Blackmagic Design ATEM USB Video", "testsrc2=size=320x180:rate=25,realtime");
    const ScopedBackend scoped (backend);
    SimSwitcher sim ("127.0.0.66");
    ASSERT_TRUE (sim.isBound());
    ZunoVSTProcessor atemProc;
    ztest::PageWindow atemWindow (atemProc, 7);
    auto& atemPage = *atemWindow.page;
    ztest::mustFind<juce::TextEditor> (atemPage, "address", {}).setText ("127.0.0.66", false);
    atemWindow.click (ztest::textButton (atemPage, "CONNECT"));
    ASSERT_TRUE (sim.accept());
    sim.sendReliable ({ textBlock ("_pin", {}, "Sim Mini Pro", 44), block ("PrgI", { 0, 0, 0, 2 }), block ("PrvI", { 0, 0, 0, 3 }) });
    ASSERT_TRUE (sim.sync());
    ASSERT_TRUE (eventually ([&] { return atemProc.atem.connected.load(); }));
    auto& pcRec = ztest::holdButton (atemPage, "PC REC");
    atemWindow.click (pcRec);
    auto& capture = atemProc.pcCapture;
    ASSERT_TRUE (eventually ([&] { return capture.getStatus().startsWith ("Recording") || ! capture.running; }, 10000))
        << capture.getStatus();
    const double captureStart = juce::Time::getMillisecondCounterHiRes();

    // The mouse rests; the switcher keeps talking to the client meanwhile, as
    // a real one does (a client that hears nothing for 5 s calls it lost).
    double nextWord = 0.0;
    const auto rest = [&] (double ms) {
        const double end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            ztest::pumpMessages (20);
            sim.receive (5);
            if (const double now = juce::Time::getMillisecondCounterHiRes(); now >= nextWord)
            {
                sim.sendReliable ({});
                nextWord = now + 500.0;
            }
        }
    };
    rest (4000.0);
    const int repaintsBefore = statusRepaints->count.load();
    rest (1000.0);

    EXPECT_GE (statusRepaints->count.load() - repaintsBefore, 10) << "the take's clock is redrawn while it runs";
    EXPECT_GE (status.clockText(), juce::String ("00:00:04"));
    EXPECT_TRUE (rec.lit);

    const int seconds = (int) ((juce::Time::getMillisecondCounterHiRes() - captureStart) / 1000.0);
    EXPECT_GE (seconds, 5);
    EXPECT_TRUE (pcRec.lit);
    EXPECT_TRUE (pcRec.label.startsWith ("STOP PC REC  00:00:0")) << pcRec.label;
    EXPECT_GE (pcRec.label.getTrailingIntValue(), 4) << pcRec.label;

    // Changes that come now, with the mouse still resting, show at once.
    relay.live = true;
    {
        const juce::ScopedLock sl (relay.lock);
        relay.status = "Live on 1 platform";
    }
    sim.sendReliable ({ block ("RTMS", { 0, 1 }) });
    ASSERT_TRUE (sim.sync());
    rest (300.0);
    EXPECT_EQ (ztest::mustFind<zui::HoldButton> (*streamWindow.page, "restream", [] (zui::HoldButton& b) {
                   return b.label.contains ("RESTREAM");
               }).label,
               "LIVE - STOP RESTREAM");
    EXPECT_NE (ztest::findIn<juce::Label> (*streamWindow.page, [] (juce::Label& l) { return l.getText() == "Live on 1 platform"; }),
               nullptr);
    EXPECT_TRUE (ztest::holdButton (atemPage, "REC\n(ATEM USB disk)").lit) << "the switcher's recording light";

    atemWindow.click (pcRec);
    EXPECT_FALSE (capture.isCapturing());
    if (const auto file = [&] { const juce::ScopedLock sl (capture.lock); return capture.outFile; }(); file.existsAsFile())
        file.deleteFile();
    relay.running = false;
    relay.live = false;
    recProc.stopAudioRecording();
    atemWindow.click (ztest::textButton (atemPage, "DISCONNECT"));
    EXPECT_TRUE (eventually ([&] { return ! atemProc.atem.connected.load(); }));
    zatem::AtemClient::settingsFile().replaceWithText ("<ZunoVSTAtem ip=\"\"/>");
    ztest::productFolder().getChildFile ("Recordings").deleteRecursively();
}
