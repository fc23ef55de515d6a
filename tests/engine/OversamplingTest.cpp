// The 2:1 half-band decimator, measured with sines through it.
#include "TestSupport.h"
#include "engine/Oversampling.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
// Gain in dB of one decimator for a cosine at `fraction` of its input rate.
// The output is compared with the input delayed by the filter's 22-sample
// group delay (in input samples, for the second sample of each pair), so the
// figure is the amplitude response, sign and all, even where the decimated
// tone lands on DC or Nyquist of the output.
double decimatorGainDb (double fraction)
{
    zdsp::Decimator2 dec;
    const int warm = 64, n = 16384;
    const double w = 2.0 * M_PI * fraction;
    auto x = [w] (int i) { return std::cos (w * i); };
    double yx = 0.0, xx = 0.0;
    for (int i = 0; i < warm + n; ++i)
    {
        const float y = dec.process ((float) x (2 * i), (float) x (2 * i + 1));
        if (i >= warm)
        {
            const double ref = x (2 * i - 22);
            yx += y * ref;
            xx += ref * ref;
        }
    }
    const double gain = std::fabs (yx / xx);
    return 20.0 * std::log10 (std::max (gain, 1.0e-12));
}
} // namespace

TEST (Decimator2, ConstantInputPassesUnchangedOnceHistoryIsFull)
{
    for (float c : { 1.0f, -0.37f, 0.001f })
    {
        zdsp::Decimator2 dec;
        float y = 0.0f;
        for (int i = 0; i < 30; ++i)
            y = dec.process (c, c);
        EXPECT_NEAR (y, c, 1.0e-6f * std::fabs (c) + 1.0e-9f) << c;
    }
}

TEST (Decimator2, PassbandUnityHalfBandAtQuarterRateDeepStopband)
{
    EXPECT_NEAR (decimatorGainDb (0.0), 0.0, 0.001);

    // Passband: flat to within a few hundredths of a dB up to 0.2 of the input rate.
    for (double f : { 0.02, 0.05, 0.1, 0.15, 0.2 })
        EXPECT_NEAR (decimatorGainDb (f), 0.0, 0.05) << f;

    // The half-band point: exactly half the amplitude.
    EXPECT_NEAR (decimatorGainDb (0.25), -6.02, 0.02);

    // Stopband swept finely. This window's side lobes peak at about -79 dB
    // near 0.36 and fall below -85 dB from about 0.385 of the input rate.
    double worstFrom035 = -300.0, worstFrom039 = -300.0;
    for (double f = 0.35; f <= 0.5 + 1.0e-9; f += 0.001)
    {
        const double g = decimatorGainDb (f);
        worstFrom035 = std::max (worstFrom035, g);
        if (f >= 0.39)
            worstFrom039 = std::max (worstFrom039, g);
    }
    EXPECT_LT (worstFrom035, -78.5);
    EXPECT_LT (worstFrom039, -85.0);
    std::printf ("decimator stopband worst: %.2f dB from 0.35, %.2f dB from 0.39\n", worstFrom035, worstFrom039);
}

TEST (Decimator2, SameBitsAsTheDirectConvolution)
{
    // The full 47-tap convolution over the interleaved input, summed tap by tap
    // oldest sample first, zero taps included; long enough to pass the point
    // where the running sums move back to the start of their buffer.
    zdsp::Decimator2 dec;
    std::vector<float> x = ztest::noise (2 * 500);
    for (size_t i = 300; i < x.size(); ++i)
        x[i] = (float) ((i * 37) % 11) - 5.0f; // steps as well as noise
    for (int n = 0; n < 500; ++n)
    {
        const float y = dec.process (x[(size_t) (2 * n)], x[(size_t) (2 * n + 1)]);
        float ref = 0.0f;
        for (int t = 0; t < zdsp::Decimator2::numTaps; ++t)
        {
            const int i = 2 * n + 1 - (zdsp::Decimator2::numTaps - 1 - t);
            if (i >= 0 && dec.taps[t] != 0.0f)
                ref += dec.taps[t] * x[(size_t) i];
        }
        ASSERT_EQ (y, ref) << "output " << n;
    }
}

TEST (Decimator2, ResetClearsHistory)
{
    zdsp::Decimator2 dec;
    for (int i = 0; i < 40; ++i)
        dec.process (1.0f, -1.0f);
    dec.reset();
    EXPECT_EQ (dec.process (0.0f, 0.0f), 0.0f);
}

TEST (Decimator2, ProcessIsRealtimeSafe)
{
    zdsp::Decimator2 dec;
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 10000; ++i)
        acc += dec.process ((float) (i % 7), (float) (i % 3));
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}
