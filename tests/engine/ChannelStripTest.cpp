// Mixer channel strip: neutral pass-through, EQ, high-pass and DJ filter
// responses measured with sines, pan law, meter and lifecycle.
#include "TestSupport.h"
#include "engine/ChannelStrip.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

using ztest::noise;

zuno::ChannelParams neutral()
{
    zuno::ChannelParams p;
    p.level = 1.0f;
    return p;
}

// Gain in dB of a sine through a freshly prepared strip, from the last second
// of two (long enough for the 20 Hz corners to settle).
double sineGainDb (const zuno::ChannelParams& p, double hz, double rate = kRate)
{
    zuno::ChannelStrip strip;
    strip.prepare (rate);
    strip.update (p);
    const int n = (int) (2.0 * rate), tail = (int) rate;
    std::vector<float> in ((size_t) n), outL ((size_t) n), outR ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        in[(size_t) i] = (float) (0.25 * std::sin (2.0 * M_PI * hz * i / rate));
        float l = in[(size_t) i], r = in[(size_t) i];
        strip.process (l, r, p);
        outL[(size_t) i] = l;
        outR[(size_t) i] = r;
    }
    const int from = n - tail;
    EXPECT_EQ (outL, outR) << "both channels share one design";
    return 20.0 * std::log10 (ztest::rms (outL.data() + from, tail) / ztest::rms (in.data() + from, tail));
}
} // namespace

TEST (ChannelStrip, NeutralSettingsPassTheInputBitExact)
{
    struct Case { const char* name; float filter; };
    const Case cases[] = { { "centre", 0.0f }, { "filter just above the dead zone's edge", 0.019f },
                           { "filter just below the dead zone's edge", -0.019f } };
    const auto left = noise (4096, 1u), right = noise (4096, 77u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = neutral();
        p.filter = c.filter;
        zuno::ChannelStrip strip;
        strip.prepare (kRate);
        strip.update (p);
        for (size_t i = 0; i < left.size(); ++i)
        {
            float l = left[i], r = right[i];
            strip.process (l, r, p);
            ASSERT_EQ (l, left[i]) << "sample " << i;
            ASSERT_EQ (r, right[i]) << "sample " << i;
        }
    }
}

