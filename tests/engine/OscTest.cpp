// The morphing oscillator kernel: wave shapes, phase handling and how much
// aliasing its band-limited edges (alone and with 2x/4x decimation) leave.
#include "TestSupport.h"
#include "engine/Osc.h"
#include "engine/Oversampling.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <functional>
#include <numeric>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

// Amplitude of the component at `hz` by correlation over a whole number of
// its periods (the caller picks n so that it is).
double amplitudeAt (const std::vector<float>& x, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double ph = 2.0 * M_PI * hz * (double) i / rate;
        re += x[i] * std::cos (ph);
        im += x[i] * std::sin (ph);
    }
    return 2.0 * std::sqrt (re * re + im * im) / (double) x.size();
}

std::vector<float> render (float dt, float shape, float pw, int n, float offset = 0.0f, float startPhase = 0.0f)
{
    zdsp::Osc osc;
    osc.phase = startPhase;
    std::vector<float> out ((size_t) n);
    for (auto& s : out)
        s = osc.process (dt, shape, pw, offset);
    return out;
}

void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = -2.0 * M_PI / (double) len;
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Energy of everything that is not a harmonic of f0 (aliases fold to other
// frequencies), relative to the total, in dB. Blackman-Harris window, with a
// few bins around each harmonic counted as harmonic. Only non-harmonic
// energy up to maxHz is counted.
double nonHarmonicDb (const std::vector<float>& x, double f0, double rate, double maxHz)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> a (n);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * M_PI * (double) i / (double) (n - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
        a[i] = x[i] * w;
    }
    fft (a);
    const double binHz = rate / (double) n;
    double harmonic = 0.0, other = 0.0;
    for (size_t k = 1; k < n / 2; ++k)
    {
        const double hz = (double) k * binHz;
        if (hz < 20.0)
            continue;
        const double p = std::norm (a[k]);
        const double h = std::round (hz / f0);
        if (h >= 1.0 && std::fabs (hz - h * f0) <= 6.0 * binHz)
            harmonic += p;
        else if (hz <= maxHz)
            other += p;
    }
    return 10.0 * std::log10 (other / (harmonic + other));
}

enum class SawPath { naive, kernel, twoX, fourX };

std::vector<float> renderSaw (SawPath path, double hz, int n)
{
    std::vector<float> out ((size_t) n);
    zdsp::Osc osc;
    zdsp::Decimator2 a, b;
    const int factor = path == SawPath::twoX ? 2 : (path == SawPath::fourX ? 4 : 1);
    const float dt = (float) (hz / (kRate * factor));
    double naivePhase = 0.0;
    auto next = [&]() -> float {
        if (path == SawPath::naive)
        {
            const float v = (float) (2.0 * naivePhase - 1.0);
            naivePhase += hz / kRate;
            naivePhase -= std::floor (naivePhase);
            return v;
        }
        return osc.process (dt, 2.0f, 0.5f, 0.0f);
    };
    const int warm = 256;
    for (int i = -warm; i < n; ++i)
    {
        float y;
        if (factor == 1)
            y = next();
        else if (factor == 2)
        {
            const float s0 = next();
            y = a.process (s0, next());
        }
        else
        {
            const float s0 = next(), s1 = next(), s2 = next(), s3 = next();
            const float h0 = a.process (s0, s1); // in this order: argument order is unspecified
            const float h1 = a.process (s2, s3);
            y = b.process (h0, h1);
        }
        if (i >= 0)
            out[(size_t) i] = y;
    }
    return out;
}
} // namespace

