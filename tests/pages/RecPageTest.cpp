// The REC page in a real window: a take started and stopped by clicks, its
// clock and the WAV it leaves, a start that fails, a take the full disk
// ends, the folder handed to the desktop's opener, and the gain-reduction
// meters.
#include "PageWindow.h"
#include "../editor/FakeDesktop.h"
#include "media/ShellOpener.h"
#include "pages/RecPage.h"
#include <gtest/gtest.h>

namespace
{
juce::File recordings() { return ztest::productFolder().getChildFile ("Recordings"); }

// Blocks at the pace a host delivers them, so the recorder's disk thread
// drains its buffer meanwhile as it does in a session: rendered flat out on a
// busy machine, the buffer (under a second) could fill and drop frames.
void render (ZunoVSTProcessor& p, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buf (2, blockSize);
    // 480 frames at 48000 Hz give 10 ms, so 300 blocks take at least three seconds of real time.
    const int blockMs = juce::roundToInt (1000.0 * blockSize / p.getSampleRate());
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        // One note in the first block, with no note-off in the later ones.
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
        p.processBlock (buf, midi);
        juce::Thread::sleep (blockMs);
    }
}

// Each test starts and ends without a recordings folder, so files from one take cannot be mistaken
// for those of another.
struct RecPageTest : ::testing::Test
{
    void SetUp() override { recordings().deleteRecursively(); }
    void TearDown() override
    {
        // A test may end with a take still running; it is stopped before its folder is deleted.
        proc.stopAudioRecording();
        recordings().deleteRecursively();
    }
    ZunoVSTProcessor proc;
};
} // namespace

TEST_F (RecPageTest, ClickedTakeShowsItsClockAndLeavesTheWav)
{
    proc.prepareToPlay (48000.0, 480);
    ztest::PageWindow w (proc, 6);
    auto& status = ztest::mustFind<zui::RecStatus> (*w.page, "status", {});
    auto& rec = ztest::holdButton (*w.page, "REC");

    w.page->tick();
    EXPECT_EQ (status.clockText(), "00:00:00");
    // The folder takes go to, as this system writes paths.
    EXPECT_EQ (status.fileLine(), recordings().getFullPathName());
    EXPECT_NE (ztest::findIn<juce::Label> (*w.page, [] (juce::Label& l) {
                   return l.getText().contains ("writes a WAV file to " + recordings().getFullPathName() + ". Files are never");
               }),
               nullptr);
    EXPECT_FALSE (rec.lit);

    w.press (rec);
    w.release (rec);
    ASSERT_TRUE (proc.recorder.isRecording());
    render (proc, 300, 480); // 3 s
    EXPECT_EQ (proc.recorder.framesDropped.load(), 0);
    w.page->tick();
    EXPECT_EQ (rec.label, "STOP");
    EXPECT_TRUE (rec.lit);
    EXPECT_EQ (status.clockText(), "00:00:03");
    const auto take = proc.recorder.file;
    EXPECT_EQ (status.fileLine(), "Recording to " + take.getFileName());
    w.screenshot ("rec-page-recording-theme-1");

    w.click (rec);
    EXPECT_FALSE (proc.recorder.isRecording());
    w.page->tick();
    EXPECT_EQ (rec.label, "REC");
    EXPECT_FALSE (rec.lit);
    EXPECT_EQ (status.clockText(), "00:00:03") << "the last take's length stays";
    EXPECT_EQ (status.fileLine(), "Last: " + take.getFileName());

    ASSERT_TRUE (take.existsAsFile());
    EXPECT_EQ (take.getParentDirectory(), recordings());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_DOUBLE_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, 144000);
}

TEST_F (RecPageTest, ClockFollowsTheRateAndFallsBackTo44100)
{
    ztest::PageWindow w (proc, 6);
    auto& status = ztest::mustFind<zui::RecStatus> (*w.page, "status", {});
    struct Case
    {
        double rate;
        std::int64_t frames;
        const char* clock;
    };
    // The first case needs a processor that was never prepared, so it has to stay first. It is one
    // frame short of 61 s at 44100 Hz and reads 00:01:00, because part seconds are cut off, not
    // rounded. 3723 s is 1 h 2 min 3 s, and 36000 s is 10 h.
    const Case cases[] = { { 0.0, 44100LL * 61 - 1, "00:01:00" }, { 48000.0, 3723LL * 48000, "01:02:03" },
                           { 96000.0, 96000LL * 36000, "10:00:00" } };
    for (const auto& c : cases)
    {
        if (c.rate > 0.0)
            proc.prepareToPlay (c.rate, 512);
        // The frame count is set by hand, which spares hours of rendering; clockText reads it
        // without a tick.
        proc.recorder.samplesWritten = c.frames;
        EXPECT_EQ (status.clockText(), c.clock) << c.rate;
    }
    // No take was made, so the counter is put back before the window closes.
    proc.recorder.samplesWritten = 0;
}

