// The insert effects and the stage that runs them: filter responses and the
// phaser's notches from rendered sines, the flanger's tap from impulse echoes,
// the crusher's hold and grid, the ring modulator's sidebands, the routing of
// every effect to its target, the order of the chain and the per-target tails.
#include "TestSupport.h"
#include "engine/InsertEffects.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double piD = 3.14159265358979323846;
constexpr double twoPiD = 2.0 * piD;

struct Noise
{
    std::uint32_t x = 0x2545F491u;
    float next()
    {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        return (float) (x >> 8) / 8388608.0f - 1.0f;
    }
};

bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

using StereoFn = std::function<void (float&, float&)>;

// Amplitude of the component at f in x[start, start + n), by a single DFT bin.
double toneAmplitude (const std::vector<float>& x, int start, int n, double f, double rate)
{
    double re = 0, im = 0;
    for (int i = 0; i < n; ++i)
    {
        const double ph = twoPiD * f * (double) (start + i) / rate;
        re += x[(size_t) (start + i)] * std::cos (ph);
        im += x[(size_t) (start + i)] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / n;
}

// Gain in dB of each side for a unit sine at f, after the filter settled.
// The measured window holds a whole number of periods.
struct Gains { double left, right; };
Gains sineGainDb (const StereoFn& fx, double f, double rate, double settleSeconds = 0.5)
{
    const int settle = (int) (settleSeconds * rate);
    const double periods = std::max (8.0, std::floor (0.5 * f));
    const int n = (int) std::lround (periods * rate / f);
    std::vector<float> outL ((size_t) (settle + n)), outR ((size_t) (settle + n));
    for (int i = 0; i < settle + n; ++i)
    {
        float l = (float) std::sin (twoPiD * f * i / rate), r = l;
        fx (l, r);
        outL[(size_t) i] = l;
        outR[(size_t) i] = r;
    }
    return { 20.0 * std::log10 (toneAmplitude (outL, settle, n, f, rate) + 1e-12),
             20.0 * std::log10 (toneAmplitude (outR, settle, n, f, rate) + 1e-12) };
}

// The stage's parameters with every effect off.
zuno::FxParams allOff()
{
    zuno::FxParams fx;
    fx.filterOn = fx.ringOn = fx.crushOn = fx.phaserOn = fx.flangerOn = fx.delayOn = fx.reverbOn = false;
    return fx;
}

enum Effect { djFilter, ringMod, crusher, phaser, flanger, delay, reverb, numEffects };
const char* effectName (int e)
{
    static const char* names[] = { "filter", "ring", "crusher", "phaser", "flanger", "delay", "reverb" };
    return names[e];
}

// Switches one effect on, aimed at target, with settings that are audible at once.
void enable (zuno::FxParams& fx, int e, int target)
{
    switch (e)
    {
        case djFilter: fx.filterOn = true; fx.filterTarget = target; fx.filterFreq = -0.6f; break;
        case ringMod:  fx.ringOn = true; fx.ringTarget = target; fx.ringMix = 1.0f; break;
        case crusher:  fx.crushOn = true; fx.crushTarget = target; fx.crushBits = 3.0f; fx.crushDown = 1.0f; break;
        case phaser:   fx.phaserOn = true; fx.phaserTarget = target; break;
        case flanger:  fx.flangerOn = true; fx.flangerTarget = target; break;
        case delay:    fx.delayOn = true; fx.delayTarget = target; break;
        case reverb:   fx.reverbOn = true; fx.reverbTarget = target; break;
        default: break;
    }
}

std::unique_ptr<zuno::InsertStage> preparedStage (float rate)
{
    auto s = std::make_unique<zuno::InsertStage>();
    s->prepare (rate);
    return s;
}
} // namespace

//==============================================================================
TEST (DjFilter, CentreBandPassesUntouchedAndFreezesTheStates)
{
    for (float position : { 0.0f, 0.019f, -0.019f, 0.0199f, -0.0199f })
    {
        zuno::DjFilter f;
        f.prepare (48000.0f);
        Noise noise;
        for (int i = 0; i < 500; ++i) // leave some state behind
        {
            float l = noise.next(), r = noise.next();
            f.process (l, r, 0.4f, 0.7f);
        }
        const zuno::DjFilter before = f;
        for (int i = 0; i < 2000; ++i)
        {
            const float inL = noise.next(), inR = noise.next();
            float l = inL, r = inR;
            f.process (l, r, position, 0.7f);
            ASSERT_TRUE (sameBits (l, inL) && sameBits (r, inR)) << position << " at " << i;
        }
        EXPECT_EQ (std::memcmp (f.s1, before.s1, sizeof f.s1), 0) << position;
        EXPECT_EQ (std::memcmp (f.s2, before.s2, sizeof f.s2), 0) << position;
    }
}

