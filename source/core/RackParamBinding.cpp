#include "core/RackParamBinding.h"
#include "core/EngineParamBinding.h"

namespace zuno
{
namespace
{
// One field of a block: exactly one of the three member pointers is set.
template <typename Block>
struct Field
{
    const char* id;
    float Block::*f = nullptr;
    int Block::*i = nullptr;
    bool Block::*b = nullptr;
};

template <typename Block> constexpr Field<Block> F (const char* id, float Block::*m) { return { id, m, nullptr, nullptr }; }
template <typename Block> constexpr Field<Block> I (const char* id, int Block::*m) { return { id, nullptr, m, nullptr }; }
template <typename Block> constexpr Field<Block> B (const char* id, bool Block::*m) { return { id, nullptr, nullptr, m }; }

using D = DrumParams;
using V = DrumVoiceParams;
using C = ChannelParams;
using M = MixParams;
using X = FxParams;
using R = RecParams;

const Field<D> drumFields[] = {
    I ("dm_model", &D::model), F ("dm_level", &D::level), F ("dm_accent", &D::accent),
    B ("lofi_on", &D::lofiOn), F ("lofi_bits", &D::lofiBits), F ("lofi_rate", &D::lofiRate),
    F ("lofi_crackle", &D::lofiCrackle), F ("lofi_tone", &D::lofiTone), F ("lofi_drive", &D::lofiDrive),
    F ("lofi_mix", &D::lofiMix),
};

// Suffixes after dk<v>_.
const Field<V> voiceFields[] = {
    F ("level", &V::level), F ("tune", &V::tune), F ("decay", &V::decay), F ("tone", &V::tone), B ("mute", &V::mute),
};

// Suffixes after mx1_ / mx2_.
const Field<C> channelFields[] = {
    F ("level", &C::level), F ("pan", &C::pan), F ("gain", &C::gain), F ("hi", &C::hi), F ("mid", &C::mid),
    F ("mfreq", &C::midFreq), F ("lo", &C::lo), F ("filt", &C::filter), F ("sendA", &C::sendA),
    F ("sendB", &C::sendB), B ("mute", &C::mute), B ("solo", &C::solo), B ("hpf", &C::hpf), I ("xf", &C::xf),
    I ("out", &C::out),
};

const Field<M> mixFields[] = {
    F ("mx_xfader", &M::xfader), I ("mx_xfcurve", &M::xfCurve), B ("snd_a_on", &M::sendAOn),
    F ("snd_a_size", &M::sendASize), F ("snd_a_damp", &M::sendADamp), B ("snd_b_on", &M::sendBOn),
    I ("snd_b_div", &M::sendBDiv), F ("snd_b_fb", &M::sendBFeedback), F ("out2_level", &M::out2Level),
};

const Field<X> fxFields[] = {
    B ("fx_flt_on", &X::filterOn), I ("fx_flt_tgt", &X::filterTarget), F ("fx_flt_freq", &X::filterFreq),
    F ("fx_flt_reso", &X::filterReso), B ("fx_ring_on", &X::ringOn), I ("fx_ring_tgt", &X::ringTarget),
    F ("fx_ring_freq", &X::ringFreq), F ("fx_ring_mix", &X::ringMix), B ("fx_cr_on", &X::crushOn),
    I ("fx_cr_tgt", &X::crushTarget), F ("fx_cr_bits", &X::crushBits), F ("fx_cr_down", &X::crushDown),
    F ("fx_cr_mix", &X::crushMix), B ("fx_ph_on", &X::phaserOn), I ("fx_ph_tgt", &X::phaserTarget),
    F ("fx_ph_rate", &X::phaserRate), F ("fx_ph_depth", &X::phaserDepth), F ("fx_ph_fb", &X::phaserFeedback),
    F ("fx_ph_mix", &X::phaserMix), B ("fx_fl_on", &X::flangerOn), I ("fx_fl_tgt", &X::flangerTarget),
    F ("fx_fl_rate", &X::flangerRate), F ("fx_fl_depth", &X::flangerDepth), F ("fx_fl_fb", &X::flangerFeedback),
    F ("fx_fl_mix", &X::flangerMix), B ("fx_dl_on", &X::delayOn), I ("fx_dl_tgt", &X::delayTarget),
    I ("fx_dl_div", &X::delayDiv), F ("fx_dl_fb", &X::delayFeedback), F ("fx_dl_mix", &X::delayMix),
    B ("fx_dl_pp", &X::delayPingPong), B ("fx_rv_on", &X::reverbOn), I ("fx_rv_tgt", &X::reverbTarget),
    F ("fx_rv_size", &X::reverbSize), F ("fx_rv_damp", &X::reverbDamp), F ("fx_rv_mix", &X::reverbMix),
    I ("fx_live_tgt", &X::liveTarget), I ("fx_stut_div", &X::stutterDiv), I ("fx_gate_div", &X::gateDiv),
    F ("fx_tape_time", &X::tapeTime), F ("fx_gate_duty", &X::gateDuty), F ("fx_gate_depth", &X::gateDepth),
    F ("fx_riser_time", &X::riserTime),
};

const Field<R> recFields[] = {
    B ("rec_mb_on", &R::multibandOn), F ("rec_lo_thr", &R::lowThreshold), F ("rec_mid_thr", &R::midThreshold),
    F ("rec_hi_thr", &R::highThreshold), F ("rec_ratio", &R::ratio), F ("rec_att", &R::attack),
    F ("rec_rel", &R::release), F ("rec_makeup", &R::makeup), F ("rec_xlo", &R::crossoverLow),
    F ("rec_xhi", &R::crossoverHigh), B ("rec_lim_on", &R::limiterOn), F ("rec_ceiling", &R::ceiling),
    F ("rec_lim_gain", &R::limiterGain), B ("rec_on_out", &R::onOutput),
};

constexpr int numDrum = (int) std::size (drumFields);
constexpr int numVoice = (int) std::size (voiceFields);
constexpr int numChannel = (int) std::size (channelFields);
constexpr int numMix = (int) std::size (mixFields);
constexpr int numFx = (int) std::size (fxFields);
constexpr int numRec = (int) std::size (recFields);

// Slot layout: the tables in this order, voices and channels repeated.
constexpr int baseDrum = 0;
constexpr int baseVoice = baseDrum + numDrum;
constexpr int baseChannel = baseVoice + 8 * numVoice; // mx1 then mx2
constexpr int baseMix = baseChannel + 2 * numChannel;
constexpr int baseFx = baseMix + numMix;
constexpr int baseRec = baseFx + numFx;
constexpr int numSlots = baseRec + numRec;

template <typename Block>
float defaultOf (const Field<Block>& field, const Block& d)
{
    if (field.f != nullptr)
        return d.*(field.f);
    if (field.i != nullptr)
        return (float) (d.*(field.i));
    return d.*(field.b) ? 1.0f : 0.0f;
}

template <typename Block>
void store (const Field<Block>& field, Block& block, float v) noexcept
{
    if (field.f != nullptr)
        block.*(field.f) = v;
    else if (field.i != nullptr)
        block.*(field.i) = roundParam (v);
    else
        block.*(field.b) = v > 0.5f;
}
} // namespace

RackParamBinding::RackParamBinding() : values (numSlots)
{
    const DrumParams drums;
    for (int i = 0; i < numDrum; ++i)
        values.setFallback (baseDrum + i, defaultOf (drumFields[i], drums));
    for (int v = 0; v < 8; ++v)
        for (int i = 0; i < numVoice; ++i)
            values.setFallback (baseVoice + v * numVoice + i, defaultOf (voiceFields[i], drums.voice[v]));

    // The drum channel sits on the crossfader's B side unless told otherwise.
    ChannelParams channels[2];
    channels[1].xf = 2;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numChannel; ++i)
            values.setFallback (baseChannel + c * numChannel + i, defaultOf (channelFields[i], channels[c]));