TEST (Osc, ShapesHaveTheirHarmonicSignatures)
{
    // 100 Hz at 48 kHz: harmonics far below Nyquist, so the band-limiting
    // barely touches them and the classic Fourier series must show.
    struct Case { const char* name; float shape; double h1, h2, h3; };
    const Case cases[] = {
        { "sine", 0.0f, 1.0, 0.0, 0.0 },
        { "triangle", 1.0f, 8.0 / (M_PI * M_PI), 0.0, 8.0 / (9.0 * M_PI * M_PI) },
        { "saw", 2.0f, 2.0 / M_PI, 1.0 / M_PI, 2.0 / (3.0 * M_PI) },
        { "square", 3.0f, 4.0 / M_PI, 0.0, 4.0 / (3.0 * M_PI) },
    };
    for (const auto& c : cases)
    {
        const auto x = render (1.0f / 480.0f, c.shape, 0.5f, 48000);
        EXPECT_NEAR (amplitudeAt (x, 100.0, kRate), c.h1, 0.01) << c.name;
        EXPECT_NEAR (amplitudeAt (x, 200.0, kRate), c.h2, 0.01) << c.name;
        EXPECT_NEAR (amplitudeAt (x, 300.0, kRate), c.h3, 0.01) << c.name;
        EXPECT_LE (ztest::peak (x.data(), (int) x.size()), 1.0f + 1.0e-5f) << c.name;
    }
}

TEST (Osc, InBetweenShapesCrossfadeNeighbours)
{
    // Halfway between saw and square: the rising saw's fundamental is in
    // antiphase with the square's, so half of each leaves 1/pi; the second
    // harmonic is half the saw's.
    const auto x = render (1.0f / 480.0f, 2.5f, 0.5f, 48000);
    EXPECT_NEAR (amplitudeAt (x, 100.0, kRate), 0.5 * (4.0 / M_PI - 2.0 / M_PI), 0.01);
    EXPECT_NEAR (amplitudeAt (x, 200.0, kRate), 0.5 / M_PI, 0.01);

    // Shapes at the ends and within 0.0001 of an integer are the pure wave.
    struct Same { float a, b; };
    for (const auto& s : { Same { 3.0f, 7.5f }, Same { 2.00005f, 2.0f }, Same { -1.0f, 0.0f } })
        EXPECT_EQ (render (0.013f, s.a, 0.3f, 4000), render (0.013f, s.b, 0.3f, 4000)) << s.a;
    EXPECT_NE (render (0.013f, 2.001f, 0.3f, 4000), render (0.013f, 2.0f, 0.3f, 4000));
}

TEST (Osc, PulseWidthSetsDutyAndIsHeldToItsRange)
{
    // Duty cycle read from the waveform: the share of samples above zero.
    auto duty = [] (const std::vector<float>& x) {
        int high = 0;
        for (float v : x)
            high += v > 0.0f ? 1 : 0;
        return (double) high / (double) x.size();
    };
    struct Case { float pw; double expectedDuty; };
    for (const auto& c : { Case { 0.5f, 0.5 }, Case { 0.25f, 0.25 }, Case { 0.8f, 0.8 },
                           Case { 0.01f, 0.05 }, Case { 0.99f, 0.95 } })
        EXPECT_NEAR (duty (render (1.0f / 480.0f, 3.0f, c.pw, 48000)), c.expectedDuty, 0.005) << c.pw;

    EXPECT_EQ (render (0.01f, 3.0f, 0.0f, 3000), render (0.01f, 3.0f, 0.05f, 3000));
    EXPECT_EQ (render (0.01f, 3.0f, 1.0f, 3000), render (0.01f, 3.0f, 0.95f, 3000));

    // Width 0.5 is a symmetric square: no even harmonics, no DC.
    const auto sq = render (1.0f / 480.0f, 3.0f, 0.5f, 48000);
    EXPECT_LT (amplitudeAt (sq, 200.0, kRate), 0.002);
    EXPECT_LT (amplitudeAt (sq, 400.0, kRate), 0.002);
    EXPECT_LT (std::fabs (std::accumulate (sq.begin(), sq.end(), 0.0) / (double) sq.size()), 0.002);
}

