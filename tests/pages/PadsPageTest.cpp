// The PADS page in a real editor window: every pad row pressed and released
// through the window's peer and measured on the processor or in rendered
// audio, the hold-or-latch rules, the roll released over another pad, and
// the layout and screenshots.
#include "PageWindow.h"
#include "pages/LivePadsView.h"
#include <gtest/gtest.h>
#include <functional>

namespace
{
// Drives the page through real mouse events and reads the results off the processor. Helpers here
// take rows 1 to 8 as a person counts them, while the view's own functions (label, synthNote,
// padArea) count rows from 0; lit() converts between the two.
struct PadsPageTest : ::testing::Test
{
    void SetUp() override { open (1); }
    // Also called again by tests that need another theme. The processor outlives the window, so
    // its state carries over from one call to the next, while mouse, page and pads are fetched
    // anew because the old ones went with the old window.
    void open (int theme)
    {
        // Closes the old window first: a plain assignment would build the new window while the old
        // one still existed, leaving two on one processor.
        window.reset();
        proc.prepareToPlay (48000.0, 512);
        window = std::make_unique<ztest::PageWindow> (proc, 3, theme);
        page = window->page;
        mouse = window->mouse.get();
        pads = ztest::findIn<zui::LivePadsView> (*page);
        ASSERT_NE (pads, nullptr);
    }
    // Row 1..8 from the top, column 0..7.
    juce::Point<float> pad (int row, int column) const
    {
        // The grid is a square at the view's top left, so a cell is an eighth of the shorter side.
        // In an 800 x 400 view a cell is 50 px and pad (3, 4) is centred at (225, 125).
        const float s = (float) std::min (pads->getWidth(), pads->getHeight()) / 8.0f;
        return { ((float) column + 0.5f) * s, ((float) row - 0.5f) * s };
    }
    // Leaves the button held, so the caller can check the state in between; an up() has to follow.
    void down (int row, int column) { mouse->pause(); mouse->press (*pads, pad (row, column)); }
    void up (int row, int column) { mouse->release (*pads, pad (row, column)); }
    void tap (int row, int column)
    {
        down (row, column);
        up (row, column);
    }
    void setLatch (bool on)
    {
        // The host-facing setter takes a normalised value, so 1 is on and 0 is off.
        proc.apvts.getParameter ("fx_live_latch")->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }
    // Returns the blocks joined into one stereo buffer; at 48 kHz a block lasts about 10.7 ms. The
    // MIDI buffer handed in is empty, so a note heard here came from the pads and not from the
    // test.
    juce::AudioBuffer<float> render (int blocks)
    {
        juce::AudioBuffer<float> all (2, 512 * blocks), buf (2, 512);
        for (int b = 0; b < blocks; ++b)
        {
            buf.clear();
            juce::MidiBuffer midi;
            proc.processBlock (buf, midi);
            for (int ch = 0; ch < 2; ++ch)
                all.copyFrom (ch, b * 512, buf, ch, 0, 512);
        }
        return all;
    }
    bool lit (int row, int column) const { return pads->isLit (row - 1, column); }

    // Declared before the window so that it is destroyed after it: the window works on this
    // processor until it closes.
    ZunoVSTProcessor proc;
    std::unique_ptr<ztest::PageWindow> window;
    // This pointer and the two below are borrowed from the window and are valid only until the
    // next open().
    ztest::PeerMouse* mouse = nullptr;
    zui::PageBase* page = nullptr;
    zui::LivePadsView* pads = nullptr;
};
} // namespace

