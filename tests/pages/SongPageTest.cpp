// The SONG page in a real editor window: block editing and transport buttons
// clicked through the window's peer, the status and block texts, and the
// automation lanes as recording, deleting and flattening change them.
#include "PageWindow.h"
#include "pages/SongView.h"
#include <gtest/gtest.h>
#include <thread>

namespace
{
using Blocks = std::vector<zuno::SongBlock>;

// Holds one processor and an open SONG page for each test, with shortcuts to the parts the tests
// touch. Edits go in through clicks or straight into proc.song; tick then brings the page up to
// date.
struct SongPageTest : ::testing::Test
{
    void SetUp() override { open (1); }
    void open (int theme)
    {
        // The old window must go before the new one is built. Assigned over it instead, the old
        // destructor would run last, deleting the new settings file and setting the theme back to
        // 1.
        window.reset();
        proc.prepareToPlay (48000.0, 480);
        window = std::make_unique<ztest::PageWindow> (proc, 9, theme);
        // These pointers lead into the new window, so they are fetched again each time it is
        // opened.
        page = window->page;
        mouse = window->mouse.get();
        view = ztest::findIn<zui::SongView> (*page);
        ASSERT_NE (view, nullptr);
    }
    void setBlocks (const Blocks& b)
    {
        // The page, the audio code and other threads share the song, so the block list is replaced
        // under its lock.
        const juce::SpinLock::ScopedLockType sl (proc.song.lock);
        proc.song.blocks = b;
    }
    // Looks among the text buttons first, then the hold buttons, by the text they show now. A name
    // that has changed with the state, such as SONG ON to SONG OFF, is found only under its new
    // text.
    juce::Component& control (const juce::String& name)
    {
        if (auto* b = ztest::findIn<juce::TextButton> (*page, [&] (juce::TextButton& t) { return t.getButtonText() == name; }))
            return *b;
        if (auto* h = ztest::findIn<zui::HoldButton> (*page, [&] (zui::HoldButton& t) { return t.label == name; }))
            return *h;
        throw std::runtime_error (("no control " + name).toStdString());
    }
    // Clicks a named control; "SYN k" and "DRM k" click segment k of a pattern
    // selector ("OFF" is segment 0).
    void press (const juce::String& name)
    {
        mouse->pause();
        if (name.startsWith ("SYN ") || name.startsWith ("DRM "))
        {
            auto segs = selectors();
            auto* seg = name.startsWith ("SYN") ? segs.first : segs.second;
            // The text after the space is looked up in the selector's items: "DRM 8" gives "8".
            // OFF sits at index 0, so item 8 has index 8 and stores pattern 7.
            const auto item = name.fromFirstOccurrenceOf (" ", false, false);
            const int k = seg->items.indexOf (item);
            const float w = (float) seg->getWidth() / (float) seg->items.size();
            // Aims at the middle of the segment: if segments were 20 px wide, k = 3 would be
            // clicked at x = 70.
            mouse->click (*seg, { w * ((float) k + 0.5f), seg->getHeight() * 0.5f });
            return;
        }
        window->click (control (name));
    }
    // The two selectors are of the same type and are told apart by colour: osc for the synth
    // patterns, seq for the drums. The colours are compared with the current theme's.
    std::pair<zui::SimpleSeg*, zui::SimpleSeg*> selectors()
    {
        auto* synth = ztest::findIn<zui::SimpleSeg> (*page, [] (zui::SimpleSeg& s) { return s.colour == zui::Colours::osc; });
        auto* drums = ztest::findIn<zui::SimpleSeg> (*page, [] (zui::SimpleSeg& s) { return s.colour == zui::Colours::seq; });
        return { synth, drums };
    }
    juce::String labelStarting (const juce::String& prefix)
    {
        auto* l = ztest::findIn<juce::Label> (*page, [&] (juce::Label& x) { return x.getText().startsWith (prefix); });
        return l != nullptr ? l->getText() : juce::String ("<none>");
    }
    juce::ComboBox& laneBox()
    {
        auto* b = ztest::findIn<juce::ComboBox> (*page);
        if (b == nullptr)
            throw std::runtime_error ("no lane box");
        return *b;
    }
    // Processes one block of 480 frames. Transport buttons only leave a request; the song position
    // and current block are checked after this has run.
    void render()
    {
        juce::AudioBuffer<float> buf (2, 480);
        juce::MidiBuffer midi;
        proc.processBlock (buf, midi);
    }

