// Automation recording and the song timer: moves from other threads land at
// their beats, the stretch they overwrite is cleared, only knobs record, the
// queues take several writers without waiting, caches and follow mode.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <thread>

namespace
{
juce::String points (const zuno::AutoLane& lane)
{
    juce::StringArray s;
    for (const auto& pt : lane.points)
        s.add (juce::String (pt.beat, 2) + ":" + juce::String (pt.value, 2));
    return s.joinIntoString (" ");
}

// The pointer goes into the lanes vector and is valid only until lanes are added or removed. Null
// means the parameter has no lane.
zuno::AutoLane* laneFor (ZunoVSTProcessor& p, const char* id)
{
    for (auto& l : p.song.lanes)
        if (l.paramId == id)
            return &l;
    return nullptr;
}

// Moves a parameter from a thread other than the message thread, at the given
// song positions, the way a host's automation thread would.
void moveFromOtherThread (ZunoVSTProcessor& p, const char* id, std::vector<std::pair<double, float>> moves)
{
    std::thread t ([&] {
        auto* param = p.apvts.getParameter (id);
        for (const auto& m : moves)
        {
            // The position is stored before the parameter is moved, because the recorder takes the
            // move's beat from song.position at that moment.
            p.song.position = m.first;
            param->setValueNotifyingHost (m.second);
        }
    });
    // After the join the moves are queued, so one timerCallback by the caller turns them into
    // points.
    t.join();
}

// The flags are set by hand and no audio block runs in these tests, so nothing switches them back.
void armAndPlay (ZunoVSTProcessor& p)
{
    p.song.recArm = true;
    p.song.playing = true; // as the audio thread sets it while the song plays
}
} // namespace

TEST (SongRecording, MovesLandAtTheirBeatsAndClearWhatTheyOverwrite)
{
    ZunoVSTProcessor p;
    zuno::AutoLane old;
    ASSERT_TRUE (zuno::bindLane (old, p.apvts, "f_reso"));
    // Thirteen old points, a quarter beat apart from 0 to 3, show exactly which stretch a
    // recording clears.
    for (int i = 0; i <= 12; ++i)
        zuno::addLanePoint (old, i * 0.25, 0.9f);
    {
        const juce::SpinLock::ScopedLockType sl (p.song.lock);
        p.song.lanes.push_back (std::move (old));
    }
    armAndPlay (p);

    // One continuous move: the old points between consecutive moves go.
    moveFromOtherThread (p, "f_reso", { { 1.0, 0.1f }, { 1.5, 0.2f }, { 2.0, 0.3f }, { 2.5, 0.4f } });
    p.songHelper->timerCallback();
    ASSERT_EQ (p.song.lanes.size(), 1u);
    // The points at 1.25, 1.75 and 2.25 lie between two moves and go; those at 1.0, 1.5, 2.0 and
    // 2.5 take the new values. 0.75, before the first move, and 2.75, after the last, stay.
    EXPECT_EQ (points (p.song.lanes[0]),
               "0.00:0.90 0.25:0.90 0.50:0.90 0.75:0.90 1.00:0.10 1.50:0.20 2.00:0.30 2.50:0.40 2.75:0.90 3.00:0.90");

    // After a pause only a 0.02-beat stretch before the new point is cleared.
    p.song.lanes[0].lastTime -= 1000.0;
    moveFromOtherThread (p, "f_reso", { { 2.9, 0.5f } });
    p.songHelper->timerCallback();
    EXPECT_EQ (points (p.song.lanes[0]),
               "0.00:0.90 0.25:0.90 0.50:0.90 0.75:0.90 1.00:0.10 1.50:0.20 2.00:0.30 2.50:0.40 2.75:0.90 2.90:0.50 3.00:0.90");

    // A jump back in song time is not a continuation either.
    moveFromOtherThread (p, "f_reso", { { 0.5, 0.6f } });
    p.songHelper->timerCallback();
    EXPECT_TRUE (points (p.song.lanes[0]).startsWith ("0.00:0.90 0.25:0.90 0.50:0.60 0.75:0.90 1.00:0.10"));

    // Moves made on the message thread go the same way.
    p.song.position = 8.0;
    p.apvts.getParameter ("f_cutoff")->setValueNotifyingHost (0.25f);
    p.songHelper->timerCallback();
    // The parameter had no lane before; its first recorded move creates one.
    ASSERT_NE (laneFor (p, "f_cutoff"), nullptr);
    EXPECT_EQ (points (*laneFor (p, "f_cutoff")), "8.00:0.25");
}