TEST_F (PadsPageTest, LayoutLabelsAndNotes)
{
    // Fatal on a mismatch, since the cases below index all three modules.
    ASSERT_EQ (page->modules.size(), 3u);
    using R = juce::Rectangle<int>;
    struct Case { int w, h; R pads, live, help; };
    // The modules fill the page with gaps of 8 px across and 10 px down: 730 + 8 + 718 = 1456 and
    // 414 + 10 + 324 = 748. When room runs out a module shrinks to zero and never goes negative:
    // at 100 x 30 the help box has no height, at 10 x 400 the right column has no width.
    const Case cases[] = {
        { 1456, 748, { 0, 0, 730, 748 }, { 738, 0, 718, 414 }, { 738, 424, 718, 324 } },
        { 600, 748, { 0, 0, 352, 748 }, { 360, 0, 240, 414 }, { 360, 424, 240, 324 } },
        { 100, 30, { 0, 0, 12, 30 }, { 20, 0, 80, 30 }, { 20, 30, 80, 0 } },
        { 10, 400, { 0, 0, 10, 400 }, { 10, 0, 0, 240 }, { 10, 250, 0, 150 } },
    };
    for (const auto& c : cases)
    {
        page->setSize (c.w, c.h);
        EXPECT_EQ (page->modules[0]->getBounds(), c.pads) << c.w << "x" << c.h;
        EXPECT_EQ (page->modules[1]->getBounds(), c.live) << c.w << "x" << c.h;
        EXPECT_EQ (page->modules[2]->getBounds(), c.help) << c.w << "x" << c.h;
    }

    // Row 6 carries the scale on from the top of row 5: the last pad there is 60, the next note of
    // the scale is 62. Names use sharps, so 51 reads D#.
    const int row5[] = { 48, 50, 51, 53, 55, 56, 58, 60 }, row6[] = { 62, 63, 65, 67, 68, 70, 72, 74 };
    const char* names5[] = { "C", "D", "D#", "F", "G", "G#", "A#", "C" };
    for (int c = 0; c < 8; ++c)
    {
        EXPECT_EQ (zui::LivePadsView::synthNote (4, c), row5[c]);
        EXPECT_EQ (zui::LivePadsView::synthNote (5, c), row6[c]);
        EXPECT_EQ (pads->label (4, c), names5[c]);
    }
    EXPECT_EQ (pads->label (0, 7), "CB");
    EXPECT_EQ (pads->label (1, 0), "MUTE BD");
    EXPECT_EQ (pads->label (2, 3), "ROLL CH");
    EXPECT_EQ (pads->label (3, 7), "PAT 8");
    EXPECT_EQ (pads->label (6, 5), "FILTER DOWN");
    EXPECT_EQ (pads->label (7, 5), "DRUMS PLAY");
}

TEST_F (PadsPageTest, RowsActOnTheProcessor)
{
    struct Step { const char* what; int row, column; std::function<bool()> afterDown, afterUp; };
    auto& p = proc;
    auto mask = [&p] { return p.drums.muteMask.load(); };
    // The steps run in order and each starts from what the last one left. Mutes are one bit per
    // column: SD in column 1 gives 2, CB in column 7 gives 128. Transpose is clamped to 24 either
    // way, not refused: from -13 an octave down would be -25 and lands on -24.
    const Step steps[] = {
        { "mute SD", 2, 1, [&] { return mask() == 2 && lit (2, 1); }, [&] { return mask() == 2; } },
        { "mute SD again", 2, 1, [&] { return mask() == 0 && ! lit (2, 1); }, [&] { return mask() == 0; } },
        { "mute CB", 2, 7, [&] { return mask() == 128; }, [&] { return mask() == 128; } },
        { "roll OH", 3, 4, [&] { return p.rollDrum.load() == 4 && lit (3, 4); }, [&] { return p.rollDrum.load() == -1; } },
        { "pattern 3", 4, 2, [&] { return p.drumSlot == 2 && lit (4, 2) && ! lit (4, 0); }, [&] { return p.drumSlot == 2; } },
        { "OCT +", 8, 2, [&] { return p.transpose.load() == 12 && lit (8, 2); }, [&] { return ! lit (8, 2); } },
        { "OCT + twice", 8, 2, [&] { return p.transpose.load() == 24; }, [] { return true; } },
        { "OCT + at 24", 8, 2, [&] { return p.transpose.load() == 24; }, [] { return true; } },
        { "-1", 8, 3, [&] { return p.transpose.load() == 23; }, [] { return true; } },
        { "OCT - from 23", 8, 1, [&] { return p.transpose.load() == 11; }, [] { return true; } },
        { "OCT -", 8, 1, [&] { return p.transpose.load() == -1; }, [] { return true; } },
        { "OCT - from -1", 8, 1, [&] { return p.transpose.load() == -13; }, [] { return true; } },
        { "OCT - stops at -24", 8, 1, [&] { return p.transpose.load() == -24; }, [] { return true; } },
        { "-1 at -24", 8, 3, [&] { return p.transpose.load() == -24; }, [] { return true; } },
        { "+1", 8, 4, [&] { return p.transpose.load() == -23; }, [] { return true; } },
        { "MUTE ALL lights while held", 8, 6, [&] { return mask() == 255 && lit (8, 6) && lit (2, 0) && lit (2, 5); },
          [&] { return mask() == 255 && ! lit (8, 6); } },
        { "UNMUTE", 8, 7, [&] { return mask() == 0 && ! lit (2, 0); }, [&] { return mask() == 0; } },
    };
    for (const auto& s : steps)
    {
        down (s.row, s.column);
        EXPECT_TRUE (s.afterDown()) << s.what << " (pressed)";
        up (s.row, s.column);
        EXPECT_TRUE (s.afterUp()) << s.what << " (released)";
    }

    // DRUMS PLAY toggles the drum computer's play parameter and lights while it is on.
    auto* play = proc.apvts.getParameter ("dm_play");
    // Read first so the check holds whichever way the parameter starts; the second tap puts it
    // back.
    const bool before = play->getValue() > 0.5f;
    tap (8, 5);
    EXPECT_NE (play->getValue() > 0.5f, before);
    EXPECT_EQ (lit (8, 5), ! before);
    tap (8, 5);
    EXPECT_EQ (play->getValue() > 0.5f, before);
}

