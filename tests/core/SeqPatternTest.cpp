// The synth sequence's two text forms against a real parameter tree: what is
// written into the 64 step parameters and seq_len, what is read back, and the
// lenient parse the song uses off the message thread.
#include "TreeHost.h"
#include "core/DrumPattern.h"
#include "core/Parameters.h"
#include "core/SeqPattern.h"
#include <gtest/gtest.h>
#include <cstring>

namespace
{
struct Steps : ::testing::Test
{
    ztest::TreeHost host { zuno::createLayout() };
    juce::AudioProcessorValueTreeState& tree = host.tree;

    float raw (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }
    float step (int i, const char* field) { return raw (zuno::stepId (i, field)); }
    void setPlain (const juce::String& id, float v)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    // note, gate, accent, slide of one step as read from the parameters
    std::array<int, 4> stepOf (int i)
    {
        return { juce::roundToInt (step (i, "note")), (int) step (i, "gate"), (int) step (i, "acc"), (int) step (i, "slide") };
    }
};

const char* rubber = "0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 .";
} // namespace

TEST_F (Steps, PatternRoundTripsThroughTheParameters)
{
    for (auto* text : { rubber, "0a 0 . 0 0a 0 . 0 0a 0 . 0 12a 12 10 7", "24as . . . . . . . . . . . . . . 1",
                        "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" })
    {
        zuno::applyPattern (tree, text);
        EXPECT_EQ (zuno::capturePattern (tree), juce::String (text));
    }
}