    // Declared before window, so it is destroyed after it, as PageWindow needs.
    ZunoVSTProcessor proc;
    std::unique_ptr<ztest::PageWindow> window;
    ztest::PeerMouse* mouse = nullptr;
    zui::PageBase* page = nullptr;
    zui::SongView* view = nullptr;
};

Blocks repeated (int n, zuno::SongBlock b) { return Blocks ((size_t) n, b); }
} // namespace

TEST_F (SongPageTest, BlockButtonsEditTheArrangementAndMoveTheSelection)
{
    // The fields are bars, synth pattern and drum pattern. Patterns count from 0 and -1 is OFF, so
    // { 8, -1, 3 } is eight bars with the synth off and drum pattern 4.
    const Blocks three { { 8, -1, 3 }, { 2, 1, 1 }, { 4, 2, -1 } };
    struct Case
    {
        const char* what;
        Blocks start;
        int selected;
        std::vector<juce::String> presses;
        Blocks expected;
        int expectedSelection;
    };
    // Each case runs its presses in turn on the same song, so limits and selection moves add up.
    // "length buttons" takes block 2 from 2 bars to 8, then 7, then 1. The edge cases fix the
    // limits: 1 to 64 bars in a block, 1 to 64 blocks in a song, and a selection that stays on an
    // existing block.
    const Case cases[] = {
        { "add twice", { { 4, 0, 0 } }, 0, { "+ ADD", "+ ADD" }, repeated (3, { 4, 0, 0 }), 2 },
        { "duplicate the middle block", three, 1, { "DUPLICATE" }, { { 8, -1, 3 }, { 2, 1, 1 }, { 2, 1, 1 }, { 4, 2, -1 } }, 2 },
        { "delete the first keeps block 1", three, 0, { "DELETE" }, { { 2, 1, 1 }, { 4, 2, -1 } }, 0 },
        { "delete the last", three, 2, { "DELETE" }, { { 8, -1, 3 }, { 2, 1, 1 } }, 1 },
        { "delete with one block left", { { 8, -1, 3 } }, 0, { "DELETE" }, { { 8, -1, 3 } }, 0 },
        { "move right follows the block", three, 0, { "MOVE >" }, { { 2, 1, 1 }, { 8, -1, 3 }, { 4, 2, -1 } }, 1 },
        { "move right and back", three, 0, { "MOVE >", "< MOVE" }, three, 0 },
        { "move left at the front", three, 0, { "< MOVE" }, three, 0 },
        { "move right at the end", three, 2, { "MOVE >" }, three, 2 },
        { "- BAR keeps one bar", { { 1, 0, 0 } }, 0, { "- BAR", "- BAR" }, { { 1, 0, 0 } }, 0 },
        { "+ BAR keeps 64 bars", { { 63, 0, 0 } }, 0, { "+ BAR", "+ BAR" }, { { 64, 0, 0 } }, 0 },
        { "length buttons", three, 1, { "8 BARS", "- BAR", "1 BAR" }, { { 8, -1, 3 }, { 1, 1, 1 }, { 4, 2, -1 } }, 1 },
        { "2 and 4 bars", three, 2, { "2 BARS" }, { { 8, -1, 3 }, { 2, 1, 1 }, { 2, 2, -1 } }, 2 },
        { "pattern slots", three, 1, { "SYN OFF", "DRM 8" }, { { 8, -1, 3 }, { 2, -1, 7 }, { 4, 2, -1 } }, 1 },
        { "slot edits of a block with OFF slots", three, 2, { "SYN 1", "DRM 3", "4 BARS" }, { { 8, -1, 3 }, { 2, 1, 1 }, { 4, 0, 2 } }, 2 },
        { "add at 64 blocks only moves on", repeated (64, { 1, 0, 0 }), 62, { "+ ADD" }, repeated (64, { 1, 0, 0 }), 63 },
        { "add at 64 blocks on the last", repeated (64, { 1, 0, 0 }), 63, { "+ ADD" }, repeated (64, { 1, 0, 0 }), 63 },
    };
    for (const auto& c : cases)
    {
        setBlocks (c.start);
        view->selectedBlock = c.selected;
        // The list and the selection were changed behind the page's back; the tick lets the
        // controls catch up before the first press.
        page->tick();
        for (const auto& p : c.presses)
            press (p);
        EXPECT_EQ (proc.song.blocks, c.expected) << c.what;
        EXPECT_EQ (view->selectedBlock, c.expectedSelection) << c.what;
        const auto& b = c.expected[(size_t) c.expectedSelection];
        // The label counts blocks from 1 and drops the S for a single bar. No tick follows the
        // presses, so the edit itself must have refreshed it.
        EXPECT_EQ (labelStarting ("BLOCK "), "BLOCK " + juce::String (c.expectedSelection + 1) + ": " + juce::String (b.bars)
                                                 + (b.bars == 1 ? " BAR" : " BARS"))
            << c.what;
        auto segs = selectors();
        // Segment 0 is OFF, so a stored -1 shows as 0 and pattern 7 as 8.
        EXPECT_EQ (segs.first->selected, b.synth + 1) << c.what;
        EXPECT_EQ (segs.second->selected, b.drums + 1) << c.what;
    }

    // A block list that shrank elsewhere pulls the selection back at the next tick.
    view->selectedBlock = 5;
    setBlocks (three);
    page->tick();
    // Index 5 does not exist among three blocks, so the selection falls back to the last one,
    // index 2.
    EXPECT_EQ (view->selectedBlock, 2);
    EXPECT_EQ (labelStarting ("BLOCK "), "BLOCK 3: 4 BARS");
}