TEST_F (PadsPageTest, DrumAndSynthPadsSound)
{
    // A synth pad sounds its scale note while held and lights while held.
    const auto quiet = render (4);
    down (5, 4);
    EXPECT_TRUE (proc.keyboardState.isNoteOn (1, 55));
    EXPECT_TRUE (lit (5, 4));
    const auto note = render (8);
    up (5, 4);
    EXPECT_FALSE (proc.keyboardState.isNoteOn (1, 55));
    EXPECT_FALSE (lit (5, 4));
    // Skips the first 2048 samples, about 43 ms, to measure the note past its onset. The added
    // 1e-4 keeps the test meaningful when the quiet render is pure silence, where ten times zero
    // would let almost anything pass.
    const double held = ztest::rms (note.getReadPointer (0) + 2048, note.getNumSamples() - 2048);
    EXPECT_GT (held, 10.0 * ztest::rms (quiet.getReadPointer (0), quiet.getNumSamples()) + 1e-4);
    // Note 55 is 196 Hz and its neighbours are 185 and 207.7 Hz, so a tolerance of 8 Hz rejects a
    // pad that is one semitone off.
    EXPECT_NEAR (ztest::dominantFrequency (note.getReadPointer (0) + 1024, 3072, 48000.0, 60.0, 2000.0),
                 juce::MidiMessage::getMidiNoteInHertz (55), 8.0);

    // A drum pad plays its voice on channel 10: the hit shows and lights the pad.
    render (100);
    EXPECT_FALSE (lit (1, 0));
    down (1, 0);
    EXPECT_TRUE (proc.keyboardState.isNoteOn (10, 36));
    const auto hit = render (4);
    up (1, 0);
    EXPECT_FALSE (proc.keyboardState.isNoteOn (10, 36));
    EXPECT_GT (ztest::peak (hit.getReadPointer (0), hit.getNumSamples()), 0.05f);
    EXPECT_GT (proc.drums.hitLevel[0].load(), 0.2f);
    // Checked after the release: a drum pad's light outlasts the press, unlike a synth pad's,
    // which goes out with the button.
    EXPECT_TRUE (lit (1, 0));
    EXPECT_FALSE (lit (1, 1));
}

TEST_F (PadsPageTest, RollReleasedOverAnotherPadEndsTheFirst)
{
    mouse->pause();
    mouse->press (*pads, pad (3, 1));
    EXPECT_EQ (proc.rollDrum.load(), 1);
    // Passes over another roll pad and ends on a synth pad. The roll must stay on drum 1, and the
    // release must end that roll although the pointer is elsewhere.
    mouse->dragTo (*pads, pad (3, 5));
    mouse->dragTo (*pads, pad (6, 6));
    EXPECT_EQ (proc.rollDrum.load(), 1) << "sliding does not press other pads";
    mouse->release (*pads, pad (6, 6));
    EXPECT_EQ (proc.rollDrum.load(), -1);
    EXPECT_EQ (pads->pressedRow, -1);
    EXPECT_FALSE (proc.keyboardState.isNoteOn (1, zui::LivePadsView::synthNote (5, 6)));

    // Changed elsewhere while held: the release leaves the new value.
    down (3, 2);
    proc.panic();
    EXPECT_EQ (proc.rollDrum.load(), -1);
    // Stands for a roll set by something else while the button is down. The release may clear only
    // the roll its own pad started, here drum 2, so 6 has to survive.
    proc.rollDrum = 6;
    up (3, 2);
    EXPECT_EQ (proc.rollDrum.load(), 6);

    // Clicks right of the square grid do nothing.
    proc.rollDrum = -1;
    // Cells are now 50 px and the grid ends at x = 400. The click at (600, 125) is level with row
    // 3, so a hit test that forgot the right edge would take it for a roll pad.
    pads->setSize (800, 400);
    mouse->pause();
    mouse->click (*pads, { 600.0f, 125.0f });
    EXPECT_EQ (proc.rollDrum.load(), -1);
    EXPECT_EQ (pads->pressedRow, -1);
}

