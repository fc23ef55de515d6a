// Song playback as the audio callback runs it: which block plays at a beat,
// what the synth and drums are handed, the automation lanes, the end of a
// song, play-from, a busy song lock, and the real-time promise.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <thread>

namespace
{
// A host transport that stands still between blocks: the tests set ppq by hand before each
// processBlock call, so a block can land on any beat. The tempo is fixed at 120 BPM, or 2 beats
// per second. The processor is handed a plain pointer to a head that lives on the test's stack and
// is destroyed before the processor, which is why tests end with setPlayHead (nullptr).
struct HostHead : juce::AudioPlayHead
{
    double ppq = 0.0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

// The parsed XML belongs to this function and is gone when it returns. A failing ASSERT in here
// leaves only this helper, so the calling test would carry on without its song.
void setSong (ZunoVSTProcessor& p, const char* xml)
{
    auto e = juce::parseXML (xml);
    ASSERT_NE (e, nullptr);
    p.song.fromXml (e.get(), p.apvts);
}

// Runs one block with silence and no MIDI and throws the audio away; callers then look at the
// processor's state. It allocates its buffer, so the real-time test has its own loop. Pass n where
// the processor was prepared for a size other than 512.
void block (ZunoVSTProcessor& p, int n = 512)
{
    juce::AudioBuffer<float> buf (2, n);
    buf.clear();
    juce::MidiBuffer midi;
    p.processBlock (buf, midi);
}

// Reads the raw value the audio uses and converts it back to 0..1. Asking the parameter for
// getValue() would not do, because a lane writes the raw value and leaves the parameter object as
// it was.
float normalised (ZunoVSTProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    return param->convertTo0to1 (p.apvts.getRawParameterValue (id)->load());
}

void setNormalised (ZunoVSTProcessor& p, const char* id, float v)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (v);
}
} // namespace

TEST (SongPlayback, BlockAtABeatWithLoopAndEnd)
{
    // With the loop on, beats wrap at 24: 40 - 24 = 16, the first beat of block 1. A negative beat
    // does not wrap to 21 but is held at 0. With the loop off, beat 24 is already past the end:
    // the block is -1, both states are 2 (silenced), and the position keeps the host's beat.
    struct Case { bool loop; double beat; int block; double position; int synthState; int drumState; };
    // Blocks of 4 and 2 bars: 24 beats; a boundary belongs to the later block.
    const Case cases[] = {
        { true, 40.0, 1, 16.0, 3, 1 },  { true, 15.99, 0, 15.99, 3, 1 }, { true, 16.0, 1, 16.0, 3, 1 },
        { true, 24.0, 0, 0.0, 3, 1 },   { true, -3.0, 0, 0.0, 3, 1 },    { false, 23.9, 1, 23.9, 3, 1 },
        { false, 24.0, -1, 24.0, 2, 2 }, { false, 100.0, -1, 100.0, 2, 2 },
    };
    for (const auto& c : cases)
    {
        // A new processor per case, so that no state from the previous beat can make a wrong
        // result look right.
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        HostHead head;
        head.ppq = c.beat;
        p.setPlayHead (&head);
        setSong (p, c.loop ? "<Song on=\"1\" loop=\"1\"><Block bars=\"4\"/><Block bars=\"2\"/></Song>"
                           : "<Song on=\"1\" loop=\"0\"><Block bars=\"4\"/><Block bars=\"2\"/></Song>");
        block (p);
        const auto what = juce::String (c.loop ? "loop " : "no loop ") + juce::String (c.beat);
        EXPECT_EQ (p.song.currentBlock.load(), c.block) << what;
        EXPECT_NEAR (p.song.position.load(), c.position, 1e-9) << what;
        EXPECT_EQ (p.songSynthState, c.synthState) << what;
        EXPECT_EQ (p.songDrumState, c.drumState) << what;
        EXPECT_TRUE (p.song.playing.load());
        // The head goes out of scope before the processor does, so the pointer is cleared first.
        p.setPlayHead (nullptr);
    }
}

