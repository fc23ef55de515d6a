// The per-block copy of the parameter tree into the rack's blocks: every id
// lands in its own field, conversions follow the raw value, and ids the tree
// lacks leave the blocks at their defaults.
#include "core/RackParamBinding.h"
#include "core/Parameters.h"
#include "engine/DrumVoices.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include "TreeHost.h"
#include <functional>
#include <limits>
#include <memory>

namespace
{
using BindingHost = ztest::TreeHost;

struct Blocks
{
    zuno::DrumParams drums;
    zuno::ChannelParams synth, drum;
    zuno::MixParams mix;
    zuno::FxParams fx;
    zuno::RecParams rec;

    void fill (const zuno::RackParamBinding& b)
    {
        b.fillDrums (drums);
        b.fillSynthChannel (synth);
        b.fillDrumChannel (drum);
        b.fillMix (mix);
        b.fillFx (fx);
        b.fillRec (rec);
    }
};

enum Kind { real, whole, flag };

// One id and the field it must reach.
struct Route
{
    juce::String id;
    Kind kind;
    std::function<double (const Blocks&)> get;
};

#define RF(id, expr) Route { id, real, [] (const Blocks& b) { return (double) b.expr; } }
#define RI(id, expr) Route { id, whole, [] (const Blocks& b) { return (double) b.expr; } }
#define RB(id, expr) Route { id, flag, [] (const Blocks& b) { return b.expr ? 1.0 : 0.0; } }

std::vector<Route> allRoutes()
{
    std::vector<Route> r {
        RI ("dm_model", drums.model), RF ("dm_level", drums.level), RF ("dm_accent", drums.accent),
        RB ("lofi_on", drums.lofiOn), RF ("lofi_bits", drums.lofiBits), RF ("lofi_rate", drums.lofiRate),
        RF ("lofi_crackle", drums.lofiCrackle), RF ("lofi_tone", drums.lofiTone), RF ("lofi_drive", drums.lofiDrive),
        RF ("lofi_mix", drums.lofiMix),

        RF ("mx_xfader", mix.xfader), RI ("mx_xfcurve", mix.xfCurve), RB ("snd_a_on", mix.sendAOn),
        RF ("snd_a_size", mix.sendASize), RF ("snd_a_damp", mix.sendADamp), RB ("snd_b_on", mix.sendBOn),
        RI ("snd_b_div", mix.sendBDiv), RF ("snd_b_fb", mix.sendBFeedback), RF ("out2_level", mix.out2Level),

        RB ("fx_flt_on", fx.filterOn), RI ("fx_flt_tgt", fx.filterTarget), RF ("fx_flt_freq", fx.filterFreq),
        RF ("fx_flt_reso", fx.filterReso), RB ("fx_ring_on", fx.ringOn), RI ("fx_ring_tgt", fx.ringTarget),
        RF ("fx_ring_freq", fx.ringFreq), RF ("fx_ring_mix", fx.ringMix), RB ("fx_cr_on", fx.crushOn),
        RI ("fx_cr_tgt", fx.crushTarget), RF ("fx_cr_bits", fx.crushBits), RF ("fx_cr_down", fx.crushDown),
        RF ("fx_cr_mix", fx.crushMix), RB ("fx_ph_on", fx.phaserOn), RI ("fx_ph_tgt", fx.phaserTarget),
        RF ("fx_ph_rate", fx.phaserRate), RF ("fx_ph_depth", fx.phaserDepth), RF ("fx_ph_fb", fx.phaserFeedback),
        RF ("fx_ph_mix", fx.phaserMix), RB ("fx_fl_on", fx.flangerOn), RI ("fx_fl_tgt", fx.flangerTarget),
        RF ("fx_fl_rate", fx.flangerRate), RF ("fx_fl_depth", fx.flangerDepth), RF ("fx_fl_fb", fx.flangerFeedback),
        RF ("fx_fl_mix", fx.flangerMix), RB ("fx_dl_on", fx.delayOn), RI ("fx_dl_tgt", fx.delayTarget),
        RI ("fx_dl_div", fx.delayDiv), RF ("fx_dl_fb", fx.delayFeedback), RF ("fx_dl_mix", fx.delayMix),
        RB ("fx_dl_pp", fx.delayPingPong), RB ("fx_rv_on", fx.reverbOn), RI ("fx_rv_tgt", fx.reverbTarget),
        RF ("fx_rv_size", fx.reverbSize), RF ("fx_rv_damp", fx.reverbDamp), RF ("fx_rv_mix", fx.reverbMix),
        RI ("fx_live_tgt", fx.liveTarget), RI ("fx_stut_div", fx.stutterDiv), RI ("fx_gate_div", fx.gateDiv),
        RF ("fx_tape_time", fx.tapeTime), RF ("fx_gate_duty", fx.gateDuty), RF ("fx_gate_depth", fx.gateDepth),
        RF ("fx_riser_time", fx.riserTime),

        RB ("rec_mb_on", rec.multibandOn), RF ("rec_lo_thr", rec.lowThreshold), RF ("rec_mid_thr", rec.midThreshold),
        RF ("rec_hi_thr", rec.highThreshold), RF ("rec_ratio", rec.ratio), RF ("rec_att", rec.attack),
        RF ("rec_rel", rec.release), RF ("rec_makeup", rec.makeup), RF ("rec_xlo", rec.crossoverLow),
        RF ("rec_xhi", rec.crossoverHigh), RB ("rec_lim_on", rec.limiterOn), RF ("rec_ceiling", rec.ceiling),
        RF ("rec_lim_gain", rec.limiterGain), RB ("rec_on_out", rec.onOutput),
    };

    for (int v = 0; v < zuno::numDrumVoices; ++v)
    {
        const juce::String p = "dk" + juce::String (v) + "_";
        r.push_back ({ p + "level", real, [v] (const Blocks& b) { return (double) b.drums.voice[v].level; } });
        r.push_back ({ p + "tune", real, [v] (const Blocks& b) { return (double) b.drums.voice[v].tune; } });
        r.push_back ({ p + "decay", real, [v] (const Blocks& b) { return (double) b.drums.voice[v].decay; } });
        r.push_back ({ p + "tone", real, [v] (const Blocks& b) { return (double) b.drums.voice[v].tone; } });
        r.push_back ({ p + "mute", flag, [v] (const Blocks& b) { return b.drums.voice[v].mute ? 1.0 : 0.0; } });
    }

    for (int c = 1; c <= 2; ++c)
    {
        const juce::String p = "mx" + juce::String (c) + "_";
        auto ch = [c] (const Blocks& b) -> const zuno::ChannelParams& { return c == 1 ? b.synth : b.drum; };
        r.push_back ({ p + "level", real, [ch] (const Blocks& b) { return (double) ch (b).level; } });
        r.push_back ({ p + "pan", real, [ch] (const Blocks& b) { return (double) ch (b).pan; } });
        r.push_back ({ p + "gain", real, [ch] (const Blocks& b) { return (double) ch (b).gain; } });
        r.push_back ({ p + "hi", real, [ch] (const Blocks& b) { return (double) ch (b).hi; } });
        r.push_back ({ p + "mid", real, [ch] (const Blocks& b) { return (double) ch (b).mid; } });
        r.push_back ({ p + "mfreq", real, [ch] (const Blocks& b) { return (double) ch (b).midFreq; } });
        r.push_back ({ p + "lo", real, [ch] (const Blocks& b) { return (double) ch (b).lo; } });
        r.push_back ({ p + "filt", real, [ch] (const Blocks& b) { return (double) ch (b).filter; } });
        r.push_back ({ p + "sendA", real, [ch] (const Blocks& b) { return (double) ch (b).sendA; } });
        r.push_back ({ p + "sendB", real, [ch] (const Blocks& b) { return (double) ch (b).sendB; } });
        r.push_back ({ p + "mute", flag, [ch] (const Blocks& b) { return ch (b).mute ? 1.0 : 0.0; } });
        r.push_back ({ p + "solo", flag, [ch] (const Blocks& b) { return ch (b).solo ? 1.0 : 0.0; } });
        r.push_back ({ p + "hpf", flag, [ch] (const Blocks& b) { return ch (b).hpf ? 1.0 : 0.0; } });
        r.push_back ({ p + "xf", whole, [ch] (const Blocks& b) { return (double) ch (b).xf; } });
        r.push_back ({ p + "out", whole, [ch] (const Blocks& b) { return (double) ch (b).out; } });
    }
    return r;
}

class RackParamBindingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = std::make_unique<BindingHost> (zuno::createLayout());
        binding.bind (host->tree);
    }

    Blocks filled() const
    {
        Blocks b;
        b.fill (binding);
        return b;
    }

    std::unique_ptr<BindingHost> host;
    zuno::RackParamBinding binding;
};
} // namespace