TEST (DjFilter, KnobSweepsTheCornerFromLowPassToHighPass)
{
    // At k = sqrt(2) the filter is a Butterworth pair, whose bilinear
    // response is |H|^2 = 1 / (1 + W^-4) (high-pass) or 1 / (1 + W^4)
    // (low-pass), W = tan(pi f / fs) / tan(pi fc / fs): -3 dB at the corner.
    const float butterworthReso = (float) ((2.0 - std::sqrt (2.0)) / 1.8);
    struct Case { float rate, position; double cornerHz; bool highPass; };
    const Case cases[] = {
        { 44100.0f, 1.0f, 16000.0, true },        // the top of the sweep
        { 44100.0f, -1.0f, 24.0, false },         // the bottom
        { 48000.0f, 0.5f, 565.685, true },        // 20 x 800^0.5
        { 48000.0f, -0.5f, 692.820, false },      // 20000 x 0.0012^0.5
        { 48000.0f, -0.02f, 17482.906, false },     // just outside the bypass band
        { 32000.0f, 1.0f, 14400.0, true },        // 16 kHz held to 0.45 fs
        { 96000.0f, 0.25f, 106.366, true },
    };
    for (const auto& c : cases)
    {
        const double wc = std::tan (piD * c.cornerHz / c.rate);
        for (double ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
        {
            const double f = c.cornerHz * ratio;
            if (f < 20.0 || f > 0.48 * c.rate)
                continue;
            zuno::DjFilter flt;
            flt.prepare (c.rate);
            const auto g = sineGainDb ([&] (float& l, float& r) { flt.process (l, r, c.position, butterworthReso); },
                                       f, c.rate, 1.0);
            const double w = std::tan (piD * f / c.rate) / wc;
            const double expected = c.highPass ? -10.0 * std::log10 (1.0 + std::pow (w, -4.0))
                                               : -10.0 * std::log10 (1.0 + std::pow (w, 4.0));
            EXPECT_NEAR (g.left, expected, 0.15) << c.rate << " Hz rate, position " << c.position << ", " << f << " Hz";
            EXPECT_NEAR (g.right, expected, 0.15) << c.rate << " Hz rate, position " << c.position << ", " << f << " Hz";
        }
    }
}

TEST (DjFilter, ResonanceSetsThePeakAtTheCorner)
{
    // The response at the corner is 1/k with k = 2 - 1.8 x resonance (held
    // to 1; a negative resonance is no resonance).
    struct Case { float reso; double db; };
    const Case cases[] = { { 1.0f, 13.98 }, { 2.0f, 13.98 }, { 0.5f, -0.83 }, { 0.0f, -6.02 }, { -0.5f, -6.02 } };
    for (float position : { -0.5f, 0.5f })
        for (const auto& c : cases)
        {
            zuno::DjFilter flt;
            flt.prepare (48000.0f);
            const double fc = position < 0.0f ? 692.820 : 565.685;
            const auto g = sineGainDb ([&] (float& l, float& r) { flt.process (l, r, position, c.reso); }, fc, 48000.0, 1.0);
            EXPECT_NEAR (g.left, c.db, 0.1) << "position " << position << " resonance " << c.reso;
        }
}

//==============================================================================
TEST (Phaser, CornersAtTwoHundredHertzNotchThePhasedHalf)
{
    // With depth 0 all six corners sit at 200 Hz: the phase of the chain is
    // -12 atan(W), W = tan(pi f / fs) / tan(pi 200 / fs), and the half-and-half
    // blend has the gain |cos(6 atan W)|, which is zero at 200 Hz itself.
    for (float rate : { 44100.0f, 96000.0f })
        for (double f : { 200.0, 100.0, 400.0, 1000.0, 5000.0 })
        {
            zuno::Phaser ph;
            ph.prepare (rate);
            const auto g = sineGainDb ([&] (float& l, float& r) { ph.process (l, r, 0.5f, 0.0f, 0.0f, 0.5f); }, f, rate);
            const double w = std::tan (piD * f / rate) / std::tan (piD * 200.0 / rate);
            const double expected = std::abs (std::cos (6.0 * std::atan (w)));
            EXPECT_NEAR (std::pow (10.0, g.left / 20.0), expected, 0.01) << rate << " " << f << " Hz";
            EXPECT_NEAR (std::pow (10.0, g.right / 20.0), expected, 0.01) << rate << " " << f << " Hz";
            if (f == 200.0)
            {
                EXPECT_LT (std::max (g.left, g.right), -40.0) << rate;
            }
        }
}

TEST (Phaser, SweepMovesTheNotchWithTheRightSideAQuarterAhead)
{
    // Frozen sweep (rate 0) at a chosen phase: the corner of each side is
    // 200 x 20^((m/2 + 1/2) depth) Hz, left m = sin, right m = cos; the
    // strength of the notch follows the mix up to 0.5.
    struct Case { float phase, depth, mix; double leftHz, rightHz, notchGain; };
    const Case cases[] = {
        { 0.0f, 1.0f, 0.5f, 894.43, 4000.0, 0.0 },
        { 0.25f, 1.0f, 0.5f, 4000.0, 894.43, 0.0 },
        { 0.75f, 1.0f, 1.0f, 200.0, 894.43, 0.0 },
        { 0.0f, 0.5f, 0.5f, 422.95, 894.43, 0.0 },
        { 0.0f, 1.0f, 0.25f, 894.43, 4000.0, 0.5 },
    };
    for (const auto& c : cases)
    {
        for (int side = 0; side < 2; ++side)
        {
            zuno::Phaser ph;
            ph.prepare (48000.0f);
            ph.lfoPhase = c.phase;
            const double f = side == 0 ? c.leftHz : c.rightHz;
            const auto g = sineGainDb ([&] (float& l, float& r) { ph.process (l, r, 0.0f, c.depth, 0.0f, c.mix); }, f, 48000.0);
            const double gain = std::pow (10.0, (side == 0 ? g.left : g.right) / 20.0);
            EXPECT_NEAR (gain, c.notchGain, 0.01) << "phase " << c.phase << " depth " << c.depth << " side " << side;
        }
    }
}

TEST (Phaser, LoudestFeedbackStaysBounded)
{
    zuno::Phaser ph;
    ph.prepare (44100.0f);
    Noise noise;
    float top = 0.0f;
    for (int i = 0; i < 5 * 44100; ++i)
    {
        float l = noise.next(), r = noise.next();
        ph.process (l, r, 8.0f, 1.0f, 0.95f, 1.0f);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
        top = std::max (top, std::max (std::abs (l), std::abs (r)));
    }
    EXPECT_LT (top, 20.0f);
}

//==============================================================================
TEST (Flanger, TapSweepsFromPointSevenToSixPointSevenMillisecondsInOppositePhase)
{
    // Impulse through a frozen sweep at mix 1 without feedback: half the dry
    // impulse at once, then 0.7 of it d samples later (spread over two
    // samples by the interpolation). Out-of-range depths are held to the line.
    const float rate = 48000.0f;
    const double lineEnd = (int) (0.03f * rate) + 1; // the longest tap, n - 3
    struct Case { float phase, depth; double leftMs, rightMs; };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.7, 0.7 },
        { 0.0f, 1.0f, 3.7, 3.7 },
        { 0.25f, 1.0f, 6.7, 0.7 },
        { 0.75f, 0.5f, 0.7, 3.7 },
        { 0.25f, 100.0f, lineEnd / 48.0, 0.7 },   // held to n - 3 samples
        { 0.25f, -1.0f, 1.0 / 48.0, 0.7 },        // a negative delay is held to 1 sample
    };
    for (const auto& c : cases)
    {
        zuno::Flanger fl;
        fl.prepare (rate);
        fl.lfoPhase = c.phase;
        double sum[2] = {}, moment[2] = {};
        float first[2] = {};
        for (int i = 0; i < 2000; ++i)
        {
            float l = i == 0 ? 1.0f : 0.0f, r = l;
            fl.process (l, r, 0.0f, c.depth, 0.0f, 1.0f);
            const float out[2] = { l, r };
            for (int ch = 0; ch < 2; ++ch)
            {
                if (i == 0)
                    first[ch] = out[ch];
                else
                {
                    sum[ch] += out[ch];
                    moment[ch] += out[ch] * (double) i;
                }
            }
        }
        const double expectedMs[2] = { c.leftMs, c.rightMs };
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (first[ch], 0.5, 1e-6) << "phase " << c.phase << " depth " << c.depth << " ch " << ch;
            EXPECT_NEAR (sum[ch], 0.7, 1e-5) << "phase " << c.phase << " depth " << c.depth << " ch " << ch;
            EXPECT_NEAR (moment[ch] / sum[ch], expectedMs[ch] * rate * 0.001, 0.01)
                << "phase " << c.phase << " depth " << c.depth << " ch " << ch;
        }
    }
}

