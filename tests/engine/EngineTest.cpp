// The synth engine measured from its output: pitch, note stack, glide,
// envelopes, accent, unison, oversampling, the effects turned down and up,
// determinism, recovery, real time.
#include "EngineRig.h"
#include <gtest/gtest.h>
#include <cstring>
#include <limits>

using ztest::EngineRig;

namespace
{
// Amplitude envelope: the largest |x| in each window of `w` samples.
std::vector<float> envelopeOf (const std::vector<float>& x, int w)
{
    std::vector<float> e;
    for (size_t i = 0; i + (size_t) w <= x.size(); i += (size_t) w)
    {
        float m = 0.0f;
        for (int k = 0; k < w; ++k)
            m = std::max (m, std::abs (x[i + (size_t) k]));
        e.push_back (m);
    }
    return e;
}

// Seconds from the start until the envelope first crosses `level` (rising or falling as asked).
double timeToCross (const std::vector<float>& env, int window, double rate, float level, bool rising)
{
    for (size_t i = 0; i < env.size(); ++i)
        if (rising ? env[i] >= level : env[i] <= level)
            return (double) (i * (size_t) window + (size_t) window / 2) / rate;
    return -1.0;
}
} // namespace

TEST (EnginePitch, OffsetsAndBendMoveTheFundamentalByTheirAmounts)
{
    struct Case
    {
        const char* name;
        float oct, semi, fine, bend, range;
        double semitones;
    };
    const Case cases[] = {
        { "plain A4", 0, 0, 0, 0, 2, 0.0 },       { "octave up", 1, 0, 0, 0, 2, 12.0 },
        { "octave down", -1, 0, 0, 0, 2, -12.0 }, { "fifth", 0, 7, 0, 0, 2, 7.0 },
        { "semi down", 0, -12, 0, 0, 2, -12.0 },  { "fine +50 ct", 0, 0, 50, 0, 2, 0.5 },
        { "fine -100 ct", 0, 0, -100, 0, 2, -1.0 }, { "bend up 2", 0, 0, 0, 1, 2, 2.0 },
        { "bend -0.5 of 12", 0, 0, 0, -0.5f, 12, -6.0 }, { "all together", 1, -5, 25, 0.25f, 4, 12 - 5 + 0.25 + 1 },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& p = rig.params();
        p.o1_oct = c.oct;
        p.o1_semi = c.semi;
        p.o1_fine = c.fine;
        p.bend_range = c.range;
        rig.engine->pitchBend = c.bend;
        rig.engine->noteOn (69, 1.0f);
        auto x = rig.render (4800 + 16384);
        const double expected = 440.0 * std::pow (2.0, c.semitones / 12.0);
        EXPECT_NEAR (rig.engine->voiceHz.load(), expected, expected * 1e-4) << c.name;
        const double measured = ztest::dominantFrequency (x.data() + 4800, 16384, 48000.0, expected * 0.95, expected * 1.05);
        EXPECT_NEAR (measured, expected, expected * 0.001) << c.name;
    }
}

TEST (EnginePitch, OscillatorTwoFollowsItsOwnOffsets)
{
    EngineRig rig;
    auto& p = rig.params();
    p.o1_level = 0.0f;
    p.o2_level = 0.8f;
    p.o2_shape = 0.0f;
    p.o2_semi = 12.0f;
    p.o2_fine = 0.0f;
    rig.engine->noteOn (57, 1.0f);
    auto x = rig.render (4800 + 16384);
    EXPECT_NEAR (ztest::dominantFrequency (x.data() + 4800, 16384, 48000.0, 400.0, 480.0), 440.0, 0.44);
}