TEST_F (RackParamBindingTest, EveryRackIdOfTheLayoutIsFound)
{
    EXPECT_EQ ((int) allRoutes().size(), 146);
    EXPECT_EQ (binding.boundCount(), 146);
}

TEST_F (RackParamBindingTest, EachIdReachesItsOwnFieldAndNoOther)
{
    const auto routes = allRoutes();
    for (size_t n = 0; n < routes.size(); ++n)
    {
        for (const auto& r : routes)
            host->setRaw (r.id, 0.0f);
        // Distinct markers per id, so two ids swapped onto each other's fields show.
        const float marker = routes[n].kind == real ? 5.25f + (float) n : (routes[n].kind == whole ? 3.4f + (float) n : 1.0f);
        host->setRaw (routes[n].id, marker);
        const auto b = filled();
        for (size_t m = 0; m < routes.size(); ++m)
        {
            const double expected = m != n ? 0.0 : (routes[n].kind == whole ? 3.0 + (double) n : (double) marker);
            ASSERT_EQ (routes[m].get (b), expected) << "set " << routes[n].id << ", read " << routes[m].id;
        }
    }
}

TEST_F (RackParamBindingTest, LayoutDefaultsArriveAndBlockDefaultsStayInTheStructs)
{
    const auto b = filled();
    // The layout's own defaults reach the blocks...
    EXPECT_FLOAT_EQ (b.drums.level, 0.6f);
    EXPECT_FLOAT_EQ (b.drums.lofiBits, 10.0f);
    EXPECT_FLOAT_EQ (b.drums.voice[0].level, 0.9f);
    EXPECT_FLOAT_EQ (b.drums.voice[7].level, 0.7f);
    EXPECT_EQ (b.synth.xf, 0);
    EXPECT_EQ (b.drum.xf, 2);
    EXPECT_NEAR (b.synth.midFreq, 1000.0f, 0.01f);
    EXPECT_NEAR (b.fx.ringFreq, 220.0f, 0.01f);
    EXPECT_EQ (b.fx.delayDiv, 6);
    EXPECT_TRUE (b.rec.limiterOn);
    EXPECT_FALSE (b.rec.onOutput);
    // ...while a block nobody filled keeps its own.
    const zuno::DrumParams fresh;
    EXPECT_FLOAT_EQ (fresh.level, 0.8f);
    EXPECT_FLOAT_EQ (fresh.lofiBits, 12.0f);
}