TEST (SongPlayback, SlotHandOverStates)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    HostHead head;
    p.setPlayHead (&head);
    // Sequencer mode, so that a silenced block shows as cleared gates.
    p.apvts.getParameter ("play_mode")->setValueNotifyingHost (p.apvts.getParameter ("play_mode")->convertTo0to1 (1.0f));
    // Five tokens but a length of 4: step 4 (note 5, slide) lies beyond the length and must still
    // reach the engine, which is checked below.
    p.seqSlots[2] = "12 . 7a . 5s L4";
    p.seqSlots[4] = "";
    // The slot texts were assigned directly, so the caches are refreshed before the first block
    // runs.
    p.songHelper->refreshCaches();
    // Four blocks of 4 beats, probed half a beat after each start. Synth slot 2 has text and gives
    // state 1, blank slot 4 gives 3, and -1 gives 2. Drums give 1 for a slot and 2 for -1.
    setSong (p, "<Song on=\"1\"><Block bars=\"1\" synth=\"2\" drums=\"3\"/><Block bars=\"1\" synth=\"4\" drums=\"-1\"/>"
                "<Block bars=\"1\" synth=\"-1\" drums=\"0\"/><Block bars=\"1\" synth=\"0\" drums=\"0\"/></Song>");
    struct Case { double beat; int synthState; int drumState; };
    const Case cases[] = { { 0.5, 1, 1 }, { 4.5, 3, 2 }, { 8.5, 2, 1 }, { 12.5, 3, 1 } };
    for (const auto& c : cases)
    {
        head.ppq = c.beat;
        block (p);
        EXPECT_EQ (p.songSynthState, c.synthState) << c.beat;
        EXPECT_EQ (p.songDrumState, c.drumState) << c.beat;
        // State 1 occurs in the first block alone, so the slot's contents are checked there, both
        // as handed over and as the engine received them.
        if (c.synthState == 1)
        {
            EXPECT_EQ (p.songSynthSlot.length, 4);
            EXPECT_EQ (p.songSynthSlot.steps[0].note, 12);
            EXPECT_TRUE (p.songSynthSlot.steps[2].accent);
            // The engine's block copy carries the slot in sequencer mode.
            EXPECT_EQ (p.engine.params.play_mode, 1);
            EXPECT_EQ (p.engine.params.seq_len, 4);
            EXPECT_EQ (p.engine.params.steps[4].note, 5);
            EXPECT_TRUE (p.engine.params.steps[4].slide);
            EXPECT_EQ (p.songDrumPattern, p.drumSlots[3]);
        }
        // Silencing works by clearing the gates in the engine's copy of the steps; the parameters
        // checked after the loop keep theirs.
        if (c.synthState == 2)
        {
            for (const auto& s : p.engine.params.steps)
                EXPECT_FALSE (s.gate);
        }
    }
    // The parameters themselves never change with the hand-over.
    EXPECT_EQ (p.apvts.getRawParameterValue ("s0_gate")->load(), 1.0f);
    // Still 16, although the first block played a slot of length 4.
    EXPECT_EQ (p.apvts.getRawParameterValue ("seq_len")->load(), 16.0f);
    p.setPlayHead (nullptr);
}

TEST (SongPlayback, DrumBlocksAreHeardWhateverThePlaySwitch)
{
    // Drum slot 0 of a fresh instance is the four-to-the-floor pattern; the
    // drum machine's own play switch stays off throughout.
    for (bool drumsOn : { true, false })
    {
        // The synth is off in both songs, so whatever is heard comes from the drums.
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        HostHead head;
        p.setPlayHead (&head);
        setSong (p, drumsOn ? "<Song on=\"1\"><Block bars=\"4\" synth=\"-1\" drums=\"0\"/></Song>"
                            : "<Song on=\"1\"><Block bars=\"4\" synth=\"-1\" drums=\"-1\"/></Song>");
        // The switch is set against the expected outcome: it keeps its default when the block has
        // drums and is turned on when the block has none. A result that followed the switch would
        // fail both cases.
        if (! drumsOn)
            setNormalised (p, "dm_play", 1.0f);
        float loudest = 0.0f;
        juce::AudioBuffer<float> buf (2, 512);
        for (int b = 0; b < 90; ++b)
        {
            // 512 samples at 48 kHz and 2 beats per second are about 0.0213 beats. Ninety blocks
            // reach beat 1.9, which takes in the hits on beats 0 and 1.
            head.ppq = b * 512 * 2.0 / 48000.0;
            buf.clear();
            juce::MidiBuffer midi;
            p.processBlock (buf, midi);
            loudest = std::max (loudest, ztest::peak (buf.getReadPointer (0), 512));
        }
        if (drumsOn)
            EXPECT_GT (loudest, 0.01f);
        else
            EXPECT_LT (loudest, 1e-4f) << "drums OFF stops the steps even with the play switch on";
        p.setPlayHead (nullptr);
    }
}