TEST (ChannelStrip, FrequencyResponses)
{
    using Set = std::function<void (zuno::ChannelParams&)>;
    struct Case { const char* name; Set set; double hz, loDb, hiDb; };
    const Case cases[] = {
        { "input gain +6 dB", [] (auto& p) { p.gain = 6.0f; }, 1000.0, 5.95, 6.05 },
        { "input gain -12 dB", [] (auto& p) { p.gain = -12.0f; }, 1000.0, -12.05, -11.95 },
        { "high-pass at its 100 Hz corner", [] (auto& p) { p.hpf = true; }, 100.0, -3.3, -2.7 },
        { "high-pass two octaves below", [] (auto& p) { p.hpf = true; }, 25.0, -25.5, -22.5 },
        { "high-pass passband", [] (auto& p) { p.hpf = true; }, 2000.0, -0.1, 0.1 },
        { "low shelf +12 at its 180 Hz midpoint", [] (auto& p) { p.lo = 12.0f; }, 180.0, 5.5, 6.5 },
        { "low shelf +12 in the bass", [] (auto& p) { p.lo = 12.0f; }, 30.0, 11.5, 12.2 },
        { "low kill in the bass", [] (auto& p) { p.lo = -26.0f; }, 30.0, -26.5, -24.0 },
        { "low kill leaves the top", [] (auto& p) { p.lo = -26.0f; }, 5000.0, -0.3, 0.1 },
        { "high shelf +12 at its 4.5 kHz midpoint", [] (auto& p) { p.hi = 12.0f; }, 4500.0, 5.5, 6.5 },
        { "high shelf +12 in the air", [] (auto& p) { p.hi = 12.0f; }, 18000.0, 10.5, 12.2 },
        { "high kill in the air", [] (auto& p) { p.hi = -26.0f; }, 18000.0, -26.5, -20.0 },
        { "high kill leaves the bass", [] (auto& p) { p.hi = -26.0f; }, 200.0, -0.3, 0.1 },
        { "mid notch at 1 kHz", [] (auto& p) { p.mid = -26.0f; }, 1000.0, -26.3, -25.7 },
        { "mid notch a decade below", [] (auto& p) { p.mid = -26.0f; }, 100.0, -1.5, -0.3 },
        { "mid notch a decade above", [] (auto& p) { p.mid = -26.0f; }, 10000.0, -1.5, 0.0 },
        { "mid boost swept to 3 kHz", [] (auto& p) { p.mid = 12.0f; p.midFreq = 3000.0f; }, 3000.0, 11.7, 12.3 },
        { "mid swept to 5 kHz leaves 1 kHz", [] (auto& p) { p.mid = -26.0f; p.midFreq = 5000.0f; }, 1000.0, -4.0, -1.0 },
        { "DJ high-pass engages at +0.02 near 23 Hz", [] (auto& p) { p.filter = 0.02f; }, 22.86, -3.0, -2.45 },
        { "DJ high-pass at +0.02 passes 1 kHz", [] (auto& p) { p.filter = 0.02f; }, 1000.0, -0.05, 0.05 },
        { "DJ high-pass at +0.5, corner 566 Hz", [] (auto& p) { p.filter = 0.5f; }, 565.7, -3.0, -2.45 },
        { "DJ high-pass at +0.5, 100 Hz", [] (auto& p) { p.filter = 0.5f; }, 100.0, -33.0, -27.0 },
        { "DJ high-pass at +1 cuts 1 kHz", [] (auto& p) { p.filter = 1.0f; }, 1000.0, -70.0, -50.0 },
        { "DJ low-pass at -0.5, corner 693 Hz", [] (auto& p) { p.filter = -0.5f; }, 692.8, -3.0, -2.45 },
        { "DJ low-pass at -0.5 passes 100 Hz", [] (auto& p) { p.filter = -0.5f; }, 100.0, -0.3, 0.1 },
        { "DJ low-pass at -0.5, 5 kHz", [] (auto& p) { p.filter = -0.5f; }, 5000.0, -40.0, -30.0 },
        { "DJ low-pass at -1 cuts 1 kHz", [] (auto& p) { p.filter = -1.0f; }, 1000.0, -90.0, -55.0 },
    };
    for (const auto& c : cases)
    {
        auto p = neutral();
        c.set (p);
        const double db = sineGainDb (p, c.hz);
        EXPECT_GE (db, c.loDb) << c.name;
        EXPECT_LE (db, c.hiDb) << c.name;
    }
}

TEST (ChannelStrip, ExtremeSettingsStayBoundedAtLowRates)
{
    // Corners above the Nyquist frequency of a low host rate are held below it.
    struct Case { double rate; float filter; };
    const Case cases[] = { { 8000.0, 1.0f }, { 8000.0, -0.02f }, { 11025.0, 0.6f }, { 22050.0, 1.0f } };
    for (const auto& c : cases)
    {
        auto p = neutral();
        p.hi = 12.0f;
        p.mid = 12.0f;
        p.midFreq = 5000.0f;
        p.lo = 12.0f;
        p.hpf = true;
        p.filter = c.filter;
        zuno::ChannelStrip strip;
        strip.prepare (c.rate);
        strip.update (p);
        const auto in = noise ((int) c.rate);
        float worst = 0.0f;
        for (float x : in)
        {
            float l = x * 0.5f, r = -x * 0.5f;
            strip.process (l, r, p);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << c.rate;
            worst = std::max ({ worst, std::abs (l), std::abs (r) });
        }
        EXPECT_LT (worst, 50.0f) << "rate " << c.rate << " filter " << c.filter;
    }
}

