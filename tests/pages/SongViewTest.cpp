// The arrangement view: block selection and play-from in its block row and
// ruler, drawing automation in its lane area, and tiny sizes.
#include "../editor/EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "pages/SongView.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
using Blocks = std::vector<zuno::SongBlock>;

struct SongViewTest : ::testing::Test
{
    void SetUp() override
    {
        proc.prepareToPlay (48000.0, 480);
        setBlocks ({ { 4, 0, 0 }, { 4, -1, 3 }, { 8, -1, -1 } });
        view.setSize (1000, 300);
        view.onSelect = [this] (int b) { selects.push_back (b); };
        view.onPlay = [this] (int b) { plays.push_back (b); proc.song.on = true; proc.songPlayFrom (b); };
        ztest::showOnDesktop (view);
        paintOnce();
    }
    void TearDown() override
    {
        view.removeFromDesktop();
        zui::applyTheme (1);
    }
    void setBlocks (const Blocks& b)
    {
        const juce::SpinLock::ScopedLockType sl (proc.song.lock);
        proc.song.blocks = b;
    }
    int addLane (const char* id)
    {
        zuno::AutoLane lane;
        EXPECT_TRUE (zuno::bindLane (lane, proc.apvts, id));
        const juce::SpinLock::ScopedLockType sl (proc.song.lock);
        proc.song.lanes.push_back (std::move (lane));
        return (int) proc.song.lanes.size() - 1;
    }
    juce::Image paintOnce() { return ztest::snapshot (view); }
    // A point of the view at a beat and (in the lane area) a value.
    juce::Point<float> at (double beat, float y) { return { view.xOf (beat), y }; }
    juce::Point<float> atValue (double beat, float v) { return { view.xOf (beat), view.yOf (v) }; }

    ZunoVSTProcessor proc;
    zui::SongView view { proc };
    ztest::PeerMouse mouse { view };
    std::vector<int> selects, plays;
};
} // namespace

TEST_F (SongViewTest, GeometryFollowsTheBlockLengths)
{
    // Blocks of 4, 4 and 8 bars over 1000 px: 64 beats, blocks at 4..252, 252..500, 500..996.
    EXPECT_DOUBLE_EQ (view.span(), 64.0);
    EXPECT_FLOAT_EQ (view.xOf (0.0), 4.0f);
    EXPECT_FLOAT_EQ (view.xOf (16.0), 252.0f);
    EXPECT_FLOAT_EQ (view.xOf (32.0), 500.0f);
    EXPECT_FLOAT_EQ (view.xOf (64.0), 996.0f);
    EXPECT_EQ (view.getBlockRow(), juce::Rectangle<float> (0.0f, 20.0f, 1000.0f, 0.42f * 280.0f));
    EXPECT_FLOAT_EQ (view.getLaneArea().getY(), 20.0f + 0.42f * 280.0f + 8.0f);
    EXPECT_FLOAT_EQ (view.getLaneArea().getBottom(), 300.0f);

    // An empty song still spans one bar.
    setBlocks ({});
    EXPECT_DOUBLE_EQ (view.span(), 4.0);
}