TEST (EngineNoteStack, LastNotePriorityAndFallBack)
{
    // Each script step: press (+) or release (-) a note, then the note that should sound (-1 silence).
    struct Step
    {
        int note;
        bool press;
        int expect;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "newest wins, release falls back", { { 60, true, 60 }, { 64, true, 64 }, { 64, false, 60 }, { 60, false, -1 } } },
        { "re-pressing moves a key to the top",
          { { 60, true, 60 }, { 64, true, 64 }, { 60, true, 60 }, { 60, false, 64 }, { 64, false, -1 } } },
        { "releasing a silent key changes nothing", { { 60, true, 60 }, { 64, true, 64 }, { 60, false, 64 } } },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        for (const auto& s : c.steps)
        {
            if (s.press)
                rig.engine->noteOn (s.note, 1.0f);
            else
                rig.engine->noteOff (s.note);
            auto x = rig.render (9600);
            if (s.expect < 0)
                EXPECT_LT (ztest::peak (x.data() + 4800, 4800), 1e-6f) << c.name;
            else
                EXPECT_NEAR (ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 2400, 7200, 48000.0)), s.expect, 0.05)
                    << c.name << " note " << s.note;
        }
    }
}

TEST (EngineNoteStack, ThirtyThirdKeySoundsButIsNotKept)
{
    EngineRig rig;
    for (int n = 0; n < 32; ++n)
        rig.engine->noteOn (40 + n, 1.0f);
    rig.engine->noteOn (80, 1.0f);
    EXPECT_EQ (rig.engine->heldCount, 32);
    auto x = rig.render (9600);
    EXPECT_NEAR (ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 2400, 7200, 48000.0)), 80, 0.05);
    rig.engine->noteOff (80);
    x = rig.render (9600);
    EXPECT_NEAR (ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 2400, 7200, 48000.0)), 71, 0.05);
}

TEST (EngineNoteStack, ReleasingAKeyThatDoesNotSoundIsInaudible)
{
    EngineRig a, b;
    for (auto* r : { &a, &b })
    {
        r->engine->noteOn (60, 0.9f);
        r->render (1000);
        r->engine->noteOn (67, 0.9f);
        r->render (1000);
    }
    a.engine->noteOff (60);
    const auto xa = a.render (8000), xb = b.render (8000);
    EXPECT_EQ (0, std::memcmp (xa.data(), xb.data(), xa.size() * sizeof (float)));
}

TEST (EngineGlide, LegatoGlideCovers99PercentInTheGlideTime)
{
    struct Case
    {
        const char* name;
        int mode;
        bool legato;
        bool glides;
    };
    const Case cases[] = {
        { "legato mode, legato", zuno::glideLegato, true, true },
        { "legato mode, detached", zuno::glideLegato, false, false },
        { "always, detached", zuno::glideAlways, false, false }, // a released voice starts at its note
        { "always, legato", zuno::glideAlways, true, true },
        { "off, legato", zuno::glideOff, true, false },
    };
    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& p = rig.params();
        p.glide = 0.2f;
        p.glide_mode = c.mode;
        p.e2_r = 0.005f;
        rig.engine->noteOn (57, 1.0f);
        rig.render (9600);
        if (! c.legato)
        {
            rig.engine->noteOff (57);
            rig.render (4800);
        }
        rig.engine->noteOn (69, 1.0f);
        auto x = rig.render (24000);
        // Half the glide time leaves e^-2.3 = 10 % of the 12 semitones to go.
        const double half = ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 4560, 480, 48000.0));
        const double full = ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 9600, 4800, 48000.0));
        if (c.glides)
        {
            EXPECT_NEAR (half, 69.0 - 1.2, 0.15) << c.name;
            EXPECT_NEAR (full, 69.0, 0.12) << c.name;
        }
        else
        {
            EXPECT_NEAR (half, 69.0, 0.03) << c.name;
        }
    }
}

