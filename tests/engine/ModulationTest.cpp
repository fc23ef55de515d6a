// The modulation matrix and the LFOs, heard through the engine.
#include "EngineRig.h"
#include "engine/Lfo.h"
#include <gtest/gtest.h>

using ztest::EngineRig;

namespace
{
struct Slot
{
    int src, dst;
    float amt;
};
} // namespace

TEST (ModulationMatrix, SourcesReachTheirDestinations)
{
    enum Measure
    {
        level,    // rms ratio to the unmodulated voice
        semitones // pitch offset from the played note
    };
    struct Case
    {
        const char* name;
        std::vector<Slot> slots;
        Measure measure;
        double expected;
        int note = 69;
        float velocity = 1.0f;
        float macro1 = 1.0f, macro4 = 0.0f, modWheel = 0.0f, aftertouch = 0.0f, bend = 0.0f;
    };
    using namespace zuno;
    const std::vector<Case> cases = {
        { "Amp -1 silences", { { srcMacro1, dstAmp, -1.0f } }, level, 0.0 },
        { "Amp +1 doubles", { { srcMacro1, dstAmp, 1.0f } }, level, 2.0 },
        { "Amp -0.5 halves", { { srcMacro1, dstAmp, -0.5f } }, level, 0.5 },
        { "Pitch +0.5 is an octave", { { srcMacro1, dstPitch, 0.5f } }, semitones, 12.0 },
        { "VCO1 Pitch 1/24 is a semitone", { { srcMacro1, dstVco1Pitch, 1.0f / 24 } }, semitones, 1.0 },
        { "VCO2 Pitch leaves oscillator 1", { { srcMacro1, dstVco2Pitch, 0.5f } }, semitones, 0.0 },
        { "two slots add", { { srcMacro1, dstPitch, 1.0f / 24 }, { srcMacro1, dstVco1Pitch, 1.0f / 24 } }, semitones, 2.0 },
        { "source --- is inactive", { { srcNone, dstPitch, 1.0f } }, semitones, 0.0 },
        { "destination --- is inactive", { { srcMacro1, dstNone, 1.0f } }, semitones, 0.0 },
        { "mod wheel", { { srcModWheel, dstPitch, 0.25f } }, semitones, 6.0, 69, 1.0f, 0, 0, 1.0f },
        { "aftertouch", { { srcAftertouch, dstVco1Pitch, 1.0f / 12 } }, semitones, 1.0, 69, 1.0f, 0, 0, 0, 0.5f },
        { "pitch bend as a source", { { srcPitchBend, dstPitch, -1.0f / 24 } }, semitones, 1.0, 69, 1.0f, 0, 0, 0, 0, -1.0f },
        { "velocity", { { srcVelocity, dstVco1Pitch, 1.0f / 12 } }, semitones, 1.0, 69, 0.5f },
        { "key track 0 at note 60", { { srcKeyTrack, dstVco1Pitch, 1.0f / 24 } }, semitones, 0.0, 60 },
        { "key track 1 at note 108", { { srcKeyTrack, dstVco1Pitch, 1.0f / 24 } }, semitones, 1.0, 108 },
        { "ENV 2 at sustain", { { srcEnv2, dstVco1Pitch, 1.0f / 24 } }, semitones, 1.0 },
        { "macro 4", { { srcMacro4, dstPitch, -0.5f } }, semitones, -12.0, 69, 1.0f, 0, 1.0f },
    };

    auto render = [] (const Case& c, bool modulated) {
        auto p = ztest::cleanParams();
        p.bend_range = 0.0f; // the wheel only as a matrix source
        if (modulated)
            for (size_t k = 0; k < c.slots.size(); ++k)
            {
                p.modSrc[k] = c.slots[k].src;
                p.modDst[k] = c.slots[k].dst;
                p.modAmt[k] = c.slots[k].amt;
            }
        p.macro1 = c.macro1;
        p.macro4 = c.macro4;
        EngineRig rig (48000.0, p);
        rig.engine->modWheel = c.modWheel;
        rig.engine->aftertouch = c.aftertouch;
        rig.engine->pitchBend = c.bend;
        rig.engine->noteOn (c.note, c.velocity);
        return rig.render (4800 + 9600);
    };
    for (const auto& c : cases)
    {
        const auto x = render (c, true);
        if (c.measure == level)
        {
            const auto ref = render (c, false);
            EXPECT_NEAR (ztest::rms (x.data() + 4800, 9600) / ztest::rms (ref.data() + 4800, 9600), c.expected, 0.01) << c.name;
        }
        else
        {
            const double note = ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 4800, 9600, 48000.0));
            EXPECT_NEAR (note - c.note, c.expected, 0.03) << c.name;
        }
    }
}

