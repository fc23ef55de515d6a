// Drum lo-fi stage: hold lengths, bit depth, drive normalisation, tone
// corner, vinyl hiss and crackle, wet/dry mix and lifecycle, all measured on
// the rendered output.
#include "TestSupport.h"
#include "engine/DrumLofi.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

namespace
{
constexpr float kRate = 48000.0f;
constexpr std::uint32_t kSeed = 0x9E3779B9u;

// Clean settings: every sample taken, 16 bits, no drive, open tone, no vinyl.
zuno::DrumParams clean()
{
    zuno::DrumParams p;
    p.lofiOn = true;
    p.lofiBits = 16.0f;
    p.lofiRate = 1.0f;
    p.lofiCrackle = 0.0f;
    p.lofiTone = 1.0f;
    p.lofiDrive = 0.0f;
    p.lofiMix = 1.0f;
    return p;
}

struct Rig
{
    zuno::DrumLofi stage;
    std::uint32_t rng = kSeed;
    float rate = kRate;

    float run (float x, const zuno::DrumParams& p)
    {
        float l = x, r = x;
        stage.process (l, r, p, rng, rate);
        EXPECT_EQ (l, r);
        return l;
    }
    // Output after holding a constant input long enough for the tone filter to land.
    float settle (float x, const zuno::DrumParams& p, int n = 80)
    {
        float y = 0.0f;
        for (int i = 0; i < n; ++i)
            y = run (x, p);
        return y;
    }
};

using ztest::noise;

// Area under the output for a unit impulse at sample `offset`: the tone filter
// has unity DC gain, so the area is the number of samples the impulse was held
// for (0 when the hold missed it).
double impulseArea (Rig rig, const zuno::DrumParams& p, int offset)
{
    Rig silent = rig;
    double area = 0.0;
    for (int i = 0; i < offset + 400; ++i)
        area += rig.run (i == offset ? 1.0f : 0.0f, p) - silent.run (0.0f, p);
    return area;
}
} // namespace

TEST (DrumLofi, DownsampleHoldsEachTakenSampleForWholeFactor)
{
    struct Case { float rate; int held; };
    const Case cases[] = { { 0.5f, 1 }, { 1.0f, 1 }, { 1.9f, 1 }, { 2.0f, 2 }, { 3.0f, 3 }, { 3.7f, 3 }, { 16.0f, 16 } };
    constexpr int offsets = 48;
    for (const auto& c : cases)
    {
        auto p = clean();
        p.lofiRate = c.rate;
        int taken = 0;
        for (int o = 0; o < offsets; ++o)
        {
            const double area = impulseArea (Rig {}, p, o);
            if (std::abs (area) < 1e-4)
                continue;
            EXPECT_NEAR (area, c.held, 1e-3) << "rate " << c.rate << " offset " << o;
            EXPECT_EQ ((o + 1) % c.held, 0) << "rate " << c.rate << ": a fresh stage takes its first sample after " << c.held;
            ++taken;
        }
        EXPECT_EQ (taken, offsets / c.held) << "rate " << c.rate;
    }
}

TEST (DrumLofi, BitDepthSetsTheLevelsPerPolarity)
{
    struct Case { float bits; int levelsPerPolarity; };
    const Case cases[] = { { 1.0f, 4 }, { 2.9f, 4 }, { 3.0f, 4 }, { 4.0f, 8 }, { 8.0f, 128 }, { 16.0f, 32768 }, { 24.0f, 32768 } };
    constexpr int sweep = 4000;
    for (const auto& c : cases)
    {
        auto p = clean();
        p.lofiBits = c.bits;
        const double q = c.levelsPerPolarity;
        std::set<long> levels;
        bool finerThanHalf = false;
        for (int i = 0; i <= sweep; ++i)
        {
            const float x = -1.0f + 2.0f * (float) i / (float) sweep;
            Rig rig;
            const float y = rig.settle (x, p);
            const double steps = y * q;
            ASSERT_NEAR (steps, std::round (steps), 0.01) << "bits " << c.bits << " input " << x;
            levels.insert (std::lround (steps));
            finerThanHalf |= std::abs (y * q * 0.5 - std::round (y * q * 0.5)) > 0.1;
        }
        EXPECT_EQ (*levels.begin(), -c.levelsPerPolarity) << "bits " << c.bits;
        EXPECT_EQ (*levels.rbegin(), c.levelsPerPolarity) << "bits " << c.bits;
        if (c.levelsPerPolarity <= 128)
        {
            EXPECT_EQ ((int) levels.size(), 2 * c.levelsPerPolarity + 1) << "bits " << c.bits;
        }
        EXPECT_TRUE (finerThanHalf) << "bits " << c.bits << " must not be coarser than asked";
    }
}

