// The song's data and its XML form: limits, the point insertion rule, damaged
// and hand-edited texts, and the song inside the plug-in state.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// A text that does not parse is reported as a failure here but still returned as null, so the
// caller goes on to pass a null element to fromXml.
std::unique_ptr<juce::XmlElement> songXml (const juce::String& text)
{
    auto xml = juce::parseXML (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

// Holds the song's lock while serialising, so the caller must not hold it already: juce::SpinLock
// is not re-entrant.
juce::String songText (zuno::Song& song)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    return song.toXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// Beats are shown with seven decimals so that 1.0000001 and 1.0 give different texts, which the
// insertion cases depend on.
juce::String lanePoints (const zuno::AutoLane& lane)
{
    juce::StringArray s;
    for (const auto& p : lane.points)
        s.add (juce::String (p.beat, 7) + ":" + juce::String (p.value, 4));
    return s.joinIntoString (" ");
}
} // namespace

TEST (SongModel, EmptyElementAndFreshSongGiveTheDefaultArrangement)
{
    ZunoVSTProcessor p;
    EXPECT_EQ (songText (p.song), "<Song on=\"0\" loop=\"1\" follow=\"0\" autoPlay=\"1\"><Block bars=\"4\" synth=\"0\" drums=\"0\"/></Song>");

    // Both flags are set against their defaults first, so the next comparison shows that fromXml
    // resets what the element leaves out instead of keeping the old value.
    p.song.on = true;
    p.song.loop = false;
    p.song.recArm = true;
    p.song.fromXml (songXml ("<Song/>").get(), p.apvts);
    EXPECT_EQ (songText (p.song), "<Song on=\"0\" loop=\"1\" follow=\"0\" autoPlay=\"1\"><Block bars=\"4\" synth=\"0\" drums=\"0\"/></Song>");
    EXPECT_TRUE (p.song.recArm.load()) << "arming is not part of the saved song";

    p.song.fromXml (nullptr, p.apvts);
    EXPECT_EQ (p.song.blocks.size(), 1u);
}

TEST (SongModel, BlockValuesAreClampedAndCounted)
{
    ZunoVSTProcessor p;
    struct Case { const char* attrs; zuno::SongBlock expected; };
    // Expected values are bars, synth and drums in that order. Bars are held to 1..64 and slots to
    // -1..7: 0, -5 and 12 become 1, -1 and 7. A number too long for an int ends at the limit on
    // its side instead of wrapping, text without digits reads as 0, and 2.9 is cut to 2.
    const Case cases[] = {
        { "bars=\"0\" synth=\"-5\" drums=\"12\"", { 1, -1, 7 } },
        { "bars=\"100\" synth=\"7\" drums=\"-1\"", { 64, 7, -1 } },
        { "", { 4, 0, 0 } },
        { "bars=\"99999999999999999999\" synth=\"-99999999999999999\" drums=\"abc\"", { 64, -1, 0 } },
        { "bars=\"2.9\" synth=\" 3\" drums=\"+2\"", { 2, 3, 2 } },
    };
    for (const auto& c : cases)
    {
        p.song.fromXml (songXml (juce::String ("<Song><Block ") + c.attrs + "/></Song>").get(), p.apvts);
        ASSERT_EQ (p.song.blocks.size(), 1u) << c.attrs;
        EXPECT_EQ (p.song.blocks[0], c.expected) << c.attrs;
    }

    juce::String many ("<Song>");
    // Block i gets i % 64 + 1 bars, so index 63 has 64 bars. Had the last 64 blocks been kept
    // instead of the first, index 63 would be i = 69 with 6 bars.
    for (int i = 0; i < 70; ++i)
        many << "<Block bars=\"" << (i % 64 + 1) << "\"/>";
    many << "</Song>";
    p.song.fromXml (songXml (many).get(), p.apvts);
    ASSERT_EQ (p.song.blocks.size(), 64u);
    EXPECT_EQ (p.song.blocks[63].bars, 64);
}

TEST (SongModel, LanesBindOnlyToKnownContinuousParameters)
{
    ZunoVSTProcessor p;
    // An unknown id, a switch and a choice are skipped; the lanes after them are read.
    p.song.fromXml (songXml ("<Song><Lane param=\"no_such\">1:0.5</Lane><Lane param=\"dm_play\">1:1</Lane>"
                             "<Lane param=\"play_mode\">1:1</Lane><Lane param=\"f_cutoff\" enabled=\"0\">1:0.5</Lane></Song>").get(),
                    p.apvts);
    ASSERT_EQ (p.song.lanes.size(), 1u);
    const auto& lane = p.song.lanes[0];
    EXPECT_EQ (lane.paramId, "f_cutoff");
    EXPECT_FALSE (lane.enabled);
    ASSERT_NE (lane.param, nullptr);
    // The lane points at the processor's own raw value, not at a copy, so a bound lane must not
    // outlive the processor.
    EXPECT_EQ (lane.raw, p.apvts.getRawParameterValue ("f_cutoff"));
    EXPECT_EQ (lane.paramIndex, lane.param->getParameterIndex());

    juce::String many ("<Song>");
    // Lane i holds one point at beat i, which marks its place in the text: beat 31 in lane 31
    // means the first 32 were kept in order.
    for (int i = 0; i < 34; ++i)
        many << "<Lane param=\"" << (i % 2 == 0 ? "f_cutoff" : "f_reso") << "\">" << i << ":0.5</Lane>";
    many << "</Song>";
    p.song.fromXml (songXml (many).get(), p.apvts);
    ASSERT_EQ (p.song.lanes.size(), 32u) << "a 33rd lane is not read; duplicates are not merged";
    EXPECT_DOUBLE_EQ (p.song.lanes[31].points[0].beat, 31.0);
}

TEST (SongModel, LaneTextPiecesFollowTheInsertionRule)
{
    ZunoVSTProcessor p;
    struct Case { const char* text; const char* points; };
    // A piece whose beat equals an existing point's, or lies just below it, changes that point's
    // value and keeps its beat; one just above it becomes a point of its own. Order therefore
    // matters: 1.0000001 then 1.0 gives one point, the reverse gives two. Values are limited to
    // 0..1, points end up sorted by beat, and a piece with no colon or nothing before it is
    // skipped.
    const Case cases[] = {
        { "2.0:0.3 2.0:0.6", "2.0000000:0.6000" },
        { "1.0000001:0.7 1.0:0.5", "1.0000001:0.5000" },
        { "1.0:0.5 1.0000001:0.7", "1.0000000:0.5000 1.0000001:0.7000" },
        { "2:1.5 3:-1", "2.0000000:1.0000 3.0000000:0.0000" },
        { ":0.5 abc 3  4:0.25", "4.0000000:0.2500" },
        { "5:0.1 1:0.9", "1.0000000:0.9000 5.0000000:0.1000" },
        // Damaged numbers: negative or non-finite beats and non-finite values are dropped.
        { "-1:0.5 nan:0.5 inf:0.5 1e400:0.2 2:nan 3:inf 4:0.4", "4.0000000:0.4000" },
        { "x:0.5", "0.0000000:0.5000" }, // lenient reading: no number reads 0
    };
    for (const auto& c : cases)
    {
        p.song.fromXml (songXml (juce::String ("<Song><Lane param=\"f_cutoff\">") + c.text + "</Lane></Song>").get(), p.apvts);
        ASSERT_EQ (p.song.lanes.size(), 1u) << c.text;
        EXPECT_EQ (lanePoints (p.song.lanes[0]), c.points) << c.text;
    }
}

TEST (SongModel, PointLimitDropsNewPointsButStillReplaces)
{
    zuno::AutoLane lane;
    // Points lie half a beat apart, so index 200 is beat 100. The five extra calls come after the
    // limit is reached and leave the size unchanged.
    for (int i = 0; i < zuno::maxLanePoints + 5; ++i)
        zuno::addLanePoint (lane, i * 0.5, 0.25f);
    ASSERT_EQ ((int) lane.points.size(), zuno::maxLanePoints);
    zuno::addLanePoint (lane, 100.25, 0.5f); // new beat: dropped
    EXPECT_EQ ((int) lane.points.size(), zuno::maxLanePoints);
    zuno::addLanePoint (lane, 100.0 - 5e-7, 0.75f); // within 1e-6 of the point at 100: replaced
    EXPECT_FLOAT_EQ (lane.points[200].value, 0.75f);
    // Only the value was taken over; the stored beat did not move to 99.9999995.
    EXPECT_DOUBLE_EQ (lane.points[200].beat, 100.0);
}

TEST (SongModel, WriteAndReadBackKeepsEverythingButArming)
{
    ZunoVSTProcessor a;
    // The flags also accept words, here yes and false, and are written back as 1 and 0. The second
    // lane has neither an enabled attribute nor points; it is kept all the same and comes out
    // enabled.
    a.song.fromXml (songXml ("<Song on=\"1\" loop=\"0\" follow=\"yes\" autoPlay=\"false\">"
                             "<Block bars=\"8\" synth=\"-1\" drums=\"3\"/><Block bars=\"2\" synth=\"5\" drums=\"-1\"/>"
                             "<Lane param=\"f_reso\" enabled=\"0\">0:0 12.25:0.75</Lane>"
                             "<Lane param=\"f_cutoff\"></Lane></Song>").get(),
                     a.apvts);
    const auto text = songText (a.song);
    EXPECT_EQ (text, "<Song on=\"1\" loop=\"0\" follow=\"1\" autoPlay=\"0\"><Block bars=\"8\" synth=\"-1\" drums=\"3\"/>"
                     "<Block bars=\"2\" synth=\"5\" drums=\"-1\"/><Lane param=\"f_reso\" enabled=\"0\">0.0000:0.0000 12.2500:0.7500</Lane>"
                     "<Lane param=\"f_cutoff\" enabled=\"1\"></Lane></Song>");
    // A second processor rules out values left over from the first. The written text has to be
    // stable: read and written again, it must not change.
    ZunoVSTProcessor b;
    b.song.fromXml (songXml (text).get(), b.apvts);
    EXPECT_EQ (songText (b.song), text);
}

// Several parameters are skewed so strongly that four decimals of the
// normalised value are several units of the parameter apart: a value must
// read back as the very number that was recorded.
TEST (SongModel, LaneValuesAndBeatsReadBackExactly)
{
    // The compressor threshold is skewed so hard that -12 dB and -14 dB sit
    // below 1e-4: four decimals would reload them near -11 dB and at -40 dB.
    ZunoVSTProcessor a;
    auto* param = a.apvts.getParameter ("comp_thr");
    ASSERT_NE (param, nullptr);
    // Guards the premise of the test: if the skew changed so that -12 dB were no longer below
    // 1e-4, the cases below would prove nothing about lost decimals.
    ASSERT_LT (param->convertTo0to1 (-12.0f), 1e-4f);
    zuno::AutoLane lane;
    ASSERT_TRUE (zuno::bindLane (lane, a.apvts, "comp_thr"));
    // Four decimals cannot hold several of these: 1.0e-7 would become 0, and 0.99999994, the
    // largest float below 1, would become 1.
    const float values[] = { 0.0f, 1.0f, 0.5f, 0.123456789f, 1.0e-7f, 0.99999994f,
                             param->convertTo0to1 (-12.0f), param->convertTo0to1 (-14.0f) };
    double beat = 0.0;
    for (float v : values)
    {
        zuno::addLanePoint (lane, beat, v);
        // Adding thirds gives beats with no short decimal form, so the beats need full precision
        // in the text as well.
        beat += 1.0 / 3.0;
    }
    {
        const juce::SpinLock::ScopedLockType sl (a.song.lock);
        a.song.lanes.push_back (std::move (lane));
    }
    const auto text = songText (a.song);
    ZunoVSTProcessor b;
    b.song.fromXml (songXml (text).get(), b.apvts);
    ASSERT_EQ (b.song.lanes.size(), 1u);
    const auto& readBack = b.song.lanes[0].points;
    ASSERT_EQ (readBack.size(), a.song.lanes[0].points.size());
    for (size_t i = 0; i < readBack.size(); ++i)
    {
        EXPECT_EQ (readBack[i].value, a.song.lanes[0].points[i].value) << i;
        EXPECT_EQ (readBack[i].beat, a.song.lanes[0].points[i].beat) << i;
    }
    EXPECT_NEAR (param->convertFrom0to1 (readBack[6].value), -12.0f, 1e-3f);
    EXPECT_NEAR (param->convertFrom0to1 (readBack[7].value), -14.0f, 1e-3f);
    EXPECT_EQ (songText (b.song), text);
    EXPECT_TRUE (text.contains ("0.0000:0.0000 ")) << "plain values keep the four-decimal form";

    // Files written with four decimals still read.
    b.song.fromXml (songXml ("<Song><Lane param=\"comp_thr\">0.0000:0.0001 1.5000:0.7500</Lane></Song>").get(), b.apvts);
    ASSERT_EQ (b.song.lanes[0].points.size(), 2u);
    EXPECT_FLOAT_EQ (b.song.lanes[0].points[0].value, 0.0001f);
    EXPECT_DOUBLE_EQ (b.song.lanes[0].points[1].beat, 1.5);
}

TEST (SongModel, StateCarriesTheSongAsItsLastChild)
{
    ZunoVSTProcessor a;
    a.song.fromXml (songXml ("<Song on=\"1\"><Block bars=\"2\" synth=\"3\" drums=\"-1\"/>"
                             "<Lane param=\"f_cutoff\">0:0.1 4:0.9</Lane></Song>").get(),
                    a.apvts);
    auto xml = a.createStateXml();
    ASSERT_NE (xml, nullptr);
    ASSERT_GT (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (xml->getNumChildElements() - 1)->getTagName(), "Song");

    juce::MemoryBlock mb;
    a.getStateInformation (mb);
    ZunoVSTProcessor b;
    b.setStateInformation (mb.getData(), (int) mb.getSize());
    EXPECT_EQ (songText (b.song), songText (a.song));
    EXPECT_EQ (b.createStateXml()->toString(), a.createStateXml()->toString());

    // An older state without a song leaves the arrangement alone, and the
    // parameters still load.
    auto old = a.createStateXml();
    old->removeChildElement (old->getChildByName ("Song"), true);
    ZunoVSTProcessor c;
    // Block 0 is given 16 bars and slot 7 twice, unlike the default 4, 0, 0, so a reset by
    // applyStateXml would show.
    c.songSetBlock (0, 16, 7, 7);
    c.applyStateXml (*old);
    ASSERT_EQ (c.song.blocks.size(), 1u);
    EXPECT_EQ (c.song.blocks[0], (zuno::SongBlock { 16, 7, 7 }));
    EXPECT_TRUE (c.song.lanes.empty());
    EXPECT_EQ (c.presetName, a.presetName);
}