TEST (Flanger, FeedbackRepeatsTheEchoThroughTheSoftClip)
{
    // Each trip round the loop scales the tap by 0.95 x feedback; a loud echo
    // is saturated, so nothing fed back exceeds 1.
    const float rate = 48000.0f;
    const double d = 0.0007 * rate; // depth 0: 33.6 samples
    struct Case { float amp, feedback; double secondOverFirst; };
    const Case cases[] = { { 0.01f, 0.8f, 0.76 }, { 0.01f, 0.5f, 0.475 }, { 0.01f, 0.0f, 0.0 } };
    for (const auto& c : cases)
    {
        zuno::Flanger fl;
        fl.prepare (rate);
        std::vector<float> out (400);
        for (int i = 0; i < 400; ++i)
        {
            float l = i == 0 ? c.amp : 0.0f, r = l;
            fl.process (l, r, 0.0f, 0.0f, c.feedback, 1.0f);
            out[(size_t) i] = l;
        }
        auto echo = [&] (int k)
        {
            double s = 0;
            for (int i = (int) (k * d - d / 2); i < (int) (k * d + d / 2); ++i)
                s += out[(size_t) i];
            return s;
        };
        EXPECT_NEAR (echo (1), 0.7 * c.amp, 1e-6) << c.feedback;
        EXPECT_NEAR (echo (2) / echo (1), c.secondOverFirst, 0.002) << c.feedback;
    }

    zuno::Flanger loud;
    loud.prepare (rate);
    for (int i = 0; i < 4000; ++i)
    {
        float l = i < 200 ? 30.0f : 0.0f, r = -l;
        loud.process (l, r, 0.5f, 1.0f, 0.95f, 1.0f);
        // Once the loud input has aged past the longest tap (6.7 ms), only
        // fed-back values are read.
        if (i >= 200 + 330)
        {
            ASSERT_LE (std::abs (l), 0.7f + 1e-5f) << i;
            ASSERT_LE (std::abs (r), 0.7f + 1e-5f) << i;
        }
    }
}