TEST_F (PadsPageTest, EffectPadsHoldOrLatch)
{
    auto& p = proc;
    // latch is set just before the press, so it can change within a case. Only a case's last press
    // may leave releaseToo false: the loop below releases that one alone, after the check.
    struct Press { bool latch; int row, column; bool releaseToo; };
    struct Case
    {
        const char* what;
        std::vector<Press> presses;
        std::function<bool()> expected;
    };
    // Stutter, gater, riser and fill have a flag each and can run together. The two filter pads
    // share one value, -2.5 for down and 2.0 for up, so latching one replaces the other. With
    // latch off, releasing a pad ends its own effect even if it was latched earlier, and leaves
    // the others running.
    const Case cases[] = {
        { "stutter held runs while held", { { false, 7, 0, false } }, [&] { return p.fxStutter.load(); } },
        { "... and stops on release", { { false, 7, 0, true } }, [&] { return ! p.fxStutter.load(); } },
        { "latched stutter stays after release", { { true, 7, 0, true } }, [&] { return p.fxStutter.load() && lit (7, 0); } },
        { "a second latched press stops it", { { true, 7, 0, true }, { true, 7, 0, true } }, [&] { return ! p.fxStutter.load(); } },
        { "latch off leaves a latched gater on", { { true, 7, 2, true }, { false, 7, 1, true } },
          [&] { return p.fxGater.load() && ! p.fxTapeStop.load(); } },
        { "... until its pad is pressed and released once", { { true, 7, 2, true }, { false, 7, 2, true } }, [&] { return ! p.fxGater.load(); } },
        { "riser and fill latch apart", { { true, 7, 3, true }, { true, 7, 4, true } }, [&] { return p.fxRiser.load() && p.fxFill.load(); } },
        { "filter down held", { { false, 7, 5, false } }, [&] { return p.filterThrow.load() == -2.5f && lit (7, 5) && ! lit (7, 6); } },
        { "filter up latched over filter down switches", { { true, 7, 5, true }, { true, 7, 6, true } },
          [&] { return p.filterThrow.load() == 2.0f && lit (7, 6) && ! lit (7, 5); } },
        { "filter up latched twice is off", { { true, 7, 6, true }, { true, 7, 6, true } }, [&] { return p.filterThrow.load() == 0.0f; } },
        { "delay throw held", { { false, 7, 7, false } }, [&] { return p.delayThrow.load() == 0.8f && lit (7, 7); } },
        { "delay throw released", { { false, 7, 7, true } }, [&] { return p.delayThrow.load() == 0.0f; } },
        { "reverb throw latched", { { true, 8, 0, true } }, [&] { return p.reverbThrow.load() == 0.8f && lit (8, 0); } },
        { "reverb throw held and released", { { false, 8, 0, true } }, [&] { return p.reverbThrow.load() == 0.0f && ! lit (8, 0); } },
    };
    for (const auto& c : cases)
    {
        // Each case starts from rest: panic() resets the processor, and the loop clears the view's
        // own flags for rows 7 and 8, stored row by row (row 7, column 5 is index 53).
        proc.panic();
        for (int r = 7; r <= 8; ++r)
            for (int col = 0; col < 8; ++col)
                pads->held[(size_t) ((r - 1) * 8 + col)] = false;
        for (const auto& pr : c.presses)
        {
            setLatch (pr.latch);
            down (pr.row, pr.column);
            if (pr.releaseToo)
                up (pr.row, pr.column);
        }
        EXPECT_TRUE (c.expected()) << c.what;
        const auto& last = c.presses.back();
        if (! last.releaseToo)
            up (last.row, last.column);
    }
    setLatch (false);

    // The ROLL selector stores the division.
    auto* roll = ztest::findIn<zui::SimpleSeg> (*page);
    ASSERT_NE (roll, nullptr);
    EXPECT_EQ (roll->selected, proc.rollDivision.load());
    mouse->pause();
    // Nine tenths of the way across falls in the segment with index 3.
    mouse->click (*roll, { roll->getWidth() * 0.9f, roll->getHeight() * 0.5f });
    EXPECT_EQ (proc.rollDivision.load(), 3);
}

