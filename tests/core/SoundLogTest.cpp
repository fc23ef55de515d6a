// The housekeeping timer: the sound log's line after a silence, its exact
// format, one undo step per gesture, and logs that are never written through
// a link.
#include "TestSupport.h"
#include "core/EventLog.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <functional>

namespace
{
juce::File soundLogFile()
{
    return ztest::productFolder().getChildFile ("soundlog.txt");
}

void silentBlocks (ZunoVSTProcessor& p, int count)
{
    juce::AudioBuffer<float> buf (2, 512);
    for (int b = 0; b < count; ++b)
    {
        buf.clear();
        juce::MidiBuffer midi;
        p.processBlock (buf, midi);
        ASSERT_LT (ztest::peak (buf.getReadPointer (0), 512), 0.003f) << "block " << b << " should be silent";
    }
}

// One block with a kick at its first sample; returns the block's peak.
float kickBlock (ZunoVSTProcessor& p)
{
    juce::AudioBuffer<float> buf (2, 512);
    buf.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
    p.processBlock (buf, midi);
    return ztest::peak (buf.getReadPointer (0), 512);
}
} // namespace

TEST (SoundLog, OneLineForTheFirstSoundAfterTwoSeconds)
{
    struct Case { int silent; int lines; };
    // 512-sample blocks at 48 kHz: 187 blocks are 1.995 s, 188 are 2.005 s.
    const Case cases[] = { { 187, 0 }, { 188, 1 } };
    for (const auto& c : cases)
    {
        soundLogFile().deleteFile();
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        silentBlocks (p, c.silent);
        ASSERT_GE (kickBlock (p), 0.003f);
        for (int k = 0; k < 3; ++k)
            kickBlock (p); // sound goes on: no further snapshot
        p.soundLog->timerCallback();
        p.soundLog->timerCallback();
        juce::StringArray lines;
        lines.addLines (soundLogFile().loadFileAsString());
        lines.removeEmptyStrings();
        ASSERT_EQ (lines.size(), c.lines) << c.silent;
        if (c.lines == 0)
            continue;
        const auto text = soundLogFile().loadFileAsString();
        EXPECT_TRUE (text.endsWith ("\r\n"));
        EXPECT_EQ (text.indexOf ("\r\n"), text.length() - 2) << "exactly one line";
        const auto line = lines[0];
        // Time stamp, then the fixed pieces.
        EXPECT_TRUE (juce::String (line.substring (0, 19)).containsOnly ("0123456789-: ")) << line;
        EXPECT_EQ (line.substring (4, 5), "-");
        EXPECT_EQ (line.substring (13, 14), ":");
        const auto rest = line.substring (19);
        EXPECT_TRUE (rest.startsWith ("  sound after silence  peak 0.")) << rest;
        EXPECT_TRUE (rest.contains (" | host playing no | ZunoVST PLAY no | mode KEYS | midi in block 1 | ms since last midi ")) << rest;
        EXPECT_TRUE (rest.fromFirstOccurrenceOf ("ms since last midi ", false, false).initialSectionContainingOnly ("0123456789").isNotEmpty());
        EXPECT_TRUE (rest.endsWith (" | seq step -1 | drum step -1 | roll -1 | drum hits 1 | ppq 0.00 | bpm 128.0 | wrapper Undefined"))
            << rest;
        EXPECT_FALSE (rest.contains ("live fx"));
        EXPECT_FALSE (p.snapshotPending.load());
    }
}

TEST (SoundLog, LineFormat)
{
    ZunoVSTProcessor p;
    ZunoVSTProcessor::SoundSnapshot s;
    s.peak = 0.4123;
    s.hostPlaying = true;
    s.clockRunning = false;
    s.playMode = 1;
    s.midiEvents = 0;
    s.msSinceMidi = 2305.7;
    s.seqStep = 5;
    s.drumStep = 4;
    s.rollDrum = -1;
    s.drumHits = 0;
    s.beat = 16.25;
    s.bpm = 120.0;
    struct Case { int mode; int fx; double ms; const char* expected; };
    const Case cases[] = {
        { 1, 0, 2305.7, "  sound after silence  peak 0.412 | host playing YES | ZunoVST PLAY no | mode SEQ | midi in block 0"
                        " | ms since last midi 2305 | seq step 5 | drum step 4 | roll -1 | drum hits 0 | ppq 16.25 | bpm 120.0"
                        " | wrapper Undefined" },
        { 7, 1 | 16, -1.0, "  sound after silence  peak 0.412 | host playing YES | ZunoVST PLAY no | mode ARP | midi in block 0"
                           " | ms since last midi -1 | seq step 5 | drum step 4 | roll -1 | drum hits 0 | ppq 16.25 | bpm 120.0"
                           " | live fx stutter fill  | wrapper Undefined" },
        { -2, 2 | 4 | 8, 0.4, "  sound after silence  peak 0.412 | host playing YES | ZunoVST PLAY no | mode KEYS | midi in block 0"
                              " | ms since last midi 0 | seq step 5 | drum step 4 | roll -1 | drum hits 0 | ppq 16.25 | bpm 120.0"
                              " | live fx tape gate riser  | wrapper Undefined" },
    };
    for (const auto& c : cases)
    {
        s.playMode = c.mode;
        s.liveFxMask = c.fx;
        s.msSinceMidi = c.ms;
        EXPECT_EQ (p.soundLogLine (s), c.expected);
    }
}

