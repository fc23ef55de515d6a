// The stereo chorus: bypass, the delay range of its two taps in quadrature,
// and the modulation rate, measured from impulse responses and rendered tones.
#include "TestSupport.h"
#include "engine/Chorus.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
zdsp::Chorus prepared (float rate)
{
    zdsp::Chorus c;
    c.prepare (rate, (int) (rate * 0.05f) + 4);
    return c;
}

// Centre of gravity of the echo of a unit impulse (the wet part, after the
// dry sample at 0), in samples: the tap's delay, to a fraction of a sample.
struct Echo { double left, right; };
Echo impulseEcho (zdsp::Chorus& c, float rateHz, float depth)
{
    const int n = 2000;
    double sL = 0, wL = 0, sR = 0, wR = 0;
    for (int i = 0; i < n; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = l;
        c.process (l, r, rateHz, depth, 1.0f);
        if (i > 0)
        {
            sL += l * (double) i; wL += l;
            sR += r * (double) i; wR += r;
        }
    }
    return { sL / wL, sR / wR };
}
} // namespace

TEST (Chorus, MixZeroIsBitExact)
{
    auto c = prepared (48000.0f);
    std::uint32_t x = 99;
    for (int i = 0; i < 5000; ++i)
    {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        const float inL = (float) (int) x / 2147483648.0f, inR = -0.5f * inL;
        float l = inL, r = inR;
        c.process (l, r, 0.7f, 1.0f, 0.0f);
        ASSERT_EQ (std::memcmp (&l, &inL, 4), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &inR, 4), 0) << i;
    }
    // Nothing ran: the sweep did not advance.
    EXPECT_EQ (c.phase, 0.0f);
}

TEST (Chorus, TapsSpanSevenToThirteenAndAHalfMillisecondsInQuadrature)
{
    // With the sweep frozen (rate 0) at a chosen phase, the impulse echo shows
    // each side's delay: base 7 ms plus (0.5 ms + 6 ms x depth) x (0.5 + 0.5
    // sin or cos). Left follows the sine, right the cosine. The tap is read
    // after the current sample has gone in, so each echo comes one sample
    // before the nominal delay.
    struct Case { float phase, depth; double leftMs, rightMs; };
    const Case cases[] = {
        { 0.0f, 0.0f, 7.25, 7.5 },
        { 0.0f, 1.0f, 10.25, 13.5 },
        { 0.25f, 1.0f, 13.5, 10.25 },
        { 0.5f, 1.0f, 10.25, 7.0 },
        { 0.75f, 1.0f, 7.0, 10.25 },
        { 0.75f, 0.5f, 7.0, 8.75 },
    };
    for (float rate : { 44100.0f, 48000.0f, 96000.0f })
        for (const auto& k : cases)
        {
            auto c = prepared (rate);
            c.phase = k.phase;
            const auto e = impulseEcho (c, 0.0f, k.depth);
            EXPECT_NEAR (e.left, k.leftMs * 0.001 * rate - 1.0, 0.05) << rate << " phase " << k.phase << " depth " << k.depth;
            EXPECT_NEAR (e.right, k.rightMs * 0.001 * rate - 1.0, 0.05) << rate << " phase " << k.phase << " depth " << k.depth;
        }
}

TEST (Chorus, FullMixIsFortyPercentDrySixtyPercentDelayed)
{
    auto c = prepared (48000.0f);
    float peakWet = 0.0f, dry = 0.0f;
    for (int i = 0; i < 2000; ++i)
    {
        float l = i == 0 ? 1.0f : 0.0f, r = l;
        c.process (l, r, 0.0f, 0.0f, 1.0f); // 7.25 ms = 348 samples exactly on the left
        if (i == 0) dry = l;
        else peakWet = std::max (peakWet, l);
    }
    EXPECT_NEAR (dry, 0.4f, 1.0e-6f);
    EXPECT_NEAR (peakWet, 0.6f, 1.0e-5f);
}

TEST (Chorus, SweepRunsAtTheGivenRate)
{
    // Clicks every 1000 samples; the echo position of each click traces the
    // left tap's delay over time, which must cycle at the sweep rate across
    // the full 7 .. 13.5 ms range.
    const float rate = 48000.0f;
    for (float sweepHz : { 0.5f, 2.0f })
    {
        auto c = prepared (rate);
        const int n = (int) (rate * 8);
        std::vector<float> delayTrack;
        std::vector<float> out ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            float l = (i % 1000) == 0 ? 1.0f : 0.0f, r = l;
            c.process (l, r, sweepHz, 1.0f, 1.0f);
            out[(size_t) i] = l;
        }
        for (int k = 0; k + 1 < n / 1000; ++k)
        {
            double s = 0, w = 0;
            for (int j = 300; j < 700; ++j)
            {
                const float v = out[(size_t) (k * 1000 + j)];
                s += v * j; w += v;
            }
            delayTrack.push_back ((float) (s / w));
        }
        // Count upward crossings of the mid delay (10.25 ms) across 8 s.
        const float mid = 0.01025f * rate;
        int cycles = 0;
        for (size_t k = 1; k < delayTrack.size(); ++k)
            cycles += (delayTrack[k - 1] < mid && delayTrack[k] >= mid) ? 1 : 0;
        EXPECT_NEAR (cycles, sweepHz * 8.0f, 1.0f) << sweepHz;
        float lo = 1.0e9f, hi = 0.0f;
        for (float d : delayTrack) { lo = std::min (lo, d); hi = std::max (hi, d); }
        EXPECT_NEAR (lo, 0.007f * rate, 3.0f) << sweepHz;
        EXPECT_NEAR (hi, 0.0135f * rate, 3.0f) << sweepHz;
    }
}

TEST (Chorus, UnpreparedOrNonFiniteRateIsHarmless)
{
    zdsp::Chorus unprepared;
    float l = 0.3f, r = -0.2f;
    unprepared.process (l, r, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (l, 0.3f);
    EXPECT_EQ (r, -0.2f);

    auto c = prepared (48000.0f);
    for (int i = 0; i < 100; ++i)
    {
        float a = 0.5f, b = 0.5f;
        c.process (a, b, std::nanf (""), 1.0f, 1.0f);
        ASSERT_TRUE (std::isfinite (a) && std::isfinite (b)) << i;
    }
    EXPECT_TRUE (c.phase >= 0.0f && c.phase < 1.0f);
}

TEST (Chorus, ProcessIsRealtimeSafe)
{
    auto c = prepared (48000.0f);
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float l = std::sin (0.01f * (float) i), r = -l;
        c.process (l, r, 1.3f, 0.8f, 0.7f);
        acc += l + r;
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}
