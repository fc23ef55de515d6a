// The DRUMS page in a real editor window: its panels, the random and empty
// patterns, presets and pattern memories, the grid painted with the mouse
// through the window's peer and heard in a render, and its refresh.
#include "PageWindow.h"
#include "ProcessorParams.h"
#include "core/DrumPresets.h"
#include "pages/DrumGrid.h"
#include <gtest/gtest.h>

namespace
{
using ztest::setPlain;

struct DrumPageTest : ::testing::Test
{
    zui::PageBase& openDrums (int theme = 1)
    {
        window.reset();
        window = std::make_unique<ztest::PageWindow> (proc, 2, theme);
        return *window->page;
    }
    ZunoVSTProcessor proc;
    std::unique_ptr<ztest::PageWindow> window;
};

zuno::DrumPattern live (ZunoVSTProcessor& p) { return p.getLivePattern(); }
} // namespace

TEST (PageFactory, MakesPagesTwoToNineOnly)
{
    ZunoVSTProcessor proc;
    for (int i : { -1, 0, 1, 10, 99 })
        EXPECT_EQ (zui::createPage (i, proc), nullptr) << i;
    for (int i = 2; i <= 9; ++i)
    {
        auto a = zui::createPage (i, proc), b = zui::createPage (i, proc);
        ASSERT_NE (a, nullptr) << i;
        EXPECT_NE (a.get(), b.get()) << "every call builds a new page";
    }
}

TEST_F (DrumPageTest, PanelsAreLaidOutInTheirRows)
{
    auto& page = openDrums();
    ASSERT_EQ (page.modules.size(), 4u);
    const char* titles[] = { "Drum Computer  (808 / 909 / 404)", "Voices", "404 Lo-Fi",
                             "Drum Sequencer  -  16 Steps  (MIDI ch.10 plays the kit)" };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ (page.modules[i]->title, titles[i]);
    const auto area = page.getLocalBounds();
    EXPECT_EQ (page.modules[0]->getBounds().getHeight(), 330);
    EXPECT_EQ (page.modules[2]->getRight(), area.getRight());
    EXPECT_EQ (page.modules[3]->getBounds(), area.withTrimmedTop (340));
    EXPECT_NE (ztest::findIn<zui::DrumGrid> (*page.modules[3]), nullptr);
    int labels = 0;
    for (auto* c : page.modules[1]->getChildren())
        labels += dynamic_cast<zui::DrumLabel*> (c) != nullptr ? 1 : 0;
    EXPECT_EQ (labels, 8);
    auto* box = ztest::findIn<juce::ComboBox> (*page.modules[0], [] (juce::ComboBox& b) { return b.getTextWhenNothingSelected() == "Pattern presets"; });
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getNumItems(), (int) zuno::drumPresets().size());
    EXPECT_TRUE ((bool) box->getProperties()["solid"]);
}

TEST_F (DrumPageTest, RandomKeepsItsRulesOverManyRuns)
{
    auto& page = openDrums();
    auto& random = ztest::textButton (page, "RANDOM");
    int extraKicks = 0, snares = 0, claps = 0, toms = 0;
    constexpr int runs = 400;
    for (int run = 0; run < runs; ++run)
    {
        random.triggerClick();
        ztest::pumpMessages (0);
        const auto p = live (proc);
        const auto& r = p.rows;
        SCOPED_TRACE (p.toString().toStdString());
        ASSERT_EQ (r[0] & 0x1111, 0x1111);
        const int extra = r[0] & ~0x1111;
        ASSERT_TRUE (extra == 0 || ((extra & 0xAAAA) == extra && (extra & (extra - 1)) == 0)) << "at most one odd kick";
        extraKicks += extra != 0;
        ASSERT_TRUE ((r[1] == 0x1010 && r[2] == 0) || (r[1] == 0 && r[2] == 0x1010)) << "no ghost on snare or clap";
        snares += r[1] != 0;
        claps += r[2] != 0;
        ASSERT_EQ (r[3] & r[4], 0) << "no closed hat under an open hat";
        ASSERT_EQ (r[4] & ~0x4444, 0) << "open hats only on 3, 7, 11, 15";
        toms += r[5] != 0 || r[6] != 0;
        ASSERT_EQ (r[8], 0x1111);
        ASSERT_EQ (proc.drumSlots[(size_t) proc.drumSlot], p) << "the current memory follows";
    }
    // Loose bounds on the chances (0.4 for the extra kick, a fair coin for the backbeat).
    EXPECT_GT (extraKicks, runs / 4);
    EXPECT_LT (extraKicks, runs * 3 / 5);
    EXPECT_GT (snares, runs / 3);
    EXPECT_GT (claps, runs / 3);
    EXPECT_GT (toms, 0);
}