//==============================================================================
TEST (InsertStage, NeutralSettingsPassTheSignalBitExact)
{
    struct Case { const char* name; std::function<void (zuno::FxParams&)> set; };
    const Case cases[] = {
        { "everything off", [] (zuno::FxParams&) {} },
        { "filter at centre", [] (zuno::FxParams& f) { f.filterOn = true; f.filterTarget = 0; f.filterFreq = 0.019f; } },
        { "ring mix 0", [] (zuno::FxParams& f) { f.ringOn = true; f.ringTarget = 0; f.ringMix = 0.0f; } },
        { "crusher mix 0", [] (zuno::FxParams& f) { f.crushOn = true; f.crushTarget = 0; f.crushMix = 0.0f; } },
        { "phaser mix 0", [] (zuno::FxParams& f) { f.phaserOn = true; f.phaserTarget = 0; f.phaserMix = 0.0f; } },
        { "flanger mix 0", [] (zuno::FxParams& f) { f.flangerOn = true; f.flangerTarget = 0; f.flangerMix = 0.0f; } },
        { "reverb mix 0", [] (zuno::FxParams& f) { f.reverbOn = true; f.reverbTarget = 0; f.reverbMix = 0.0f; } },
        { "all of them", [] (zuno::FxParams& f)
          {
              f.filterOn = f.ringOn = f.crushOn = f.phaserOn = f.flangerOn = f.reverbOn = true;
              f.filterTarget = f.ringTarget = f.crushTarget = f.phaserTarget = f.flangerTarget = f.reverbTarget = 0;
              f.filterFreq = 0.0f;
              f.ringMix = f.crushMix = f.phaserMix = f.flangerMix = f.reverbMix = 0.0f;
          } },
    };
    auto stage = preparedStage (48000.0f);
    for (const auto& c : cases)
    {
        auto fx = allOff();
        c.set (fx);
        Noise noise;
        for (int i = 0; i < 3000; ++i)
        {
            const float inL = noise.next(), inR = noise.next();
            float l = inL, r = inR;
            stage->process (l, r, fx, 0, (float) i / 3000.0f, 0.25f);
            ASSERT_TRUE (sameBits (l, inL) && sameBits (r, inR)) << c.name << " at " << i;
        }
    }
}