TEST (EngineEnvelope, AmpStagesTakeTheirSetTimes)
{
    struct Case
    {
        const char* name;
        float a, d, s, r;
    };
    const Case cases[] = {
        { "slow attack", 0.1f, 0.6f, 1.0f, 0.02f },
        { "long attack", 0.5f, 0.6f, 1.0f, 0.02f },
        { "decay to zero", 0.0005f, 0.5f, 0.0f, 0.02f },
        { "short decay", 0.0005f, 0.05f, 0.0f, 0.02f },
        { "release", 0.0005f, 0.6f, 1.0f, 0.3f },
    };
    const int w = 64;
    for (const auto& c : cases)
    {
        EngineRig rig;
        auto& p = rig.params();
        p.e2_a = c.a;
        p.e2_d = c.d;
        p.e2_s = c.s;
        p.e2_r = c.r;
        rig.engine->noteOn (78, 1.0f); // about 1480 Hz: two periods per window
        auto x = rig.render (48000 * 2);
        auto env = envelopeOf (x, w);
        const float top = *std::max_element (env.begin(), env.end());
        if (c.a > 0.01f)
        {
            // The attack aims at 1.2 and stops at 1: 90 % after ln(4) / 1.79 of its time.
            EXPECT_NEAR (timeToCross (env, w, 48000.0, 0.9f * top, true), c.a * std::log (4.0) / 1.79, c.a * 0.03) << c.name;
            EXPECT_NEAR (timeToCross (env, w, 48000.0, 0.999f * top, true), c.a, c.a * 0.06) << c.name;
        }
        if (c.s == 0.0f)
        {
            EXPECT_NEAR (timeToCross (env, w, 48000.0, 0.01f * top, false), c.d, c.d * 0.04 + 0.002) << c.name;
        }
        if (c.r > 0.1f)
        {
            rig.engine->noteOff (78);
            auto y = rig.render (48000);
            auto renv = envelopeOf (y, w);
            EXPECT_NEAR (timeToCross (renv, w, 48000.0, 0.01f * top, false), c.r, c.r * 0.04) << c.name;
        }
    }
}

TEST (EngineAccent, AccentRaisesLevelAndShortensFilterEnvelopeDecay)
{
    // ENV 1 routed to Amp makes the filter envelope audible: level = 1 + ENV1.
    auto run = [] (bool accent, float& peakRatio, double& decay) {
        auto p = ztest::cleanParams();
        p.play_mode = zuno::playSequencer;
        p.seq_rate = 0; // 1/8 at 30 BPM: one second per step
        p.seq_gate = 1.0f;
        p.seq_len = 1;
        p.steps[0].accent = accent;
        p.accent = 1.0f;
        p.f_cutoff = 18000.0f; // the accent's cutoff boost must not colour the level
        p.e1_a = 0.0005f;
        p.e1_d = 0.4f;
        p.e1_s = 0.0f;
        p.modSrc[0] = zuno::srcEnv1;
        p.modDst[0] = zuno::dstAmp;
        p.modAmt[0] = 1.0f;
        p.root = 72; // 523 Hz: several periods per envelope window
        EngineRig rig (48000.0, p);
        rig.engine->bpm = 30.0;
        rig.engine->noteOn (60, 1.0f); // transposes the sequence to its root, 36 + 24 below
        auto x = rig.render (40000);
        auto env = envelopeOf (x, 192);
        const float settled = env[200]; // 0.8 s: ENV1 long gone
        peakRatio = *std::max_element (env.begin(), env.end()) / settled;
        decay = -1.0;
        for (size_t i = 1; i < env.size(); ++i)
            if (env[i] / settled - 1.0f <= 0.01f)
            {
                decay = (double) (i * 192 + 96) / 48000.0;
                break;
            }
        return settled;
    };
    float rPlain = 0, rAcc = 0;
    double dPlain = 0, dAcc = 0;
    const float plainLevel = run (false, rPlain, dPlain);
    const float accLevel = run (true, rAcc, dAcc);
    EXPECT_NEAR (accLevel / plainLevel, 1.6, 0.03);
    EXPECT_NEAR (rPlain, 2.0, 0.03);
    EXPECT_NEAR (dPlain, 0.4, 0.02);
    EXPECT_NEAR (dAcc, 0.35 * 0.4, 0.01);
}