TEST (SongRecording, OnlyArmedPlayingKnobsRecord)
{
    struct Case { const char* what; bool armed; bool playing; const char* id; bool records; };
    const Case cases[] = {
        { "knob while recording", true, true, "f_cutoff", true },
        { "knob while stopped", true, false, "f_cutoff", false },
        { "knob while not armed", false, true, "f_cutoff", false },
        { "choice while recording", true, true, "play_mode", false },
        { "switch while recording", true, true, "dm_play", false },
        { "step note while recording", true, true, "s3_note", false },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        p.song.recArm = c.armed;
        p.song.playing = c.playing;
        p.song.position = 4.0;
        auto* param = p.apvts.getParameter (c.id);
        ASSERT_NE (param, nullptr) << c.id;
        const double before = juce::Time::getMillisecondCounterHiRes();
        // The target lies on the other side of the middle from the current value, so the parameter
        // really changes whatever its default is.
        moveFromOtherThread (p, c.id, { { 4.0, param->getValue() > 0.5f ? 0.0f : 1.0f } });
        p.songHelper->timerCallback();
        EXPECT_EQ (p.song.lanes.size(), c.records ? 1u : 0u) << c.what;
        // The time was taken before the move, so the deadline is at least 350 ms after it however
        // slowly the test runs. Moves that are not recorded leave it at 0, so they do not hold a
        // lane back.
        const double touched = p.touchedUntil[(size_t) param->getParameterIndex()].load();
        if (c.records)
            EXPECT_GE (touched, before + 350.0) << c.what;
        else
            EXPECT_EQ (touched, 0.0) << c.what;
    }
}

TEST (SongRecording, AThirtyThirdParameterIsIgnored)
{
    ZunoVSTProcessor p;
    armAndPlay (p);
    std::vector<juce::RangedAudioParameter*> knobs;
    for (auto* base : p.getParameters())
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (base))
            knobs.push_back (f);
    ASSERT_GT (knobs.size(), 34u);
    // Each knob moves at its own beat. The first 32 get a lane in the order of their moves, and
    // the one at index 32 finds no room.
    for (int i = 0; i < 33; ++i)
    {
        p.song.position = i;
        knobs[(size_t) i]->setValueNotifyingHost (knobs[(size_t) i]->getValue() > 0.5f ? 0.1f : 0.9f);
    }
    p.songHelper->timerCallback();
    ASSERT_EQ (p.song.lanes.size(), 32u);
    EXPECT_EQ (laneFor (p, knobs[32]->getParameterID().toRawUTF8()), nullptr);

    p.song.position = 40.0;
    knobs[0]->setValueNotifyingHost (0.5f);
    p.songHelper->timerCallback();
    // Lane 0 belongs to knob 0 and now has points at beats 0 and 40: a full set of lanes stops new
    // ones, not points in those that exist.
    EXPECT_EQ (p.song.lanes[0].points.size(), 2u) << "the first lanes keep recording";
}

TEST (SongRecording, QueueTakesSeveralWritersAtOnce)
{
    ZunoVSTProcessor::AutoQueue queue;
    constexpr int writers = 4, each = 1000;
    std::atomic<int> go { 0 };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([&, w] {
            // The writers wait for a common start, so that their pushes really overlap.
            while (go.load() == 0)
                std::this_thread::yield();
            for (int k = 0; k < each; ++k)
                EXPECT_TRUE (queue.push ({ w, 0.5f, (double) k }));
        });
    go = 1;
    for (auto& t : threads)
        t.join();

    std::vector<ZunoVSTProcessor::AutoEvent> out ((size_t) ZunoVSTProcessor::AutoQueue::capacity);
    const int n = queue.pop (out.data(), (int) out.size());
    ASSERT_EQ (n, writers * each);
    // Holds the next beat expected from each writer. The order between writers is left open; only
    // the order within one is checked.
    int next[writers] = {};
    for (int i = 0; i < n; ++i)
    {
        const auto& e = out[(size_t) i];
        ASSERT_TRUE (e.paramIndex >= 0 && e.paramIndex < writers);
        EXPECT_EQ (e.beat, (double) next[e.paramIndex]) << "each writer's moves arrive whole and in order";
        ++next[e.paramIndex];
    }
    for (int w = 0; w < writers; ++w)
        EXPECT_EQ (next[w], each);

    // A full queue drops the move instead of waiting.
    int accepted = 0;
    // The queue was emptied above after carrying 4000 events, so this also shows that its whole
    // capacity can be used again.
    for (int k = 0; k < ZunoVSTProcessor::AutoQueue::capacity + 10; ++k)
        accepted += queue.push ({ 0, 0.0f, 0.0 }) ? 1 : 0;
    EXPECT_EQ (accepted, ZunoVSTProcessor::AutoQueue::capacity);
    EXPECT_EQ (queue.pop (out.data(), (int) out.size()), ZunoVSTProcessor::AutoQueue::capacity);
    EXPECT_EQ (queue.pop (out.data(), (int) out.size()), 0);
}