TEST_F (SongViewTest, ClicksSelectBlocksAndDoubleClicksPlayFromThem)
{
    const float rowY = view.getBlockRow().getCentreY();
    const float rulerY = 8.0f;
    const float laneY = view.getLaneArea().getCentreY();
    struct Case { const char* what; double beat; float y; bool twice; std::vector<int> selects, plays; };
    const Case cases[] = {
        { "block 1", 2.0, rowY, false, { 0 }, {} },
        { "block 3", 40.0, rowY, false, { 2 }, {} },
        { "a boundary belongs to the later block", 16.0, rowY, false, { 1 }, {} },
        { "right of the last block", 64.1, rowY, false, { 2 }, {} },
        { "ruler above block 2", 20.0, rulerY, false, { 1 }, {} },
        { "ruler beyond the last block", 64.0, rulerY, false, { 2 }, {} },
        { "lane area with no lane selected", 20.0, laneY, false, {}, {} },
        { "double-click in block 2", 20.0, rowY, true, { 1, 1 }, { 1 } },
        { "double-click in the ruler plays nothing", 40.0, rulerY, true, { 2, 2 }, {} },
    };
    for (const auto& c : cases)
    {
        selects.clear();
        plays.clear();
        view.selectedBlock = 0;
        mouse.pause();
        if (c.twice)
            mouse.doubleClick (view, at (c.beat, c.y));
        else
            mouse.click (view, at (c.beat, c.y));
        EXPECT_EQ (selects, c.selects) << c.what;
        EXPECT_EQ (plays, c.plays) << c.what;
        if (! c.selects.empty())
        {
            EXPECT_EQ (view.selectedBlock, c.selects.back()) << c.what;
        }
        EXPECT_TRUE (proc.song.lanes.empty()) << c.what;
    }

    // The double-click's play-from shows in the next rendered block.
    juce::AudioBuffer<float> buf (2, 480);
    juce::MidiBuffer midi;
    proc.processBlock (buf, midi);
    EXPECT_EQ (proc.song.currentBlock.load(), 1);
    EXPECT_NEAR (proc.song.position.load(), 16.0, 1e-9);
    EXPECT_TRUE (proc.song.playing.load());

    // An empty song selects nothing and plays nothing.
    setBlocks ({});
    paintOnce();
    selects.clear();
    plays.clear();
    mouse.pause();
    mouse.doubleClick (view, { 100.0f, view.getBlockRow().getCentreY() });
    EXPECT_TRUE (selects.empty());
    EXPECT_TRUE (plays.empty());
}

// The window system asks for a paint some time after a resize (later still
// on a busy display): clicks in between land in the areas of the new size.
TEST_F (SongViewTest, ClicksFollowANewSizeBeforeItIsPainted)
{
    for (const auto size : { juce::Point<int> (1000, 500), juce::Point<int> (600, 120), juce::Point<int> (1000, 300) })
    {
        SCOPED_TRACE (juce::String (size.x) + "x" + juce::String (size.y));
        view.setSize (size.x, size.y);
        const auto row = view.getBlockRow(), lanes = view.getLaneArea();
        selects.clear();
        mouse.pause();
        mouse.click (view, at (40.0, row.getCentreY()));
        EXPECT_EQ (selects, std::vector<int> { 2 });
        paintOnce();
        EXPECT_EQ (view.getBlockRow(), row) << "painting moves no area";
        EXPECT_EQ (view.getLaneArea(), lanes);
    }
    zui::SongView unpainted { proc };
    unpainted.setSize (800, 200);
    EXPECT_FALSE (unpainted.getBlockRow().isEmpty()) << "areas exist before the first paint";
}