TEST_F (SongPageTest, TransportButtonsAndStatus)
{
    // At four beats to a bar the blocks start at beats 0, 16 and 32, and the song ends at 64.
    setBlocks ({ { 4, 0, 0 }, { 4, 1, 1 }, { 8, 2, 2 } });
    proc.song.on = false;
    page->tick();
    EXPECT_EQ (labelStarting ("SONG:"), "SONG: 16 BARS, 3 BLOCKS");

    // A click in the arrangement selects block 3; PLAY BLOCK starts there.
    mouse->click (*view, { view->xOf (40.0), view->getBlockRow().getCentreY() });
    // Beat 40 lies inside the third block, which runs from 32 to 64.
    EXPECT_EQ (view->selectedBlock, 2);
    EXPECT_EQ (labelStarting ("BLOCK "), "BLOCK 3: 8 BARS");
    press ("PLAY BLOCK");
    EXPECT_TRUE (proc.song.on.load());
    EXPECT_TRUE (proc.clockRunning.load());
    render();
    EXPECT_EQ (proc.song.currentBlock.load(), 2);
    // The position is still the block's first beat after one render: 8 bars * 4 = 32.
    EXPECT_NEAR (proc.song.position.load(), 32.0, 1e-9);
    page->tick();
    // Bars are counted from 1: 32 / 4 + 1 = 9.
    EXPECT_EQ (labelStarting ("BAR "), "BAR 9 / 16   BLOCK 3");

    press ("STOP");
    EXPECT_FALSE (proc.clockRunning.load());
    EXPECT_TRUE (proc.song.on.load()) << "STOP only stops the clock";

    // A double-click on block 2 plays from it.
    mouse->pause();
    // Beat 20 is inside block 2, yet playback starts at the block's first beat, 16, not at the
    // point clicked.
    mouse->doubleClick (*view, { view->xOf (20.0), view->getBlockRow().getCentreY() });
    render();
    EXPECT_EQ (proc.song.currentBlock.load(), 1);
    EXPECT_NEAR (proc.song.position.load(), 16.0, 1e-9);
    proc.song.position = 21.5;
    page->tick();
    // 21.5 / 4 is 5.375, so five bars are complete and the sixth is playing.
    EXPECT_EQ (labelStarting ("BAR "), "BAR 6 / 16   BLOCK 2");

    press ("PLAY SONG FROM START");
    render();
    EXPECT_EQ (proc.song.currentBlock.load(), 0);
    EXPECT_NEAR (proc.song.position.load(), 0.0, 1e-9);

    // Toggles store the inverse and the tick shows them.
    struct Toggle { const char* name; std::atomic<bool>& flag; };
    Toggle toggles[] = { { "LOOP", proc.song.loop }, { "FOLLOW", proc.song.follow }, { "PLAYBACK", proc.song.autoPlay } };
    for (auto& t : toggles)
    {
        // Two rounds test both directions and leave each flag as it was found.
        for (int round = 0; round < 2; ++round)
        {
            const bool before = t.flag.load();
            press (t.name);
            EXPECT_EQ (t.flag.load(), ! before) << t.name;
            page->tick();
            // The filter colour marks a flag that is on, the plain text colour one that is off.
            EXPECT_EQ (control (t.name).findColour (juce::TextButton::textColourOffId), t.flag.load() ? zui::Colours::filter : zui::Colours::text)
                << t.name;
        }
    }

    press ("STOP");
    // STOP clears the clock at once, but playing follows only in the next block. The blink check
    // below needs it to be false.
    render();
    ASSERT_FALSE (proc.song.playing.load());

    // SONG and REC act on the press and show their state at the next tick.
    press ("SONG ON");
    EXPECT_FALSE (proc.song.on.load());
    page->tick();
    // The button is named after its state. Finding it as SONG OFF already proves the new label,
    // and the reference cast throws if it is not a HoldButton.
    EXPECT_FALSE (dynamic_cast<zui::HoldButton&> (control ("SONG OFF")).lit);
    press ("REC");
    EXPECT_TRUE (proc.song.recArm.load());
    page->tick();
    auto& rec = dynamic_cast<zui::HoldButton&> (control ("REC ARMED"));
    // Armed and stopped, the light blinks 400 ms on, 400 ms off.
    bool seenLit = false, seenDark = false;
    const auto start = juce::Time::getMillisecondCounter();
    // A full blink takes 800 ms and is sampled every 50 ms. The loop ends once both states were
    // seen, and 2000 ms bounds the wait if one never comes.
    while ((! seenLit || ! seenDark) && juce::Time::getMillisecondCounter() - start < 2000)
    {
        page->tick();
        (rec.lit ? seenLit : seenDark) = true;
        juce::Thread::sleep (50);
    }
    EXPECT_TRUE (seenLit && seenDark);
    // Set by hand, so the light can be checked without rendering.
    proc.song.playing = true;
    for (int i = 0; i < 5; ++i)
    {
        page->tick();
        EXPECT_TRUE (rec.lit) << "steady while the song plays";
    }
    // Put back, since no audio is really playing.
    proc.song.playing = false;
}