TEST (InsertStage, EachEffectActsOnlyInTheStageItTargets)
{
    for (int e = 0; e < numEffects; ++e)
        for (int target = 0; target < 3; ++target)
            for (int s = 0; s < 3; ++s)
            {
                auto stage = preparedStage (48000.0f);
                auto fx = allOff();
                enable (fx, e, target);
                Noise noise;
                bool changed = false;
                float ring = 0.0f;
                for (int i = 0; i < 2000 && ! changed; ++i)
                {
                    const float inL = noise.next() * 0.8f, inR = noise.next() * 0.8f;
                    float l = inL, r = inR;
                    ring += 0.01f;
                    if (ring >= 1.0f)
                        ring -= 1.0f;
                    stage->process (l, r, fx, s, ring, 0.005f);
                    changed = ! sameBits (l, inL) || ! sameBits (r, inR);
                }
                EXPECT_EQ (changed, s == target) << effectName (e) << " aimed at " << target << ", stage " << s;
            }
}

TEST (InsertStage, CrusherSitsAfterFilterAndRingAndBeforeTheRest)
{
    // A 2-bit crusher leaves every sample on a grid of halves; only effects
    // later in the chain can move the stage's output off it.
    struct Case { int other; bool laterThanCrusher; };
    const Case cases[] = { { djFilter, false }, { ringMod, false }, { phaser, true },
                           { flanger, true }, { delay, true }, { reverb, true } };
    for (const auto& c : cases)
    {
        auto stage = preparedStage (48000.0f);
        auto fx = allOff();
        enable (fx, c.other, 1);
        fx.crushOn = true;
        fx.crushTarget = 1;
        fx.crushBits = 2.0f;
        fx.crushDown = 1.0f;
        fx.crushMix = 1.0f;
        Noise noise;
        double worst = 0;
        for (int i = 0; i < 3000; ++i)
        {
            float l = noise.next() * 0.9f, r = noise.next() * 0.9f;
            stage->process (l, r, fx, 1, std::fmod (i * 0.013f, 1.0f), 0.004f);
            for (float v : { l, r })
                worst = std::max (worst, std::abs (v * 2.0 - std::round (v * 2.0)));
        }
        if (c.laterThanCrusher)
        {
            EXPECT_GT (worst, 0.05) << effectName (c.other);
        }
        else
        {
            EXPECT_LT (worst, 1e-6) << effectName (c.other);
        }
    }
}

TEST (InsertStage, FilterComesBeforeTheRingModulator)
{
    // 5 kHz through a 4 kHz carrier gives sidebands at 1 and 9 kHz. A
    // low-pass at about 1.5 kHz after the ring would keep 1 kHz and remove
    // 9 kHz; before it, it only weakens the 5 kHz input, so both sidebands
    // stay equal.
    const double rate = 48000.0;
    auto stage = preparedStage ((float) rate);
    auto fx = allOff();
    fx.filterOn = fx.ringOn = true;
    fx.filterTarget = fx.ringTarget = 2;
    fx.filterFreq = -0.37f;
    fx.filterReso = 0.0f;
    fx.ringMix = 1.0f;
    const int n = 24000;
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        float l = (float) std::sin (twoPiD * 5000.0 * i / rate), r = l;
        stage->process (l, r, fx, 2, (float) std::fmod (4000.0 * i / rate, 1.0), 0.1f);
        out[(size_t) i] = l;
    }
    const double lower = toneAmplitude (out, 4800, 19200, 1000.0, rate);
    const double upper = toneAmplitude (out, 4800, 19200, 9000.0, rate);
    EXPECT_GT (lower, 0.01);
    EXPECT_NEAR (lower / upper, 1.0, 0.02);
}