TEST (SoundLog, AudioThreadTakesTheSnapshotWithoutAllocating)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.fxStutter = true;
    silentBlocks (p, 200);
    p.fxStutter = false;
    std::int64_t allocs = 0, locks = 0;
    {
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        midi.ensureSize (256);
        midi.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 127), 0);
        p.fxFill = true;
        ztest::RealtimeGuard guard;
        p.processBlock (buf, midi);
        allocs = guard.allocations();
        locks = guard.locks();
    }
    ASSERT_TRUE (p.snapshotPending.load());
    EXPECT_EQ (allocs, 0);
    EXPECT_EQ (locks, 0);
    EXPECT_EQ (ZunoVSTProcessor::liveFxNames (p.soundSnapshot.liveFxMask), "fill ");
    EXPECT_EQ (p.soundSnapshot.drumHits, 1);
}

TEST (UndoGrouping, MovesInsideOneTickAreOneStep)
{
    ZunoVSTProcessor p;
    auto* cutoff = p.apvts.getParameter ("f_cutoff");
    auto* reso = p.apvts.getParameter ("f_reso");
    const float cutoff0 = cutoff->getValue(), reso0 = reso->getValue();

    // Two moves inside one window: one undo step brings both back.
    p.soundLog->timerCallback();
    cutoff->setValueNotifyingHost (0.9f);
    reso->setValueNotifyingHost (0.1f);
    p.apvts.copyState(); // the tree takes the parameter values (and their undo actions)
    p.soundLog->timerCallback();
    ASSERT_TRUE (p.undoManager.canUndo());
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (cutoff->getValue(), cutoff0);
    EXPECT_FLOAT_EQ (reso->getValue(), reso0);

    // Two moves with a tick between them: two steps.
    cutoff->setValueNotifyingHost (0.8f);
    p.apvts.copyState();
    p.soundLog->timerCallback();
    reso->setValueNotifyingHost (0.2f);
    p.apvts.copyState();
    p.soundLog->timerCallback();
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (reso->getValue(), reso0);
    EXPECT_FLOAT_EQ (cutoff->getValue(), 0.8f);
    p.undoManager.undo();
    EXPECT_FLOAT_EQ (cutoff->getValue(), cutoff0);
}

// A link planted at a log's name, leading nowhere or to a file larger than
// the event log keeps: neither log follows it, writes through it, cuts what it
// leads to, or replaces it.
TEST (SoundLog, LogsNeverWriteThroughALinkAtTheirName)
{
    ZunoVSTProcessor p;
    struct Log
    {
        const char* what;
        juce::File file;
        std::function<void()> write;
    };
    const Log logs[] = {
        { "event log", zuno::logFile(), [] { zuno::logEvent ("through the link?"); } },
        { "sound log", soundLogFile(), [&p] {
             p.snapshotPending = true;
             p.soundLog->timerCallback();
         } },
    };
    const std::string big ((size_t) zuno::logLimitBytes + 1000, 'k');
    for (const auto& log : logs)
        for (const bool targetExists : { false, true })
        {
            SCOPED_TRACE (juce::String (log.what) + (targetExists ? ", link to a file" : ", dangling link"));
            ztest::TempFolder elsewhere;
            const auto target = elsewhere.dir.getChildFile ("elsewhere.txt");
            if (targetExists)
            {
                ASSERT_TRUE (target.replaceWithData (big.data(), big.size()));
            }
            log.file.deleteFile();
            ASSERT_TRUE (target.createSymbolicLink (log.file, false));
            log.write();
            EXPECT_TRUE (log.file.isSymbolicLink());
            EXPECT_EQ (target.existsAsFile(), targetExists);
            if (targetExists)
            {
                EXPECT_EQ (target.getSize(), (juce::int64) big.size());
            }
            log.file.deleteFile();
        }
}