TEST_F (SongPageTest, LanesFollowRecordingDeletingAndFlattening)
{
    // Six bars make 24 beats, the length FLATTEN has to cover further down.
    setBlocks ({ { 4, 0, 0 }, { 2, 0, 0 } });
    page->tick();
    EXPECT_EQ (laneBox().getNumItems(), 0);
    // -1 stands for no lane selected.
    EXPECT_EQ (view->selectedLane, -1);

    // A lane recorded on another thread appears at the next tick, selected.
    auto record = [this] (const char* id, float v) {
        std::thread t ([this, id, v] {
            zuno::AutoLane lane;
            // The lane is bound and filled before the lock is taken, so the lock is held only for
            // the push.
            EXPECT_TRUE (zuno::bindLane (lane, proc.apvts, id));
            zuno::addLanePoint (lane, 1.0, v);
            const juce::SpinLock::ScopedLockType sl (proc.song.lock);
            proc.song.lanes.push_back (std::move (lane));
        });
        // Joining here makes sure the lane is in the song before the next tick.
        t.join();
    };
    record ("master", 0.3f);
    page->tick();
    EXPECT_EQ (laneBox().getNumItems(), 1);
    EXPECT_EQ (laneBox().getSelectedItemIndex(), 0);
    // With no earlier selection the first lane is taken, which is index 0.
    EXPECT_EQ (view->selectedLane, 0);

    record ("f_reso", 0.6f);
    record ("f_cutoff", 0.9f);
    page->tick();
    EXPECT_EQ (laneBox().getNumItems(), 3);
    EXPECT_EQ (view->selectedLane, 0) << "a valid selection stays";

    // Choosing a lane in the box selects it in the view.
    laneBox().setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (view->selectedLane, 1);

    // LANE ON flips the lane's flag; the tick colours the button.
    press ("LANE ON");
    // Lane 1 is f_reso, the second one recorded; the box and the view use the same indices as the
    // song's lanes.
    EXPECT_FALSE (proc.song.lanes[1].enabled);
    page->tick();
    EXPECT_EQ (control ("LANE ON").findColour (juce::TextButton::textColourOffId), zui::Colours::text);
    press ("LANE ON");
    EXPECT_TRUE (proc.song.lanes[1].enabled);
    page->tick();
    EXPECT_EQ (control ("LANE ON").findColour (juce::TextButton::textColourOffId), zui::Colours::filter);

    // FLATTEN writes the parameter's current value over the whole song.
    auto* reso = proc.apvts.getParameter ("f_reso");
    // The value is normalised, from 0 to 1, like the lane points it is compared with.
    reso->setValueNotifyingHost (0.42f);
    press ("FLATTEN");
    // A reference into the lane list, so it must not be used after DELETE LANE below.
    const auto& pts = proc.song.lanes[1].points;
    ASSERT_FALSE (pts.empty());
    EXPECT_EQ (pts.front().beat, 0.0);
    // The last point sits on the song's end: (4 + 2) bars * 4 = 24 beats.
    EXPECT_NEAR (pts.back().beat, 24.0, 1e-9);
    for (const auto& p : pts)
        EXPECT_NEAR (p.value, reso->getValue(), 1e-6f);

    // DELETE LANE with lanes left selects the last remaining one at once.
    press ("DELETE LANE");
    EXPECT_EQ (proc.song.lanes.size(), 2u);
    EXPECT_EQ (laneBox().getNumItems(), 2);
    // Removing index 1 moves f_cutoff down from 2 to 1, which is now the last lane and the
    // selected one.
    EXPECT_EQ (view->selectedLane, 1);
    EXPECT_EQ (laneBox().getSelectedItemIndex(), 1);

    // CLEAR ALL leaves no lane and no selection; lane buttons then do nothing.
    press ("CLEAR ALL");
    EXPECT_TRUE (proc.song.lanes.empty());
    EXPECT_EQ (view->selectedLane, -1);
    EXPECT_EQ (laneBox().getNumItems(), 0);
    // With the selection at -1 each of these has to return before it indexes the empty list.
    for (const char* name : { "LANE ON", "FLATTEN", "DELETE LANE" })
        press (name);
    EXPECT_TRUE (proc.song.lanes.empty());
}