TEST (InsertStage, RingModulatorMovesTheToneToItsSidebands)
{
    // 1 kHz against a 300 Hz carrier: the dry tone keeps 1 - mix, each
    // sideband (700 and 1300 Hz) gets mix / 2.
    const double rate = 48000.0;
    for (float mix : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        auto stage = preparedStage ((float) rate);
        auto fx = allOff();
        fx.ringOn = true;
        fx.ringTarget = 0;
        fx.ringMix = mix;
        const int n = 9600;
        std::vector<float> out ((size_t) n);
        float phase = 0.0f;
        for (int i = 0; i < n; ++i)
        {
            float l = (float) std::sin (twoPiD * 1000.0 * i / rate), r = l;
            stage->process (l, r, fx, 0, phase, 0.1f);
            out[(size_t) i] = l;
            phase += 300.0f / (float) rate;
            phase -= std::floor (phase);
        }
        EXPECT_NEAR (toneAmplitude (out, 0, n, 1000.0, rate), 1.0 - mix, 0.002) << mix;
        EXPECT_NEAR (toneAmplitude (out, 0, n, 700.0, rate), 0.5 * mix, 0.002) << mix;
        EXPECT_NEAR (toneAmplitude (out, 0, n, 1300.0, rate), 0.5 * mix, 0.002) << mix;
    }
}

TEST (InsertStage, CrusherHoldsEveryNthSampleOnABitGrid)
{
    struct Case { float down; float bits; int hold; double step; };
    const Case cases[] = {
        { 1.0f, 16.0f, 1, 1.0 / 32768.0 },
        { 32.0f, 8.0f, 32, 1.0 / 128.0 },
        { 4.9f, 4.0f, 4, 1.0 / 8.0 },      // the factor is truncated
        { 0.2f, 2.0f, 1, 0.5 },            // below 1 means every sample
        { 2.0f, 24.0f, 2, 1.0 / 32768.0 }, // bits held to 16
        { 1.0f, 1.0f, 1, 0.5 },            // and to 2
    };
    for (const auto& c : cases)
    {
        auto stage = preparedStage (48000.0f);
        auto fx = allOff();
        fx.crushOn = true;
        fx.crushTarget = 2;
        fx.crushDown = c.down;
        fx.crushBits = c.bits;
        fx.crushMix = 1.0f;
        const int n = 4096;
        std::vector<float> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            in[(size_t) i] = 0.9f * (float) std::sin (0.0031 * i + 0.3);
            float l = in[(size_t) i], r = -l;
            stage->process (l, r, fx, 2, 0.0f, 0.1f);
            out[(size_t) i] = l;
            ASSERT_EQ (r, -l) << i;
        }
        // The first value is taken on the hold-th call; until then the held value is 0.
        for (int i = 0; i < n; ++i)
        {
            const int taken = (i + 1) / c.hold * c.hold - 1;
            const double expected = taken < 0 ? 0.0 : std::round (in[(size_t) taken] / c.step) * c.step;
            ASSERT_NEAR (out[(size_t) i], expected, 2e-7) << "down " << c.down << " bits " << c.bits << " at " << i;
            if (taken >= 0)
            {
                ASSERT_LE (std::abs (expected - in[(size_t) taken]), 0.5 * c.step + 1e-7);
            }
        }
    }
}

TEST (InsertStage, CrusherMixBlendsTowardsTheCrushedSignal)
{
    for (float mix : { 0.25f, 0.5f, 0.75f })
    {
        auto stage = preparedStage (48000.0f);
        auto fx = allOff();
        fx.crushOn = true;
        fx.crushTarget = 0;
        fx.crushDown = 1.0f;
        fx.crushBits = 2.0f;
        fx.crushMix = mix;
        for (int i = 0; i < 500; ++i)
        {
            const float x = 0.9f * (float) std::sin (0.01 * i);
            float l = x, r = x;
            stage->process (l, r, fx, 0, 0.0f, 0.1f);
            const double crushed = std::round (x * 2.0) / 2.0;
            ASSERT_NEAR (l, x + (crushed - x) * mix, 1e-6) << mix << " at " << i;
        }
    }
}

