// The drum pattern's text form: exact round trips and lenient reading of
// anything a file or an older state may hold.
#include "core/DrumPattern.h"
#include <gtest/gtest.h>
#include <array>

namespace
{
juce::String dots() { return juce::String::repeatedString (".", 16); }

// Nine groups: the given ones first, the rest empty (all ".").
juce::String textOf (std::initializer_list<const char*> groups)
{
    juce::StringArray parts;
    for (auto* g : groups)
        parts.add (g);
    while (parts.size() < 9)
        parts.add (dots());
    return parts.joinIntoString ("|");
}
} // namespace

TEST (DrumPattern, DefaultIsClearAndPrintsAsDots)
{
    const zuno::DrumPattern p;
    for (auto row : p.rows)
        EXPECT_EQ (row, 0);
    EXPECT_EQ (p.toString(), textOf ({}));
    EXPECT_EQ (p.toString().length(), 152);
}

TEST (DrumPattern, KickOnEveryBeatReadsAndPrints)
{
    zuno::DrumPattern p;
    p.rows[0] = 0x1111; // steps 0, 4, 8, 12
    EXPECT_EQ (p.toString(), textOf ({ "x...x...x...x..." }));

    zuno::DrumPattern q;
    q.rows[5] = 0xFFFF;
    q.fromString (textOf ({ "x...x...x...x..." }));
    EXPECT_EQ (q, p);
}

TEST (DrumPattern, AnyPatternSurvivesTheTextRoundTrip)
{
    juce::Random random (1234);
    for (int n = 0; n < 500; ++n)
    {
        zuno::DrumPattern p;
        for (auto& row : p.rows)
            row = (std::uint16_t) random.nextInt (65536);
        if (n == 0)
            for (auto& row : p.rows)
                row = 0xFFFF;
        const auto text = p.toString();
        ASSERT_EQ (text.length(), 152);
        zuno::DrumPattern q;
        q.fromString (text);
        ASSERT_EQ (q, p) << text;
        ASSERT_EQ (q.toString(), text);
    }
}

TEST (DrumPattern, LenientReadingOfMalformedText)
{
    using Rows = std::array<std::uint16_t, 9>;
    struct Case { const char* what; juce::String text; Rows rows; };
    const Case cases[] = {
        { "empty text", "", {} },
        { "capital X sets, other marks clear", "X1o x", { 0x0011 } },
        { "a 20-character group uses its first 16", "...............xxxxx|x", { 0x8000, 0x0001 } },
        { "a 10-character group leaves the rest clear", "xxxxxxxxxx|x", { 0x03FF, 0x0001 } },
        { "empty groups count", "||x", { 0, 0, 0x0001 } },
        { "only separators", "|||||||||", {} },
        { "groups after the ninth are ignored", "x|x|||||||x|xxxxxxxx", { 0x0001, 0x0001, 0, 0, 0, 0, 0, 0, 0x0001 } },
        { "the ninth group is the accent row", "||||||||x", { 0, 0, 0, 0, 0, 0, 0, 0, 0x0001 } },
        { "a non-ASCII mark is one clear step", juce::String (juce::CharPointer_UTF8 ("\xc3\xa9x")), { 0x0002 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zuno::DrumPattern p;
        for (auto& row : p.rows)
            row = 0xABCD; // every word is overwritten
        p.fromString (c.text);
        for (int r = 0; r < 9; ++r)
            EXPECT_EQ (p.rows[r], c.rows[(size_t) r]) << "row " << r;
    }
}

TEST (DrumPattern, PresetRowsBecomeThePattern)
{
    const zuno::DrumPreset preset { "Test Beat",
                                    { "x...x...x...x...", "....x.......x...", "................", "x.x.x.x.x.x.x.x.",
                                      "..X...X...X...X.", "................", "...............x", "x...............",
                                      "x.......x......." } };
    const auto p = zuno::patternFromPreset (preset);
    EXPECT_EQ (p.rows[0], 0x1111);
    EXPECT_EQ (p.rows[1], 0x1010);
    EXPECT_EQ (p.rows[2], 0);
    EXPECT_EQ (p.rows[3], 0x5555);
    EXPECT_EQ (p.rows[4], 0x4444);
    EXPECT_EQ (p.rows[6], 0x8000);
    EXPECT_EQ (p.rows[7], 0x0001);
    EXPECT_EQ (p.rows[8], 0x0101);

    // A missing row text reads as an empty row and does not shift the others.
    zuno::DrumPreset sparse = preset;
    sparse.rows[1] = nullptr;
    const auto q = zuno::patternFromPreset (sparse);
    EXPECT_EQ (q.rows[1], 0);
    EXPECT_EQ (q.rows[8], 0x0101);
}