TEST (EngineAccent, AccentEnvelopeFollowsEnv1WithA120msLag)
{
    // "Accent" routed to Amp: level = 1.6 x (1 + accent envelope). ENV1 jumps to
    // its sustain of 1, so the lag's step response is heard directly.
    auto p = ztest::cleanParams();
    p.play_mode = zuno::playSequencer;
    p.seq_rate = 0;
    p.seq_gate = 1.0f;
    p.seq_len = 1;
    p.steps[0].accent = true;
    p.accent = 1.0f;
    p.root = 72;
    p.e1_a = 0.0005f;
    p.e1_s = 1.0f;
    p.modSrc[0] = zuno::srcAccent;
    p.modDst[0] = zuno::dstAmp;
    p.modAmt[0] = 1.0f;
    EngineRig rig (48000.0, p);
    rig.engine->bpm = 30.0;
    rig.engine->noteOn (60, 1.0f);
    const auto x = rig.render (40000);
    const auto env = envelopeOf (x, 192);
    const float settled = env[190]; // 0.76 s: the lag has settled at 1, level 2 x 1.6
    const auto at = [&] (double seconds) { return 2.0f * env[(size_t) (seconds * 48000.0 / 192.0)] / settled - 1.0f; };
    EXPECT_NEAR (at (0.006), 1.0 - std::exp (-0.05), 0.02);
    EXPECT_NEAR (at (0.12), 1.0 - std::exp (-1.0), 0.03);
    EXPECT_NEAR (at (0.24), 1.0 - std::exp (-2.0), 0.03);
}

TEST (EngineUnison, CopiesSitAtTheirCentOffsets)
{
    struct Case
    {
        int voices;
        std::vector<double> cents;
    };
    const double c = 64.0; // detune 1: 4 + 60 cents
    const Case cases[] = {
        { 2, { -c, 0.0 } },
        { 3, { -c, 0.0, c } },
        { 4, { -c, -c / 3.0, 0.0, c } },
        { 7, { -c, -2 * c / 3, -c / 3, 0.0, c / 3, 2 * c / 3, c } },
    };
    for (const auto& k : cases)
    {
        EngineRig rig;
        rig.params().uni_voices = k.voices;
        rig.params().uni_detune = 1.0f;
        rig.params().f_type = 2; // SVF low-pass, wide open
        rig.engine->noteOn (69, 1.0f);
        const int n = 65536;
        auto x = rig.render (4800 + n);
        for (double cents : k.cents)
        {
            const double f = 440.0 * std::pow (2.0, cents / 1200.0);
            const double measured = ztest::dominantFrequency (x.data() + 4800, n, 48000.0, f - 1.2, f + 1.2);
            EXPECT_NEAR (measured, f, 0.25) << k.voices << " voices, " << cents << " ct";
        }
    }
}

TEST (EngineUnison, GainKeepsTheLevelOfIncoherentCopies)
{
    auto levelFor = [] (int voices) {
        EngineRig rig;
        rig.params().uni_voices = voices;
        rig.params().uni_detune = 1.0f;
        rig.params().f_type = 2;
        rig.params().o1_level = 0.3f;
        rig.engine->noteOn (69, 1.0f);
        auto x = rig.render (4800 + 96000);
        return ztest::rms (x.data() + 4800, 96000);
    };
    const double one = levelFor (1);
    for (int n = 2; n <= 7; ++n)
        EXPECT_NEAR (levelFor (n) / one, 1.0, 0.07) << n << " voices";
}