TEST_F (DrumPageTest, ClearPresetsAndMemoriesKeepWhatIsShown)
{
    auto& page = openDrums();
    auto* box = ztest::findIn<juce::ComboBox> (page, [] (juce::ComboBox& b) { return b.getTextWhenNothingSelected() == "Pattern presets"; });
    ASSERT_NE (box, nullptr);

    ztest::textButton (page, "RANDOM").triggerClick();
    ztest::textButton (page, "CLEAR").triggerClick();
    ztest::pumpMessages (0);
    EXPECT_EQ (live (proc), zuno::DrumPattern {}) << "the accent row is cleared too";

    const auto& presets = zuno::drumPresets();
    box->setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (live (proc), zuno::patternFromPreset (presets[0]));
    EXPECT_EQ (proc.drumSlots[0], live (proc));
    box->setSelectedItemIndex ((int) presets.size() - 1, juce::sendNotificationSync);
    EXPECT_EQ (live (proc), zuno::DrumPattern {}) << presets.back().name;

    // Edit memory 1, go to PAT 4 and back: the edit is still there.
    ztest::textButton (page, "RANDOM").triggerClick();
    ztest::pumpMessages (0);
    const auto edited = live (proc);
    ztest::textButton (page, "PAT 4").triggerClick();
    ztest::pumpMessages (0);
    EXPECT_EQ (proc.drumSlot, 3);
    EXPECT_EQ (ztest::textButton (page, "PAT 4").findColour (juce::TextButton::textColourOffId), zui::Colours::seq);
    EXPECT_EQ (ztest::textButton (page, "PAT 1").findColour (juce::TextButton::textColourOffId), zui::Colours::text);
    ztest::textButton (page, "PAT 1").triggerClick();
    ztest::pumpMessages (0);
    EXPECT_EQ (live (proc), edited);
    EXPECT_EQ (box->getText(), presets.back().name) << "the box keeps the last chosen name";
}

TEST_F (DrumPageTest, TickFollowsSlotsStepsAndFadesHits)
{
    auto& page = openDrums();
    // Only this test's ticks from here on: the window's own refresh may
    // already have ticked the page while the window opened.
    window->editor->content->stopTimer();
    auto* grid = ztest::findIn<zui::DrumGrid> (page);
    ASSERT_NE (grid, nullptr);
    proc.drumStep = grid->shownStep == 3 ? 4 : 3;
    page.tick();
    EXPECT_EQ (grid->shownStep, proc.drumStep.load());

    proc.selectSlot (5); // elsewhere, as the PADS page does
    page.tick();
    EXPECT_EQ (ztest::textButton (page, "PAT 6").findColour (juce::TextButton::textColourOffId), zui::Colours::seq);
    EXPECT_EQ (ztest::textButton (page, "PAT 1").findColour (juce::TextButton::textColourOffId), zui::Colours::text);

    proc.drums.hitLevel[2] = 1.0f;
    proc.drums.hitLevel[4] = 0.005f;
    int ticks = 0;
    while (proc.drums.hitLevel[2].load() > 0.01f && ticks < 100)
    {
        page.tick();
        ++ticks;
    }
    EXPECT_EQ (ticks, 17) << "a full flash fades in about half a second";
    EXPECT_FLOAT_EQ (proc.drums.hitLevel[4].load(), 0.005f) << "a faint level is left alone";
}

