// The SONG page's editing operations on the arrangement: blocks, lanes, the
// line tool and the lane list, with their limits and invalid indices.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <functional>

namespace
{
using Blocks = std::vector<zuno::SongBlock>;

// Replaces the arrangement directly, so a case can start from a list the editing operations would
// not build, such as one already at the limit. The lock ends with this helper: juce::SpinLock is
// not re-entrant, so holding it across an operation that takes it would hang.
void setBlocks (ZunoVSTProcessor& p, const Blocks& blocks)
{
    const juce::SpinLock::ScopedLockType sl (p.song.lock);
    p.song.blocks = blocks;
}

// Neighbouring blocks differ in bars and slots, so an insertion that pushed another block off the
// end would show up in the comparison. Bars run from 1 to 64 and slots from 0 to 7; i = 9 gives {
// 10, 1, 6 }.
Blocks numbered (int count)
{
    Blocks b;
    for (int i = 0; i < count; ++i)
        b.push_back ({ i % 64 + 1, i % 8, 7 - i % 8 });
    return b;
}

// Binds a lane to a parameter id, fills it through addLanePoint and returns its index. A failed
// binding is reported but the lane is still appended, so later indices stay as the test expects.
int addLane (ZunoVSTProcessor& p, const char* id, std::initializer_list<zuno::AutoPoint> points = {})
{
    zuno::AutoLane lane;
    EXPECT_TRUE (zuno::bindLane (lane, p.apvts, id));
    for (const auto& pt : points)
        zuno::addLanePoint (lane, pt.beat, pt.value);
    // The lane is complete before the lock is taken, so only the append and the reading of its
    // index happen under it.
    const juce::SpinLock::ScopedLockType sl (p.song.lock);
    p.song.lanes.push_back (std::move (lane));
    return (int) p.song.lanes.size() - 1;
}

// Four decimals make the expected texts readable but hide tiny offsets: a point at 2.0 - 2e-6
// prints as 2.0000.
juce::String points (const zuno::AutoLane& lane)
{
    juce::StringArray s;
    for (const auto& pt : lane.points)
        s.add (juce::String (pt.beat, 4) + ":" + juce::String (pt.value, 4));
    return s.joinIntoString (" ");
}
} // namespace

