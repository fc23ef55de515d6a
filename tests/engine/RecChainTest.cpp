// The recording chain heard from rendered audio: the look-ahead delay per
// rate, the crossovers summing flat, each band's compression and its meter,
// the limiter's ceiling, and the resets before a take.
#include "TestSupport.h"
#include "engine/RackParams.h"
#include "engine/RecChain.h"
#include <gtest/gtest.h>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

zuno::RecParams neutral()
{
    zuno::RecParams p;
    p.multibandOn = false;
    p.limiterOn = false;
    p.makeup = 0.0f;
    p.limiterGain = 0.0f;
    p.ceiling = 0.0f;
    return p;
}

// Bands that never compress: thresholds at the top, ratio 1, no makeup.
zuno::RecParams transparentBands()
{
    auto p = neutral();
    p.multibandOn = true;
    p.lowThreshold = p.midThreshold = p.highThreshold = 0.0f;
    p.ratio = 1.0f;
    return p;
}

Stereo render (zuno::RecChain& chain, const zuno::RecParams& p, int n,
               const std::function<void (int, float&, float&)>& input)
{
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        float l, r;
        input (i, l, r);
        chain.process (l, r, p);
        out.left[(size_t) i] = l;
        out.right[(size_t) i] = r;
    }
    return out;
}

std::function<void (int, float&, float&)> sine (double hz, double rate, float amplitude)
{
    return [=] (int i, float& l, float& r) { l = r = amplitude * (float) std::sin (2.0 * M_PI * hz * i / rate); };
}

std::function<void (int, float&, float&)> impulseAt (int at, float value)
{
    return [=] (int i, float& l, float& r) { l = r = (i == at ? value : 0.0f); };
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }

int firstNonZero (const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}
} // namespace

TEST (RecChain, LimiterLooksAheadOnePointFiveMilliseconds)
{
    struct Case { double rate; int expected; };
    const Case cases[] = {
        { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 }, { 4000.0, 8 }, { 170700.0, 256 }, { 192000.0, 256 },
        { 0.0, 66 }, // no rate yet: 44100
        { 1.0e12, 256 },
    };
    auto p = neutral();
    p.limiterOn = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate);
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (c.rate);
        // Below the ceiling the limiter only delays.
        const Stereo out = render (*chain, p, 600, impulseAt (10, 0.5f));
        EXPECT_EQ (firstNonZero (out.left), 10 + c.expected);
        EXPECT_EQ (out.left[(size_t) (10 + c.expected)], 0.5f);
        EXPECT_EQ (out.right[(size_t) (10 + c.expected)], 0.5f);
        EXPECT_NEAR (chain->gainReduction[3].load(), 0.0f, 1e-6f);
    }
}

TEST (RecChain, BandsSumToAFlatMagnitudeResponse)
{
    struct Case { double rate; float low, high; };
    // The low band gets no all-pass for the upper crossover, so the sum is flat
    // only while the two crossovers lie far apart (as their ranges keep them
    // for most settings).
    const Case cases[] = { { 44100.0, 200.0f, 3000.0f }, { 48000.0, 60.0f, 10000.0f }, { 96000.0, 600.0f, 10000.0f } };
    const double freqs[] = { 30.0, 100.0, 200.0, 500.0, 1000.0, 3000.0, 7000.0, 12000.0, 18000.0 };
    for (const auto& c : cases)
        for (const double hz : freqs)
        {
            SCOPED_TRACE (testing::Message() << "rate " << c.rate << " crossovers " << c.low << "/" << c.high
                                             << " tone " << hz);
            auto p = transparentBands();
            p.crossoverLow = c.low;
            p.crossoverHigh = c.high;
            auto chain = std::make_unique<zuno::RecChain>();
            chain->prepare (c.rate);
            const int n = (int) c.rate;
            const Stereo out = render (*chain, p, n, sine (hz, c.rate, 0.25f));
            const int from = n / 2;
            std::vector<float> in ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                float l, r;
                sine (hz, c.rate, 0.25f) (i, l, r);
                in[(size_t) i] = l;
            }
            const double gain = ztest::rms (out.left.data() + from, n - from) / ztest::rms (in.data() + from, n - from);
            EXPECT_NEAR (db (gain), 0.0, 0.05);
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ (chain->gainReduction[b].load(), 0.0f);
        }
}