TEST_F (DrumPageTest, PaintingTheGridThroughTheWindowIsHeard)
{
    auto& page = openDrums();
    auto& mouse = *window->mouse;
    mouse.click (ztest::textButton (page, "CLEAR"), { 10.0f, 10.0f });
    ASSERT_EQ (live (proc), zuno::DrumPattern {});

    auto& grid = *ztest::findIn<zui::DrumGrid> (page);
    const float cw = (float) (grid.getWidth() - 90) / 16.0f, rh = (float) grid.getHeight() / 9.0f;
    auto cell = [&] (int row, int step) { return juce::Point<float> (90.0f + ((float) step + 0.5f) * cw, ((float) row + 0.5f) * rh); };

    // One stroke sets the cowbell on steps 2..5; dragging on past the grid changes nothing.
    mouse.pause();
    mouse.press (grid, cell (7, 2));
    for (int s = 3; s <= 5; ++s)
        mouse.dragTo (grid, cell (7, s));
    mouse.dragTo (grid, { cell (7, 5).x, (float) grid.getHeight() + rh * 0.5f });
    mouse.dragTo (grid, { 40.0f, cell (7, 5).y });
    mouse.release (grid, { 40.0f, cell (7, 5).y });
    EXPECT_EQ (live (proc).rows[7], 0x003C);

    // A stroke that starts on a lit cell clears, and leaves unlit cells alone.
    mouse.pause();
    mouse.press (grid, cell (7, 3));
    mouse.dragTo (grid, cell (7, 4));
    mouse.dragTo (grid, cell (6, 4));
    mouse.release (grid, cell (6, 4));
    EXPECT_EQ (live (proc).rows[7], 0x0024);
    EXPECT_EQ (live (proc).rows[6], 0);
    // A press in the name column changes nothing.
    mouse.pause();
    mouse.click (grid, { 20.0f, cell (0, 0).y });
    EXPECT_EQ (live (proc).rows[0], 0);
    EXPECT_EQ (proc.drumSlots[(size_t) proc.drumSlot], live (proc));
    window->screenshot ("drums-page-painted");

    // With the clock running the cowbell sounds on steps 2 and 5 and nowhere else.
    setPlain (proc, "dm_play", 1.0f);
    proc.prepareToPlay (48000.0, 256);
    proc.internalTempo = 120.0f;
    proc.clockRunning = true;
    juce::AudioBuffer<float> buf (2, 256);
    std::vector<int> hitSteps;
    for (auto& h : proc.drums.hitLevel)
        h = 0.0f;
    for (int b = 0; b < 400; ++b) // a bit over one bar at 120 BPM
    {
        juce::MidiBuffer midi;
        buf.clear();
        proc.processBlock (buf, midi);
        for (int v = 0; v < 8; ++v)
            if (proc.drums.hitLevel[(size_t) v].exchange (0.0f) > 0.5f)
            {
                EXPECT_EQ (v, 7);
                hitSteps.push_back (proc.drumStep.load());
            }
    }
    ASSERT_GE (hitSteps.size(), 2u);
    for (int s : hitSteps)
        EXPECT_TRUE (s == 2 || s == 5) << s;
}

TEST_F (DrumPageTest, VoicePlatePlaysItsNoteOnChannelTenUntilReleased)
{
    auto& page = openDrums();
    auto& mouse = *window->mouse;
    auto& editor = *window->editor;
    proc.prepareToPlay (48000.0, 256);
    auto* openHat = ztest::findIn<zui::DrumLabel> (page, [] (zui::DrumLabel& l) { return l.voice == 4; });
    ASSERT_NE (openHat, nullptr);
    for (auto& h : proc.drums.hitLevel)
        h = 0.0f;

    mouse.press (*openHat, { 10.0f, 5.0f });
    EXPECT_TRUE (proc.keyboardState.isNoteOn (10, 46));
    EXPECT_FALSE (proc.keyboardState.isNoteOn (1, 46));
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_FLOAT_EQ (proc.drums.hitLevel[4].load(), 1.0f) << "the drum computer sounds the voice";
    EXPECT_FLOAT_EQ (proc.drums.hitLevel[3].load(), 0.0f);
    mouse.dragTo (editor, { 5.0f, 5.0f });
    mouse.release (editor, { 5.0f, 5.0f }); // released off the plate
    EXPECT_FALSE (proc.keyboardState.isNoteOn (10, 46));
}

TEST_F (DrumPageTest, ScreenshotsInEveryTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        openDrums (t);
        proc.drumStep = 6;
        proc.drums.hitLevel[0] = 1.0f;
        window->editor->content->timerCallback(); // the top bar and the page as a refresh leaves them
        const auto file = window->screenshot ("drums-theme-" + juce::String (t));
        EXPECT_TRUE (file.existsAsFile());
        window.reset();
    }
}