TEST_F (PadsPageTest, ScreenshotsAndTinySizes)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        open (t);
        proc.drums.muteMask = 0x05;
        proc.rollDrum = 3;
        proc.fxGater = true;
        proc.filterThrow = 2.0f;
        proc.selectSlot (1);
        // Held through the screenshot so that a synth pad shows lit, and released before the next
        // open() takes this window and its mouse away.
        down (5, 2);
        page->tick();
        ztest::pumpMessages (20);
        window->screenshot ("pads-page-theme-" + juce::String (t));
        up (5, 2);
        proc.panic();
    }

    // At 60 x 3 a cell is only 0.375 px, and at 0 x 0 it is nothing. Painting must cope with all
    // three sizes; the click is left out where there is no area to hit.
    for (const auto size : { juce::Point<int> (0, 0), juce::Point<int> (5, 5), juce::Point<int> (60, 3) })
    {
        pads->setSize (size.x, size.y);
        const auto img = ztest::snapshot (*pads);
        EXPECT_EQ (img.getWidth(), size.x);
        mouse->pause();
        if (size.x > 0 && size.y > 0)
            mouse->click (*pads, { 1.0f, 1.0f });
    }
}

// A tick redraws only the pads whose light changed, and what it redraws is
// what the whole grid shows when drawn afresh.
TEST_F (PadsPageTest, TickRedrawsOnlyThePadsThatChanged)
{
    // The view owns this object once it is set as its cached image, and deletes it when the image
    // is replaced with null below; areas must not be used after that.
    auto* areas = new ztest::RepaintAreas();
    pads->setCachedComponentImage (areas);
    page->tick(); // the first tick lights what is lit already

    struct Case { const char* what; std::function<void()> change; std::vector<juce::Point<int>> changed; };
    // State builds up from case to case: the drum muted in the second stays muted, and must not be
    // redrawn later since its light no longer changes.
    const Case cases[] = {
        { "nothing changed", [] {}, {} },
        { "one drum muted", [&] { proc.drums.muteMask = 0b100; }, { { 2, 1 } } },
        { "gater on, roll on HT", [&] { proc.fxGater = true; proc.rollDrum = 6; }, { { 2, 6 }, { 6, 2 } } },
        { "both off again", [&] { proc.fxGater = false; proc.rollDrum = -1; }, { { 2, 6 }, { 6, 2 } } },
    };
    for (const auto& k : cases)
    {
        areas->clear();
        k.change();
        page->tick();
        EXPECT_FALSE (areas->all) << k.what;
        juce::RectangleList<int> expected;
        for (auto p : k.changed) // (column, row index)
            expected.add (pads->padArea (p.y, p.x));
        EXPECT_EQ (areas->areas.getBounds(), expected.getBounds()) << k.what;
        // The bounds alone would also accept one large redraw: the pads at (2, 6) and (6, 2) span
        // a box of 25 pads. The count and the check per pad rule that out.
        EXPECT_EQ (areas->areas.getNumRectangles(), (int) k.changed.size()) << k.what;
        for (auto p : k.changed)
            EXPECT_TRUE (areas->areas.containsRectangle (pads->padArea (p.y, p.x))) << k.what;
    }
    pads->setCachedComponentImage (nullptr);

    // A changed pad drawn alone over the grid as it was matches the grid drawn anew.
    proc.drums.muteMask = 0;
    auto drawn = pads->createComponentSnapshot (pads->getLocalBounds(), true, 1.0f);
    proc.drums.muteMask = 0b1000;
    {
        const auto area = pads->padArea (1, 3);
        // Emptied first, because drawing over the old pad would blend soft edges with what was
        // there. The clip then keeps the rest of the old picture untouched.
        drawn.clear (area);
        juce::Graphics g (drawn);
        g.reduceClipRegion (area);
        pads->paintEntireComponent (g, true);
    }
    const auto fresh = pads->createComponentSnapshot (pads->getLocalBounds(), true, 1.0f);
    // An exact comparison: a pad that painted outside its area, or another pad that changed along
    // with this mute, would show up as differing pixels.
    int differing = 0;
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
            differing += drawn.getPixelAt (x, y) != fresh.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    proc.drums.muteMask = 0;
}