TEST (RecChain, EachBandCompressesOnlyItsOwnRange)
{
    // A loud tone in one band with that band's threshold low: the tone drops by
    // the band's published reduction, which follows the ratio; the other
    // bands stay untouched.
    struct Case { double hz; int band; float ratio; double expectedGr; };
    const Case cases[] = {
        { 50.0, 0, 4.0f, 18.0 },
        { 800.0, 1, 4.0f, 18.0 },
        { 12000.0, 2, 4.0f, 18.0 },
        { 800.0, 1, 2.0f, 12.0 },
        { 800.0, 1, 10.0f, 21.6 },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, ratio " << c.ratio);
        auto p = transparentBands();
        p.ratio = c.ratio;
        p.attack = 1.0f;
        p.release = 1000.0f; // a slow release holds the detector near the peak
        float* thresholds[3] = { &p.lowThreshold, &p.midThreshold, &p.highThreshold };
        *thresholds[c.band] = -30.0f; // the tone peaks at -6 dB: 24 dB over
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (rate);
        const int n = 2 * (int) rate;
        const Stereo out = render (*chain, p, n, sine (c.hz, rate, 0.5f));
        const double outDb = db (ztest::rms (out.left.data() + n / 2, n / 2) / (0.5 / std::sqrt (2.0)));
        const float gr = chain->gainReduction[c.band].load();
        EXPECT_NEAR (gr, c.expectedGr, 0.1 * c.expectedGr);
        // The band that the tone sits in carries nearly all of it, so the tone
        // drops by that band's reduction.
        EXPECT_NEAR (outDb, -gr, 1.0);
        for (int b = 0; b < 3; ++b)
            if (b != c.band)
            {
                EXPECT_LT (chain->gainReduction[b].load(), 0.01f) << "band " << b;
            }
    }
}

TEST (RecChain, SoftKneeAroundTheThreshold)
{
    // The knee is 6 dB wide around the threshold: nothing 4 dB below, a
    // quadratic rise inside, the full ratio beyond 3 dB over (ratio 4 here).
    struct Case { double overDb; double expectedGr; };
    const Case cases[] = { { -4.0, 0.0 }, { 0.0, 0.5625 }, { 2.0, 0.75 * 25.0 / 12.0 }, { 6.0, 4.5 } };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.overDb << " dB over");
        auto p = transparentBands();
        p.ratio = 4.0f;
        p.attack = 100.0f;
        p.release = 1000.0f;
        // A 1 kHz tone in the mid band; the detector of a slow attack and
        // release settles near the rectified mean.
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (rate);
        const int n = 4 * (int) rate;
        auto input = sine (1000.0, rate, 0.5f);
        // Calibrate: the detector level with no compression.
        render (*chain, p, n, input);
        const double detectorDb = 20.0 * std::log10 (chain->envelope[1] + 1e-9);
        p.midThreshold = (float) (detectorDb - c.overDb);
        render (*chain, p, n, input);
        EXPECT_NEAR (chain->gainReduction[1].load(), c.expectedGr, 0.05 + 0.02 * c.expectedGr);
    }
}

TEST (RecChain, MakeupGainLiftsTheSum)
{
    for (const float makeup : { 0.0f, 3.0f, 18.0f })
    {
        auto p = transparentBands();
        p.makeup = makeup;
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (44100.0);
        const Stereo out = render (*chain, p, 44100, sine (1000.0, 44100.0, 0.01f));
        EXPECT_NEAR (db (ztest::rms (out.left.data() + 22050, 22050) / (0.01 / std::sqrt (2.0))), makeup, 0.05)
            << makeup << " dB";
    }
}