TEST_F (SongViewTest, DraggingWritesEightPointsABeatAndClampsAtTheEdges)
{
    const int lane = addLane ("master");
    view.selectedLane = lane;
    paintOnce();
    const auto& pts = proc.song.lanes[(size_t) lane].points;

    // A press lays one point.
    mouse.press (view, atValue (8.0, 0.25f));
    ASSERT_EQ (pts.size(), 1u);
    EXPECT_NEAR (pts[0].beat, 8.0, 1e-3);
    EXPECT_NEAR (pts[0].value, 0.25f, 1e-3f);
    EXPECT_TRUE (view.isDrawing());

    // A drag lays a straight segment, eight points a beat.
    mouse.dragTo (view, atValue (10.0, 0.75f));
    ASSERT_EQ (pts.size(), 17u);
    for (size_t k = 0; k < pts.size(); ++k)
    {
        EXPECT_NEAR (pts[k].beat, 8.0 + 0.125 * (double) k, 1e-3) << k;
        EXPECT_NEAR (pts[k].value, 0.25f + 0.5f * (float) k / 16.0f, 1e-3f) << k;
    }

    // Leaving the area right and below clamps to the song's end and to 0;
    // leaving it above and to the left clamps to 1 and to beat 0.
    mouse.dragTo (view, { 5000.0f, 5000.0f });
    EXPECT_NEAR (pts.back().beat, 64.0, 1e-9);
    EXPECT_EQ (pts.back().value, 0.0f);
    mouse.dragTo (view, { -300.0f, -300.0f });
    EXPECT_EQ (pts.front().beat, 0.0);
    EXPECT_EQ (pts.front().value, 1.0f);
    for (const auto& p : pts)
    {
        EXPECT_GE (p.beat, 0.0);
        EXPECT_LE (p.beat, 64.0);
        EXPECT_TRUE (p.value >= 0.0f && p.value <= 1.0f);
    }
    mouse.release (view, { -300.0f, -300.0f });
    EXPECT_FALSE (view.isDrawing());

    // After the release, moving the pointer draws nothing more.
    const auto count = pts.size();
    mouse.move (view, atValue (30.0, 0.5f));
    EXPECT_EQ (pts.size(), count);

    // A press in the block row ends no drawing and writes nothing.
    mouse.pause();
    mouse.click (view, at (30.0, view.getBlockRow().getCentreY()));
    EXPECT_EQ (pts.size(), count);
}