    const MixParams mix;
    for (int i = 0; i < numMix; ++i)
        values.setFallback (baseMix + i, defaultOf (mixFields[i], mix));
    const FxParams fx;
    for (int i = 0; i < numFx; ++i)
        values.setFallback (baseFx + i, defaultOf (fxFields[i], fx));
    const RecParams rec;
    for (int i = 0; i < numRec; ++i)
        values.setFallback (baseRec + i, defaultOf (recFields[i], rec));
}

void RackParamBinding::bind (juce::AudioProcessorValueTreeState& tree)
{
    values.detachAll();
    auto attach = [&] (int slot, const juce::String& id) { values.attach (tree, slot, id); };
    for (int i = 0; i < numDrum; ++i)
        attach (baseDrum + i, drumFields[i].id);
    for (int v = 0; v < 8; ++v)
        for (int i = 0; i < numVoice; ++i)
            attach (baseVoice + v * numVoice + i, "dk" + juce::String (v) + "_" + voiceFields[i].id);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numChannel; ++i)
            attach (baseChannel + c * numChannel + i, "mx" + juce::String (c + 1) + "_" + channelFields[i].id);
    for (int i = 0; i < numMix; ++i)
        attach (baseMix + i, mixFields[i].id);
    for (int i = 0; i < numFx; ++i)
        attach (baseFx + i, fxFields[i].id);
    for (int i = 0; i < numRec; ++i)
        attach (baseRec + i, recFields[i].id);
}