TEST (RecChain, BothStagesOffPassBitExactAndMetersKeepTheirReadings)
{
    auto chain = std::make_unique<zuno::RecChain>();
    chain->prepare (48000.0);
    auto loud = transparentBands();
    loud.midThreshold = -12.0f;
    loud.ratio = 4.0f;
    loud.limiterOn = true;
    loud.limiterGain = 18.0f;
    render (*chain, loud, 48000, sine (1000.0, 48000.0, 0.5f));
    float before[4];
    for (int b = 0; b < 4; ++b)
        before[b] = chain->gainReduction[b].load();
    ASSERT_GT (before[1], 2.0f);
    ASSERT_GT (before[3], 2.0f);

    const auto off = neutral();
    std::uint32_t seed = 99;
    for (int i = 0; i < 20000; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float inL = (float) (seed >> 8) / 4194304.0f - 2.0f; // beyond full scale too
        const float inR = 0.3f * inL;
        float l = inL, r = inR;
        chain->process (l, r, off);
        ASSERT_EQ (l, inL);
        ASSERT_EQ (r, inR);
    }
    for (int b = 0; b < 4; ++b)
        EXPECT_EQ (chain->gainReduction[b].load(), before[b]) << "meter " << b;
}

TEST (RecChain, LimiterNeverExceedsTheCeiling)
{
    struct Case { float ceiling, gain; bool bands; };
    const Case cases[] = { { -0.3f, 18.0f, false }, { -6.0f, 12.0f, true }, { 0.0f, 18.0f, true }, { -3.0f, 0.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ceiling " << c.ceiling << " gain " << c.gain);
        auto p = c.bands ? transparentBands() : neutral();
        p.makeup = c.bands ? 6.0f : 0.0f;
        p.limiterOn = true;
        p.ceiling = c.ceiling;
        p.limiterGain = c.gain;
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (48000.0);
        std::uint32_t x = 7;
        const Stereo out = render (*chain, p, 96000, [&] (int i, float& l, float& r) {
            x ^= x << 13; x ^= x >> 17; x ^= x << 5;
            const float noise = (float) (x >> 8) / 8388608.0f - 1.0f;
            // Bursts of noise and drum-like spikes on a quiet bed.
            const float env = (i / 4800) % 2 ? 1.0f : 0.05f;
            l = noise * env + (i % 12000 == 0 ? 1.5f : 0.0f);
            r = -0.7f * l;
        });
        const float ceiling = std::pow (10.0f, c.ceiling / 20.0f);
        EXPECT_LE (ztest::peak (out.left.data(), 96000), ceiling);
        EXPECT_LE (ztest::peak (out.right.data(), 96000), ceiling);
        // And it does limit rather than just clip: the loud bursts come out near the ceiling.
        EXPECT_GT (ztest::peak (out.left.data(), 96000), 0.5f * ceiling);
        EXPECT_GT (chain->gainReduction[3].load(), -1e-3f);
    }
}

TEST (RecChain, LimiterGainReductionArrivesBeforeThePeak)
{
    // Thanks to the look-ahead, a sudden loud tone is already turned down when
    // it leaves the chain.
    auto p = neutral();
    p.limiterOn = true;
    p.ceiling = -6.0f;
    auto chain = std::make_unique<zuno::RecChain>();
    chain->prepare (48000.0);
    const int onset = 4800;
    const Stereo out = render (*chain, p, 9600, [&] (int i, float& l, float& r) {
        l = r = i < onset ? 0.0f : (float) std::sin (2.0 * M_PI * 500.0 * i / 48000.0);
    });
    // Over the first cycles leaving the chain the gain is already steady near
    // the ceiling: a scaled sine, not one clipped flat at its tops.
    const int delay = chain->lookahead;
    for (int i = onset + delay; i < onset + delay + 192; ++i)
    {
        const double in = std::sin (2.0 * M_PI * 500.0 * (i - delay) / 48000.0);
        if (std::fabs (in) > 0.3)
        {
            const double ratio = out.left[(size_t) i] / in;
            ASSERT_GT (ratio, 0.48) << i - onset - delay;
            ASSERT_LT (ratio, 0.53) << i - onset - delay;
        }
    }
    EXPECT_NEAR (chain->gainReduction[3].load(), 6.0f, 0.5f);
}

TEST (RecChain, ResetStartsATakeWithEmptyLookAheadAndFreshLimiter)
{
    // prepare (host) and requestReset (start of a take, from another thread)
    // both clear the look-ahead, reset the limiter gain and take the new rate;
    // the compressor's detector carries over.
    struct Case { bool viaRequest; double newRate; int expectedDelay; };
    const Case cases[] = { { false, 96000.0, 144 }, { true, 96000.0, 144 }, { true, 44100.0, 66 }, { true, -1.0, 66 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.viaRequest ? "request" : "prepare") << " " << c.newRate);
        auto p = transparentBands();
        p.midThreshold = -30.0f;
        p.limiterOn = true;
        p.limiterGain = 18.0f;
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (48000.0);
        render (*chain, p, 48000, sine (1000.0, 48000.0, 0.5f));
        const float envelopeBefore = chain->envelope[1];
        ASSERT_GT (chain->gainReduction[3].load(), 10.0f);

        if (c.viaRequest)
        {
            std::thread ([&] { chain->requestReset (c.newRate); }).join();
        }
        else
        {
            chain->prepare (c.newRate);
        }
        EXPECT_EQ (chain->envelope[1], envelopeBefore);

        // Silence in: the loud look-ahead contents are gone, and an impulse
        // below the ceiling comes out at the new delay, at unity gain.
        auto quiet = neutral();
        quiet.limiterOn = true;
        const Stereo out = render (*chain, quiet, 400, impulseAt (20, 0.25f));
        EXPECT_EQ (firstNonZero (out.left), 20 + c.expectedDelay);
        EXPECT_FLOAT_EQ (out.left[(size_t) (20 + c.expectedDelay)], 0.25f);
    }
}