TEST_F (RackParamBindingTest, RawValuesConvertByFieldType)
{
    struct Case { const char* id; float raw; double expected; std::function<double (const Blocks&)> get; };
    const Case cases[] = {
        { "lofi_on", 0.5f, 0.0, [] (const Blocks& b) { return b.drums.lofiOn ? 1.0 : 0.0; } },
        { "lofi_on", 0.51f, 1.0, [] (const Blocks& b) { return b.drums.lofiOn ? 1.0 : 0.0; } },
        { "dm_model", 1.5f, 2.0, [] (const Blocks& b) { return (double) b.drums.model; } },
        { "dm_model", 1.49f, 1.0, [] (const Blocks& b) { return (double) b.drums.model; } },
        { "mx2_xf", 0.5f, 1.0, [] (const Blocks& b) { return (double) b.drum.xf; } },
        { "rec_lo_thr", -33.3f, -33.3f, [] (const Blocks& b) { return (double) b.rec.lowThreshold; } },
        { "dk3_tune", -7.5f, -7.5f, [] (const Blocks& b) { return (double) b.drums.voice[3].tune; } },
        { "rec_rel", 612.0f, 612.0f, [] (const Blocks& b) { return (double) b.rec.release; } },
        { "fx_stut_div", std::numeric_limits<float>::quiet_NaN(), 0.0, [] (const Blocks& b) { return (double) b.fx.stutterDiv; } },
    };
    for (const auto& c : cases)
    {
        host->setRaw (c.id, c.raw);
        EXPECT_EQ (c.get (filled()), c.expected) << c.id << " = " << c.raw;
    }
}

TEST (RackParamBinding, MissingIdsGiveTheBlockDefaults)
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "dm_level", 1 }, "Drum Level", 0.0f, 1.0f, 0.3f));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "mx1_mute", 1 }, "Mute", true));
    BindingHost host (std::move (layout));

    zuno::RackParamBinding binding;
    Blocks unbound;
    unbound.drum.xf = 1;
    unbound.fill (binding); // before bind(): every field at its default
    EXPECT_FLOAT_EQ (unbound.drums.level, 0.8f);
    EXPECT_EQ (unbound.drum.xf, 2); // the drum channel's home is the B side

    binding.bind (host.tree);
    EXPECT_EQ (binding.boundCount(), 2);
    Blocks b;
    b.drums.lofiBits = 3.0f;
    b.fx.riserTime = 30.0f;
    b.fill (binding);
    EXPECT_FLOAT_EQ (b.drums.level, 0.3f);
    EXPECT_TRUE (b.synth.mute);
    EXPECT_FLOAT_EQ (b.drums.lofiBits, 12.0f);
    EXPECT_FLOAT_EQ (b.drums.voice[4].decay, 0.5f);
    EXPECT_FLOAT_EQ (b.fx.riserTime, 8.0f);
    EXPECT_EQ (b.drum.xf, 2);
    EXPECT_EQ (b.synth.xf, 0);
    EXPECT_TRUE (b.rec.limiterOn);
}

TEST_F (RackParamBindingTest, FillingNeitherAllocatesNorLocks)
{
    Blocks b;
    std::int64_t allocations = 0, locks = 0;
    {
        ztest::RealtimeGuard guard;
        for (int i = 0; i < 100; ++i)
            b.fill (binding);
        allocations = guard.allocations();
        locks = guard.locks();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}