TEST_F (RecPageTest, FailedStartIsShown)
{
    proc.prepareToPlay (44100.0, 512);
    // SetUp removed the folder, so its path is free for a plain file, which keeps a directory of
    // that name from being made.
    ASSERT_TRUE (recordings().create()); // a file where the folder should be
    ztest::PageWindow w (proc, 6);
    auto& status = ztest::mustFind<zui::RecStatus> (*w.page, "status", {});
    auto& rec = ztest::holdButton (*w.page, "REC");
    w.click (rec);
    w.page->tick();
    EXPECT_FALSE (proc.recorder.isRecording());
    EXPECT_EQ (rec.label, "REC");
    EXPECT_FALSE (rec.lit);
    EXPECT_TRUE (status.fileLine().startsWith ("Could not start the recording")) << status.fileLine();
    w.screenshot ("rec-page-failed-theme-1");

    // Once the folder can be made again, the next press records and the notice goes.
    recordings().deleteFile();
    w.click (rec);
    EXPECT_TRUE (proc.recorder.isRecording());
    // Checked without a tick in between: the old notice must already be gone after the click.
    EXPECT_TRUE (status.fileLine().startsWith ("Recording to "));
}

// The disk fills mid-take: the housekeeping timer ends the take, and the page
// shows why the file stopped where it did.
TEST_F (RecPageTest, FullDiskEndsTheTakeAndShowsWhy)
{
    proc.prepareToPlay (48000.0, 480);
    ztest::PageWindow w (proc, 6);
    auto& status = ztest::mustFind<zui::RecStatus> (*w.page, "status", {});
    auto& rec = ztest::holdButton (*w.page, "REC");
    {
        ztest::DiskFullAfter full (64 * 1024);
        w.click (rec);
        ASSERT_TRUE (proc.recorder.isRecording());
        for (int b = 0; b < 20 && ! proc.recorder.takeFailed(); ++b)
            render (proc, 10, 480);
        ASSERT_TRUE (proc.recorder.takeFailed());
        proc.soundLog->timerCallback();
    }
    w.page->tick();
    EXPECT_FALSE (proc.recorder.isRecording());
    EXPECT_EQ (rec.label, "REC");
    EXPECT_EQ (status.fileLine(), "Could not save " + proc.recorder.file.getFileName() + ": File too large");
    w.screenshot ("rec-page-save-failed-theme-1");

    // The next take clears the notice.
    w.click (rec);
    EXPECT_TRUE (status.fileLine().startsWith ("Recording to "));
}

TEST_F (RecPageTest, OpenFolderHandsThePathToTheOpenerAsOneArgument)
{
    auto& desktop = ztest::FakeDesktop::get();
    // The fake desktop is shared, so calls left by earlier tests are dropped before counting.
    desktop.clear();
    {
        ztest::PageWindow w (proc, 6);
        w.click (ztest::textButton (*w.page, "OPEN RECORDINGS FOLDER"));
        // The call may arrive after the click has returned, so the test waits for it while the
        // window is still open.
        ASSERT_TRUE (desktop.waitForCalls ("xdg-open", 1));
    }
    // An array of one string: a path split at a space would give more entries and fail.
    EXPECT_EQ (desktop.calls ("xdg-open")[0], juce::StringArray (recordings().getFullPathName()));
    EXPECT_TRUE (recordings().isDirectory()) << "made when missing";
}

// A tick sets each held value to the larger of the new reading and 0.9 times the old one.
TEST_F (RecPageTest, MetersHoldPeaksAndFallTenPercentPerTick)
{
    ztest::PageWindow w (proc, 6);
    auto& meters = ztest::mustFind<zui::GrMeters> (*w.page, "meters", {});
    const float in[] = { 3.0f, 0.0f, 15.0f, 6.0f };
    for (int i = 0; i < 4; ++i)
        proc.recChain.gainReduction[i] = in[i];
    w.page->tick();
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (meters.held[(size_t) i], in[i]);
    for (int i = 0; i < 4; ++i)
        proc.recChain.gainReduction[i] = 0.0f;
    w.page->tick();
    // 15 * 0.9 = 13.5.
    EXPECT_NEAR (meters.held[2], 13.5f, 1e-4f);
    proc.recChain.gainReduction[1] = 20.0f;
    w.page->tick();
    // A higher reading is taken over at once, while meter 0, now on its second fall, is at 3 * 0.9
    // * 0.9 = 2.43.
    EXPECT_FLOAT_EQ (meters.held[1], 20.0f);
    EXPECT_NEAR (meters.held[0], 3.0f * 0.81f, 1e-4f);

    // A reduction past full scale fills its bar with the meter's colour.
    proc.recChain.gainReduction[2] = 15.0f;
    w.page->tick();
    const auto img = meters.createComponentSnapshot (meters.getLocalBounds(), true, 1.0f);
    // The four meters share the width equally, so 2.5 / 4 is the middle of the third and 0.5 / 4
    // that of the first.
    const int col = (int) (meters.getWidth() * 2.5f / 4.0f);
    EXPECT_TRUE (ztest::near (img.getPixelAt (col, (meters.getHeight() - 16) / 2), zui::Colours::mod, 40));
    // Meter 0 has fallen to about 2.19 by now, too low for its bar to reach the sampled height.
    EXPECT_FALSE (ztest::near (img.getPixelAt ((int) (meters.getWidth() * 0.5f / 4.0f), (meters.getHeight() - 16) / 2),
                               zui::Colours::mod, 40));
    w.screenshot ("rec-page-meters-theme-1");
}

TEST_F (RecPageTest, ScreenshotsInEveryTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        // Each pass closes its window before the next opens, so only one theme is in force at a
        // time.
        ztest::PageWindow w (proc, 6, t);
        proc.recChain.gainReduction[0] = 4.0f;
        w.page->tick();
        EXPECT_TRUE (w.screenshot ("rec-page-theme-" + juce::String (t)).existsAsFile());
    }
}