TEST (RecChain, ResetRequestsWhileProcessingStayWithinTheLookAhead)
{
    // A recording started over and over while audio runs: the output never
    // goes wild and never leaves the ceiling.
    auto chain = std::make_unique<zuno::RecChain>();
    chain->prepare (192000.0);
    auto p = transparentBands();
    p.limiterOn = true;
    p.limiterGain = 18.0f;
    p.ceiling = -1.0f;
    std::atomic<bool> stop { false };
    std::thread starter ([&] {
        const double rates[] = { 8000.0, 192000.0, 44100.0, 300000.0 };
        for (int k = 0; ! stop.load(); ++k)
        {
            chain->requestReset (rates[k % 4]);
            std::this_thread::yield();
        }
    });
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    float worst = 0.0f;
    for (int i = 0; i < 400000; ++i)
    {
        float l = (float) std::sin (0.05 * i), r = -l;
        chain->process (l, r, p);
        worst = std::max (worst, std::max (std::fabs (l), std::fabs (r)));
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
    }
    stop = true;
    starter.join();
    EXPECT_LE (worst, ceiling);
    EXPECT_GE (chain->lookahead, 8);
    EXPECT_LE (chain->lookahead, 256);
}

// Blocks of any length give exactly what the chain gives one sample at a
// time, through compression in every band, a limiter driven hard and an
// overflowing spike.
TEST (RecChain, BlocksOfAnyLengthMatchSampleBySample)
{
    struct Case { const char* name; std::function<void (zuno::RecParams&)> set; };
    const Case cases[] = {
        { "defaults", [] (zuno::RecParams&) {} },
        { "every band compressing, limiter driven", [] (zuno::RecParams& p) {
              p.lowThreshold = -30.0f;
              p.midThreshold = -26.0f;
              p.highThreshold = -34.0f;
              p.ratio = 6.0f;
              p.limiterGain = 12.0f;
              p.ceiling = -3.0f;
          } },
        { "bands only", [] (zuno::RecParams& p) { p.limiterOn = false; p.crossoverLow = 500.0f; } },
        { "quiet limiter only", [] (zuno::RecParams& p) { p.multibandOn = false; p.limiterGain = 0.0f; } },
    };
    const double fs = 48000.0;
    const int n = 60000;
    std::vector<float> inL ((size_t) n), inR ((size_t) n);
    std::uint32_t x = 7u;
    for (int i = 0; i < n; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const float hiss = ((float) (x >> 8) / 8388608.0f - 1.0f) * 0.1f;
        const float swell = (i / 12000) % 2 == 0 ? 0.05f : 0.7f;
        inL[(size_t) i] = swell * (float) std::sin (2.0 * M_PI * 150.0 * i / fs) + hiss;
        inR[(size_t) i] = swell * (float) std::sin (2.0 * M_PI * 5000.0 * i / fs) - hiss;
    }
    inL[30001] = 2.0e38f;
    inR[30001] = 2.0e38f;

    for (const auto& c : cases)
    {
        zuno::RecParams p;
        c.set (p);
        auto one = std::make_unique<zuno::RecChain>(), blocks = std::make_unique<zuno::RecChain>();
        one->prepare (fs);
        blocks->prepare (fs);
        std::vector<float> aL = inL, aR = inR, bL = inL, bR = inR;
        for (int i = 0; i < n; ++i)
        {
            one->process (aL[(size_t) i], aR[(size_t) i], p);
            if (! std::isfinite (aL[(size_t) i] + aR[(size_t) i]))
            {
                one->reset();
                aL[(size_t) i] = aR[(size_t) i] = 0.0f;
            }
        }
        const int lengths[] = { 1, 300, 37, 256, 4096, 3 };
        for (int i = 0, k = 0; i < n; ++k)
        {
            const int len = std::min (lengths[k % 6], n - i);
            blocks->processBlock (bL.data() + i, bR.data() + i, len, p);
            i += len;
        }
        EXPECT_EQ (ztest::firstDifference (aL, aR, bL, bR, n), -1) << c.name;
        for (int m = 0; m < 4; ++m)
            EXPECT_EQ (one->gainReduction[m].load(), blocks->gainReduction[m].load()) << c.name << " meter " << m;
    }
}