TEST (ChannelStrip, PanIsEqualPowerWithUnityAtCentre)
{
    struct Case { float pan, level, left, right; };
    const float r2 = std::sqrt (2.0f);
    const Case cases[] = {
        { 0.0f, 1.0f, 1.0f, 1.0f },
        { 0.0f, 0.5f, 0.5f, 0.5f },
        { -1.0f, 0.5f, 0.5f * r2, 0.0f },
        { 1.0f, 0.8f, 0.0f, 0.8f * r2 },
        { 3.0f, 1.0f, 0.0f, r2 },   // held to hard right
        { -3.0f, 1.0f, r2, 0.0f },  // held to hard left
        { 0.5f, 1.0f, std::sqrt (0.5f), std::sqrt (1.5f) },
        { -0.25f, 0.7f, 0.7f * std::sqrt (1.25f), 0.7f * std::sqrt (0.75f) },
        { 0.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto p = neutral();
        p.pan = c.pan;
        p.level = c.level;
        zuno::ChannelStrip strip;
        strip.prepare (kRate);
        strip.update (p);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            l = 0.5f;
            r = 0.5f;
            strip.process (l, r, p);
        }
        EXPECT_NEAR (l, 0.5f * c.left, 1e-6f) << "pan " << c.pan << " level " << c.level;
        EXPECT_NEAR (r, 0.5f * c.right, 1e-6f) << "pan " << c.pan << " level " << c.level;
        if (c.pan == 0.0f)
        {
            EXPECT_EQ (l, 0.5f * c.level);
            EXPECT_EQ (r, 0.5f * c.level);
        }
        // Constant power over the whole travel.
        const float q = std::max (-1.0f, std::min (1.0f, c.pan));
        if (std::abs (q) <= 1.0f && c.level > 0.0f)
        {
            EXPECT_NEAR ((l * l + r * r) / (0.25f * c.level * c.level), 2.0f, 1e-5f);
        }
    }
}

TEST (ChannelStrip, MeterFollowsOutputPeaksAndDecaysPerSample)
{
    auto p = neutral();
    p.level = 0.5f;
    p.pan = 1.0f; // right only, sqrt 2 * 0.5
    zuno::ChannelStrip strip;
    strip.prepare (kRate);
    strip.update (p);

    float l = 0.9f, r = 0.9f;
    strip.process (l, r, p);
    const float hit = 0.9f * 0.5f * std::sqrt (2.0f);
    EXPECT_NEAR (strip.peak, hit, 1e-6f) << "the meter reads after level and pan";

    // 45 ms at 44.1 kHz-equivalent decay: one time constant is 1 / (1 - 0.9995) = 2000 samples.
    for (int i = 0; i < 2000; ++i)
    {
        l = r = 0.0f;
        strip.process (l, r, p);
    }
    EXPECT_NEAR (strip.peak / hit, std::pow (0.9995, 2000.0), 1e-4);

    // A smaller signal does not pull the meter down faster than its decay.
    const float before = strip.peak;
    l = r = 0.01f;
    strip.process (l, r, p);
    EXPECT_NEAR (strip.peak, before * 0.9995f, 1e-7f);

    // Preparing for a new rate keeps the meter.
    strip.prepare (44100.0);
    EXPECT_NEAR (strip.peak, before * 0.9995f, 1e-7f);
}

TEST (ChannelStrip, PrepareClearsFilterMemory)
{
    auto p = neutral();
    p.lo = 12.0f;
    p.mid = 6.0f;
    p.hi = -6.0f;
    p.hpf = true;
    p.filter = -0.4f;
    zuno::ChannelStrip strip;
    strip.prepare (kRate);
    strip.update (p);
    for (float x : noise (2000))
    {
        float l = x, r = x;
        strip.process (l, r, p);
    }
    // Ringing without input proves there was state to clear.
    float l = 0.0f, r = 0.0f;
    strip.process (l, r, p);
    EXPECT_NE (l, 0.0f);

    strip.prepare (kRate);
    strip.update (p);
    for (int i = 0; i < 256; ++i)
    {
        l = r = 0.0f;
        strip.process (l, r, p);
        ASSERT_EQ (l, 0.0f) << i;
        ASSERT_EQ (r, 0.0f) << i;
    }
}

TEST (ChannelStrip, BlockUpdatesFollowParameterMoves)
{
    // Moving a band between blocks is heard in the next block, at the new rate
    // after a re-prepare.
    auto p = neutral();
    p.mid = -26.0f;
    p.midFreq = 1000.0f;
    EXPECT_LT (sineGainDb (p, 1000.0), -25.0);

    zuno::ChannelStrip strip;
    strip.prepare (kRate);
    strip.update (p);
    p.midFreq = 4000.0f;
    strip.update (p);
    const int n = 48000;
    std::vector<float> in ((size_t) n), out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        in[(size_t) i] = (float) (0.25 * std::sin (2.0 * M_PI * 4000.0 * i / kRate));
        float l = in[(size_t) i], r = l;
        strip.process (l, r, p);
        out[(size_t) i] = l;
    }
    EXPECT_NEAR (20.0 * std::log10 (ztest::rms (out.data() + n / 2, n / 2) / ztest::rms (in.data() + n / 2, n / 2)), -26.0, 0.3);

    // Same settings, new host rate: the 100 Hz high-pass is redesigned too.
    auto h = neutral();
    h.hpf = true;
    EXPECT_NEAR (sineGainDb (h, 100.0, 96000.0), -3.0, 0.3);
    EXPECT_NEAR (sineGainDb (h, 100.0, 44100.0), -3.0, 0.3);
}