TEST (DrumLofi, DriveIsNormalisedToFullScale)
{
    struct Case { float drive, input, output; };
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0f },                  // drive 0: full scale in is full scale out
        { 0.0f, -1.0f, -1.0f },
        { 0.25f, 0.7f + 0.3f / 2.5f, 1.0f },   // 0.7 + 0.3 / d lands on 1
        { 0.5f, 0.7f + 0.3f / 4.0f, 1.0f },
        { 0.5f, -(0.7f + 0.3f / 4.0f), -1.0f },
        { 1.0f, 0.7f + 0.3f / 7.0f, 1.0f },
        { 1.0f, 1.0f, 1.0f },                  // clipped flat above that
        { 1.0f, 2.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        auto p = clean();
        p.lofiDrive = c.drive;
        Rig rig;
        EXPECT_NEAR (rig.settle (c.input, p), c.output, 1e-4) << "drive " << c.drive << " input " << c.input;
    }
    // More drive, more level for a quiet hit.
    float last = 0.0f;
    for (float drive : { 0.0f, 0.3f, 0.6f, 1.0f })
    {
        auto p = clean();
        p.lofiDrive = drive;
        Rig rig;
        const float y = rig.settle (0.1f, p);
        EXPECT_GT (y, last) << "drive " << drive;
        last = y;
    }
}

TEST (DrumLofi, ToneSetsTheLowPassCorner)
{
    auto gainAt = [] (const zuno::DrumParams& p, double hz) {
        Rig rig;
        const int n = 24000;
        std::vector<float> in ((size_t) n), out ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            in[(size_t) i] = (float) (0.05 * std::sin (2.0 * M_PI * hz * i / kRate));
            out[(size_t) i] = rig.run (in[(size_t) i], p);
        }
        return 20.0 * std::log10 (ztest::rms (out.data() + n / 2, n / 2) / ztest::rms (in.data() + n / 2, n / 2));
    };
    struct Case { float tone; double corner; };
    const Case cases[] = { { 0.0f, 1200.0 }, { 0.25f, 2400.0 }, { 0.5f, 4800.0 } };
    for (const auto& c : cases)
    {
        auto p = clean();
        p.lofiTone = c.tone;
        const double pass = gainAt (p, c.corner / 16.0);
        EXPECT_NEAR (gainAt (p, c.corner) - pass, -3.0, 0.5) << "tone " << c.tone;
        EXPECT_LT (gainAt (p, 4.0 * c.corner) - pass, -9.0) << "tone " << c.tone;
    }
    // Full tone at a low host rate: the corner is held below Nyquist, so the
    // filter stays a stable low-pass with the same unity gain at DC.
    auto p = clean();
    Rig fast, slow;
    slow.rate = 8000.0f;
    EXPECT_EQ (slow.settle (0.5f, p), fast.settle (0.5f, p));
    float worst = 0.0f;
    for (float x : noise (8000))
        worst = std::max (worst, std::abs (slow.run (x, p)));
    EXPECT_LT (worst, 1.3f);
}

TEST (DrumLofi, VinylCracklesAtItsRateWithBoundedPops)
{
    struct Case { float crackle; };
    const Case cases[] = { { 1.0f }, { 0.5f } };
    constexpr float rate = 44100.0f;
    constexpr int n = 20 * 44100;
    for (const auto& c : cases)
    {
        auto p = clean();
        p.lofiCrackle = c.crackle;
        Rig rig;
        rig.rate = rate;
        std::vector<float> out ((size_t) n);
        for (int i = 0; i < n; ++i)
            out[(size_t) i] = rig.run (0.0f, p);

        int pops = 0, positive = 0, negative = 0;
        std::vector<bool> nearPop ((size_t) n, false);
        for (int i = 1; i < n; ++i)
        {
            const float fresh = out[(size_t) i] - 0.6f * out[(size_t) i - 1];
            if (std::abs (fresh) <= 0.04f * c.crackle)
                continue;
            ++pops;
            for (int k = i; k < std::min (n, i + 24); ++k)
                nearPop[(size_t) k] = true;
            if (std::abs (out[(size_t) i - 1]) < 0.01f * c.crackle) // isolated: the start is the pop itself
            {
                const float a = std::abs (out[(size_t) i]);
                EXPECT_GE (a, c.crackle * 0.1f - 0.005f * c.crackle) << "crackle " << c.crackle << " at " << i;
                EXPECT_LE (a, c.crackle * 0.4f + 0.005f * c.crackle) << "crackle " << c.crackle << " at " << i;
                (out[(size_t) i] > 0.0f ? positive : negative)++;
            }
        }
        const double expected = 0.0004 * c.crackle * n; // 1 in 2500 per sample at full crackle
        EXPECT_GT (pops, expected - 4.0 * std::sqrt (expected)) << "crackle " << c.crackle;
        EXPECT_LT (pops, expected + 4.0 * std::sqrt (expected)) << "crackle " << c.crackle;
        EXPECT_GT (positive, pops / 4) << "crackle " << c.crackle;
        EXPECT_GT (negative, pops / 4) << "crackle " << c.crackle;

        // Hiss between the pops: uniform, peak 0.004 x crackle.
        double sum = 0.0;
        int count = 0;
        for (int i = 0; i < n; ++i)
            if (! nearPop[(size_t) i])
            {
                sum += (double) out[(size_t) i] * out[(size_t) i];
                ++count;
                ASSERT_LE (std::abs (out[(size_t) i]), 0.004f * c.crackle * 1.0001f + 1e-4f) << i;
            }
        EXPECT_NEAR (std::sqrt (sum / count), 0.004 * c.crackle / std::sqrt (3.0), 0.0003 * c.crackle) << "crackle " << c.crackle;
    }
}