TEST (Osc, PhaseRunsWrapsAndFlagsForwardWrapsOnly)
{
    struct Case { float dt; int expectedWraps; };
    for (const auto& c : { Case { 1.0f / 480.0f, 100 }, Case { 0.1f, 4800 }, Case { -1.0f / 480.0f, 0 }, Case { -0.3f, 0 } })
    {
        zdsp::Osc osc;
        int wraps = 0;
        bool inRange = true;
        std::vector<float> x (48000);
        for (auto& s : x)
        {
            s = osc.process (c.dt, 0.0f, 0.5f, 0.0f);
            wraps += osc.wrapped ? 1 : 0;
            inRange = inRange && osc.phase >= 0.0f && osc.phase < 1.0f;
        }
        EXPECT_NEAR (wraps, c.expectedWraps, 1) << c.dt;
        EXPECT_TRUE (inRange) << c.dt;
        // Forwards or backwards, the sine runs at |dt| x rate.
        const double hz = std::fabs (c.dt) * kRate;
        EXPECT_NEAR (ztest::dominantFrequency (x.data(), 8192, kRate, 0.7 * hz, 1.3 * hz), hz, hz * 0.002) << c.dt;
    }

    // Backwards means time-reversed: a backwards saw falls instead of rising.
    const auto down = render (-0.01f, 2.0f, 0.5f, 40, 0.0f, 0.5f);
    EXPECT_LT (down[10], down[5]);
}

TEST (Osc, PhaseOffsetShiftsTheWave)
{
    // A quarter-cycle offset turns the sine into a cosine.
    const auto shifted = render (0.01f, 0.0f, 0.5f, 1000, 0.25f);
    for (size_t i = 0; i < shifted.size(); i += 37)
        EXPECT_NEAR (shifted[i], std::cos (2.0 * M_PI * 0.01 * (double) i), 2.0e-4) << i;
    // Negative and multi-cycle offsets wrap the same way.
    const auto a = render (0.01f, 2.0f, 0.5f, 1000, -0.75f);
    const auto b = render (0.01f, 2.0f, 0.5f, 1000, 2.25f);
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], 5.0e-5f) << i;
}

TEST (Osc, NonFiniteIncrementDoesNotPoisonThePhase)
{
    zdsp::Osc osc;
    osc.process (std::nanf (""), 2.0f, 0.5f, 0.0f);
    osc.process (INFINITY, 2.0f, 0.5f, 0.0f);
    EXPECT_TRUE (osc.phase >= 0.0f && osc.phase < 1.0f);
    float last = 0.0f;
    for (int i = 0; i < 100; ++i)
        last = osc.process (0.01f, 2.0f, 0.5f, 0.0f);
    EXPECT_TRUE (std::isfinite (last));
}

TEST (Osc, BandLimitedSawAliasesLessThanNaiveAndOversamplingHelps)
{
    // Aliases over the whole band, and over the band up to 18 kHz. The top
    // band also holds what the last half-band stage folds back from just above
    // Nyquist (its transition band), which is the same for 2x and 4x; below
    // 18 kHz only the oscillator's own aliasing remains.
    const int n = 65536;
    for (double hz : { 2113.0, 3271.0, 4409.0, 4987.0 })
    {
        double full[4], audible[4];
        const SawPath paths[] = { SawPath::naive, SawPath::kernel, SawPath::twoX, SawPath::fourX };
        for (int p = 0; p < 4; ++p)
        {
            const auto x = renderSaw (paths[p], hz, n);
            full[p] = nonHarmonicDb (x, hz, kRate, kRate);
            audible[p] = nonHarmonicDb (x, hz, kRate, 18000.0);
        }
        std::printf ("saw %.0f Hz aliasing (all / below 18 kHz): naive %.1f / %.1f dB, PolyBLEP %.1f / %.1f dB, "
                     "2x %.1f / %.1f dB, 4x %.1f / %.1f dB\n",
                     hz, full[0], audible[0], full[1], audible[1], full[2], audible[2], full[3], audible[3]);
        EXPECT_LT (full[1], full[0] - 10.0) << hz;
        EXPECT_LT (audible[1], audible[0] - 10.0) << hz;
        EXPECT_LT (full[2], full[1] - 3.0) << hz;
        EXPECT_LT (audible[2], audible[1] - 6.0) << hz;
        EXPECT_LT (audible[3], audible[2] - 10.0) << hz;
    }
}

TEST (Osc, ProcessIsRealtimeSafe)
{
    zdsp::Osc osc;
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 20000; ++i)
        acc += osc.process (0.0123f, (float) (i % 300) / 100.0f, 0.3f, 0.1f);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}