TEST (InsertStage, DelayEchoesAtTheGivenTimeAndPingPongs)
{
    // A left-only impulse: the first echo comes back on the left after the
    // given time, at the mix (half of it in ping-pong, where the mono sum
    // enters the line); the second on the left again, or on the right in
    // ping-pong.
    const float rate = 48000.0f;
    struct Case { bool pingPong; float mix; float seconds; };
    const Case cases[] = { { false, 1.0f, 0.05f }, { true, 1.0f, 0.05f }, { false, 0.3f, 0.125f }, { true, 0.5f, 0.02f } };
    for (const auto& c : cases)
    {
        auto stage = preparedStage (rate);
        auto fx = allOff();
        fx.delayOn = true;
        fx.delayTarget = 1;
        fx.delayFeedback = 0.6f;
        fx.delayPingPong = c.pingPong;
        fx.delayMix = c.mix;
        const int d = (int) std::lround (c.seconds * rate);
        const int n = 3 * d + 100;
        std::vector<float> outL ((size_t) n), outR ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            float l = i == 0 ? 1.0f : 0.0f, r = 0.0f;
            stage->process (l, r, fx, 1, 0.0f, c.seconds);
            outL[(size_t) i] = l;
            outR[(size_t) i] = r;
        }
        EXPECT_NEAR (outL[(size_t) d], c.mix * (c.pingPong ? 0.5f : 1.0f), 1e-4) << c.pingPong << " " << c.seconds;
        EXPECT_NEAR (outR[(size_t) d], 0.0f, 1e-6);
        const double secondL = ztest::rms (outL.data() + 2 * d - 50, 100);
        const double secondR = ztest::rms (outR.data() + 2 * d - 50, 100);
        if (c.pingPong)
        {
            EXPECT_GT (secondR, 10.0 * secondL) << c.seconds;
        }
        else
        {
            EXPECT_GT (secondL, 10.0 * secondR + 1e-4) << c.seconds;
        }
    }
}

TEST (InsertStage, EachTargetKeepsItsOwnFrozenTail)
{
    // The delay on the synth takes an impulse; moved to the drums, the drums'
    // own delay is empty and the synth's echo waits; moved back, the echo
    // arrives where the remaining time says.
    const float rate = 48000.0f;
    const float seconds = 0.1f; // 4800 samples
    auto synth = preparedStage (rate);
    auto drums = preparedStage (rate);
    auto fx = allOff();
    fx.delayOn = true;
    fx.delayFeedback = 0.0f;
    fx.delayMix = 1.0f;
    fx.delayPingPong = false;
    fx.reverbOn = true;
    fx.reverbMix = 0.5f;

    fx.delayTarget = fx.reverbTarget = 0;
    for (int i = 0; i < 1000; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = l, dl = 0.0f, dr = 0.0f;
        synth->process (l, r, fx, 0, 0.0f, seconds);
        drums->process (dl, dr, fx, 1, 0.0f, seconds);
    }

    fx.delayTarget = fx.reverbTarget = 1;
    for (int i = 0; i < 10000; ++i)
    {
        float l = 0.0f, r = 0.0f, dl = 0.0f, dr = 0.0f;
        synth->process (l, r, fx, 0, 0.0f, seconds);
        drums->process (dl, dr, fx, 1, 0.0f, seconds);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (dl, 0.0f) << i;
        ASSERT_EQ (dr, 0.0f) << i;
    }

    fx.delayTarget = fx.reverbTarget = 0;
    fx.reverbOn = false; // only the echo, for a clean peak
    std::vector<float> out (6000);
    for (int i = 0; i < 6000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        synth->process (l, r, fx, 0, 0.0f, seconds);
        out[(size_t) i] = l;
    }
    int at = 0;
    for (int i = 1; i < 6000; ++i)
        if (std::abs (out[(size_t) i]) > std::abs (out[(size_t) at]))
            at = i;
    EXPECT_EQ (at, 4800 - 1000);
    EXPECT_NEAR (out[(size_t) at], 1.0f, 1e-3);

    // The reverb's tail stayed in the synth stage too.
    fx.reverbOn = true;
    fx.delayOn = false;
    double tail = 0;
    for (int i = 0; i < 4000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        synth->process (l, r, fx, 0, 0.0f, seconds);
        tail += std::abs (l) + std::abs (r);
    }
    EXPECT_GT (tail, 1e-3);
}

