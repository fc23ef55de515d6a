// The per-block copy of the parameter tree into the synth's parameter block.
#include "core/EngineParamBinding.h"
#include "core/Parameters.h"
#include <gtest/gtest.h>
#include "TreeHost.h"
#include <memory>

namespace
{
using BindingHost = ztest::TreeHost;

class EngineParamBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<BindingHost> (zuno::createLayout());
        binding.bind (host->tree);
    }

    zuno::EngineParams filled (int transpose = 0, float filterThrow = 0.0f)
    {
        zuno::EngineParams p;
        binding.fill (p, transpose, filterThrow);
        return p;
    }

    std::unique_ptr<BindingHost> host;
    zuno::EngineParamBinding binding;
};
} // namespace

TEST_F (EngineParamBindingTest, EverySynthAndMasterIdIsFound)
{
    // Positions 1..217 of the layout: synth voice, sequencer, synth effects, master chain.
    EXPECT_EQ (binding.boundCount(), 217);
}

TEST_F (EngineParamBindingTest, DefaultsOfTheLayoutArriveInTheBlock)
{
    const auto p = filled();
    EXPECT_FLOAT_EQ (p.f_cutoff, 400.0f);
    EXPECT_NEAR (p.o2_fine, 7.0f, 1e-4); // skewed rows round-trip through the normalised value
    EXPECT_EQ (p.play_mode, 0); // the layout's default, Keys
    EXPECT_EQ (p.dl_div, 6);
    EXPECT_EQ (p.glide_mode, 1);
    EXPECT_EQ (p.oversampling, 2);
    EXPECT_EQ (p.root, 36);
    EXPECT_TRUE (p.dl_pp);
    EXPECT_TRUE (p.steps[15].gate);
    EXPECT_NEAR (p.masterGain, std::pow (10.0f, -3.0f / 20.0f), 1e-6);
    EXPECT_TRUE (p.master.limOn);
    EXPECT_NEAR (p.master.limCeiling, -0.3f, 1e-5);
    EXPECT_FLOAT_EQ (p.master.lufsTarget, -14.0f);
}

TEST_F (EngineParamBindingTest, ConversionsOfRawValues)
{
    host->setRaw ("f_cutoff", 1234.5f);
    host->setRaw ("o1_semi", -7.0f);
    host->setRaw ("o2_oct", 1.5f); // an integer parameter read as a float still arrives whole
    host->setRaw ("bend_range", 11.49f);
    host->setRaw ("f_type", 1.5f);    // between two choices: halves round away from zero
    host->setRaw ("uni_voices", 6.4f);
    host->setRaw ("o2_sync", 0.5f);   // exactly 0.5 is off
    host->setRaw ("dl_pp", 0.51f);
    host->setRaw ("os_quality", 1.0f);
    host->setRaw (zuno::modId (2, "src"), 5.0f);
    host->setRaw (zuno::modId (2, "dst"), 14.0f);
    host->setRaw (zuno::modId (2, "amt"), -0.5f);
    host->setRaw (zuno::stepId (3, "note"), 12.4f);
    host->setRaw (zuno::stepId (3, "gate"), 0.0f);
    host->setRaw (zuno::stepId (3, "acc"), 1.0f);
    host->setRaw (zuno::stepId (3, "slide"), 1.0f);
    host->setRaw ("master", 0.0f);
    host->setRaw ("geq_5", 3.5f);
    host->setRaw ("comp_on", 1.0f);
    host->setRaw ("width", 1.7f);
    host->setRaw ("lufs_target", 7.0f);

    zuno::EngineParams p;
    p.master.outputGain = 0.123f; // the audio callback's business, never the fill's
    binding.fill (p, 0, 0.25f);
    EXPECT_FLOAT_EQ (p.f_cutoff, 1234.5f);
    EXPECT_FLOAT_EQ (p.o1_semi, -7.0f);
    EXPECT_FLOAT_EQ (p.o2_oct, 2.0f);
    EXPECT_FLOAT_EQ (p.bend_range, 11.0f);
    EXPECT_EQ (p.f_type, 2);
    EXPECT_EQ (p.uni_voices, 6);
    EXPECT_FALSE (p.o2_sync);
    EXPECT_TRUE (p.dl_pp);
    EXPECT_EQ (p.oversampling, 4);
    EXPECT_EQ (p.modSrc[2], 5);
    EXPECT_EQ (p.modDst[2], 14);
    EXPECT_FLOAT_EQ (p.modAmt[2], -0.5f);
    EXPECT_EQ (p.steps[3].note, 12);
    EXPECT_FALSE (p.steps[3].gate);
    EXPECT_TRUE (p.steps[3].accent);
    EXPECT_TRUE (p.steps[3].slide);
    EXPECT_FLOAT_EQ (p.masterGain, 1.0f);
    EXPECT_FLOAT_EQ (p.filterThrow, 0.25f);
    EXPECT_FLOAT_EQ (p.master.geq[5], 3.5f);
    EXPECT_TRUE (p.master.compOn);
    EXPECT_FLOAT_EQ (p.master.width, 1.7f);
    EXPECT_FLOAT_EQ (p.master.lufsTarget, -8.0f);
    EXPECT_FLOAT_EQ (p.master.outputGain, 0.123f);
}