unsigned RackParamBinding::applySlot (int slot, const Blocks& b) const noexcept
{
    const float v = values.get (slot);
    if (slot < baseVoice)
    {
        store (drumFields[slot], b.drums, v);
        return drumsBlock;
    }
    if (slot < baseChannel)
    {
        const int k = slot - baseVoice;
        store (voiceFields[k % numVoice], b.drums.voice[k / numVoice], v);
        return drumsBlock;
    }
    if (slot < baseMix)
    {
        const int k = slot - baseChannel;
        const bool synth = k < numChannel;
        store (channelFields[k % numChannel], synth ? b.synthChannel : b.drumChannel, v);
        return synth ? synthChannelBlock : drumChannelBlock;
    }
    if (slot < baseFx)
    {
        store (mixFields[slot - baseMix], b.mix, v);
        return mixBlock;
    }
    if (slot < baseRec)
    {
        store (fxFields[slot - baseFx], b.fx, v);
        return fxBlock;
    }
    store (recFields[slot - baseRec], b.rec, v);
    return recBlock;
}

unsigned RackParamBinding::update (int parameterIndex, const Blocks& blocks) const noexcept
{
    const int slot = values.slotOf (parameterIndex);
    return slot >= 0 ? applySlot (slot, blocks) : 0;
}

void RackParamBinding::fillDrums (DrumParams& block) const noexcept
{
    for (int i = 0; i < numDrum; ++i)
        store (drumFields[i], block, values.get (baseDrum + i));
    for (int v = 0; v < 8; ++v)
        for (int i = 0; i < numVoice; ++i)
            store (voiceFields[i], block.voice[v], values.get (baseVoice + v * numVoice + i));
}

void RackParamBinding::fillChannel (int c, ChannelParams& block) const noexcept
{
    for (int i = 0; i < numChannel; ++i)
        store (channelFields[i], block, values.get (baseChannel + c * numChannel + i));
}

void RackParamBinding::fillSynthChannel (ChannelParams& block) const noexcept { fillChannel (0, block); }
void RackParamBinding::fillDrumChannel (ChannelParams& block) const noexcept { fillChannel (1, block); }

void RackParamBinding::fillMix (MixParams& block) const noexcept
{
    for (int i = 0; i < numMix; ++i)
        store (mixFields[i], block, values.get (baseMix + i));
}

void RackParamBinding::fillFx (FxParams& block) const noexcept
{
    for (int i = 0; i < numFx; ++i)
        store (fxFields[i], block, values.get (baseFx + i));
}

void RackParamBinding::fillRec (RecParams& block) const noexcept
{
    for (int i = 0; i < numRec; ++i)
        store (recFields[i], block, values.get (baseRec + i));
}
} // namespace zuno