TEST (RecChain, ProcessNeitherAllocatesNorLocks)
{
    auto chain = std::make_unique<zuno::RecChain>();
    chain->prepare (48000.0);
    auto p = transparentBands();
    p.limiterOn = true;
    p.midThreshold = -20.0f;
    ztest::RealtimeGuard guard;
    for (int i = 0; i < 96000; ++i)
    {
        float l = (float) std::sin (0.05 * i), r = l;
        if (i == 48000)
        {
            p.crossoverLow = 400.0f; // new crossover coefficients mid-stream
            chain->requestReset (96000.0);
        }
        chain->process (l, r, p);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}

TEST (RecChain, ANewRateStartsTheCrossoversFromSilence)
{
    // A tone rings in the band filters; then the chain is prepared or reset.
    // At the same rate (a new take) the filters' tail carries on; at another
    // rate (the host changed it) the old state would ring out as a burst under
    // the new coefficients, so it starts from silence.
    struct Case { double newRate; bool viaRequest; bool expectTail; };
    const Case cases[] = { { 48000.0, true, true }, { 48000.0, false, true }, { 8000.0, false, false },
                           { 192000.0, true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.newRate << (c.viaRequest ? " request" : " prepare"));
        auto chain = std::make_unique<zuno::RecChain>();
        chain->prepare (48000.0);
        const auto p = transparentBands();
        render (*chain, p, 4800, sine (3000.0, 48000.0, 1.0f));
        if (c.viaRequest)
            chain->requestReset (c.newRate);
        else
            chain->prepare (c.newRate);
        const Stereo out = render (*chain, p, 2000, [] (int, float& l, float& r) { l = r = 0.0f; });
        const float tail = ztest::peak (out.left.data(), 2000);
        if (c.expectTail)
        {
            EXPECT_GT (tail, 1e-3f);
            EXPECT_LT (tail, 1.0f);
        }
        else
        {
            EXPECT_EQ (tail, 0.0f);
        }
    }
}
