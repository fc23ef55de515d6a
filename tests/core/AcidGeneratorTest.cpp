// Random acid lines written into a real parameter tree: which notes can appear,
// how often gates, accents, slides and octave jumps come up, what a mutation
// leaves alone, and that a seeded generator always gives the same line.
#include "TreeHost.h"
#include "core/AcidGenerator.h"
#include "core/Parameters.h"
#include "core/SeqPattern.h"
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace
{
struct Acid : ::testing::Test
{
    ztest::TreeHost host { zuno::createLayout() };
    juce::AudioProcessorValueTreeState& tree = host.tree;

    float raw (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }
    void setPlain (const juce::String& id, float v)
    {
        auto* p = tree.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (v));
    }
    std::array<float, 4> stepOf (int i)
    {
        return { raw (zuno::stepId (i, "note")), raw (zuno::stepId (i, "gate")), raw (zuno::stepId (i, "acc")),
                 raw (zuno::stepId (i, "slide")) };
    }
    std::vector<std::array<float, 4>> allSteps()
    {
        std::vector<std::array<float, 4>> v;
        for (int i = 0; i < 16; ++i)
            v.push_back (stepOf (i));
        return v;
    }
    // Note 1 is outside the generator's scale, so a step still on it was not rewritten.
    void fillSentinel()
    {
        for (int i = 0; i < 16; ++i)
        {
            setPlain (zuno::stepId (i, "note"), 1.0f);
            setPlain (zuno::stepId (i, "gate"), (i % 2) ? 1.0f : 0.0f);
            setPlain (zuno::stepId (i, "acc"), (i % 3) ? 1.0f : 0.0f);
            setPlain (zuno::stepId (i, "slide"), (i % 4) ? 0.0f : 1.0f);
        }
    }
};
} // namespace

TEST_F (Acid, FreshLinesFollowTheScaleAndTheOdds)
{
    const std::set<int> allowed { 0, 3, 5, 7, 10, 12, 15, 17, 19, 22, 24 };
    std::map<int, int> notes;
    int gates = 0, accents = 0, slides = 0, total = 0;

    setPlain ("seq_len", 7.0f);
    // One generator for all runs, as the editor keeps one: neighbouring seeds of
    // an LCG start out correlated.
    juce::Random random (20240601);
    for (int run = 0; run < 2000; ++run)
    {
        fillSentinel();
        zuno::generateAcidPattern (tree, random, false);
        for (int i = 0; i < 16; ++i)
        {
            const auto s = stepOf (i);
            const int note = juce::roundToInt (s[0]);
            ASSERT_EQ (allowed.count (note), 1u) << "run " << run << " step " << i << " note " << note;
            for (size_t f = 1; f < 4; ++f)
                ASSERT_TRUE (s[f] == 0.0f || s[f] == 1.0f);
            ++notes[note];
            gates += (int) s[1];
            accents += (int) s[2];
            slides += (int) s[3];
            ++total;
        }
    }
    EXPECT_EQ (raw ("seq_len"), 7.0f) << "the sequence length is not the generator's";
    EXPECT_EQ (notes.size(), allowed.size()) << "every scale note and octave jump shows up";

    auto share = [&] (int count) { return (double) count / total; };
    EXPECT_NEAR (share (gates), 0.82, 0.015);
    EXPECT_NEAR (share (accents), 0.28, 0.015);
    EXPECT_NEAR (share (slides), 0.20, 0.015);
    // Root: 4 of 12 without the octave jump; 24: 12 or 15 jumped (15 + 12 is held at 24).
    EXPECT_NEAR (share (notes[0]), 4.0 / 12.0 * 0.88, 0.015);
    EXPECT_NEAR (share (notes[24]), 3.0 / 12.0 * 0.12, 0.008);
    EXPECT_NEAR (share (notes[15]), 1.0 / 12.0 * 0.88, 0.01);
}

TEST_F (Acid, MutationRerollsAboutAQuarterAndLeavesTheRestExactly)
{
    int rewritten = 0, total = 0;
    juce::Random random (77);
    for (int run = 0; run < 1000; ++run)
    {
        fillSentinel();
        const auto before = allSteps();
        zuno::generateAcidPattern (tree, random, true);
        for (int i = 0; i < 16; ++i)
        {
            const auto s = stepOf (i);
            if (s[0] != 1.0f)
                ++rewritten;
            else
                ASSERT_EQ (s, before[(size_t) i]) << "an untouched step keeps gate, accent and slide";
            ++total;
        }
    }
    EXPECT_NEAR ((double) rewritten / total, 0.25, 0.015);
}

TEST_F (Acid, SameGeneratorStateGivesTheSameLine)
{
    for (bool mutate : { false, true })
    {
        for (juce::int64 seed : { 1, 42, 123456789 })
        {
            fillSentinel();
            juce::Random a (seed);
            zuno::generateAcidPattern (tree, a, mutate);
            const auto first = allSteps();

            fillSentinel();
            juce::Random b (seed);
            zuno::generateAcidPattern (tree, b, mutate);
            EXPECT_EQ (allSteps(), first) << "seed " << seed << " mutate " << mutate;
            EXPECT_EQ (a.nextInt(), b.nextInt()) << "both used up the same number of draws";
        }
    }

    // Different seeds do not all collapse to one line.
    std::set<juce::String> lines;
    for (juce::int64 seed = 1; seed <= 20; ++seed)
    {
        juce::Random r (seed);
        zuno::generateAcidPattern (tree, r, false);
        lines.insert (zuno::capturePattern (tree));
    }
    EXPECT_GT (lines.size(), 15u);
}