TEST (ModulationLfo, RatesAndTempoSyncGiveTheirPeriods)
{
    // A square LFO 1 gating the amp (-1 on "Amp") silences every first half
    // cycle; the distance between the sound onsets is the period.
    struct Case
    {
        const char* name;
        bool sync;
        int division;
        float rate;
        double bpm;
        float rateMod; // macro 1 on "LFO1 Rate"
        double periodSamples;
    };
    const Case cases[] = {
        { "1/4 at 120 BPM", true, 8, 1.0f, 120.0, 0.0f, 22050.0 },
        { "1/16 at 120 BPM", true, 2, 1.0f, 120.0, 0.0f, 5512.5 },
        { "1/8T at 90 BPM", true, 4, 1.0f, 90.0, 0.0f, 44100.0 * (1.0 / 3.0) * 60.0 / 90.0 },
        { "4/1 at 120 BPM", true, 13, 1.0f, 120.0, 0.0f, 44100.0 * 8.0 },
        { "free 5 Hz", false, 8, 5.0f, 120.0, 0.0f, 8820.0 },
        { "rate +1 multiplies by 16", false, 8, 0.5f, 120.0, 1.0f, 88200.0 / 16.0 },
        { "rate -1 divides by 16", false, 8, 8.0f, 120.0, -1.0f, 5512.5 * 16.0 },
    };
    for (const auto& c : cases)
    {
        auto p = ztest::cleanParams();
        p.l1_shape = 4;
        p.l1_sync = c.sync;
        p.l1_div = c.division;
        p.l1_rate = c.rate;
        p.modSrc[0] = zuno::srcLfo1;
        p.modDst[0] = zuno::dstAmp;
        p.modAmt[0] = -1.0f;
        p.modSrc[1] = zuno::srcMacro1;
        p.modDst[1] = zuno::dstLfo1Rate;
        p.modAmt[1] = c.rateMod;
        p.macro1 = 1.0f;
        EngineRig rig (44100.0, p);
        rig.engine->bpm = c.bpm;
        rig.engine->noteOn (69, 1.0f);
        const auto x = rig.render ((int) (c.periodSamples * 4.2) + 100);
        const auto on = ztest::onsets (x, 8);
        ASSERT_GE (on.size(), 4u) << c.name;
        // Skip the first onset (the note itself); average the rest.
        const double period = (double) (on.back() - on[1]) / (double) (on.size() - 2);
        // The phase is a float: each step may round by half an ulp near 1, which
        // slow LFOs feel as a small, steady rate error.
        EXPECT_NEAR (period, c.periodSamples, 2.0 + c.periodSamples * (1e-4 + 3e-8 * c.periodSamples)) << c.name;
    }
}

TEST (ModulationLfo, RandomShapesHoldOrGlideBetweenCycleValues)
{
    zdsp::Lfo sh, smooth;
    float lastSh = sh.process (0.01f, 5), lastSmooth = smooth.process (0.01f, 6);
    int changes = 0;
    float maxStep = 0.0f, lo = 1.0f, hi = -1.0f;
    for (int i = 1; i < 10000; ++i)
    {
        const float before = sh.phase;
        const float a = sh.process (0.01f, 5), b = smooth.process (0.01f, 6);
        const bool wrapped = sh.phase < before;
        if (a != lastSh)
        {
            ++changes;
            EXPECT_TRUE (wrapped) << "sample-and-hold may only change at a cycle start, sample " << i;
        }
        maxStep = std::max (maxStep, std::abs (b - lastSmooth));
        lo = std::min (lo, std::min (a, b));
        hi = std::max (hi, std::max (a, b));
        lastSh = a;
        lastSmooth = b;
    }
    EXPECT_GT (changes, 80); // about one new value per 100 samples
    EXPECT_LT (maxStep, 0.1f); // the smooth random never jumps
    EXPECT_GE (lo, -1.0f);
    EXPECT_LE (hi, 1.0f);
}

TEST (ModulationLfo, RetriggerRestartsThePhaseOnEachNote)
{
    for (bool retrig : { false, true })
    {
        auto p = ztest::cleanParams();
        p.l1_retrig = retrig;
        p.l1_rate = 3.0f;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (60, 1.0f);
        rig.render (10000);
        rig.engine->noteOff (60);
        rig.render (100);
        rig.engine->noteOn (62, 1.0f);
        rig.render (1);
        EXPECT_EQ (rig.engine->lfo1.phase < 0.001f, retrig) << retrig;
    }
}