TEST (SongPlayback, LanesInterpolateAndYieldToTheUser)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    HostHead head;
    p.setPlayHead (&head);
    // Between the points the lane is a straight line: at beat 6 it is (6 - 4) / (8 - 4) = 0.5.
    // Before the first point it holds 0 and after the last it holds 1, so beats 0 and 20 have
    // values too.
    setSong (p, "<Song on=\"1\"><Block bars=\"16\"/><Lane param=\"f_reso\">4:0 8:1</Lane></Song>");
    struct Case { double beat; float value; };
    const Case cases[] = { { 0.0, 0.0f }, { 4.0, 0.0f }, { 6.0, 0.5f }, { 7.0, 0.75f }, { 8.0, 1.0f }, { 20.0, 1.0f } };
    for (const auto& c : cases)
    {
        head.ppq = c.beat;
        block (p);
        EXPECT_NEAR (normalised (p, "f_reso"), c.value, 1e-6) << c.beat;
        // The sound plays the lane in the block that wrote it.
        EXPECT_EQ (p.engine.params.f_reso, p.apvts.getRawParameterValue ("f_reso")->load()) << c.beat;
    }
    // The parameter object and the host never hear of it.
    EXPECT_FLOAT_EQ (p.apvts.getParameter ("f_reso")->getValue(), 0.7f);

    // A move the user made within the last 350 ms wins over the lane.
    p.touchedUntil[(size_t) p.song.lanes[0].paramIndex] = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    // 0.3 is a marker stored straight into the raw value. The lane would write 0.5 at beat 6, so
    // finding 0.3 afterwards shows that the lane held back. The deadline lies 10 seconds ahead so
    // that a slow test run cannot let it expire.
    p.apvts.getRawParameterValue ("f_reso")->store (0.3f);
    head.ppq = 6.0;
    block (p);
    EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("f_reso")->load(), 0.3f);
    // With the deadline in the past, the very next block follows the lane again, without any fade
    // or restart.
    p.touchedUntil[(size_t) p.song.lanes[0].paramIndex] = 0.0;
    block (p);
    EXPECT_NEAR (normalised (p, "f_reso"), 0.5f, 1e-6);

    // Nothing is written while automation is off or the transport stands still.
    for (int k = 0; k < 2; ++k)
    {
        // Pass 0 turns automation off while the transport plays; pass 1 turns it back on and stops
        // the transport. Either condition alone has to keep the lane from writing.
        p.song.autoPlay = k == 1;
        head.playing = k != 1;
        p.apvts.getRawParameterValue ("f_reso")->store (0.3f);
        block (p);
        EXPECT_FLOAT_EQ (p.apvts.getRawParameterValue ("f_reso")->load(), 0.3f) << k;
    }
    p.setPlayHead (nullptr);
}

