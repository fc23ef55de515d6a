// The stereo delay: where echoes land, ping-pong alternation, the feedback
// saturator, the delay-time glide and bypass, from rendered impulse trains.
#include "TestSupport.h"
#include "engine/StereoDelay.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct Stereo { std::vector<float> left, right; };

zdsp::StereoDelay prepared (float rate, int lineLength = -1)
{
    zdsp::StereoDelay d;
    d.prepare (rate, lineLength < 0 ? (int) (rate * 4.1f) + 4 : lineLength);
    return d;
}

template <typename Input>
Stereo render (zdsp::StereoDelay& d, int n, float seconds, float feedback, float tone, bool pingPong, float mix,
               Input input)
{
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        float l, r;
        input (i, l, r);
        d.process (l, r, seconds, feedback, tone, pingPong, mix);
        out.left[(size_t) i] = l;
        out.right[(size_t) i] = r;
    }
    return out;
}

// Index of the largest magnitude in [from, to).
int peakIndex (const std::vector<float>& x, int from, int to)
{
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::fabs (x[(size_t) i]) > std::fabs (x[(size_t) best]))
            best = i;
    return best;
}

double energy (const std::vector<float>& x, int from, int to)
{
    double e = 0;
    for (int i = std::max (from, 0); i < std::min (to, (int) x.size()); ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return e;
}
} // namespace

TEST (StereoDelay, EchoesLandAtTheDelayTime)
{
    struct Case { float rate; float seconds; int lineLength; double expectedSamples; };
    const Case cases[] = {
        { 44100.0f, 0.25f, -1, 0.25 * 44100.0 },
        { 48000.0f, 0.1234f, -1, 0.1234 * 48000.0 },
        { 96000.0f, 1.0f, -1, 96000.0 },
        { 48000.0f, 0.0005f, -1, 48.0 },           // raised to 1 ms
        { 22050.0f, 5.0f, -1, 4.0 * 22050.0 },     // limited to 4 s
        { 48000.0f, 0.5f, 1000, 997.0 },           // limited to the line length minus 3
    };
    for (const auto& c : cases)
    {
        auto d = prepared (c.rate, c.lineLength);
        const int n = (int) c.expectedSamples + 200;
        const auto out = render (d, n, c.seconds, 0.0f, 1.0f, false, 1.0f,
                                 [] (int i, float& l, float& r) { l = i == 0 ? 1.0f : 0.0f; r = i == 0 ? -0.5f : 0.0f; });
        const int expected = (int) std::lround (c.expectedSamples);
        EXPECT_NEAR (peakIndex (out.left, 1, n), expected, 1) << c.rate << " " << c.seconds;
        EXPECT_NEAR (peakIndex (out.right, 1, n), expected, 1) << c.rate << " " << c.seconds;
        // The echo carries the input level (split over two samples when the
        // delay is fractional) and nothing else comes out.
        const int at = peakIndex (out.left, 1, n);
        EXPECT_NEAR (out.left[(size_t) at - 1] + out.left[(size_t) at] + out.left[(size_t) at + 1], 1.0f, 1.0e-5f)
            << c.rate << " " << c.seconds;
        EXPECT_NEAR (out.right[(size_t) at - 1] + out.right[(size_t) at] + out.right[(size_t) at + 1], -0.5f, 1.0e-5f)
            << c.rate << " " << c.seconds;
        EXPECT_EQ (energy (out.left, 1, at - 1), 0.0) << c.seconds;
        EXPECT_EQ (out.left[0], 1.0f); // dry not reduced
    }
}

TEST (StereoDelay, FeedbackRepeatsAndPingPongAlternates)
{
    // Clicks on the left only, feedback 0.6, tone wide open. Normal mode
    // repeats on the left alone; ping-pong sends the mono mix into the left
    // line, so echo 1 is on the left, echo 2 on the right, 3 left, ...
    const float rate = 48000.0f;
    const int d = 4800;
    for (bool pingPong : { false, true })
    {
        auto dl = prepared (rate);
        const int n = 7 * d + 100;
        const auto out = render (dl, n, (float) d / rate, 0.6f, 1.0f, pingPong, 1.0f,
                                 [] (int i, float& l, float& r) { l = i == 0 ? 1.0f : 0.0f; r = 0.0f; });
        for (int k = 1; k <= 6; ++k)
        {
            const double eL = energy (out.left, k * d - 2, k * d + 3);
            const double eR = energy (out.right, k * d - 2, k * d + 3);
            const bool expectLeft = ! pingPong || (k % 2) == 1;
            if (expectLeft)
            {
                EXPECT_GT (eL, 1.0e-4) << pingPong << " echo " << k;
                EXPECT_LT (eR, 1.0e-3 * eL) << pingPong << " echo " << k;
            }
            else
            {
                EXPECT_GT (eR, 1.0e-4) << pingPong << " echo " << k;
                EXPECT_LT (eL, 1.0e-3 * eR) << pingPong << " echo " << k;
            }
        }
        // Successive echoes get quieter (feedback below 1).
        const double first = energy (out.left, d - 2, d + 3) + energy (out.right, d - 2, d + 3);
        const double third = energy (out.left, 3 * d - 2, 3 * d + 3) + energy (out.right, 3 * d - 2, 3 * d + 3);
        EXPECT_LT (third, first) << pingPong;
        // Ping-pong's first echo is the mono mix: half the left input.
        if (pingPong)
        {
            EXPECT_NEAR (out.left[(size_t) d], 0.5f, 1.0e-5f);
        }
    }
}

