// The synth sequence exported as a MIDI file and read back from disk: header,
// tempo and meta events, note numbers, velocities, step timing at every rate and
// swing, gate lengths, slides, the end of the track, and where the files land.
#include "TestSupport.h"
#include "TreeHost.h"
#include "core/MidiExport.h"
#include "core/Parameters.h"
#include "core/SeqPattern.h"
#include <gtest/gtest.h>

namespace
{
// Each test sets up a step pattern in a parameter tree, has the exporter write it to a real file
// and parses that file again, so the expectations cover what lands on disk. The fixture holds the
// tree and a folder per test; sequence fills the tree, roundTrip writes and rereads, and notesOf
// and endOfTrack reduce the track to plain numbers. Times are compared as absolute ticks at 960
// per quarter note, which makes a 1/16 step 240 ticks. The last two tests look at file names and
// failed writes instead of events.
struct Note
{
    // on and off are absolute ticks, not a start and a length; off is -1 when the note-on has no
    // matching note-off.
    int number, velocity, on, off;
    bool operator== (const Note& o) const { return number == o.number && velocity == o.velocity && on == o.on && off == o.off; }
};
// GoogleTest finds this by argument lookup and prints notes as {36 v90 0..120} instead of raw
// bytes when a comparison fails.
std::ostream& operator<< (std::ostream& os, const Note& n)
{
    return os << "{" << n.number << " v" << n.velocity << " " << n.on << ".." << n.off << "}";
}

struct Export : ::testing::Test
{
    ztest::TreeHost host { zuno::createLayout() };
    juce::AudioProcessorValueTreeState& tree = host.tree;
    // A folder of each test's own: the product folder lives as long as the process.
    juce::File folder = ztest::productFolder().getChildFile ("MIDI").getChildFile (
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left by an earlier run of the same test in this process would shift the numbering, so
    // each test starts without its folder.
    void SetUp() override { folder.deleteRecursively(); }

    void setPlain (const juce::String& id, float v)
    {
        auto* p = tree.getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        // setValueNotifyingHost takes a 0 to 1 value, so the plain one (a root of 36, say) goes
        // through the parameter's own range first.
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    // The defaults give straight timing, half-length gates and root 36, so a case names only what
    // it varies. len is set apart from the pattern text, which may hold more steps than are
    // exported.
    void sequence (const char* pattern, int len, int rate, float swing = 0.0f, float gate = 0.5f, int root = 36)
    {
        zuno::applyPattern (tree, pattern);
        setPlain ("seq_len", (float) len);
        setPlain ("seq_rate", (float) rate);
        setPlain ("seq_swing", swing);
        setPlain ("seq_gate", gate);
        setPlain ("seq_root", (float) root);
    }

    // Writes the file, then reads it back from disk.
    juce::MidiFile roundTrip (double bpm = 120.0, const juce::String& name = "Test")
    {
        const auto written = zuno::writePatternMidiFile (tree, bpm, folder, name);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns the file.
        EXPECT_TRUE (written.existsAsFile());
        juce::MidiFile file;
        juce::FileInputStream in (written);
        EXPECT_TRUE (in.openedOk());
        int type = -1;
        EXPECT_TRUE (file.readFrom (in, true, &type));
        EXPECT_EQ (type, 1);
        return file;
    }

    static std::vector<Note> notesOf (const juce::MidiFile& file)
    {
        std::vector<Note> notes;
        // Pairing stores note-off links in the events, so it runs on a copy and the const file
        // stays as it was read.
        auto track = *file.getTrack (0);
        track.updateMatchedPairs();
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            auto* e = track.getEventPointer (i);
            if (! e->message.isNoteOn())
                continue;
            EXPECT_EQ (e->message.getChannel(), 1);
            EXPECT_NE (e->noteOffObject, nullptr);
            notes.push_back ({ e->message.getNoteNumber(), (int) e->message.getVelocity(),
                               juce::roundToInt (e->message.getTimeStamp()),
                               e->noteOffObject ? juce::roundToInt (e->noteOffObject->message.getTimeStamp()) : -1 });
        }
        return notes;
    }
    // Gives the tick of the end-of-track event, or -1 if there is none, and fails the test unless
    // the track has exactly one.
    static int endOfTrack (const juce::MidiFile& file)
    {
        const auto* track = file.getTrack (0);
        int end = -1, count = 0;
        for (int i = 0; i < track->getNumEvents(); ++i)
            if (track->getEventPointer (i)->message.isEndOfTrackMetaEvent())
            {
                end = juce::roundToInt (track->getEventPointer (i)->message.getTimeStamp());
                ++count;
            }
        EXPECT_EQ (count, 1);
        return end;
    }
};
} // namespace

TEST_F (Export, HeaderTempoAndMetaEvents)
{
    sequence ("0 . . .", 4, 1);
    struct Case { double bpm; int microseconds; };
    // The value is microseconds per quarter note, 60000000 / BPM: 133 gives 451127.8, rounded to
    // 451128. Tempos of 10 and 0 must give the same 3000000 as 20, so the lowest tempo written is
    // 20 BPM and zero never reaches the division.
    for (auto c : { Case { 120.0, 500000 }, Case { 10.0, 3000000 }, Case { 20.0, 3000000 }, Case { 133.0, 451128 },
                    Case { 0.0, 3000000 } })
    {
        const auto written = zuno::writePatternMidiFile (tree, c.bpm, folder, "Tempo");
        juce::MemoryBlock bytes;
        ASSERT_TRUE (written.loadFileAsData (bytes));
        const auto* b = static_cast<const juce::uint8*> (bytes.getData());
        // 22 bytes are the 14-byte file header plus the 8-byte header of the first track chunk, so
        // the fixed offsets read below are in range.
        ASSERT_GT (bytes.getSize(), 22u);
        EXPECT_EQ (juce::String::fromUTF8 ((const char*) b, 4), "MThd");
        // The header fields are 16-bit big-endian numbers, put together by hand so that they are
        // checked without relying on JUCE's reader.
        EXPECT_EQ ((b[8] << 8) | b[9], 1) << "type 1";
        EXPECT_EQ ((b[10] << 8) | b[11], 1) << "one track";
        EXPECT_EQ ((b[12] << 8) | b[13], 960) << "ticks per quarter note";

        juce::MidiFile file;
        // false makes the stream read from bytes without copying, so bytes has to outlive it.
        juce::MemoryInputStream in (bytes, false);
        ASSERT_TRUE (file.readFrom (in));
        ASSERT_EQ (file.getNumTracks(), 1);
        const auto* track = file.getTrack (0);
        int tempo = -1, num = 0, den = 0;
        juce::String name;
        for (int i = 0; i < track->getNumEvents(); ++i)
        {
            const auto& m = track->getEventPointer (i)->message;
            if (m.isTempoMetaEvent() || m.isTimeSignatureMetaEvent() || m.isTextMetaEvent())
            {
                EXPECT_EQ (m.getTimeStamp(), 0.0);
            }
            if (m.isTempoMetaEvent())
            {
                const auto* d = m.getMetaEventData();
                // The tempo is a 24-bit big-endian number: 07 A1 20 in hex is 500000, which is 120
                // BPM.
                tempo = (d[0] << 16) | (d[1] << 8) | d[2];
            }
            if (m.isTimeSignatureMetaEvent())
                m.getTimeSignatureInfo (num, den);
            // Meta type 3 is the track name. It stays the fixed product name although the file is
            // exported as "Tempo".
            if (m.isTextMetaEvent() && m.getMetaEventType() == 3)
                name = m.getTextFromTextMetaEvent();
        }
        EXPECT_EQ (tempo, c.microseconds) << c.bpm << " BPM";
        EXPECT_EQ (num, 4);
        EXPECT_EQ (den, 4);
        EXPECT_EQ (name, "ZunoVST");
    }
}

TEST_F (Export, EveryRateTimesStepsAndGatesLikeTheStepClock)
{
    // Ticks per step of "1/8", "1/16", "1/32", "1/8T", "1/16T".
    const int stepTicks[5] = { 480, 240, 120, 320, 160 };
    for (int rate = 0; rate < 5; ++rate)
    {
        sequence ("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15", 16, rate, 0.0f, 0.5f);
        const auto file = roundTrip();
        const auto notes = notesOf (file);
        // ASSERT stops here on a wrong count, since the loop below indexes all 16 notes.
        ASSERT_EQ (notes.size(), 16u) << "rate " << rate;
        const int L = stepTicks[rate];
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (notes[(size_t) i], (Note { 36 + i, 90, i * L, i * L + L / 2 })) << "rate " << rate << " step " << i;
        EXPECT_EQ (endOfTrack (file), 16 * L) << "rate " << rate;
    }
}

TEST_F (Export, SwingAndGateLength)
{
    struct Case { float swing, gate; int evenLen, oddLen; };
    // At 1/16 (240 ticks): w = swing / 2 lengthens the first step of each pair.
    for (auto c : { Case { 1.0f, 0.5f, 360, 120 }, Case { 0.5f, 1.0f, 300, 180 }, Case { 0.0f, 0.25f, 240, 240 },
                    Case { 0.5f, 0.1f, 300, 180 } })
    {
        sequence ("0 0 0 0", 4, 1, c.swing, c.gate);
        const auto notes = notesOf (roundTrip());
        ASSERT_EQ (notes.size(), 4u);
        const int pair = c.evenLen + c.oddLen;
        for (int i = 0; i < 4; ++i)
        {
            // Swing moves only the odd steps, as every pair keeps its total of 480 ticks. With
            // swing 0.5 the steps start at 0, 300, 480 and 780.
            const int on = (i / 2) * pair + (i % 2 ? c.evenLen : 0);
            const int len = i % 2 ? c.oddLen : c.evenLen;
            EXPECT_EQ (notes[(size_t) i].on, on) << "swing " << c.swing << " step " << i;
            // The gate scales the swung length, not the nominal one: swing 1 and gate 0.5 give
            // notes of 180 and 60 ticks.
            EXPECT_EQ (notes[(size_t) i].off, on + juce::roundToInt (c.gate * len)) << "swing " << c.swing << " step " << i;
        }
    }

    // The shortest possible note still lasts 10 ticks: 1/32, full swing, gate 0.05.
    sequence ("0 0", 2, 2, 1.0f, 0.05f);
    // Here the steps are 180 and 60 ticks long, so the gate alone would give 9 and 3 ticks; both
    // notes are raised to 10.
    const auto notes = notesOf (roundTrip());
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0], (Note { 36, 90, 0, 10 }));
    EXPECT_EQ (notes[1], (Note { 36, 90, 180, 190 }));
}