TEST_F (EngineParamBindingTest, RootAddsTheLiveTransposeWithinItsRange)
{
    struct Case
    {
        float root;
        int transpose;
        int expected;
    };
    const Case cases[] = { { 72, 24, 96 }, { 24, -24, 0 }, { 36, 5, 41 }, { 72, 60, 108 }, { 24, -30, 0 }, { 47.5f, 0, 48 } };
    for (const auto& c : cases)
    {
        host->setRaw ("seq_root", c.root);
        EXPECT_EQ (filled (c.transpose).root, c.expected) << c.root << " " << c.transpose;
    }
}

TEST_F (EngineParamBindingTest, QuietestMasterAndCustomLoudness)
{
    host->setRaw ("master", -60.0f);
    EXPECT_EQ (filled().masterGain, 0.0f);
    host->setRaw ("master", -75.0f);
    EXPECT_EQ (filled().masterGain, 0.0f);
    host->setRaw ("lufs_target", 9.0f);
    host->setRaw ("lufs_custom", -20.0f);
    EXPECT_FLOAT_EQ (filled().master.lufsTarget, -20.0f);
    host->setRaw ("lufs_target", 8.0f);
    EXPECT_FLOAT_EQ (filled().master.lufsTarget, -23.0f);
}

TEST (EngineParamBindingMissing, IdsTheTreeLacksKeepTheBlockDefaults)
{
    juce::AudioProcessorValueTreeState::ParameterLayout partial;
    partial.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "f_cutoff", 1 }, "Cutoff",
                                                              juce::NormalisableRange<float> (20.0f, 18000.0f), 900.0f));
    BindingHost host (std::move (partial));
    zuno::EngineParamBinding unbound, bound;
    bound.bind (host.tree);
    EXPECT_EQ (bound.boundCount(), 1);
    const zuno::EngineParams defaults;
    for (auto* b : { &unbound, &bound })
    {
        zuno::EngineParams p;
        b->fill (p, 3, 0.0f);
        EXPECT_EQ (p.play_mode, defaults.play_mode);
        EXPECT_EQ (p.root, defaults.root + 3);
        EXPECT_EQ (p.oversampling, 2);
        EXPECT_NEAR (p.masterGain, defaults.masterGain, 1e-6);
        EXPECT_FLOAT_EQ (p.master.lufsTarget, defaults.master.lufsTarget);
        EXPECT_TRUE (p.steps[7].gate);
        EXPECT_FLOAT_EQ (p.f_cutoff, b == &bound ? 900.0f : defaults.f_cutoff);
    }
}