TEST (InsertStage, PrepareStartsFromSilence)
{
    auto stage = preparedStage (48000.0f);
    auto fx = allOff();
    for (int e = 0; e < numEffects; ++e)
        enable (fx, e, 0);
    fx.crushOn = false; // a held value is the crusher's only memory
    Noise noise;
    for (int i = 0; i < 20000; ++i)
    {
        float l = noise.next(), r = noise.next();
        stage->process (l, r, fx, 0, 0.3f, 0.05f);
    }
    stage->prepare (44100.0f);
    fx.filterOn = fx.ringOn = false; // they pass silence anyway
    for (int i = 0; i < 20000; ++i)
    {
        float l = 0.0f, r = 0.0f;
        stage->process (l, r, fx, 0, 0.3f, 0.05f);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
    EXPECT_EQ (stage->flanger.lineL.size(), (size_t) (int) (0.03f * 44100.0f) + 4);
    EXPECT_EQ (stage->delay.leftLine.size(), (size_t) (int) (4.1f * 44100.0f) + 4);
}

TEST (InsertStage, ProcessNeitherAllocatesNorLocks)
{
    zuno::InsertStage stages[3];
    for (auto& s : stages)
        s.prepare (48000.0f);
    auto fx = allOff();
    for (int e = 0; e < numEffects; ++e)
        enable (fx, e, e % 3);
    Noise noise;
    float acc = 0.0f;
    ztest::RealtimeGuard guard;
    for (int i = 0; i < 48000; ++i)
        for (int s = 0; s < 3; ++s)
        {
            float l = noise.next(), r = noise.next();
            stages[s].process (l, r, fx, s, std::fmod (i * 0.01f, 1.0f), 0.3f);
            acc += l + r;
        }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}

// The block path runs effect after effect over a chunk: where a sample comes
// out non-finite it must reset the stage and carry on exactly as sample by
// sample does, whatever the block length.
TEST (InsertStage, BlocksMatchSampleBySampleThroughNonFiniteSamples)
{
    const std::vector<int> all { djFilter, ringMod, crusher, phaser, flanger, delay, reverb };
    const struct
    {
        const char* name;
        std::vector<int> effects;
        float reverbMix;
    } cases[] = {
        { "every effect, the reverb in blocks", all, 0.5f },
        { "every effect, the reverb too faint for blocks", all, 0.00005f },
        { "every effect but the reverb", { djFilter, ringMod, crusher, phaser, flanger, delay }, 0.5f },
    };

    const int n = 3000;
    auto in = ztest::noise (2 * n, 77u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    in[(size_t) (2 * 500)] = nan;
    in[(size_t) (2 * 1200 + 1)] = std::numeric_limits<float>::infinity();
    in[(size_t) (2 * 1700)] = 1.0e30f;
    for (int k = 2550; k < 2570; ++k) // a run across a chunk edge
        in[(size_t) (2 * k)] = nan;
    std::vector<float> ring ((size_t) n);
    for (int i = 0; i < n; ++i)
        ring[(size_t) i] = std::fmod ((float) i * 0.0071f, 1.0f);

    for (const auto& c : cases)
        for (int block : { 1, 37, 256, 1000, n })
        {
            auto fx = allOff();
            for (int e : c.effects)
                enable (fx, e, 0);
            fx.crushDown = 3.0f;
            fx.reverbMix = c.reverbMix;

            auto bySample = preparedStage (48000.0f), byBlock = preparedStage (48000.0f);
            std::vector<float> wantL ((size_t) n), wantR ((size_t) n), gotL ((size_t) n), gotR ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                float l = in[(size_t) (2 * i)], r = in[(size_t) (2 * i + 1)];
                bySample->process (l, r, fx, 0, ring[(size_t) i], 0.05f);
                if (! std::isfinite (l + r))
                {
                    bySample->reset();
                    l = r = 0.0f;
                }
                wantL[(size_t) i] = l;
                wantR[(size_t) i] = r;
                gotL[(size_t) i] = in[(size_t) (2 * i)];
                gotR[(size_t) i] = in[(size_t) (2 * i + 1)];
            }
            for (int at = 0; at < n; at += block)
                byBlock->processBlock (gotL.data() + at, gotR.data() + at, std::min (block, n - at), fx, 0,
                                       ring.data() + at, 0.05f);

            for (int i = 0; i < n; ++i)
                if (! sameBits (wantL[(size_t) i], gotL[(size_t) i]) || ! sameBits (wantR[(size_t) i], gotR[(size_t) i]))
                {
                    ADD_FAILURE() << c.name << ", blocks of " << block << ": sample " << i << " is " << gotL[(size_t) i]
                                  << ", " << gotR[(size_t) i] << " instead of " << wantL[(size_t) i] << ", "
                                  << wantR[(size_t) i];
                    break;
                }
        }
}
