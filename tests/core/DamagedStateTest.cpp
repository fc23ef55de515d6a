// Values from outside the instance (stored states, programs, gifts) that are
// damaged or out of range: the parameters stay inside their ranges, the sound
// keeps playing, and a good state afterwards plays like a fresh instance.
#include "TestSupport.h"
#include "core/OutsideValues.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

juce::MemoryBlock stateOf (ZunoVSTProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

// A copy of a state with one PARAM's value attribute replaced by text.
juce::MemoryBlock withValue (const juce::MemoryBlock& good, const juce::String& id, const juce::String& value)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (good.getData(), (int) good.getSize());
    for (auto* e : xml->getChildWithTagNameIterator ("PARAM"))
        if (e->getStringAttribute ("id") == id)
            e->setAttribute ("value", value);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

// One note held for half of `blocks` blocks; both main channels, interleaved.
std::vector<float> playNote (ZunoVSTProcessor& p, int blocks)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, block);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
        if (b == blocks / 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, 48), 0);
        buf.clear();
        p.processBlock (buf, midi);
        for (int i = 0; i < block; ++i)
        {
            out.push_back (buf.getSample (0, i));
            out.push_back (buf.getSample (1, i));
        }
    }
    return out;
}

bool allFinite (const std::vector<float>& v)
{
    for (float x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}

bool isStepped (const juce::RangedAudioParameter& p)
{
    return p.getNormalisableRange().interval > 0.0f || p.isBoolean() || p.isDiscrete();
}
} // namespace

TEST (OutsideValues, CheckedPlainValueTable)
{
    ZunoVSTProcessor p;
    struct Case
    {
        const char* id;
        juce::var stored;
        float expected;
    };
    const Case cases[] = {
        // o2_fine: -100..100 ct, default 7
        { "o2_fine", "nan", 7.0f },
        { "o2_fine", "inf", 7.0f },
        { "o2_fine", "-inf", 7.0f },
        { "o2_fine", "1e999", 7.0f },
        { "o2_fine", "", 7.0f },
        { "o2_fine", "abc", 7.0f },
        { "o2_fine", "12abc", 7.0f },
        { "o2_fine", juce::var(), 7.0f },
        { "o2_fine", " -25.5 ", -25.5f },
        { "o2_fine", "500", 100.0f },
        { "o2_fine", -1.0e9, -100.0f },
        { "o2_fine", std::numeric_limits<double>::quiet_NaN(), 7.0f },
        // o1_oct: integer -3..3
        { "o1_oct", "2.6", 3.0f },
        { "o1_oct", "-9", -3.0f },
        // o2_sync: on/off, default off
        { "o2_sync", "0.2", 0.0f },
        { "o2_sync", "0.7", 1.0f },
        { "o2_sync", "nan", 0.0f },
        // dl_div: 14 divisions, default 6
        { "dl_div", "12.4", 12.0f },
        { "dl_div", "40", 13.0f },
        { "dl_div", "inf", 6.0f },
    };
    for (const auto& c : cases)
    {
        auto* param = p.apvts.getParameter (c.id);
        ASSERT_NE (param, nullptr) << c.id;
        EXPECT_NEAR (zuno::checkedPlainValue (*param, c.stored), c.expected, 1.0e-4f) << c.id << " <- " << c.stored.toString();
    }
}

// Every float parameter in turn: a state with that value "nan", then a note,
// then a good state and a note. The instance given the damaged state must play
// exactly like an instance given the good state all along.
TEST (OutsideValues, NanInAnyFloatParameterOfAStateKeepsTheSound)
{
    ZunoVSTProcessor probe;
    const auto good = stateOf (probe);
    juce::StringArray ids;
    for (auto* param : probe.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (param); r != nullptr && ! isStepped (*r))
            ids.add (r->getParameterID());
    ASSERT_GT (ids.size(), 200);

    for (const auto& id : ids)
    {
        ZunoVSTProcessor damaged, fresh;
        damaged.prepareToPlay (rate, block);
        fresh.prepareToPlay (rate, block);
        const auto bad = withValue (good, id, "nan");
        damaged.setStateInformation (bad.getData(), (int) bad.getSize());
        fresh.setStateInformation (good.getData(), (int) good.getSize());

        auto* param = damaged.apvts.getParameter (id);
        EXPECT_TRUE (std::isfinite (damaged.apvts.getRawParameterValue (id)->load())) << id;
        EXPECT_NEAR (param->getValue(), param->getDefaultValue(), 1.0e-6f) << id;

        const auto first = playNote (damaged, 24);
        ASSERT_TRUE (allFinite (first)) << id;
        EXPECT_GT (ztest::rms (first.data(), (int) first.size()), 1.0e-3) << id << ": silent after the damaged state";
        playNote (fresh, 24);

        damaged.setStateInformation (good.getData(), (int) good.getSize());
        fresh.setStateInformation (good.getData(), (int) good.getSize());
        const auto a = playNote (damaged, 24);
        const auto b = playNote (fresh, 24);
        ASSERT_EQ (a.size(), b.size());
        EXPECT_TRUE (a == b) << id << ": the good state does not play like a fresh instance's";
    }
}