TEST (StereoDelay, SaturatorBoundsTheFedBackSignal)
{
    // A loud burst with feedback 0.95: once the input stops, the lines hold
    // only the fed-back signal, which the saturator keeps within +-1, so every
    // later echo (mix 1) stays within +-1.
    const float rate = 48000.0f;
    const float seconds = 0.05f;
    auto dl = prepared (rate);
    std::uint32_t seed = 555u;
    const int burst = (int) (seconds * rate), n = 40 * burst;
    const auto out = render (dl, n, seconds, 0.95f, 0.9f, false, 1.0f, [&] (int i, float& l, float& r) {
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        const float v = i < burst ? 20.0f * (float) ((seed >> 8) * (2.0 / 16777216.0) - 1.0) : 0.0f;
        l = v; r = 0.5f * v;
    });
    const int quietFrom = 2 * burst + 2;
    EXPECT_LE (ztest::peak (out.left.data() + quietFrom, n - quietFrom), 1.0f + 1.0e-6f);
    EXPECT_LE (ztest::peak (out.right.data() + quietFrom, n - quietFrom), 1.0f + 1.0e-6f);
    EXPECT_GT (ztest::peak (out.left.data() + quietFrom, n - quietFrom), 0.3f); // it does repeat
}

TEST (StereoDelay, DelayTimeGlidesToANewSetting)
{
    // Set 0.1 s, then switch to 0.2 s: the time glides (no jump), and once it
    // has settled an impulse echoes at the new time.
    const float rate = 48000.0f;
    auto dl = prepared (rate);
    render (dl, 1000, 0.1f, 0.0f, 1.0f, false, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    // A steady tone during the change: the delayed copy bends in pitch, but
    // without a jump (neighbouring output samples stay close).
    const auto during = render (dl, 2000, 0.2f, 0.0f, 1.0f, false, 1.0f, [] (int i, float& l, float& r) {
        l = r = std::sin (2.0f * 3.14159265f * 200.0f * (float) i / 48000.0f);
    });
    float worstStep = 0.0f;
    for (size_t i = 1; i < during.left.size(); ++i)
        worstStep = std::max (worstStep, std::fabs (during.left[i] - during.left[i - 1]));
    EXPECT_LT (worstStep, 0.1f);
    // Silence until settled (0.0005 per sample: well within 1 s), then a click.
    render (dl, 96000, 0.2f, 0.0f, 1.0f, false, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    const auto out = render (dl, 12000, 0.2f, 0.0f, 1.0f, false, 1.0f,
                             [] (int i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; });
    EXPECT_NEAR (peakIndex (out.left, 1, 12000), 9600, 1);

    // The same at seconds-long times, where float steps are coarse: from 4 s
    // to 3.9 s the glide still arrives.
    auto longLine = prepared (rate);
    render (longLine, 100, 4.0f, 0.0f, 1.0f, false, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    render (longLine, 96000, 3.9f, 0.0f, 1.0f, false, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    const int n = 190000;
    const auto echo = render (longLine, n, 3.9f, 0.0f, 1.0f, false, 1.0f,
                              [] (int i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; });
    EXPECT_NEAR (peakIndex (echo.left, 1, n), 187200, 1);
}

TEST (StereoDelay, MixZeroIsBitExactButKeepsTheLinesRunning)
{
    const float rate = 48000.0f;
    auto dl = prepared (rate);
    std::uint32_t x = 31;
    for (int i = 0; i < 5000; ++i)
    {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        const float inL = (float) (int) x / 2147483648.0f, inR = (i % 3) ? -0.0f : -inL;
        float l = inL, r = inR;
        dl.process (l, r, 0.02f, 0.5f, 0.7f, (i % 2) == 0, 0.0f);
        ASSERT_EQ (std::memcmp (&l, &inL, 4), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &inR, 4), 0) << i;
    }
    // The lines kept filling: raising the mix plays what went in before.
    const auto after = render (dl, 2000, 0.02f, 0.5f, 0.7f, false, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_GT (ztest::peak (after.left.data(), 2000), 0.05f);
}

TEST (StereoDelay, ResetAndUnpreparedAreSilent)
{
    auto dl = prepared (48000.0f);
    render (dl, 4800, 0.05f, 0.9f, 1.0f, true, 1.0f, [] (int, float& l, float& r) { l = r = 0.7f; });
    dl.reset();
    const auto after = render (dl, 9600, 0.05f, 0.9f, 1.0f, true, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_EQ (ztest::peak (after.left.data(), 9600), 0.0f);
    EXPECT_EQ (ztest::peak (after.right.data(), 9600), 0.0f);

    zdsp::StereoDelay unprepared;
    float l = 0.25f, r = -0.25f;
    unprepared.process (l, r, 0.5f, 0.5f, 0.5f, false, 1.0f);
    EXPECT_EQ (l, 0.25f);
    EXPECT_EQ (r, -0.25f);

    // A nonsense time (NaN) falls back to the shortest delay, never a wild read.
    auto d2 = prepared (48000.0f);
    const auto nan = render (d2, 200, std::nanf (""), 0.5f, 1.0f, false, 1.0f,
                             [] (int i, float& a, float& b) { a = b = i == 0 ? 1.0f : 0.0f; });
    EXPECT_TRUE (std::isfinite (ztest::rms (nan.left.data(), 200)));
    EXPECT_NEAR (peakIndex (nan.left, 1, 200), 48, 1);
}

TEST (StereoDelay, ProcessIsRealtimeSafe)
{
    auto dl = prepared (48000.0f);
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float l = std::sin (0.02f * (float) i), r = -l;
        dl.process (l, r, 0.1f + 0.0001f * (float) (i % 1000), 0.8f, 0.5f, (i / 5000) % 2 == 0, 0.6f);
        acc += l + r;
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}