// The oscillator's own floor gives the library's value, bit for bit, at the
// edges where a cast-based floor goes wrong.
TEST (OscFloor, MatchesTheLibraryFloorBitForBit)
{
    const float cases[] = { 0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.99999994f, -0.99999994f, 1.0e-45f, -1.0e-45f,
                            2.5f, -2.5f, 8388607.5f, -8388607.5f, 8388608.0f, 3.0e9f, -3.0e9f,
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN() };
    for (float x : cases)
    {
        const float want = std::floor (x), got = zdsp::floorExact (x);
        std::uint32_t a, b;
        std::memcpy (&a, &want, 4);
        std::memcpy (&b, &got, 4);
        EXPECT_EQ (a, b) << x;
    }
}

// The unison bank runs eight oscillators side by side: every lane must give
// what a lone oscillator gives, bit for bit (zeros of either sign alike), for
// every wave pair, with and without phase offsets, over wraps, increments of a
// cycle or more, backwards runs and non-finite increments.
TEST (OscLanes, EachLaneMatchesALoneOscillatorBitForBit)
{
    auto same = [] (float a, float b) {
        std::uint32_t x, y;
        std::memcpy (&x, &a, 4);
        std::memcpy (&y, &b, 4);
        return x == y || (a == 0.0f && b == 0.0f) || (a != a && b != b);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float increments[][8] = {
        { 0.0003f, 0.011f, 0.049f, 0.1234f, 0.25f, 0.31f, 0.0f, 0.0f },        // unison at common pitches, two lanes idle
        { 0.45f, 0.5f, 0.7f, 0.99f, 1.0f, 1.7f, 2.5f, 3.0e9f },                // near and past a cycle a step
        { -0.013f, -0.4f, -1.5f, 1.0e-9f, nan, inf, -inf, 0.0000005f },        // backwards, tiny, not a number
    };
    const float shapes[] = { 0.0f, 0.4f, 1.0f, 1.5f, 2.0f, 2.3f, 3.0f };
    const float widths[] = { 0.5f, 0.05f, 0.93f, 0.01f };
    auto noise = ztest::noise (4096, 77u);
    size_t r = 0;
    for (const auto& inc : increments)
        for (float shape : shapes)
            for (float pw : widths)
                for (int withOffset = 0; withOffset < 2; ++withOffset)
                {
                    zdsp::OscLanes bank, steadyBank; // the second takes the short step where it applies
                    zdsp::Osc lone[8];
                    for (int i = 0; i < 8; ++i)
                        bank.phase[i] = steadyBank.phase[i] = lone[i].phase = 0.5f + 0.49f * noise[r++ % noise.size()];
                    const bool steady = zdsp::OscLanes::steady (inc);
                    EXPECT_EQ (steady, &inc == &increments[0]);
                    float blep[8];
                    zdsp::OscLanes::blepFor (inc, blep);
                    int index = 0;
                    float fraction = 0.0f;
                    zdsp::Osc::wavePair (shape, index, fraction);
                    for (int step = 0; step < 40; ++step)
                    {
                        float offset[8], got[8];
                        for (int i = 0; i < 8; ++i)
                            offset[i] = step % 5 == 0 ? 0.0f : (step % 7 == 0 ? -0.0f : 1.3f * noise[r++ % noise.size()]);
                        bank.render (index, fraction, blep, pw, withOffset != 0 ? offset : nullptr, got);
                        for (int i = 0; i < 8; ++i)
                        {
                            const auto sh = zdsp::Osc::shapeFor (inc[i], shape);
                            ASSERT_TRUE (same (blep[i], sh.blep)) << inc[i];
                            const float want = lone[i].render (sh, pw, withOffset != 0 ? offset[i] : 0.0f);
                            ASSERT_TRUE (same (got[i], want))
                                << "lane " << i << " inc " << inc[i] << " shape " << shape << " pw " << pw << " step " << step
                                << ": " << got[i] << " vs " << want;
                        }
                        bank.advance (inc);
                        if (steady)
                            steadyBank.advanceSteady (inc);
                        for (int i = 0; i < 8; ++i)
                        {
                            lone[i].advance (inc[i]);
                            ASSERT_TRUE (same (bank.phase[i], lone[i].phase)) << "lane " << i << " inc " << inc[i];
                            if (steady)
                            {
                                ASSERT_TRUE (same (steadyBank.phase[i], lone[i].phase)) << "steady lane " << i;
                            }
                        }
                    }
                }
}