TEST (SongEditing, BlockOperations)
{
    const Blocks three { { 8, -1, 3 }, { 2, 1, 1 }, { 4, 2, -1 } };
    struct Case
    {
        const char* what;
        Blocks start;
        std::function<void (ZunoVSTProcessor&)> op;
        Blocks expected;
    };
    // Blocks read as bars and two slots, with -1 for OFF. Adding after a valid index copies that
    // block but turns OFF into slot 0, so { 8, -1, 3 } is followed by { 8, 0, 3 }, whereas
    // duplicating keeps the -1. Setting clamps bars to 1..64 and slots to -1..7. The huge delta
    // matters because 1 + 0x7fffffff does not fit in an int.
    const Case cases[] = {
        { "add -1 on the default song", { { 4, 0, 0 } }, [] (auto& p) { p.songAddBlock (-1); }, { { 4, 0, 0 }, { 4, 0, 0 } } },
        { "add after a block with OFF slots", { { 8, -1, 3 } }, [] (auto& p) { p.songAddBlock (0); }, { { 8, -1, 3 }, { 8, 0, 3 } } },
        { "add -5 inserts a default block at the front", three, [] (auto& p) { p.songAddBlock (-5); },
          { { 4, 0, 0 }, { 8, -1, 3 }, { 2, 1, 1 }, { 4, 2, -1 } } },
        { "add beyond the end appends a default block", three, [] (auto& p) { p.songAddBlock (9); },
          { { 8, -1, 3 }, { 2, 1, 1 }, { 4, 2, -1 }, { 4, 0, 0 } } },
        { "duplicate keeps OFF slots", three, [] (auto& p) { p.songDuplicateBlock (0); },
          { { 8, -1, 3 }, { 8, -1, 3 }, { 2, 1, 1 }, { 4, 2, -1 } } },
        { "duplicate an invalid index", three, [] (auto& p) { p.songDuplicateBlock (3); }, three },
        { "delete", three, [] (auto& p) { p.songDeleteBlock (1); }, { { 8, -1, 3 }, { 4, 2, -1 } } },
        { "delete the only block", { { 2, 2, 2 } }, [] (auto& p) { p.songDeleteBlock (0); }, { { 2, 2, 2 } } },
        { "delete an invalid index", three, [] (auto& p) { p.songDeleteBlock (-1); }, three },
        { "move the first up", three, [] (auto& p) { p.songMoveBlock (0, -1); }, three },
        { "move the last down", three, [] (auto& p) { p.songMoveBlock (2, 1); }, three },
        { "move down", three, [] (auto& p) { p.songMoveBlock (1, 1); }, { { 8, -1, 3 }, { 4, 2, -1 }, { 2, 1, 1 } } },
        { "move with an overflowing delta", three, [] (auto& p) { p.songMoveBlock (1, 0x7fffffff); }, three },
        { "set clamps", three, [] (auto& p) { p.songSetBlock (1, 0, 9, -3); }, { { 8, -1, 3 }, { 1, 7, -1 }, { 4, 2, -1 } } },
        { "set clamps long bars", three, [] (auto& p) { p.songSetBlock (0, 900, 3, 7); }, { { 64, 3, 7 }, { 2, 1, 1 }, { 4, 2, -1 } } },
        { "set an invalid index", three, [] (auto& p) { p.songSetBlock (3, 2, 2, 2); }, three },
        { "add at 64 blocks", numbered (64), [] (auto& p) { p.songAddBlock (3); }, numbered (64) },
        { "duplicate at 64 blocks", numbered (64), [] (auto& p) { p.songDuplicateBlock (3); }, numbered (64) },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case keeps one edit from becoming the next one's starting
        // state.
        ZunoVSTProcessor p;
        setBlocks (p, c.start);
        c.op (p);
        EXPECT_EQ (p.song.blocks, c.expected) << c.what;
    }
}

// A line replaces the points within its range by new ones every 0.125 beat plus one at the end.
// From 2 to 3 that makes nine, with 0.125 at beat 2.125. A line of zero length leaves a single
// point holding value1.
TEST (SongEditing, DrawingALine)
{
    struct Case
    {
        const char* what;
        double beat0, beat1;
        float value0, value1;
        const char* expected;
    };
    // The lane starts with points at 1.0, 2.0 - 2e-6, 2.0, 2.5 and 3.0 and 4.0.
    const Case cases[] = {
        { "2 to 3, 0 to 1", 2.0, 3.0, 0.0f, 1.0f,
          "1.0000:0.9000 2.0000:0.9000 2.0000:0.0000 2.1250:0.1250 2.2500:0.2500 2.3750:0.3750 2.5000:0.5000 "
          "2.6250:0.6250 2.7500:0.7500 2.8750:0.8750 3.0000:1.0000 4.0000:0.9000" },
        { "3 to 2, 1 to 0 is the same line", 3.0, 2.0, 1.0f, 0.0f,
          "1.0000:0.9000 2.0000:0.9000 2.0000:0.0000 2.1250:0.1250 2.2500:0.2500 2.3750:0.3750 2.5000:0.5000 "
          "2.6250:0.6250 2.7500:0.7500 2.8750:0.8750 3.0000:1.0000 4.0000:0.9000" },
        { "a start below 0 and a value above 1", -1.0, 0.1, 1.4f, 1.4f, "0.0000:1.0000 0.1000:1.0000 1.0000:0.9000 2.0000:0.9000 2.0000:0.9000 2.5000:0.9000 3.0000:0.9000 4.0000:0.9000" },
        { "zero length", 2.5, 2.5, 0.2f, 0.6f, "1.0000:0.9000 2.0000:0.9000 2.0000:0.9000 2.5000:0.6000 3.0000:0.9000 4.0000:0.9000" },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        // The point at 2.0 - 2e-6 probes the edge of the range: it must survive a line starting at
        // 2.0, while the one exactly at 2.0 is replaced.
        const int lane = addLane (p, "f_reso", { { 1.0, 0.9f }, { 2.0 - 2e-6, 0.9f }, { 2.0, 0.9f }, { 2.5, 0.9f }, { 3.0, 0.9f }, { 4.0, 0.9f } });
        p.songDrawLane (lane, c.beat0, c.beat1, c.value0, c.value1);
        EXPECT_EQ (points (p.song.lanes[(size_t) lane]), c.expected) << c.what;
    }

    // Invalid lanes and damaged numbers change nothing.
    ZunoVSTProcessor p;
    // This point lies inside the range drawn below, so an operation that erased old points before
    // checking its arguments would lose it.
    const int lane = addLane (p, "f_reso", { { 1.0, 0.5f } });
    p.songDrawLane (lane + 1, 0.0, 4.0, 0.0f, 1.0f);
    p.songDrawLane (-1, 0.0, 4.0, 0.0f, 1.0f);
    // An infinite end would leave the line without a last point, and NaN fails every ordered
    // comparison, so neither can be left to range clamping.
    p.songDrawLane (lane, 0.0, std::numeric_limits<double>::infinity(), 0.0f, 1.0f);
    p.songDrawLane (lane, 0.0, 4.0, std::numeric_limits<float>::quiet_NaN(), 1.0f);
    EXPECT_EQ (points (p.song.lanes[0]), "1.0000:0.5000");
}

