// The content's refresh timer: which page ticks and when, the idle rate, and
// what the top bar and the step row show of the processor.
#include "EditorTestSupport.h"
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include "pages/PageKit.h"
#include <gtest/gtest.h>

namespace
{
struct CountingPage : zui::PageBase
{
    using zui::PageBase::PageBase;
    void tick() override { ++ticks; }
    bool showsRunningWork() const override { return working; }
    int ticks = 0;
    bool working = false;
};

using ztest::setPlain;

struct ContentRefreshTest : ::testing::Test
{
    void SetUp() override
    {
        ztest::productFolder().getChildFile ("settings.xml").deleteFile();
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        content = editor->content.get();
        content->stopTimer(); // the test calls the ticks itself
        for (int p : { 3, 4 })
        {
            auto page = std::make_unique<CountingPage> (proc);
            counting[p == 3 ? 0 : 1] = page.get();
            content->pages[(size_t) p] = std::move (page);
            content->addChildComponent (*content->pages[(size_t) p]);
        }
        content->setPage (3);
    }
    void makeIdle() { content->lastActivityMs = juce::Time::getMillisecondCounterHiRes() - 2500.0; }

    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    ZunoContent* content = nullptr;
    CountingPage* counting[2] {};
};
} // namespace

TEST_F (ContentRefreshTest, OnlyTheShownPageTicksAndOnlyWhileActive)
{
    content->timerCallback(); // the very first tick counts as activity
    EXPECT_EQ (counting[0]->ticks, 1);
    EXPECT_EQ (counting[1]->ticks, 0) << "a hidden page never ticks";

    content->setPage (4);
    content->timerCallback();
    EXPECT_EQ (counting[0]->ticks, 1);
    EXPECT_EQ (counting[1]->ticks, 1);

    makeIdle();
    for (int i = 0; i < 40; ++i)
        content->timerCallback();
    EXPECT_EQ (counting[1]->ticks, 1) << "idle: no page refresh";
    EXPECT_TRUE (content->idle);

    proc.clockRunning = true; // activity resumes the refresh on the same tick
    content->timerCallback();
    EXPECT_FALSE (content->idle);
    EXPECT_EQ (counting[1]->ticks, 2);
}

// What keeps the editor awake past two seconds without a hand on the mouse:
// sound the meters see, a reference track playing, or running work on the
// shown page. The smoothed output level stays where the last sound left it
// and is not taken for sound.
TEST_F (ContentRefreshTest, SoundOrRunningWorkOnTheShownPageKeepsItAwake)
{
    struct Case { const char* what; std::function<void()> set; bool awake; };
    const Case cases[] = {
        { "silence after sound, the output level kept", [&] { proc.outputLevel = 1.0e-6f; }, false },
        { "the master's peak still above -80 dB", [&] { proc.engine.master.peakR = 2.0e-4f; }, true },
        { "a synth channel sounding", [&] { proc.channelPeak[0] = 0.01f; }, true },
        { "a reference track playing", [&] { proc.referenceOn = true; }, true },
        { "running work on the shown page", [&] { counting[0]->working = true; }, true },
        { "running work on a hidden page", [&] { counting[1]->working = true; }, false },
    };
    for (const auto& k : cases)
    {
        content->timerCallback();
        k.set();
        makeIdle();
        const int before = counting[0]->ticks;
        for (int i = 0; i < 3; ++i)
            content->timerCallback();
        EXPECT_EQ (! content->idle, k.awake) << k.what;
        EXPECT_EQ (counting[0]->ticks - before, k.awake ? 3 : 0) << k.what;
        proc.outputLevel = 0.0f;
        proc.engine.master.peakR = 0.0f;
        proc.channelPeak[0] = 0.0f;
        proc.referenceOn = false;
        counting[0]->working = counting[1]->working = false;
    }
}

TEST_F (ContentRefreshTest, IdleRefreshRunsOnEveryFifteenthTickCountedAcrossIdlePeriods)
{
    content->timerCallback();
    const auto favText = [&] { return content->favButton.getButtonText(); };
    ASSERT_EQ (favText(), "FAV");

    // Before each tick the favourites are set so that a refresh would change
    // FAV's text: the text then shows which ticks refreshed.
    makeIdle();
    std::vector<int> refreshedAt;
    for (int tick = 1; tick <= 31; ++tick)
    {
        const auto before = favText();
        content->favourites.clear();
        if (before == "FAV")
            content->favourites.add (proc.presetName);
        content->timerCallback();
        if (favText() != before)
            refreshedAt.push_back (tick);
    }
    EXPECT_EQ (refreshedAt, (std::vector<int> { 15, 30 }));
    EXPECT_EQ (content->idleTicks, 31);

    // A short active spell in between: the counter goes on from where it was.
    proc.clockRunning = true;
    content->timerCallback();
    proc.clockRunning = false;
    makeIdle();
    for (int i = 0; i < 13; ++i)
        content->timerCallback();
    EXPECT_EQ (content->idleTicks, 44);
    const auto before = favText();
    content->favourites.clear();
    if (before == "FAV")
        content->favourites.add (proc.presetName);
    content->timerCallback();
    EXPECT_NE (favText(), before) << "tick 45 of the idle count refreshes";
}