TEST_F (SongPageTest, ScreenshotsInEveryTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        // Opens a new window in this theme on the same processor, so song data from the previous
        // pass is still there.
        open (t);
        // 4 + 4 + 8 + 2 bars make 18, or 72 beats, which is where the second drawn line ends.
        setBlocks ({ { 4, 0, 0 }, { 4, 1, 3 }, { 8, -1, 2 }, { 2, 4, -1 } });
        {
            zuno::AutoLane lane;
            zuno::bindLane (lane, proc.apvts, "f_cutoff");
            // The scope releases the lock before songDrawLane is called; JUCE's SpinLock cannot be
            // taken twice by one thread.
            const juce::SpinLock::ScopedLockType sl (proc.song.lock);
            // The previous theme's lane is dropped, so lane 0 is the new one and there is only
            // one.
            proc.song.lanes.clear();
            proc.song.lanes.push_back (std::move (lane));
        }
        // The two strokes meet at beat 32 with 0.8: a rise from 0.2, then a fall to 0.4.
        proc.songDrawLane (0, 0.0, 32.0, 0.2f, 0.8f);
        proc.songDrawLane (0, 32.0, 72.0, 0.8f, 0.4f);
        view->selectedBlock = 1;
        proc.song.on = true;
        // Beat 21.5 is within the second block, beats 16 to 32, so position, current block and
        // selection agree in the picture.
        proc.song.position = 21.5;
        proc.song.currentBlock = 1;
        page->tick();
        // Lets pending messages run before the picture is taken.
        ztest::pumpMessages (20);
        const auto file = window->screenshot ("song-page-theme-" + juce::String (t));
        EXPECT_TRUE (file.existsAsFile());
        // Switched off again, so the next window does not open with the song on.
        proc.song.on = false;
    }
}