TEST_F (Steps, TokensAreReadLeniently)
{
    // Table: token, expected note, gate, accent, slide.
    struct Case { const char* token; std::array<int, 4> expect; };
    const Case cases[] = {
        { "12as", { 12, 1, 1, 1 } }, { "7s", { 7, 1, 0, 1 } }, { ".", { 0, 0, 0, 0 } },
        { ".a", { 0, 0, 1, 0 } },    { "a", { 0, 1, 1, 0 } },  { "25", { 24, 1, 0, 0 } },
        { "-5", { 5, 1, 0, 0 } },    { "x", { 0, 1, 0, 0 } },  { "99999999999999999999", { 24, 1, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        zuno::applyPattern (tree, juce::String (c.token) + " .");
        EXPECT_EQ (stepOf (0), c.expect) << c.token;
        EXPECT_EQ (stepOf (1)[1], 0) << c.token; // the second token still lands on step 1
    }
}

TEST_F (Steps, ShortPatternsFillWithRootNotesAndDoubleSpacesCountAsSteps)
{
    zuno::applyPattern (tree, ". . .");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (stepOf (i), (i < 3 ? std::array<int, 4> { 0, 0, 0, 0 } : std::array<int, 4> { 0, 1, 0, 0 })) << i;

    zuno::applyPattern (tree, ".  .");
    EXPECT_EQ (zuno::capturePattern (tree), ". 0 . 0 0 0 0 0 0 0 0 0 0 0 0 0");

    zuno::applyPattern (tree, ""); // nothing at all: 16 gated roots
    EXPECT_EQ (zuno::capturePattern (tree), "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
}

TEST_F (Steps, SlotTextCarriesTheLength)
{
    zuno::applyPattern (tree, rubber);
    setPlain ("seq_len", 12.0f);
    EXPECT_EQ (zuno::captureSlot (tree), juce::String (rubber) + " L12");

    // Table: slot text, expected seq_len afterwards (starting from 12).
    struct Case { const char* text; int len; };
    const Case cases[] = {
        { "0 0 0 L5", 5 }, { "0 L0", 1 }, { "0 L99", 16 }, { "0 0 0", 12 }, { "L7", 12 },
        { "0 L3 L9", 9 }, { "0 Lx", 1 }, { "0 L 4", 1 },
    };
    for (const auto& c : cases)
    {
        setPlain ("seq_len", 12.0f);
        zuno::applySlot (tree, c.text);
        EXPECT_EQ (juce::roundToInt (raw ("seq_len")), c.len) << c.text;
    }

    // The length token after 16 steps is not a step.
    zuno::applySlot (tree, juce::String (rubber) + " L12");
    EXPECT_EQ (zuno::capturePattern (tree), juce::String (rubber));
    EXPECT_EQ (juce::roundToInt (raw ("seq_len")), 12);
}

TEST_F (Steps, ShiftRotatesInsideTheSequenceLengthOnly)
{
    const char* ramp = "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15";
    struct Case { int len, delta; const char* expect; };
    const Case cases[] = {
        { 16, 1, "15 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14" },
        { 16, -1, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0" },
        { 4, 1, "3 0 1 2 4 5 6 7 8 9 10 11 12 13 14 15" },
        { 4, -5, "1 2 3 0 4 5 6 7 8 9 10 11 12 13 14 15" },
        { 1, 1, ramp },
    };
    for (const auto& c : cases)
    {
        zuno::applyPattern (tree, ramp);
        setPlain ("seq_len", (float) c.len);
        zuno::shiftPattern (tree, c.delta);
        EXPECT_EQ (zuno::capturePattern (tree), juce::String (c.expect)) << c.len << " " << c.delta;
    }

    // Accents and slides travel with their notes.
    zuno::applyPattern (tree, "0as . 3 . . . . . . . . . . . . .");
    setPlain ("seq_len", 16.0f);
    zuno::shiftPattern (tree, 1);
    EXPECT_EQ (zuno::capturePattern (tree), ". 0as . 3 . . . . . . . . . . . .");
}

TEST (SynthSlotParse, ReadsTheSlotWithoutParameters)
{
    const auto s = zuno::parseSynthSlot ("  0   12as -5 .  .a 7s  L9 ");
    EXPECT_TRUE (s.valid);
    EXPECT_EQ (s.length, 9);
    struct Want { int note; bool gate, accent, slide; };
    const Want want[] = { { 0, true, false, false }, { 12, true, true, true }, { -5, true, false, false },
                          { 0, false, false, false }, { 0, true, true, false }, { 7, true, false, true } };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (s.steps[i].note, want[i].note) << i;
        EXPECT_EQ (s.steps[i].gate, want[i].gate) << i;
        EXPECT_EQ (s.steps[i].accent, want[i].accent) << i;
        EXPECT_EQ (s.steps[i].slide, want[i].slide) << i;
    }
    for (int i = 6; i < 16; ++i)
        EXPECT_TRUE (s.steps[i].gate && s.steps[i].note == 0) << i;
}

TEST (SynthSlotParse, BlankLengthAndOverflowCases)
{
    for (auto* blank : { "", "   ", " \t " })
    {
        const auto s = zuno::parseSynthSlot (blank);
        EXPECT_FALSE (s.valid);
        EXPECT_EQ (s.length, 16);
        EXPECT_TRUE (s.steps[0].gate);
    }

    struct Case { const char* text; int length; };
    const Case cases[] = { { "0 L0", 1 }, { "0 L99", 16 }, { "0 L-3", 1 }, { "0 L", 16 }, { "0", 16 } };
    for (const auto& c : cases)
        EXPECT_EQ (zuno::parseSynthSlot (c.text).length, c.length) << c.text;

    // "L" alone is an ordinary token: a gated root step.
    EXPECT_TRUE (zuno::parseSynthSlot (". L").steps[1].gate);

    // Steps past 16 are ignored; a length after them still counts.
    juce::String many;
    for (int i = 0; i < 20; ++i)
        many << (i % 24) << " ";
    const auto s = zuno::parseSynthSlot (many + "L3");
    EXPECT_EQ (s.steps[15].note, 15);
    EXPECT_EQ (s.length, 3);

    // A number too large for 32 bits saturates instead of wrapping.
    EXPECT_GT (zuno::parseSynthSlot ("99999999999999999999").steps[0].note, 0);
}

TEST_F (Steps, CapturedSlotParsesToTheParameters)
{
    zuno::applyPattern (tree, rubber);
    setPlain ("seq_len", 11.0f);
    const auto s = zuno::parseSynthSlot (zuno::captureSlot (tree));
    EXPECT_TRUE (s.valid);
    EXPECT_EQ (s.length, 11);
    for (int i = 0; i < 16; ++i)
    {
        const auto want = stepOf (i);
        EXPECT_EQ (s.steps[i].gate, want[1] == 1) << i;
        if (s.steps[i].gate)
        {
            EXPECT_EQ ((std::array<int, 4> { s.steps[i].note, 1, (int) s.steps[i].accent, (int) s.steps[i].slide }), want) << i;
        }
    }
}

// Texts holding broken UTF-8 (String::fromUTF8 with a length copies such
// bytes unchecked) are refused whole by every reader that walks a slot text.
TEST_F (Steps, BrokenSlotTextsAreIgnored)
{
    zuno::applySlot (tree, rubber + juce::String (" L7"));
    const auto kept = zuno::captureSlot (tree);
    for (auto* bytes : { ";\xF1 1 L4", "1 2 L\xF1", "x.x \xBB|xx", "\xE2\x82" })
    {
        SCOPED_TRACE (bytes);
        const auto text = juce::String::fromUTF8 (bytes, (int) std::strlen (bytes));
        EXPECT_FALSE (zuno::parseSynthSlot (text).valid);
        zuno::applySlot (tree, text);
        zuno::applyPattern (tree, text);
        EXPECT_EQ (zuno::captureSlot (tree), kept);
        zuno::DrumPattern drums;
        drums.rows[0] = 5;
        drums.fromString (text);
        EXPECT_EQ (drums, zuno::DrumPattern {});
    }
}