TEST_F (Export, NotesVelocitiesAndRests)
{
    sequence ("0 12a . 24 .a 7as 3 15", 8, 1, 0.0f, 0.5f, 45);
    const auto notes = notesOf (roundTrip());
    // An accent raises the velocity from 90 to 127, and an accented rest (.a) still gives no note.
    // The slid step 7as starts at 1200 and ends at 1464, 24 ticks into the step at 1440.
    const std::vector<Note> expected { { 45, 90, 0, 120 },       { 57, 127, 240, 360 },  { 69, 90, 720, 840 },
                                       { 52, 127, 1200, 1464 }, { 48, 90, 1440, 1560 }, { 60, 90, 1680, 1800 } };
    EXPECT_EQ (notes, expected);

    // The root is taken as it stands: at the top of its range plus two octaves.
    sequence ("24 0", 2, 0, 0.0f, 0.5f, 72);
    EXPECT_EQ (notesOf (roundTrip()), (std::vector<Note> { { 96, 90, 0, 240 }, { 72, 90, 480, 720 } }));
}

TEST_F (Export, SlidesOverlapOnlyIntoAGatedStepInsideTheSequence)
{
    struct Case { const char* pattern; int len; std::vector<Note> expected; };
    // 1/16, gate 0.5: a slid note ends 24 ticks (0.1 step) after the next one starts.
    const Case cases[] = {
        { "0s 12s 7 0", 4, { { 36, 90, 0, 264 }, { 48, 90, 240, 504 }, { 43, 90, 480, 600 }, { 36, 90, 720, 840 } } },
        { "0s . 0 0", 4, { { 36, 90, 0, 120 }, { 36, 90, 480, 600 }, { 36, 90, 720, 840 } } },
        { "0 0s 0 0", 2, { { 36, 90, 0, 120 }, { 36, 90, 240, 360 } } }, // last step: nothing to slide into
        // One key cannot overlap itself: a slide into the same pitch is joined end to start.
        { "5as 5", 2, { { 41, 127, 0, 240 }, { 41, 90, 240, 360 } } },
        { "0s 0s 0", 3, { { 36, 90, 0, 240 }, { 36, 90, 240, 480 }, { 36, 90, 480, 600 } } },
    };
    for (const auto& c : cases)
    {
        sequence (c.pattern, c.len, 1);
        // A slide lengthens a note only if the next step within len is played. Before a rest, or
        // on the last step, it keeps its normal gate, as in the second and third cases, where the
        // slid note is 120 ticks long.
        EXPECT_EQ (notesOf (roundTrip()), c.expected) << c.pattern;
    }
}