TEST_F (SongViewTest, TinySizesNeverWriteNonFiniteBeats)
{
    const int lane = addLane ("master");
    view.selectedLane = lane;
    const juce::Point<int> sizes[] = { { 0, 0 }, { 1, 1 }, { 8, 8 }, { 8, 40 }, { 5, 100 }, { 9, 21 }, { 300, 21 }, { 3, 400 } };
    for (const auto s : sizes)
    {
        {
            const juce::SpinLock::ScopedLockType sl (proc.song.lock);
            proc.song.lanes[(size_t) lane].points.clear();
        }
        view.setSize (s.x, s.y);
        ztest::pumpMessages (5);
        juce::Image canvas (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (canvas);
        view.paint (g);
        const auto area = view.getLaneArea();
        EXPECT_TRUE (std::isfinite (view.beatAt (0.0f)) && std::isfinite (view.beatAt (100.0f))) << s.x << "x" << s.y;
        EXPECT_TRUE (std::isfinite (view.valueAt (0.0f))) << s.x << "x" << s.y;
        if (area.isEmpty() || s.x < 1)
            continue;
        mouse.pause();
        mouse.press (view, area.getCentre());
        mouse.dragTo (view, area.getCentre() + juce::Point<float> (50.0f, -50.0f));
        mouse.release (view, area.getCentre());
        for (const auto& p : proc.song.lanes[(size_t) lane].points)
        {
            EXPECT_TRUE (std::isfinite (p.beat) && p.beat >= 0.0 && p.beat <= view.span()) << s.x << "x" << s.y;
            EXPECT_TRUE (std::isfinite (p.value)) << s.x << "x" << s.y;
        }
    }
}

TEST_F (SongViewTest, PaintsBlocksLanesAndPlayheadPerTheme)
{
    addLane ("master");
    const int sel = addLane ("f_reso");
    proc.songDrawLane (0, 0.0, 64.0, 0.2f, 0.8f);
    proc.songDrawLane (sel, 8.0, 40.0, 0.9f, 0.3f);
    view.selectedLane = sel;
    view.selectedBlock = 1;
    proc.song.on = true;
    proc.song.position = 20.0;
    for (int t = 0; t < zui::numThemes; ++t)
    {
        zui::applyTheme (t);
        const auto img = paintOnce();
        juce::Image shot (juce::Image::ARGB, img.getWidth(), img.getHeight(), true);
        {
            juce::Graphics g (shot);
            g.fillAll (zui::Colours::bg);
            g.drawImageAt (img, 0, 0);
        }
        ztest::saveScreenshot (shot, "songview_theme" + juce::String (t));
        // The selected block is outlined in the text colour, 2.2 px wide.
        const int bx = (int) view.xOf (20.0);
        const int top = (int) (view.getBlockRow().getY() + 2.0f);
        EXPECT_TRUE (ztest::near (img.getPixelAt (bx, top), zui::Colours::text, 40)) << "theme " << t;
        // The selected lane's curve is drawn in the filter colour at its value.
        const auto lanePix = img.getPixelAt ((int) view.xOf (60.0), juce::roundToInt (view.yOf (0.3f)));
        EXPECT_GT (lanePix.getPerceivedBrightness(), img.getPixelAt ((int) view.xOf (60.0), juce::roundToInt (view.yOf (0.6f))).getPerceivedBrightness() + 0.1f)
            << "theme " << t;
    }
}

// While the song plays a tick redraws the playhead's strip alone, anything
// else that the song changes redraws the view, and a strip drawn over the
// picture as it was is the picture a fresh paint makes (to the rounding of
// anti-aliasing).
TEST_F (SongViewTest, TickRedrawsThePlayheadStripOrWhatChanged)
{
    const int lane = addLane ("f_cutoff");
    proc.songDrawLane (lane, 0.0, 64.0, 0.2f, 0.8f);
    view.selectedLane = lane;
    proc.song.on = true;
    proc.song.playing = true;
    proc.song.currentBlock = 0;
    proc.song.position = 2.0;
    auto before = paintOnce(); // the playhead as drawn at beat 2
    view.refresh();

    auto* areas = new ztest::RepaintAreas();
    view.setCachedComponentImage (areas);
    struct Case { const char* what; std::function<void()> change; bool whole; };
    const Case cases[] = {
        { "nothing moved", [] {}, false },
        { "the play position moved", [&] { proc.song.position = 2.25; }, false },
        { "the next block plays", [&] { proc.song.currentBlock = 1; proc.song.position = 16.5; }, true },
        { "a lane redrawn", [&] { proc.songDrawLane (lane, 8.0, 24.0, 0.9f, 0.9f); }, true },
        { "a block longer", [&] { proc.songSetBlock (2, 9, -1, -1); }, true },
    };
    for (const auto& k : cases)
    {
        areas->clear();
        k.change();
        view.refresh();
        EXPECT_EQ (areas->all, k.whole) << k.what;
        if (! k.whole)
            EXPECT_LE (areas->areas.getBounds().getWidth(), 12) << k.what;
    }
    view.setCachedComponentImage (nullptr);

    // The strip over the picture at the old position equals a fresh paint.
    before = paintOnce();
    view.refresh();
    proc.song.position = 20.0;
    auto* requested = new ztest::RepaintAreas();
    view.setCachedComponentImage (requested);
    requested->clear();
    view.refresh();
    const bool whole = requested->all;
    const auto area = requested->areas.getBounds();
    view.setCachedComponentImage (nullptr); // deletes it
    ASSERT_FALSE (whole);
    {
        before.clear (area);
        juce::Graphics g (before);
        g.reduceClipRegion (area);
        view.paintEntireComponent (g, true);
    }
    const auto fresh = paintOnce();
    int differing = 0;
    juce::RectangleList<int> where;
    for (int y = 0; y < fresh.getHeight(); ++y)
        for (int x = 0; x < fresh.getWidth(); ++x)
            if (! ztest::near (before.getPixelAt (x, y), fresh.getPixelAt (x, y), 8)) // anti-aliasing rounds either way
            {
                ++differing;
                where.add ({ x, y, 1, 1 });
            }
    EXPECT_EQ (differing, 0) << "in " << where.getBounds().toString() << " of the strip " << area.toString();
    proc.song.on = false;
    proc.song.playing = false;
}