// Damage that reaches a block's state from inside (a bad sample, a bad
// coefficient) stays in that block: it starts again from silence on its own and
// the master output carries on, without a new prepare.
TEST (OutsideValues, EveryRackBlockRecoversFromANonFiniteState)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        std::function<void (ZunoVSTProcessor&)> poison;
    };
    const Case cases[] = {
        { "synth channel strip", [=] (ZunoVSTProcessor& p) { p.synthStrip.filterState[0][0] = nan; p.synthStrip.lowShelfL.s1 = nan; } },
        { "drum channel strip", [=] (ZunoVSTProcessor& p) { p.drumStrip.highShelfR.s2 = inf; } },
        { "send reverb", [=] (ZunoVSTProcessor& p) { for (auto& c : p.sendReverb.combs) c.damping = nan; } },
        { "send delay", [=] (ZunoVSTProcessor& p) { std::fill (p.sendDelay.leftLine.begin(), p.sendDelay.leftLine.end(), nan); } },
        { "synth insert", [=] (ZunoVSTProcessor& p) { p.inserts[0].crusher.heldL = nan; p.inserts[0].delay.smoothedDelay = nan; } },
        { "sum insert", [=] (ZunoVSTProcessor& p) { p.inserts[2].phaser.lfoPhase = nan; p.inserts[2].phaser.allpass[0][0] = nan; } },
        { "live effects", [=] (ZunoVSTProcessor& p) { for (auto& fx : p.liveFx) { std::fill (fx.bufferL.begin(), fx.bufferL.end(), nan); fx.gateGain = nan; fx.svfL[0] = nan; } } },
        { "master bus", [=] (ZunoVSTProcessor& p) { p.engine.master.eqMid[0].s1 = nan; p.engine.master.limEnvelope = nan; } },
        { "drum kit", [=] (ZunoVSTProcessor& p) { p.drums.lofiStage.lofiLp = nan; p.drums.voices[0].svfLow = nan; } },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (rate, block);
        // Every stage in the signal path: the inserts on the sum, a live effect,
        // the drums' lo-fi stage, a running drum pattern, the send delay fed.
        for (auto [id, v] : { std::pair { "fx_ph_on", 1.0f }, { "fx_ph_tgt", 2.0f }, { "lofi_on", 1.0f },
                              { "fx_cr_on", 1.0f }, { "fx_cr_tgt", 0.0f }, { "fx_dl_on", 1.0f }, { "fx_dl_tgt", 0.0f },
                              { "mx1_sendB", 0.3f } })
            if (auto* param = p.apvts.getParameter (id))
                param->setValueNotifyingHost (param->convertTo0to1 (v));
        playNote (p, 4);
        c.poison (p);
        p.drums.trigger (0, 1.0f);
        const auto out = playNote (p, 40);
        ASSERT_TRUE (allFinite (out)) << c.what;
        const int tail = (int) out.size() / 2;
        EXPECT_GT (ztest::rms (out.data() + tail / 2, tail / 2), 1.0e-3) << c.what << ": silent after the damage";
    }
}

// A stored state that says off (or a choice's step) is what a host reads back,
// even when the host had left the parameter between two steps.
TEST (OutsideValues, SteppedParametersAreWrittenExactlyOnRestore)
{
    ZunoVSTProcessor p;
    const auto saved = stateOf (p);
    struct Case
    {
        const char* id;
        float hostValue; // normalised, between steps
    };
    const Case cases[] = { { "o2_sync", 0.2f }, { "dl_pp", 0.7f }, { "eq_on", 0.6f }, { "mx1_mute", 0.3f } };
    for (const auto& c : cases)
    {
        auto* param = p.apvts.getParameter (c.id);
        ASSERT_NE (param, nullptr) << c.id;
        const float stored = param->getValue();
        param->setValueNotifyingHost (c.hostValue);
        p.setStateInformation (saved.getData(), (int) saved.getSize());
        EXPECT_EQ (param->getValue(), stored) << c.id;
    }
}