TEST (SongEditing, DrawingIntoAFullLane)
{
    ZunoVSTProcessor p;
    const int lane = addLane (p, "f_reso");
    {
        // The inner scope releases the lock before songDrawLane runs.
        const juce::SpinLock::ScopedLockType sl (p.song.lock);
        auto& pts = p.song.lanes[0].points;
        // Points a quarter beat apart put beat b at index 4 * b, which is how the checks below
        // find beat 10 at index 40.
        for (int i = 0; i < zuno::maxLanePoints; ++i)
            pts.push_back ({ i * 0.25, 0.5f });
    }
    // Beats 10 to 11 held five points (10, 10.25, .., 11); the nine new ones
    // fill the five freed places, the rest is dropped.
    p.songDrawLane (lane, 10.0, 11.0, 0.0f, 1.0f);
    const auto& pts = p.song.lanes[0].points;
    // A fatal check, because the lines after it index into the list.
    ASSERT_EQ ((int) pts.size(), zuno::maxLanePoints);
    EXPECT_DOUBLE_EQ (pts[40].beat, 10.0);
    EXPECT_FLOAT_EQ (pts[40].value, 0.0f);
    // The fifth new point is at 10 + 4 * 0.125.
    EXPECT_DOUBLE_EQ (pts[44].beat, 10.5);
    EXPECT_DOUBLE_EQ (pts[45].beat, 11.25) << "the rest of the segment is dropped";
}

TEST (SongEditing, LanesClearAndName)
{
    ZunoVSTProcessor p;
    addLane (p, "f_cutoff", { { 0.0, 0.1f } });
    addLane (p, "f_reso", { { 0.0, 0.2f } });
    addLane (p, "master", { { 0.0, 0.3f } });
    EXPECT_EQ (p.songLaneNames().joinIntoString ("|"), "Cutoff|Resonance|Master");
    // With three lanes, 3 is the first index past the end.
    p.songClearLane (3);
    p.songClearLane (-1);
    EXPECT_EQ (p.song.lanes.size(), 3u);
    p.songClearLane (1);
    EXPECT_EQ (p.songLaneNames().joinIntoString ("|"), "Cutoff|Master");
    // The value shows that the Master lane moved down with its own points, not just its name.
    EXPECT_FLOAT_EQ (p.song.lanes[1].points[0].value, 0.3f);

    setBlocks (p, { { 2, 1, 1 }, { 3, 2, 2 } });
    p.songClearAll();
    EXPECT_TRUE (p.song.lanes.empty());
    // Appending within the reserved capacity does not reallocate the list, so clearing must keep
    // the storage as well as remove the lanes.
    EXPECT_GE (p.song.lanes.capacity(), (size_t) zuno::maxSongLanes) << "recording never grows the lane list on the fly";
    EXPECT_EQ (p.song.blocks.size(), 2u);
    EXPECT_TRUE (p.songLaneNames().isEmpty());
}