TEST_F (Export, LengthLimitsStepsAndSetsTheEndOfTrack)
{
    struct Case { const char* pattern; int len, rate; float swing; int notes, end; };
    const Case cases[] = {
        { "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", 5, 1, 0.0f, 5, 1200 },
        { "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", 1, 0, 0.0f, 1, 480 },
        { ". . . . . . . . . . . . . . . .", 16, 1, 0.0f, 0, 3840 },
        { ". . . . . . . . . . . . . . . .", 3, 1, 1.0f, 0, 840 }, // odd length ends on a long step
        { ". . . . . . . . . . . . . . . .", 4, 1, 1.0f, 0, 960 },
        { ". . . . . . . . 0 0 0 0 0 0 0 0", 8, 3, 0.0f, 0, 2560 },
    };
    for (const auto& c : cases)
    {
        sequence (c.pattern, c.len, c.rate, c.swing);
        const auto file = roundTrip();
        EXPECT_EQ ((int) notesOf (file).size(), c.notes) << c.pattern << " L" << c.len;
        // The end of the track follows the length in steps, not the last note, so a pattern of
        // rests keeps its full duration. Three steps at full swing give 360 + 120 + 360 = 840.
        EXPECT_EQ (endOfTrack (file), c.end) << c.pattern << " L" << c.len;
    }
}

