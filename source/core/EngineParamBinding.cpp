#include "core/EngineParamBinding.h"
#include "core/Parameters.h"
#include <array>
#include <cmath>

namespace zuno
{
namespace
{
struct FloatField { const char* id; float EngineParams::*member; };
struct IntField { const char* id; int EngineParams::*member; };
struct BoolField { const char* id; bool EngineParams::*member; };
struct MasterFloat { const char* id; float zdsp::MasterParams::*member; };
struct MasterBool { const char* id; bool zdsp::MasterParams::*member; };

constexpr FloatField floatFields[] = {
    { "o1_shape", &EngineParams::o1_shape }, { "o1_oct", &EngineParams::o1_oct }, { "o1_semi", &EngineParams::o1_semi },
    { "o1_fine", &EngineParams::o1_fine }, { "o1_pw", &EngineParams::o1_pw }, { "o1_level", &EngineParams::o1_level },
    { "o2_shape", &EngineParams::o2_shape }, { "o2_oct", &EngineParams::o2_oct }, { "o2_semi", &EngineParams::o2_semi },
    { "o2_fine", &EngineParams::o2_fine }, { "o2_pw", &EngineParams::o2_pw }, { "o2_level", &EngineParams::o2_level },
    { "o2_fm", &EngineParams::o2_fm }, { "sub_level", &EngineParams::sub_level },
    { "noise_level", &EngineParams::noise_level }, { "fold_amt", &EngineParams::fold_amt },
    { "fold_sym", &EngineParams::fold_sym }, { "f_cutoff", &EngineParams::f_cutoff }, { "f_reso", &EngineParams::f_reso },
    { "f_env", &EngineParams::f_env }, { "f_drive", &EngineParams::f_drive }, { "f_key", &EngineParams::f_key },
    { "accent", &EngineParams::accent }, { "e1_a", &EngineParams::e1_a }, { "e1_d", &EngineParams::e1_d },
    { "e1_s", &EngineParams::e1_s }, { "e1_r", &EngineParams::e1_r }, { "e2_a", &EngineParams::e2_a },
    { "e2_d", &EngineParams::e2_d }, { "e2_s", &EngineParams::e2_s }, { "e2_r", &EngineParams::e2_r },
    { "l1_rate", &EngineParams::l1_rate }, { "l2_rate", &EngineParams::l2_rate }, { "glide", &EngineParams::glide },
    { "bend_range", &EngineParams::bend_range }, { "vel_sens", &EngineParams::vel_sens }, { "drift", &EngineParams::drift },
    { "uni_detune", &EngineParams::uni_detune }, { "macro1", &EngineParams::macro1 }, { "macro2", &EngineParams::macro2 },
    { "macro3", &EngineParams::macro3 }, { "macro4", &EngineParams::macro4 }, { "seq_swing", &EngineParams::seq_swing },
    { "seq_gate", &EngineParams::seq_gate }, { "d_drive", &EngineParams::d_drive }, { "d_tone", &EngineParams::d_tone },
    { "d_mix", &EngineParams::d_mix }, { "c_rate", &EngineParams::c_rate }, { "c_depth", &EngineParams::c_depth },
    { "c_mix", &EngineParams::c_mix }, { "dl_fb", &EngineParams::dl_fb }, { "dl_tone", &EngineParams::dl_tone },
    { "dl_mix", &EngineParams::dl_mix }, { "rv_size", &EngineParams::rv_size }, { "rv_damp", &EngineParams::rv_damp },
    { "rv_width", &EngineParams::rv_width }, { "rv_mix", &EngineParams::rv_mix },
};

const IntField intFields[] = {
    { "f_type", &EngineParams::f_type }, { "l1_div", &EngineParams::l1_div }, { "l2_div", &EngineParams::l2_div },
    { "l1_shape", &EngineParams::l1_shape }, { "l2_shape", &EngineParams::l2_shape },
    { "uni_voices", &EngineParams::uni_voices }, { "glide_mode", &EngineParams::glide_mode },
    { "play_mode", &EngineParams::play_mode }, { "seq_len", &EngineParams::seq_len },
    { "seq_rate", &EngineParams::seq_rate }, { "arp_mode", &EngineParams::arp_mode },
    { "arp_oct", &EngineParams::arp_oct }, { "d_type", &EngineParams::d_type }, { "dl_div", &EngineParams::dl_div },
};

const BoolField boolFields[] = {
    { "o2_sync", &EngineParams::o2_sync }, { "l1_sync", &EngineParams::l1_sync }, { "l2_sync", &EngineParams::l2_sync },
    { "l1_retrig", &EngineParams::l1_retrig }, { "l2_retrig", &EngineParams::l2_retrig },
    { "legato_retrig", &EngineParams::legato_retrig }, { "dl_pp", &EngineParams::dl_pp },
};

const MasterFloat masterFloats[] = {
    { "low_cut", &zdsp::MasterParams::lowCut }, { "eq_lf", &zdsp::MasterParams::eqLowFreq },
    { "eq_lg", &zdsp::MasterParams::eqLowGain }, { "eq_mf", &zdsp::MasterParams::eqMidFreq },
    { "eq_mg", &zdsp::MasterParams::eqMidGain }, { "eq_mq", &zdsp::MasterParams::eqMidQ },
    { "eq_hf", &zdsp::MasterParams::eqHighFreq }, { "eq_hg", &zdsp::MasterParams::eqHighGain },
    { "comp_thr", &zdsp::MasterParams::compThreshold }, { "comp_ratio", &zdsp::MasterParams::compRatio },
    { "comp_att", &zdsp::MasterParams::compAttack }, { "comp_rel", &zdsp::MasterParams::compRelease },
    { "comp_makeup", &zdsp::MasterParams::compMakeup }, { "comp_mix", &zdsp::MasterParams::compMix },
    { "sat_drive", &zdsp::MasterParams::satDrive }, { "sat_mix", &zdsp::MasterParams::satMix },
    { "width", &zdsp::MasterParams::width }, { "lim_gain", &zdsp::MasterParams::limGain },
    { "lim_ceil", &zdsp::MasterParams::limCeiling }, { "lim_rel", &zdsp::MasterParams::limRelease },
};

const MasterBool masterBools[] = {
    { "eq_on", &zdsp::MasterParams::eqOn }, { "geq_on", &zdsp::MasterParams::geqOn },
    { "comp_on", &zdsp::MasterParams::compOn }, { "sat_on", &zdsp::MasterParams::satOn },
    { "lim_on", &zdsp::MasterParams::limOn }, { "lufs_auto", &zdsp::MasterParams::lufsAuto },
};

constexpr int numFloat = (int) std::size (floatFields);
constexpr int numInt = (int) std::size (intFields);
constexpr int numBool = (int) std::size (boolFields);
constexpr int numMasterFloat = (int) std::size (masterFloats);
constexpr int numMasterBool = (int) std::size (masterBools);

// Slot layout: the tables above in order, then the special fields.
constexpr int baseInt = numFloat;
constexpr int baseBool = baseInt + numInt;
constexpr int baseModSrc = baseBool + numBool;
constexpr int baseModDst = baseModSrc + 8;
constexpr int baseModAmt = baseModDst + 8;
constexpr int baseSteps = baseModAmt + 8; // 16 x note, gate, acc, slide
constexpr int slotOsQuality = baseSteps + 64;
constexpr int slotRoot = slotOsQuality + 1;
constexpr int slotMaster = slotRoot + 1;
constexpr int baseMasterFloat = slotMaster + 1;
constexpr int baseMasterBool = baseMasterFloat + numMasterFloat;
constexpr int baseGeq = baseMasterBool + numMasterBool;
constexpr int slotLufsTarget = baseGeq + 20;
constexpr int slotLufsCustom = slotLufsTarget + 1;
constexpr int numSlots = slotLufsCustom + 1;

const char* const stepFields[4] = { "note", "gate", "acc", "slide" };

// Float fields of integer parameters.
constexpr auto isWholeFloat = [] {
    std::array<bool, numFloat> whole {};
    for (auto member : { &EngineParams::o1_oct, &EngineParams::o1_semi, &EngineParams::o2_oct, &EngineParams::o2_semi,
                         &EngineParams::bend_range })
        for (int i = 0; i < numFloat; ++i)
            if (floatFields[i].member == member)
                whole[(size_t) i] = true;
    return whole;
}();
} // namespace

int roundParam (float v) noexcept
{
    if (! (std::abs (v) < 1.0e9f))
        return 0;
    return (int) std::round (v);
}

EngineParamBinding::EngineParamBinding() : values (numSlots)
{
    // Until bind() runs, every slot answers with the block's default.
    const EngineParams d;
    for (int i = 0; i < numFloat; ++i)
        values.setFallback (i, d.*(floatFields[i].member));
    for (int i = 0; i < numInt; ++i)
        values.setFallback (baseInt + i, (float) (d.*(intFields[i].member)));
    for (int i = 0; i < numBool; ++i)
        values.setFallback (baseBool + i, d.*(boolFields[i].member) ? 1.0f : 0.0f);
    for (int k = 0; k < 8; ++k)
    {
        values.setFallback (baseModSrc + k, (float) d.modSrc[k]);
        values.setFallback (baseModDst + k, (float) d.modDst[k]);
        values.setFallback (baseModAmt + k, d.modAmt[k]);
    }
    for (int s = 0; s < 16; ++s)
    {
        values.setFallback (baseSteps + 4 * s + 0, (float) d.steps[s].note);
        values.setFallback (baseSteps + 4 * s + 1, d.steps[s].gate ? 1.0f : 0.0f);
        values.setFallback (baseSteps + 4 * s + 2, d.steps[s].accent ? 1.0f : 0.0f);
        values.setFallback (baseSteps + 4 * s + 3, d.steps[s].slide ? 1.0f : 0.0f);
    }
    values.setFallback (slotOsQuality, d.oversampling >= 4 ? 1.0f : 0.0f);
    values.setFallback (slotRoot, (float) d.root);
    values.setFallback (slotMaster, 20.0f * std::log10 (d.masterGain));
    for (int i = 0; i < numMasterFloat; ++i)
        values.setFallback (baseMasterFloat + i, d.master.*(masterFloats[i].member));
    for (int i = 0; i < numMasterBool; ++i)
        values.setFallback (baseMasterBool + i, d.master.*(masterBools[i].member) ? 1.0f : 0.0f);
    for (int b = 0; b < 20; ++b)
        values.setFallback (baseGeq + b, d.master.geq[b]);
    values.setFallback (slotLufsTarget, 9.0f); // "Custom": the target then comes from lufs_custom
    values.setFallback (slotLufsCustom, d.master.lufsTarget);
}

void EngineParamBinding::bind (juce::AudioProcessorValueTreeState& tree)
{
    values.detachAll();
    auto attach = [&] (int slot, const juce::String& id) { values.attach (tree, slot, id); };
    for (int i = 0; i < numFloat; ++i)
        attach (i, floatFields[i].id);
    for (int i = 0; i < numInt; ++i)
        attach (baseInt + i, intFields[i].id);
    for (int i = 0; i < numBool; ++i)
        attach (baseBool + i, boolFields[i].id);
    for (int k = 0; k < 8; ++k)
    {
        attach (baseModSrc + k, modId (k, "src"));
        attach (baseModDst + k, modId (k, "dst"));
        attach (baseModAmt + k, modId (k, "amt"));
    }
    for (int s = 0; s < 16; ++s)
        for (int f = 0; f < 4; ++f)
            attach (baseSteps + 4 * s + f, stepId (s, stepFields[f]));
    attach (slotOsQuality, "os_quality");
    attach (slotRoot, "seq_root");
    attach (slotMaster, "master");
    for (int i = 0; i < numMasterFloat; ++i)
        attach (baseMasterFloat + i, masterFloats[i].id);
    for (int i = 0; i < numMasterBool; ++i)
        attach (baseMasterBool + i, masterBools[i].id);
    for (int b = 0; b < 20; ++b)
        attach (baseGeq + b, "geq_" + juce::String (b));
    attach (slotLufsTarget, "lufs_target");
    attach (slotLufsCustom, "lufs_custom");
}

unsigned EngineParamBinding::applySlot (int slot, EngineParams& p, int transpose) const noexcept
{
    const float v = values.get (slot);
    auto on = [] (float x) { return x > 0.5f; };

    if (slot < baseInt)
    {
        auto& field = p.*(floatFields[slot].member);
        field = v;
        // Integer parameters that the engine reads as floats still arrive whole.
        if (isWholeFloat[(size_t) slot] && std::isfinite (field))
            field = std::round (field);
        return voiceBlock;
    }
    if (slot < baseBool)
        p.*(intFields[slot - baseInt].member) = roundParam (v);
    else if (slot < baseModSrc)
        p.*(boolFields[slot - baseBool].member) = on (v);
    else if (slot < baseModDst)
        p.modSrc[slot - baseModSrc] = roundParam (v);
    else if (slot < baseModAmt)
        p.modDst[slot - baseModDst] = roundParam (v);
    else if (slot < baseSteps)
        p.modAmt[slot - baseModAmt] = v;
    else if (slot < slotOsQuality)
    {
        auto& step = p.steps[(slot - baseSteps) / 4];
        switch ((slot - baseSteps) % 4)
        {
            case 0: step.note = roundParam (v); break;
            case 1: step.gate = on (v); break;
            case 2: step.accent = on (v); break;
            default: step.slide = on (v); break;
        }
    }
    else if (slot == slotOsQuality)
        p.oversampling = roundParam (v) == 1 ? 4 : 2;
    else if (slot == slotRoot)
        p.root = juce::jlimit (0, 108, roundParam (v) + transpose);
    else if (slot == slotMaster)
    {
        p.masterGain = v <= -60.0f ? 0.0f : std::pow (10.0f, v / 20.0f);
        return masterBlock;
    }
    else
    {
        if (slot < baseMasterBool)
            p.master.*(masterFloats[slot - baseMasterFloat].member) = v;
        else if (slot < baseGeq)
            p.master.*(masterBools[slot - baseMasterBool].member) = on (v);
        else if (slot < slotLufsTarget)
            p.master.geq[slot - baseGeq] = v;
        else
            p.master.lufsTarget = lufsTargetValue (roundParam (values.get (slotLufsTarget)), values.get (slotLufsCustom));
        return masterBlock;
    }
    return voiceBlock;
}

void EngineParamBinding::fill (EngineParams& p, int transpose, float filterThrow) const
{
    for (int slot = 0; slot < numSlots; ++slot)
        applySlot (slot, p, transpose);
    p.filterThrow = filterThrow;
}

unsigned EngineParamBinding::update (int parameterIndex, EngineParams& p, int transpose) const noexcept
{
    const int slot = values.slotOf (parameterIndex);
    return slot >= 0 ? applySlot (slot, p, transpose) : 0;
}

void EngineParamBinding::applyTranspose (EngineParams& p, int transpose) const noexcept
{
    applySlot (slotRoot, p, transpose);
}
} // namespace zuno
