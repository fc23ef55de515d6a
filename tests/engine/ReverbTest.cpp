// The comb/allpass reverb: line lengths at several rates seen in the impulse
// response, stability at full size, width, dry level and bypass.
#include "TestSupport.h"
#include "engine/Reverb.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
struct Stereo { std::vector<float> left, right; };

// Renders n samples; `input` gives the dry pair for sample i.
template <typename Input>
Stereo render (zdsp::Reverb& rv, int n, float size, float damp, float width, float mix, Input input)
{
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        float l, r;
        input (i, l, r);
        rv.process (l, r, size, damp, width, mix);
        out.left[(size_t) i] = l;
        out.right[(size_t) i] = r;
    }
    return out;
}

std::vector<int> nonZeroIndices (const std::vector<float>& x, int from, int to)
{
    std::vector<int> idx;
    for (int i = from; i < to; ++i)
        if (x[(size_t) i] != 0.0f)
            idx.push_back (i);
    return idx;
}
} // namespace

TEST (Reverb, ImpulseResponseShowsCombLengthsScaledToTheRate)
{
    // An impulse into the left input reaches the output first through the
    // three shortest combs of each side, before any comb-plus-allpass path
    // (shortest comb + shortest allpass) can arrive. So the first wet samples
    // sit exactly at the comb lengths, scaled by rate / 44100 and truncated.
    const int left44[] = { 1116, 1188, 1277 }, right44[] = { 1139, 1211, 1300 };
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 22050.0 })
    {
        zdsp::Reverb rv;
        rv.prepare ((float) rate);
        const int n = (int) (0.05 * rate);
        const auto out = render (rv, n, 0.5f, 0.0f, 1.0f, 1.0f,
                                 [] (int i, float& l, float& r) { l = i == 0 ? 1.0f : 0.0f; r = 0.0f; });
        EXPECT_EQ (out.left[0], 0.5f) << rate; // the dry half

        const int firstAllpassPath = (int) (1116 * rate / 44100.0) + (int) (225 * rate / 44100.0);
        std::vector<int> expectL, expectR;
        for (int i = 0; i < 3; ++i)
        {
            expectL.push_back ((int) (left44[i] * rate / 44100.0));
            expectR.push_back ((int) (right44[i] * rate / 44100.0));
        }
        EXPECT_EQ (nonZeroIndices (out.left, 1, firstAllpassPath), expectL) << rate;
        EXPECT_EQ (nonZeroIndices (out.right, 1, firstAllpassPath), expectR) << rate;
        // Each of those echoes is the comb input gain on its own.
        for (int i : expectL)
            EXPECT_NEAR (out.left[(size_t) i], 0.015f, 1.0e-7f) << rate;
    }
    // The lengths at 48 kHz named for this rate: 1116 -> 1214, 1188 -> 1293.
    EXPECT_EQ (zdsp::reverbLineLength (1116, 48000.0), 1214);
    EXPECT_EQ (zdsp::reverbLineLength (1188, 48000.0), 1293);
    EXPECT_EQ (zdsp::reverbLineLength (225, 100.0), 1);
}

TEST (Reverb, FullSizeTailStaysBoundedAndDecays)
{
    // Loud noise for a second, then twenty seconds of silence at size 1 with
    // no damping (the longest, brightest tail).
    const double rate = 48000.0;
    zdsp::Reverb rv;
    rv.prepare ((float) rate);
    std::uint32_t seed = 1234567u;
    const int burst = (int) rate, n = (int) (21 * rate);
    const auto out = render (rv, n, 1.0f, 0.0f, 1.0f, 1.0f, [&] (int i, float& l, float& r) {
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        const float v = i < burst ? (float) ((seed >> 8) * (2.0 / 16777216.0) - 1.0) : 0.0f;
        l = v; r = 0.5f * v;
    });
    const int sec = (int) rate;
    double previous = 1.0e9;
    for (int s = 2; s < 21; s += 3)
    {
        const double level = ztest::rms (out.left.data() + s * sec, sec);
        EXPECT_LT (level, previous) << "second " << s;
        previous = level;
    }
    EXPECT_LT (ztest::peak (out.left.data(), n), 4.0f);
    EXPECT_LT (ztest::peak (out.right.data(), n), 4.0f);
    EXPECT_GT (ztest::rms (out.left.data() + 2 * sec, sec), 0.01); // a real tail
    EXPECT_LT (ztest::rms (out.left.data() + 20 * sec, sec), 0.02 * ztest::rms (out.left.data() + 2 * sec, sec));
}