TEST (SongPlayback, BusySongLockSkipsTheBlock)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    HostHead head;
    p.setPlayHead (&head);
    // The two blocks differ in drum state (2, then 1) and the lane rises over both, so a value
    // left from beat 1 can be told from one computed at beat 5.
    setSong (p, "<Song on=\"1\"><Block bars=\"1\" drums=\"-1\"/><Block bars=\"1\" drums=\"2\"/><Lane param=\"f_reso\">0:0 8:1</Lane></Song>");
    head.ppq = 1.0;
    block (p);
    ASSERT_EQ (p.song.currentBlock.load(), 0);
    const float before = p.apvts.getRawParameterValue ("f_reso")->load();

    // 0 at the start, 1 once the other thread holds the lock, 2 when it may let go.
    std::atomic<int> stage { 0 };
    std::thread holder ([&] {
        const juce::SpinLock::ScopedLockType sl (p.song.lock);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
    });
    // Without this wait the block could run before the lock is taken and would then play normally.
    // Until the join below only EXPECT is used: an ASSERT would return with the thread still
    // joinable, and its destructor would end the program.
    while (stage.load() != 1)
        std::this_thread::yield();
    // Beat 5 belongs to block 1, yet block, drum state, position and lane value all have to stay
    // as beat 1 left them.
    head.ppq = 5.0;
    block (p);
    EXPECT_EQ (p.song.currentBlock.load(), 0);
    EXPECT_EQ (p.songDrumState, 2);
    EXPECT_NEAR (p.song.position.load(), 1.0, 1e-9);
    EXPECT_EQ (p.apvts.getRawParameterValue ("f_reso")->load(), before);
    stage = 2;
    holder.join();

    // The same beat again, now with the lock free: the skipped change is picked up one block
    // later.
    block (p);
    EXPECT_EQ (p.song.currentBlock.load(), 1);
    EXPECT_EQ (p.songDrumState, 1);
    p.setPlayHead (nullptr);
}

TEST (SongPlayback, PlayFromStartsTheInternalClockAtTheBlock)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 480);
    // The blocks start at beats 0, 16 and 24, and the song ends at 56.
    setSong (p, "<Song on=\"1\" loop=\"0\"><Block bars=\"4\"/><Block bars=\"2\"/><Block bars=\"8\"/></Song>");
    p.songPlayFrom (2);
    EXPECT_DOUBLE_EQ (p.song.playFrom.load(), 24.0);
    EXPECT_TRUE (p.clockRunning.load());
    block (p, 480);
    // -1 means that no request is waiting; the audio block takes the request and resets it.
    EXPECT_EQ (p.song.playFrom.load(), -1.0);
    EXPECT_EQ (p.song.currentBlock.load(), 2);
    // The position is that of the block's first sample, whereas internalBeat has already moved on
    // by 480 samples, about 0.0213 beats.
    EXPECT_DOUBLE_EQ (p.song.position.load(), 24.0);
    const double bps = 128.0 / 60.0 / 48000.0; // internal tempo
    EXPECT_NEAR (p.internalBeat, 24.0 + 480 * bps, 1e-9);

    // Beyond the song the clock stops, and the next start is at beat 0.
    p.songPlayFrom (99);
    // An index past the last block is held at the song's end: 16 + 8 + 32 = 56 beats.
    EXPECT_DOUBLE_EQ (p.song.playFrom.load(), 56.0);
    block (p, 480);
    EXPECT_EQ (p.songSynthState, 2);
    EXPECT_FALSE (p.clockRunning.load());
    block (p, 480);
    EXPECT_EQ (p.internalBeat, 0.0);
    EXPECT_EQ (p.song.currentBlock.load(), 0);

    p.songPlayFrom (0);
    EXPECT_DOUBLE_EQ (p.song.playFrom.load(), 0.0);
    EXPECT_TRUE (p.clockRunning.load());

    // While the host plays, its position wins: the request is discarded.
    HostHead head;
    head.ppq = 8.0;
    p.setPlayHead (&head);
    // One block with the host already playing comes first; the request made after it would lead to
    // beat 24, but the host's beat 8 keeps block 0.
    block (p, 480);
    p.songPlayFrom (2);
    block (p, 480);
    EXPECT_EQ (p.song.playFrom.load(), -1.0);
    EXPECT_EQ (p.song.currentBlock.load(), 0);
    p.setPlayHead (nullptr);
}

TEST (SongPlayback, SongOffResetsTheHandOver)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    setSong (p, "<Song on=\"1\"><Block bars=\"4\" synth=\"-1\" drums=\"-1\"/></Song>");
    // No play head is set and the internal clock was not started, so this block runs with the
    // transport stopped.
    block (p);
    EXPECT_EQ (p.songSynthState, 2);
    EXPECT_EQ (p.song.currentBlock.load(), 0) << "a stopped transport plays block 0's states";
    EXPECT_FALSE (p.song.playing.load());
    p.song.on = false;
    block (p);
    EXPECT_EQ (p.songSynthState, 0);
    EXPECT_EQ (p.songDrumState, 0);
    EXPECT_EQ (p.song.currentBlock.load(), -1);
}