TEST (DrumLofi, NoVinylMeansSilenceStaysSilent)
{
    auto p = clean();
    p.lofiRate = 3.0f;
    p.lofiBits = 6.0f;
    p.lofiDrive = 0.7f;
    Rig rig;
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ (rig.run (0.0f, p), 0.0f) << i;
    EXPECT_EQ (rig.rng, kSeed) << "no noise is drawn without vinyl";

    // Hiss and pops never reach the tone filter: turning the vinyl off after a
    // long crackle run leaves exact silence at once.
    p.lofiCrackle = 1.0f;
    for (int i = 0; i < 20000; ++i)
        rig.run (0.0f, p);
    EXPECT_NE (rig.rng, kSeed);
    p.lofiCrackle = 0.0f;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (rig.run (0.0f, p), 0.0f) << i;
}

TEST (DrumLofi, MixBlendsAndZeroIsBitExact)
{
    auto p = clean();
    p.lofiRate = 4.0f;
    p.lofiBits = 4.0f;
    p.lofiTone = 0.2f;
    p.lofiCrackle = 0.8f;
    const auto left = noise (6000, 5u), right = noise (6000, 9u);

    // Mix 0: both channels untouched, stereo input and all.
    {
        p.lofiMix = 0.0f;
        Rig rig;
        for (size_t i = 0; i < left.size(); ++i)
        {
            float l = left[i], r = right[i];
            rig.stage.process (l, r, p, rig.rng, rig.rate);
            ASSERT_EQ (l, left[i]) << i;
            ASSERT_EQ (r, right[i]) << i;
        }
    }
    // Mix 1: the kit is mono here; the right input is replaced by the result
    // made from the left one (to within the rounding of the blend).
    {
        p.lofiMix = 1.0f;
        Rig rig;
        for (size_t i = 0; i < left.size(); ++i)
        {
            float l = left[i], r = right[i];
            rig.stage.process (l, r, p, rig.rng, rig.rate);
            ASSERT_NEAR (l, r, 1e-6f) << i;
        }
    }
    // A stage run at mix 0 keeps advancing: turned up later it sounds exactly
    // like one that was heard all along.
    {
        Rig quiet, heard;
        auto q = p;
        q.lofiMix = 0.0f;
        for (size_t i = 0; i < 3001; ++i)
        {
            float l = left[i], r = l;
            quiet.stage.process (l, r, q, quiet.rng, quiet.rate);
            heard.run (left[i], p);
        }
        for (size_t i = 3001; i < left.size(); ++i)
            ASSERT_EQ (quiet.run (left[i], p), heard.run (left[i], p)) << i;
    }
    // Half mix sits halfway between dry and wet.
    {
        auto half = clean();
        half.lofiBits = 3.0f;
        half.lofiMix = 0.5f;
        Rig rig;
        const float x = 0.3f;
        auto wet = half;
        wet.lofiMix = 1.0f;
        Rig wetRig;
        EXPECT_NEAR (rig.settle (x, half), 0.5f * x + 0.5f * wetRig.settle (x, wet), 1e-6f);
    }
}

TEST (DrumLofi, PrepareRestartsTheHoldButKeepsTheToneFilter)
{
    auto p = clean();
    p.lofiRate = 4.0f;
    p.lofiTone = 0.0f;
    Rig rig;
    const auto in = noise (1001);
    for (float x : in)
        rig.run (x, p);
    rig.stage.prepare();

    // The hold counter starts over: only every fourth impulse position counts,
    // the first at the fourth sample.
    for (int o = 0; o < 8; ++o)
    {
        const double area = impulseArea (rig, p, o);
        EXPECT_NEAR (area, (o + 1) % 4 == 0 ? 4.0 : 0.0, 1e-3) << "offset " << o;
    }
    // The held value is cleared, while the low-pass memory rings out.
    const float first = rig.run (0.0f, p);
    EXPECT_NE (first, 0.0f);
    float y = first;
    for (int i = 0; i < 2000; ++i)
        y = rig.run (0.0f, p);
    EXPECT_LT (std::abs (y), 1e-6f);
}

TEST (DrumLofi, ProcessNeitherAllocatesNorLocks)
{
    auto p = clean();
    p.lofiRate = 3.0f;
    p.lofiCrackle = 1.0f;
    p.lofiBits = 8.0f;
    Rig rig;
    const auto in = noise (8192);
    ztest::RealtimeGuard guard;
    for (size_t i = 0; i < in.size(); ++i)
    {
        p.lofiTone = (float) (i % 512) / 512.0f;
        rig.run (in[i], p);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