TEST_F (Export, FilesAreNumberedInTheGivenFolderOnly)
{
    sequence ("0", 16, 1);
    ASSERT_FALSE (folder.exists());
    // The parent is made before the count below, so the only folder the exporter can add to that
    // count is the test's own.
    ASSERT_TRUE (folder.getParentDirectory().createDirectory());
    const auto outside = ztest::productFolder().findChildFiles (juce::File::findFilesAndDirectories, true).size();

    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, folder, "Acid Bass"), folder.getChildFile ("ZunoVST_Acid_Bass_01.mid"));
    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, folder, "Acid Bass"), folder.getChildFile ("ZunoVST_Acid_Bass_02.mid"));
    for (int c = 3; c <= 99; ++c)
        ASSERT_TRUE (folder.getChildFile ("ZunoVST_Acid_Bass_" + juce::String (c).paddedLeft ('0', 2) + ".mid").create());
    // With 01 to 99 taken, the number grows to three digits instead of wrapping round or
    // overwriting a file.
    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, folder, "Acid Bass"), folder.getChildFile ("ZunoVST_Acid_Bass_100.mid"));
    // An empty name drops its part of the file name and has a number series of its own, starting
    // again at 01.
    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, folder, ""), folder.getChildFile ("ZunoVST_01.mid"));

    // Names that look like paths stay plain files of the folder.
    for (auto* name : { "../escape", "..", "a/b", "/tmp/abs", "..\\up", "x/../../../y" })
    {
        const auto f = zuno::writePatternMidiFile (tree, 120.0, folder, name);
        EXPECT_TRUE (f.existsAsFile()) << name;
        EXPECT_EQ (f.getParentDirectory(), folder) << name;
        EXPECT_TRUE (f.getFileName().startsWith ("ZunoVST_")) << name;
        // Ending in _01 also shows that the six names stay distinct: one that was reduced to an
        // earlier name, or to nothing, would get a higher number.
        EXPECT_TRUE (f.getFileName().endsWith ("_01.mid")) << name;
    }

    // Everything new under the product folder is the MIDI folder and its files.
    const auto all = ztest::productFolder().findChildFiles (juce::File::findFilesAndDirectories, true);
    int inFolder = 0;
    for (const auto& f : all)
        if (f.getParentDirectory() == folder)
            ++inFolder;
    EXPECT_EQ (all.size(), outside + 1 + inFolder);
    // The numbered Acid Bass files 01 to 99, then number 100, the unnamed file and the six
    // path-like names.
    EXPECT_EQ (inFolder, 99 + 1 + 1 + 6);
    EXPECT_FALSE (juce::File ("/tmp/abs_01.mid").exists());
}

TEST_F (Export, UnwritableTargetsGiveAnEmptyFile)
{
    sequence ("0", 16, 1);
    // The folder is a plain file.
    const auto plain = ztest::productFolder().getChildFile ("not-a-folder");
    ASSERT_TRUE (plain.replaceWithText ("x"));
    // A failed export returns a default File, and the plain file standing in the folder's place
    // keeps its content.
    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, plain, "Bass"), juce::File());
    EXPECT_EQ (plain.loadFileAsString(), "x");

    // A dangling link in the folder is skipped, never written through.
    ASSERT_TRUE (folder.createDirectory());
    const auto target = ztest::productFolder().getChildFile ("linked.mid");
    ASSERT_TRUE (target.createSymbolicLink (folder.getChildFile ("ZunoVST_Bass_01.mid"), true));
    // The link's own name counts as taken, so the export moves on to 02. Writing to 01 would have
    // created linked.mid outside the folder, which the next check rules out.
    EXPECT_EQ (zuno::writePatternMidiFile (tree, 120.0, folder, "Bass"), folder.getChildFile ("ZunoVST_Bass_02.mid"));
    EXPECT_FALSE (target.exists());
}