TEST (EngineOversampling, FourTimesAliasesNoMoreThanTwice)
{
    // A folded pulse is rich far above Nyquist; whatever lands off the harmonic
    // series is aliasing.
    auto aliasRatio = [] (int factor) {
        auto p = ztest::cleanParams();
        p.oversampling = factor;
        p.o1_shape = 2.0f;
        p.fold_amt = 1.0f;
        p.f_type = 2;
        p.f_cutoff = 18000.0f;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (91, 1.0f); // 1568 Hz
        auto x = rig.render (4800 + 65536);
        x.erase (x.begin(), x.begin() + 4800);
        const auto spec = ztest::powerSpectrum (x, 14);
        const double binHz = 48000.0 / 16384.0;
        const double f0 = ztest::hzOfNote (91);
        double harmonic = 0.0, other = 0.0;
        for (size_t k = 2; k < spec.size(); ++k)
        {
            const double f = (double) k * binHz;
            const double nearest = std::round (f / f0) * f0;
            (std::abs (f - nearest) <= 3.0 * binHz ? harmonic : other) += spec[k];
        }
        return other / harmonic;
    };
    const double two = aliasRatio (2), four = aliasRatio (4);
    EXPECT_LT (four, two);
    EXPECT_GT (two, 0.0);
}

TEST (EngineOversampling, SwitchingQualityClearsOnlyFilterAndDecimators)
{
    EngineRig rig;
    rig.engine->noteOn (60, 1.0f);
    rig.render (4800);
    const float e2 = rig.engine->env2.level;
    const auto phase = rig.engine->osc1.phase;
    rig.params().oversampling = 4;
    float l = 0, r = 0;
    rig.engine->process (&l, &r, 1);
    EXPECT_EQ (rig.engine->osFactor, 4);
    EXPECT_FLOAT_EQ (rig.engine->osRate, 4 * 48000.0f);
    EXPECT_GT (rig.engine->env2.level, 0.5f * e2); // the note keeps sounding
    EXPECT_NE (rig.engine->osc1.phase, phase);     // oscillators run on, never reset
    EXPECT_EQ (rig.engine->heldCount, 1);
}

TEST (EngineEffects, ATurnedDownEffectComesBackWithoutWhatPlayedBefore)
{
    struct Case
    {
        const char* name;
        float zuno::EngineParams::*mix;
    };
    const Case cases[] = { { "delay", &zuno::EngineParams::dl_mix },
                           { "reverb", &zuno::EngineParams::rv_mix },
                           { "chorus", &zuno::EngineParams::c_mix } };
    for (const auto& c : cases)
    {
        auto p = ztest::cleanParams();
        p.dl_fb = 0.6f; // echoes that would still be circulating
        p.rv_size = 0.9f;
        (p.*c.mix) = 0.5f;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (60, 1.0f);
        const auto played = rig.render (4800);
        ASSERT_GT (ztest::peak (played.data(), (int) played.size()), 0.1f) << c.name;
        rig.engine->noteOff (60);
        rig.render (960); // the voice's release is over (its output exactly zero), the effect still rings
        rig.params().*c.mix = 0.0f;
        rig.render (64);
        rig.params().*c.mix = 0.5f;
        const auto back = rig.render (24000);
        EXPECT_EQ (ztest::peak (back.data(), (int) back.size()), 0.0f) << c.name << ": old sound came back";
    }
}

TEST (EngineEffects, DelayRaisedFromZeroEchoesLikeAFreshOne)
{
    // The echo of a short burst, relative to the burst, with the delay mix
    // raised from zero after an earlier phrase, and on a fresh engine.
    auto echoRatio = [] (bool turnedDownBefore) {
        auto p = ztest::cleanParams();
        p.dl_fb = 0.0f;
        p.dl_mix = turnedDownBefore ? 0.0f : 0.5f;
        EngineRig rig (48000.0, p);
        if (turnedDownBefore)
        {
            rig.engine->noteOn (48, 1.0f);
            rig.render (9600);
            rig.engine->noteOff (48);
            rig.render (9600);
            rig.params().dl_mix = 0.5f;
        }
        rig.engine->noteOn (60, 1.0f);
        auto x = rig.render (2400);
        rig.engine->noteOff (60);
        const auto rest = rig.render (48000);
        x.insert (x.end(), rest.begin(), rest.end());
        const int echoAt = (int) std::lround (rig.engine->delaySeconds * 48000.0f);
        EXPECT_GT (echoAt, 4000);
        EXPECT_LT (ztest::peak (x.data() + 3000, echoAt - 3000), 1e-4f) << "nothing between the burst and its echo";
        return ztest::rms (x.data() + echoAt + 200, 2000) / ztest::rms (x.data() + 200, 2000);
    };
    const double fresh = echoRatio (false), raised = echoRatio (true);
    EXPECT_GT (fresh, 0.2);
    EXPECT_NEAR (raised / fresh, 1.0, 0.03);
}