TEST (SongPlayback, PlaybackNeitherAllocatesNorLocks)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    HostHead head;
    p.setPlayHead (&head);
    const char* ids[] = { "f_cutoff", "f_reso", "f_env", "f_drive", "master", "o1_level", "o2_level", "sub_level",
                          "noise_level", "glide", "accent", "dm_level", "mx_xfader", "lofi_mix", "lofi_tone", "lofi_drive" };
    juce::String xml ("<Song on=\"1\">");
    // b % 9 - 1 runs from -1 to 7, so off and slots 0 to 7 take turns over 64 bars, or 256 beats.
    for (int b = 0; b < 64; ++b)
        xml << "<Block bars=\"1\" synth=\"" << (b % 9 - 1) << "\" drums=\"" << (b % 9 - 1) << "\"/>";
    for (auto* id : ids)
    {
        xml << "<Lane param=\"" << id << "\">";
        for (int k = 0; k < 500; ++k)
            xml << (k * 0.5) << ":" << (k % 7) / 7.0 << " ";
        xml << "</Lane>";
    }
    xml << "</Song>";
    setSong (p, xml.toRawUTF8());
    // An id that was not accepted would leave fewer lanes and quietly make the load lighter.
    ASSERT_EQ (p.song.lanes.size(), 16u);
    p.seqSlots[3] = "1 2 3 L3";
    p.songHelper->refreshCaches();
    // One block outside the guard, so that work done at the first block is not counted.
    block (p);
    std::int64_t allocs = 0, locks = 0;
    for (int b = 0; b < 300; ++b)
    {
        // Steps of 1.1 beats cross a block boundary every three or four calls and end at 328.9,
        // past the song's 256 beats.
        head.ppq = b * 1.1;
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        {
            // The buffers are built before the guard and the counts are read while it still
            // exists, so they cover processBlock and not the test's own allocations.
            ztest::RealtimeGuard guard;
            p.processBlock (buf, midi);
            allocs += guard.allocations();
            locks += guard.locks();
        }
    }
    EXPECT_EQ (allocs, 0);
    EXPECT_EQ (locks, 0);
    p.setPlayHead (nullptr);
}

TEST (SongPlayback, StateLoadsOnAnotherThreadWhilePlaying)
{
    ZunoVSTProcessor source;
    {
        auto e = juce::parseXML ("<Song on=\"1\"><Block bars=\"1\" drums=\"2\"/><Block bars=\"1\" drums=\"-1\"/>"
                                 "<Lane param=\"f_reso\">0:0 4:1 8:0</Lane><Lane param=\"f_cutoff\">0:1 8:0</Lane></Song>");
        source.song.fromXml (e.get(), source.apvts);
    }
    auto state = source.createStateXml();

    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 256);
    HostHead head;
    p.setPlayHead (&head);
    std::atomic<bool> done { false };
    std::thread loader ([&] {
        for (int k = 0; k < 40; ++k)
        {
            // Loading and clearing take turns, so the song's lanes keep being replaced and emptied
            // under the running audio. The extra load after the loop leaves a known song for the
            // check at the end.
            p.applyStateXml (*state);
            p.songClearAll();
        }
        p.applyStateXml (*state);
        done = true;
    });
    std::thread reader ([&] {
        // The reader may meet a cleared song or a loaded one, so 0 to 2 names are fine; more would
        // mean that two loads had been mixed.
        while (! done.load())
            EXPECT_LE (p.songLaneNames().size(), 2);
    });
    juce::AudioBuffer<float> buf (2, 256);
    int blocks = 0;
    // Runs for as long as the loader does, and for at least 50 blocks if the loader finishes
    // early.
    while (! done.load() || blocks < 50)
    {
        head.ppq = blocks * 0.1;
        buf.clear();
        juce::MidiBuffer midi;
        p.processBlock (buf, midi);
        ++blocks;
    }
    loader.join();
    reader.join();
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (std::isfinite (buf.getSample (0, i)));
    // The names come in the order of the lanes in the XML.
    EXPECT_EQ (p.songLaneNames().joinIntoString ("|"), "Resonance|Cutoff");
    p.setPlayHead (nullptr);
}