TEST (ChannelStrip, ProcessAndUpdateNeitherAllocateNorLock)
{
    auto p = neutral();
    p.hpf = true;
    p.lo = 3.0f;
    p.mid = -4.0f;
    p.hi = 2.0f;
    p.filter = 0.3f;
    p.gain = 2.0f;
    p.pan = -0.4f;
    zuno::ChannelStrip strip;
    strip.prepare (kRate);
    const auto in = noise (4096);
    ztest::RealtimeGuard guard;
    for (int block = 0; block < 8; ++block)
    {
        p.filter = block % 2 ? 0.3f : -0.6f;
        p.midFreq = 500.0f + 300.0f * (float) block;
        strip.update (p);
        for (int i = 0; i < 512; ++i)
        {
            float l = in[(size_t) (block * 512 + i)], r = l;
            strip.process (l, r, p);
        }
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

// The block path runs stage after stage over a chunk: where a sample comes out
// non-finite it must reset the strip and carry on exactly as sample by sample
// does, meter included, whatever the block length.
TEST (ChannelStrip, BlocksMatchSampleBySampleThroughNonFiniteSamples)
{
    const struct
    {
        const char* name;
        std::function<void (zuno::ChannelParams&)> set;
    } cases[] = {
        { "gain and pan alone", [] (zuno::ChannelParams& p) { p.gain = 3.0f; p.pan = 0.3f; p.level = 0.8f; } },
        { "every filter", [] (zuno::ChannelParams& p) {
              p.hpf = true; p.lo = 4.0f; p.mid = -6.0f; p.midFreq = 900.0f; p.hi = 3.0f; p.filter = 0.4f; } },
        { "DJ low-pass at unity gain", [] (zuno::ChannelParams& p) { p.filter = -0.5f; } },
    };

    const int n = 3000;
    auto in = noise (2 * n, 91u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    in[(size_t) (2 * 500)] = nan;
    in[(size_t) (2 * 1200 + 1)] = std::numeric_limits<float>::infinity();
    for (int k = 2550; k < 2570; ++k) // a run across a chunk edge
        in[(size_t) (2 * k + 1)] = nan;

    for (const auto& c : cases)
        for (int block : { 1, 37, 256, 1000, n })
        {
            auto p = neutral();
            c.set (p);
            zuno::ChannelStrip bySample, byBlock;
            for (auto* s : { &bySample, &byBlock })
            {
                s->prepare (kRate);
                s->update (p);
            }
            std::vector<float> want ((size_t) (2 * n)), gotL ((size_t) n), gotR ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                float l = in[(size_t) (2 * i)], r = in[(size_t) (2 * i + 1)];
                bySample.process (l, r, p);
                if (! std::isfinite (l + r))
                {
                    bySample.reset();
                    l = r = 0.0f;
                }
                want[(size_t) (2 * i)] = l;
                want[(size_t) (2 * i + 1)] = r;
                gotL[(size_t) i] = in[(size_t) (2 * i)];
                gotR[(size_t) i] = in[(size_t) (2 * i + 1)];
            }
            for (int at = 0; at < n; at += block)
                byBlock.processBlock (gotL.data() + at, gotR.data() + at, std::min (block, n - at), p, false);

            for (int i = 0; i < n; ++i)
                if (want[(size_t) (2 * i)] != gotL[(size_t) i] || want[(size_t) (2 * i + 1)] != gotR[(size_t) i])
                {
                    ADD_FAILURE() << c.name << ", blocks of " << block << ": sample " << i << " is " << gotL[(size_t) i]
                                  << ", " << gotR[(size_t) i] << " instead of " << want[(size_t) (2 * i)] << ", "
                                  << want[(size_t) (2 * i + 1)];
                    break;
                }
            EXPECT_EQ (byBlock.peak, bySample.peak) << c.name << ", blocks of " << block;
        }
}