TEST (EngineDeterminism, SameScriptRendersBitIdentically)
{
    auto renderScript = [] {
        auto p = zuno::EngineParams(); // sequencer mode, drift, noise and random sources
        p.noise_level = 0.2f;
        p.uni_voices = 5;
        p.l1_shape = 6;
        p.modSrc[0] = zuno::srcLfo1;
        p.modDst[0] = zuno::dstCutoff;
        p.modAmt[0] = 0.3f;
        p.modSrc[1] = zuno::srcRandom;
        p.modDst[1] = zuno::dstPitch;
        p.modAmt[1] = 0.01f;
        p.d_mix = 0.5f;
        p.c_mix = 0.5f;
        p.dl_mix = 0.3f;
        p.rv_mix = 0.3f;
        EngineRig rig (44100.0, p);
        std::vector<float> out, right;
        rig.engine->noteOn (48, 0.7f);
        auto a = rig.render (20000, 333, &right);
        rig.params().play_mode = zuno::playArpeggiator;
        rig.params().arp_mode = 3;
        rig.engine->noteOn (55, 0.5f);
        auto b = rig.render (20000, 64, &right);
        rig.params().play_mode = zuno::playKeys;
        rig.engine->noteOff (48);
        auto c = rig.render (20000, 1000, &right);
        out.insert (out.end(), a.begin(), a.end());
        out.insert (out.end(), b.begin(), b.end());
        out.insert (out.end(), c.begin(), c.end());
        out.insert (out.end(), right.begin(), right.end());
        return out;
    };
    const auto first = renderScript(), second = renderScript();
    ASSERT_EQ (first.size(), second.size());
    EXPECT_EQ (0, std::memcmp (first.data(), second.data(), first.size() * sizeof (float)));
    EXPECT_GT (ztest::rms (first.data(), (int) first.size()), 0.01);
}

TEST (EngineRecovery, NonFiniteValuesResetCleanlyAndTheNextNotePlays)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        void (*poison) (zuno::Engine&, float);
        float value;
    };
    const Case cases[] = {
        { "cutoff NaN", [] (zuno::Engine& e, float v) { e.params.f_cutoff = v; }, nan },
        { "resonance inf", [] (zuno::Engine& e, float v) { e.params.f_reso = v; }, inf },
        { "glide NaN", [] (zuno::Engine& e, float v) { e.params.glide = v; }, nan },
        { "LFO rate NaN", [] (zuno::Engine& e, float v) { e.params.l1_rate = v; }, nan },
        { "chorus rate NaN", [] (zuno::Engine& e, float v) { e.params.c_rate = v; }, nan },
        { "mod amount NaN", [] (zuno::Engine& e, float v) { e.params.modAmt[3] = v; }, nan },
        { "fine tune -inf", [] (zuno::Engine& e, float v) { e.params.o1_fine = v; }, -inf },
        { "pitch wheel NaN", [] (zuno::Engine& e, float v) { e.pitchBend = v; }, nan },
        { "mod wheel NaN", [] (zuno::Engine& e, float v) { e.modWheel = v; }, nan },
    };
    auto p = ztest::cleanParams();
    p.modSrc[3] = zuno::srcModWheel;
    p.modDst[3] = zuno::dstCutoff;
    p.modAmt[3] = 0.1f;
    EngineRig reference (48000.0, p);
    reference.engine->noteOn (60, 1.0f);
    const auto refOut = reference.render (9600);
    const double refLevel = ztest::rms (refOut.data() + 4800, 4800);

    for (const auto& c : cases)
    {
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (60, 1.0f);
        rig.render (4800);
        const auto good = rig.engine->params;
        c.poison (*rig.engine, c.value);
        auto bad = rig.render (4800);
        for (float v : bad)
            ASSERT_TRUE (std::isfinite (v)) << c.name;
        EXPECT_LT (ztest::peak (bad.data() + 480, 4320), 1e-3f) << c.name << ": the reset voice must be quiet";
        rig.engine->params = good;
        rig.engine->noteOn (60, 1.0f);
        auto after = rig.render (9600);
        for (float v : after)
            ASSERT_TRUE (std::isfinite (v)) << c.name;
        EXPECT_NEAR (ztest::rms (after.data() + 4800, 4800) / refLevel, 1.0, 0.05) << c.name;
        EXPECT_NEAR (ztest::noteOfHz (ztest::zeroCrossingHz (after.data() + 4800, 4800, 48000.0)), 60.0, 0.05) << c.name;
    }
}