TEST_F (ContentRefreshTest, StepRowAndButtonsFollowTheProcessor)
{
    ASSERT_EQ (content->steps.size(), 16u);
    struct Case { int mode, len, cur; };
    for (const auto& k : { Case { 1, 12, 3 }, Case { 0, 12, -1 }, Case { 2, 4, 15 }, Case { 1, 16, 0 } })
    {
        setPlain (proc, "play_mode", (float) k.mode);
        setPlain (proc, "seq_len", (float) k.len);
        proc.engine.seqStep = k.cur;
        content->timerCallback();
        for (int i = 0; i < 16; ++i)
        {
            const auto& col = *content->steps[(size_t) i];
            const bool in = k.mode != 1 || i < k.len;
            EXPECT_EQ (col.lit, i == k.cur) << k.mode << " " << k.len << " step " << i;
            EXPECT_EQ (col.inLength, in);
            EXPECT_NEAR (col.getAlpha(), in ? 1.0f : 0.35f, 0.005f);
        }
    }

    // PLAY shows STOP while the internal clock runs; A/B and the pattern memories light.
    proc.clockRunning = true;
    proc.abIndex = 1;
    proc.selectSeqSlot (2);
    content->timerCallback();
    EXPECT_EQ (content->playButton.getButtonText(), "STOP");
    EXPECT_EQ (content->bButton.findColour (juce::TextButton::textColourOffId), zui::Colours::filter);
    EXPECT_EQ (content->aButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2b2f36));
    EXPECT_EQ (content->patternButtons[2]->findColour (juce::TextButton::buttonColourId), zui::Colours::seq.withAlpha (0.35f));
    proc.clockRunning = false;
    content->timerCallback();
    EXPECT_EQ (content->playButton.getButtonText(), "PLAY");

    // The preset box follows the preset name: its item when listed, else the bare text.
    proc.setCurrentProgram (5);
    content->timerCallback();
    EXPECT_EQ (content->presetBox.getSelectedId(), 6);
    proc.presetName = "Gone From Disk";
    content->timerCallback();
    EXPECT_EQ (content->presetBox.getSelectedId(), 0);
    EXPECT_EQ (content->presetBox.getText(), "Gone From Disk");

    // The internal tempo reaches the slider without being written back.
    proc.internalTempo = 140.0f;
    content->timerCallback();
    EXPECT_DOUBLE_EQ (content->tempoSlider.getValue(), 140.0);
    proc.hostPlaying = true;
    proc.internalTempo = 90.0f;
    content->timerCallback();
    EXPECT_FALSE (content->tempoSlider.isEnabled());
    EXPECT_DOUBLE_EQ (content->tempoSlider.getValue(), 140.0);
}

// The pointer moving over the editor wakes it on the next tick; a pointer at
// rest over it, or pressed without moving, does not keep it awake.
TEST_F (ContentRefreshTest, PointerMovingOverTheEditorWakesIt)
{
    editor->setSize (740, 546);
    ztest::showOnDesktop (*editor);
    ztest::PeerMouse mouse (*editor);
    content->setPage (3);
    content->timerCallback();

    struct Case { const char* what; std::function<void()> act; bool awake; };
    const Case cases[] = {
        { "a move over a page", [&] { mouse.move (*content, { 300.0f, 400.0f }); }, true },
        { "resting where it was", [] {}, false },
        { "another move", [&] { mouse.move (*content, { 320.0f, 420.0f }); }, true },
    };
    for (const auto& k : cases)
    {
        content->timerCallback();
        makeIdle();
        k.act();
        const int before = counting[0]->ticks;
        content->timerCallback();
        EXPECT_EQ (! content->idle, k.awake) << k.what;
        EXPECT_EQ (counting[0]->ticks - before, k.awake ? 1 : 0) << k.what;
    }
    editor->removeFromDesktop();
}
