// The synth's waveshaper: bypass, the four characters and the tone filter,
// measured on rendered signals.
#include "TestSupport.h"
#include "engine/Distortion.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

using ztest::noise;

std::vector<float> sine (double hz, double amp, int n)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (float) (amp * std::sin (2.0 * M_PI * hz * i / kRate));
    return out;
}

std::vector<float> run (zdsp::Distortion& d, const std::vector<float>& in, int type, float drive, float tone, float mix)
{
    std::vector<float> out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = d.process (in[i], type, drive, tone, mix);
    return out;
}

// Amplitude of the k-th harmonic of hz over a whole number of periods.
double harmonic (const std::vector<float>& x, double hz, int k)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double ph = 2.0 * M_PI * hz * k * (double) i / kRate;
        re += x[i] * std::cos (ph);
        im += x[i] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
}

float toneCoefFor (double hz) { return (float) (1.0 - std::exp (-2.0 * M_PI * hz / kRate)); }
} // namespace

TEST (Distortion, MixZeroIsBitExactAndLeavesStateAlone)
{
    const auto in = noise (4000);
    for (int type = 0; type < 4; ++type)
    {
        zdsp::Distortion d;
        for (float mix : { 0.0f, 0.0001f })
        {
            const auto out = run (d, in, type, 0.8f, 0.3f, mix);
            for (size_t i = 0; i < in.size(); ++i)
                ASSERT_EQ (std::memcmp (&out[i], &in[i], sizeof (float)), 0) << type << " " << i;
        }
        // Nothing was remembered: the wet path starts from scratch.
        zdsp::Distortion fresh;
        EXPECT_EQ (run (d, in, type, 0.8f, 0.3f, 1.0f), run (fresh, in, type, 0.8f, 0.3f, 1.0f)) << type;
    }
}

TEST (Distortion, TubeIsAsymmetricSilentAtZeroAndHardClipSymmetric)
{
    // A zero input stays zero through the tube for any drive (its bias offset
    // is removed), sample after sample.
    for (float drive : { 0.0f, 0.3f, 1.0f })
    {
        zdsp::Distortion d;
        const auto out = run (d, std::vector<float> (200, 0.0f), zdsp::Distortion::tube, drive, 1.0f, 1.0f);
        EXPECT_EQ (ztest::peak (out.data(), (int) out.size()), 0.0f) << drive;
    }

    // The bias makes the tube asymmetric: even harmonics appear on a sine;
    // the hard clip and the fold are odd-symmetric and make none.
    const double hz = 100.0;
    const auto in = sine (hz, 0.5, 48000);
    struct Case { int type; bool evenHarmonics; };
    for (const auto& c : { Case { zdsp::Distortion::tube, true }, Case { zdsp::Distortion::hardClip, false },
                           Case { zdsp::Distortion::fold, false } })
    {
        zdsp::Distortion d;
        const auto out = run (d, in, c.type, 0.6f, 1.0f, 1.0f);
        const double h1 = harmonic (out, hz, 1), h2 = harmonic (out, hz, 2), h3 = harmonic (out, hz, 3);
        EXPECT_GT (h3, 0.01 * h1) << c.type; // clearly distorted
        if (c.evenHarmonics)
            EXPECT_GT (h2, 0.01 * h1) << c.type;
        else
            EXPECT_LT (h2, 1.0e-4 * h1) << c.type;
    }
}

TEST (Distortion, HardClipAtFullDriveSaturatesAboveOneTwentyFifth)
{
    // Drive 1: gain 25 into the clip, then the output scale 1/1.5 + 0.3.
    const float full = 1.0f / 1.5f + 0.3f;
    struct Case { float x; float expected; };
    for (const auto& c : { Case { 0.041f, full }, Case { 0.2f, full }, Case { 0.9f, full }, Case { 3.0f, full },
                           Case { -0.5f, -full }, Case { 0.02f, 0.5f * full }, Case { 0.0f, 0.0f } })
    {
        zdsp::Distortion d;
        EXPECT_NEAR (d.process (c.x, zdsp::Distortion::hardClip, 1.0f, 1.0f, 1.0f), c.expected, 1.0e-5f) << c.x;
    }
}

TEST (Distortion, CrushQuantisesAndHolds)
{
    // A slow ramp shows both the step size (values sit on multiples of 1/q)
    // and how long each value is held.
    struct Case { float drive; double step; int hold; };
    for (const auto& c : { Case { 0.0f, 1.0 / 65536.0, 1 }, Case { 1.0f, 1.0 / 8.0, 25 }, Case { 0.5f, std::exp2 (-9.5), 13 } })
    {
        zdsp::Distortion d;
        std::vector<float> in (2000);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = -0.9f + 1.8f * (float) i / (float) in.size();
        const auto out = run (d, in, zdsp::Distortion::crush, c.drive, 1.0f, 1.0f);

        int changes = 0, firstChange = -1, lastChange = -1;
        for (size_t i = 1; i < out.size(); ++i)
        {
            const double steps = out[i] / c.step;
            ASSERT_NEAR (steps, std::round (steps), 0.02) << c.drive << " @" << i;
            if (out[i] != out[i - 1])
            {
                ++changes;
                if (firstChange < 0) firstChange = (int) i;
                lastChange = (int) i;
            }
            // Held values are the input snapped to the nearest step (the first
            // hold period still outputs the initial zero).
            if ((int) i >= c.hold)
            {
                ASSERT_LE (std::fabs (out[i] - in[i]), c.step / 2 + 1.8 * c.hold / 2000.0 + 1.0e-6) << c.drive << " @" << i;
            }
        }
        // Updates come every `hold` samples (a value may repeat on a coarse grid).
        const int updates = (int) (out.size() / (size_t) c.hold);
        if (c.hold == 1)
            EXPECT_GT (changes, 1900) << c.drive;
        else
        {
            EXPECT_LE (changes, updates + 1) << c.drive;
            // Any two changes are a whole number of hold periods apart.
            EXPECT_EQ ((lastChange - firstChange) % c.hold, 0) << c.drive;
        }
    }
}

TEST (Distortion, ToneFilterDarkensTheWetSignal)
{
    // A 6 kHz sine through the fold at drive 0 (close to unity for small
    // signals): an 800 Hz tone corner takes it down by about 17.6 dB, the
    // 18 kHz setting leaves it nearly alone.
    const auto in = sine (6000.0, 0.05, 48000);
    auto levelDb = [&] (double cornerHz) {
        zdsp::Distortion d;
        const auto out = run (d, in, zdsp::Distortion::fold, 0.0f, toneCoefFor (cornerHz), 1.0f);
        return 20.0 * std::log10 (ztest::rms (out.data() + 4800, 43200) / ztest::rms (in.data() + 4800, 43200));
    };
    const double dark = levelDb (800.0), bright = levelDb (800.0 * std::exp2 (4.5));
    EXPECT_LT (dark, bright - 12.0);
    EXPECT_GT (bright, -3.0);
}

TEST (Distortion, ProcessIsRealtimeSafe)
{
    zdsp::Distortion d;
    const auto in = noise (4096);
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int type = 0; type < 4; ++type)
        for (float x : in)
            acc += d.process (x, type, 0.7f, 0.4f, 0.8f);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}