TEST (EngineRecovery, UnusableTempoNeverReachesADivision)
{
    for (double tempo : { 0.0, -40.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        auto p = zuno::EngineParams();
        p.l1_sync = true;
        p.modSrc[0] = zuno::srcLfo1;
        p.modDst[0] = zuno::dstCutoff;
        p.modAmt[0] = 0.5f;
        p.dl_mix = 0.5f;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (48, 1.0f);
        rig.render (4800);
        rig.engine->bpm = tempo;
        const int stepBefore = rig.engine->seqStep.load();
        auto x = rig.render (48000);
        for (float v : x)
            ASSERT_TRUE (std::isfinite (v)) << tempo;
        EXPECT_GT (ztest::rms (x.data(), (int) x.size()), 1e-3) << tempo;
        EXPECT_NE (rig.engine->seqStep.load(), stepBefore) << tempo << ": the clock keeps its last usable tempo";
        EXPECT_TRUE (std::isfinite (rig.engine->delaySeconds)) << tempo;
    }
}

TEST (EngineRecovery, RenderingBeforePrepareGivesSilence)
{
    auto engine = std::make_unique<zuno::Engine>();
    engine->params.c_mix = 1.0f;
    engine->params.dl_mix = 1.0f;
    engine->params.rv_mix = 1.0f;
    engine->noteOn (60, 1.0f);
    std::vector<float> l (256, 1.0f), r (256, 1.0f);
    engine->process (l.data(), r.data(), 256);
    EXPECT_EQ (ztest::peak (l.data(), 256), 0.0f);
    EXPECT_EQ (ztest::peak (r.data(), 256), 0.0f);
}

TEST (EngineRealtime, ProcessNeitherAllocatesNorLocks)
{
    auto p = zuno::EngineParams();
    p.uni_voices = 7;
    p.oversampling = 4;
    p.o2_level = 0.5f;
    p.sub_level = 0.3f;
    p.noise_level = 0.1f;
    p.fold_amt = 0.4f;
    p.d_mix = 1.0f;
    p.c_mix = 1.0f;
    p.dl_mix = 0.5f;
    p.rv_mix = 0.5f;
    p.play_mode = zuno::playArpeggiator;
    p.arp_oct = 3;
    for (int k = 0; k < 8; ++k)
    {
        p.modSrc[k] = 1 + k;
        p.modDst[k] = 1 + 2 * k;
        p.modAmt[k] = 0.1f;
    }
    EngineRig rig (48000.0, p);
    std::vector<float> l (512), r (512);
    rig.engine->noteOn (48, 1.0f);
    rig.engine->noteOn (55, 1.0f);
    rig.engine->process (l.data(), r.data(), 512); // warm-up after prepare
    ztest::RealtimeGuard guard;
    for (int n = 1; n <= 512; ++n)
    {
        rig.engine->process (l.data(), r.data(), n);
        if (n % 50 == 0)
        {
            rig.engine->noteOn (60 + n % 12, 0.5f);
            rig.engine->noteOff (60 + (n + 6) % 12);
        }
    }
    rig.engine->reset();
    rig.engine->process (l.data(), r.data(), 512);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