TEST (SongRecording, ListenerOnTheAudioThreadNeitherAllocatesNorLocks)
{
    ZunoVSTProcessor p;
    armAndPlay (p);
    const int index = p.apvts.getParameter ("f_cutoff")->getParameterIndex();
    // Starting at -1 makes the checks fail if the thread did not get as far as storing its counts.
    std::int64_t allocs = -1, locks = -1;
    std::thread t ([&] {
        ztest::RealtimeGuard guard;
        for (int k = 0; k < 100; ++k)
            p.songHelper->parameterValueChanged (index, k / 100.0f);
        allocs = guard.allocations();
        locks = guard.locks();
    });
    t.join();
    EXPECT_EQ (allocs, 0);
    EXPECT_EQ (locks, 0);
    // The lane is created here, outside the guard; the listener itself only hands the move over.
    p.songHelper->timerCallback();
    ASSERT_EQ (p.song.lanes.size(), 1u);
    EXPECT_EQ (p.song.lanes[0].points.size(), 1u) << "all moves at one beat merge into one point";
}

TEST (SongRecording, TimerRefreshesCachesAndFollowsTheBlock)
{
    ZunoVSTProcessor p;
    p.seqSlots[5] = "9 9 9 L3";
    for (int tick = 0; tick < 6; ++tick)
        p.songHelper->timerCallback();
    EXPECT_TRUE (p.song.synthCache[5].valid) << "a slot text change is picked up within six ticks";
    EXPECT_EQ (p.song.synthCache[5].length, 3);
    EXPECT_EQ (p.song.drumCache[0], p.getLivePattern());

    {
        const juce::SpinLock::ScopedLockType sl (p.song.lock);
        // Block 0 names synth slot 3 and drum slot 2, block 1 has both OFF. The list is replaced
        // under the lock, as the audio thread may read it.
        p.song.blocks = { { 1, 3, 2 }, { 1, -1, -1 } };
    }
    p.song.follow = true;
    p.song.playing = true;
    p.song.currentBlock = 0;
    p.songHelper->timerCallback();
    EXPECT_EQ (p.seqSlot, 3);
    EXPECT_EQ (p.drumSlot, 2);
    EXPECT_EQ (p.lastSynthSlot.load(), 3);
    EXPECT_EQ (p.lastDrumSlot.load(), 2);
    EXPECT_EQ (p.getLivePattern(), p.drumSlots[2]);

    p.song.currentBlock = 1; // OFF slots leave the editor's slots alone
    p.songHelper->timerCallback();
    EXPECT_EQ (p.seqSlot, 3);
    EXPECT_EQ (p.drumSlot, 2);

    p.song.follow = false;
    p.song.currentBlock = 0;
    // Block 0 asks for drum slot 2, so slot 6 surviving the tick shows that the editor is left
    // alone once follow is off.
    p.selectSlot (6);
    p.songHelper->timerCallback();
    EXPECT_EQ (p.drumSlot, 6);
    EXPECT_EQ (p.lastDrumSlot.load(), 6);
}

TEST (SongRecording, HostThreadMovesWhileTheTimerDrains)
{
    ZunoVSTProcessor p;
    armAndPlay (p);
    constexpr int moves = 2000;
    std::atomic<bool> done { false };
    std::thread host ([&] {
        auto* param = p.apvts.getParameter ("f_cutoff");
        for (int k = 0; k < moves; ++k)
        {
            // Steps of an eighth are exact in binary and far wider than the merge distance, so
            // each move must end up as a point of its own.
            p.song.position = k * 0.125;
            param->setValueNotifyingHost ((float) (k % 100) / 100.0f);
        }
        done = true;
    });
    // Draining while the host thread writes keeps the queue from filling up; a full queue would
    // drop moves and the count below would fall short.
    while (! done.load())
        p.songHelper->timerCallback();
    host.join();
    // Collects the moves that were queued after the loop's last pass.
    p.songHelper->timerCallback();

    auto* lane = laneFor (p, "f_cutoff");
    ASSERT_NE (lane, nullptr);
    ASSERT_EQ ((int) lane->points.size(), moves);
    for (int k = 0; k < moves; ++k)
    {
        EXPECT_DOUBLE_EQ (lane->points[(size_t) k].beat, k * 0.125) << k;
        EXPECT_FLOAT_EQ (lane->points[(size_t) k].value, (float) (k % 100) / 100.0f) << k;
    }
}