TEST (Reverb, DampingDarkensTheTail)
{
    // The damping low-pass sits in each comb's loop with unity gain at DC,
    // so it takes the highs out of the tail: the tail's first difference
    // (its high-frequency part) falls relative to its level.
    auto brightness = [] (float damp) {
        zdsp::Reverb rv;
        rv.prepare (48000.0f);
        const auto out = render (rv, 96000, 0.8f, damp, 1.0f, 1.0f,
                                 [] (int i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; });
        std::vector<float> diff (48000);
        for (size_t i = 0; i < diff.size(); ++i)
            diff[i] = out.left[48000 + i] - out.left[47999 + i];
        return ztest::rms (diff.data(), 48000) / ztest::rms (out.left.data() + 48000, 48000);
    };
    EXPECT_LT (brightness (1.0f), 0.5 * brightness (0.0f));
}

TEST (Reverb, WidthBlendsTheSides)
{
    // A mono input: the two sides' tails differ (their lines differ); width 0
    // feeds both outputs the average, width 1 keeps them apart.
    auto tails = [] (float width) {
        zdsp::Reverb rv;
        rv.prepare (48000.0f);
        return render (rv, 24000, 0.7f, 0.2f, width, 1.0f,
                       [] (int i, float& l, float& r) { l = r = i == 0 ? 1.0f : 0.0f; });
    };
    auto correlation = [] (const Stereo& s) {
        double lr = 0, ll = 0, rr = 0;
        for (size_t i = 1; i < s.left.size(); ++i)
        {
            lr += s.left[i] * s.right[i]; ll += s.left[i] * s.left[i]; rr += s.right[i] * s.right[i];
        }
        return lr / std::sqrt (ll * rr);
    };
    const auto mono = tails (0.0f), half = tails (0.5f), wide = tails (1.0f);
    for (size_t i = 0; i < mono.left.size(); ++i)
        ASSERT_EQ (mono.left[i], mono.right[i]) << i;
    const double cHalf = correlation (half), cWide = correlation (wide);
    EXPECT_LT (cWide, 0.5);
    EXPECT_GT (cHalf, cWide + 0.2);
    // Width 0 is the average of the wide sides (the same wet signals mixed).
    for (size_t i = 0; i < mono.left.size(); i += 101)
        ASSERT_NEAR (mono.left[i], 0.5f * (wide.left[i] + wide.right[i]), 1.0e-6f) << i;
}

TEST (Reverb, MixZeroIsBitExactAndUnpreparedIsSilentOfWet)
{
    zdsp::Reverb rv;
    rv.prepare (44100.0f);
    std::uint32_t x = 7;
    for (int i = 0; i < 5000; ++i)
    {
        x ^= x << 13; x ^= x >> 17; x ^= x << 5;
        const float inL = (float) (int) x / 2147483648.0f, inR = (i % 2) ? -0.0f : 0.25f;
        float l = inL, r = inR;
        rv.process (l, r, 1.0f, 0.5f, 1.0f, (i % 2) ? 0.0f : 0.0001f);
        ASSERT_EQ (std::memcmp (&l, &inL, 4), 0) << i;
        ASSERT_EQ (std::memcmp (&r, &inR, 4), 0) << i;
    }
    // Nothing entered the lines while bypassed.
    const auto after = render (rv, 3000, 1.0f, 0.0f, 1.0f, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_EQ (ztest::peak (after.left.data(), 3000), 0.0f);

    zdsp::Reverb unprepared;
    float l = 0.5f, r = 0.5f;
    unprepared.process (l, r, 0.5f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ (l, 0.5f);
    EXPECT_EQ (r, 0.5f);
}

TEST (Reverb, ResetSilencesTheTail)
{
    zdsp::Reverb rv;
    rv.prepare (48000.0f);
    render (rv, 4800, 0.9f, 0.1f, 1.0f, 1.0f, [] (int, float& l, float& r) { l = r = 0.5f; });
    rv.reset();
    const auto after = render (rv, 4800, 0.9f, 0.1f, 1.0f, 1.0f, [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_EQ (ztest::peak (after.left.data(), 4800), 0.0f);
    EXPECT_EQ (ztest::peak (after.right.data(), 4800), 0.0f);
}

TEST (Reverb, ProcessIsRealtimeSafe)
{
    zdsp::Reverb rv;
    rv.prepare (48000.0f);
    ztest::RealtimeGuard guard;
    float acc = 0.0f;
    for (int i = 0; i < 48000; ++i)
    {
        float l = std::sin (0.02f * (float) i), r = 0.3f * l;
        rv.process (l, r, 0.8f, 0.3f, 0.7f, 0.5f);
        acc += l + r;
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
    EXPECT_TRUE (std::isfinite (acc));
}
