#pragma once
// The soft-knee gain computer of the compressors, four detector levels to an
// instruction: level to decibels and decibels back to gain through short
// series instead of library calls (within about 1e-6 dB of them).
#include <cstdint>

namespace zdsp::compressor
{
using Lanes = float __attribute__ ((vector_size (16)));
using IntLanes = std::int32_t __attribute__ ((vector_size (16)));

// 20 log10 x for positive normal x.
inline Lanes decibels (Lanes x) noexcept
{
    const IntLanes bits = (IntLanes) x;
    IntLanes e = ((bits >> 23) & 0xff) - 127;
    Lanes m = (Lanes) ((bits & 0x007fffff) | 0x3f800000); // 1 <= m < 2
    const IntLanes high = m > 1.41421356f;                 // -1 where m is moved to [0.71, 1)
    m = high ? m * 0.5f : m;
    e -= high;
    // ln m = 2 atanh t, |t| <= 0.172.
    const Lanes t = (m - 1.0f) / (m + 1.0f);
    const Lanes t2 = t * t;
    const Lanes lnM = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
    return __builtin_convertvector (e, Lanes) * 6.02059991f + lnM * 8.68588964f;
}

// 10^(db / 20), db held to +-722.
inline Lanes fromDecibels (Lanes db) noexcept
{
    const Lanes lowest = { -120.0f, -120.0f, -120.0f, -120.0f }, highest = -lowest;
    Lanes y = db * 0.166096404744f; // log2 10 / 20
    y = y < lowest ? lowest : y;
    y = y > highest ? highest : y;
    const Lanes k = (y + 12582912.0f) - 12582912.0f; // nearest integer
    const Lanes u = (y - k) * 0.693147181f;          // |u| <= 0.347
    const Lanes p = 1.0f + u * (1.0f + u * (0.5f + u * (1.0f / 6.0f + u * (1.0f / 24.0f + u * (1.0f / 120.0f + u * (1.0f / 720.0f + u * (1.0f / 5040.0f)))))));
    const Lanes scale = (Lanes) ((__builtin_convertvector (k, IntLanes) + 127) << 23);
    return p * scale;
}

// The detector envelope over a run of peak levels: each level[i] moves it with
// the attack coefficient when above it, else with the release one, and is
// replaced by the envelope + 1e-9 that softKneeGains takes. True when any of
// those is above `rest` (at or below it the knee is not reached).
inline bool followDetector (float* level, int n, float& envelope, float attack, float release, float rest) noexcept
{
    float env = envelope;
    int above = 0;
    for (int i = 0; i < n; ++i)
    {
        const float d = level[i];
        const float c = env < d ? attack : release;
        env = c * env + (1.0f - c) * d;
        level[i] = env + 1.0e-9f;
        above |= level[i] > rest;
    }
    envelope = env;
    return above != 0;
}

// For each detector level (linear, positive): the reduction in dB of a knee
// 6 dB wide around the threshold, and the gain 10^((makeup - reduction) / 20).
// Where the reduction is 0 the gain is `makeupGain`, the caller's exact
// conversion of makeup. level, reduction and gain hold n rounded up to a
// multiple of 4; the levels past n must be positive.
inline void softKneeGains (const float* level, int n, float threshold, float slope, float makeup, float makeupGain,
                           float* reduction, float* gain) noexcept
{
    for (int i = 0; i < n; i += 4)
    {
        Lanes x;
        __builtin_memcpy (&x, level + i, sizeof x);
        const Lanes over = decibels (x) - threshold;
        const Lanes knee = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
        Lanes gr = over > 3.0f ? over * slope : (over > -3.0f ? knee : Lanes {});
        const Lanes held = { makeupGain, makeupGain, makeupGain, makeupGain };
        const Lanes g = gr != 0.0f ? fromDecibels (makeup - gr) : held;
        gr = gr != 0.0f ? gr : Lanes {}; // no negative zero
        __builtin_memcpy (reduction + i, &gr, sizeof gr);
        __builtin_memcpy (gain + i, &g, sizeof g);
    }
}

// One level through softKneeGains, with the same arithmetic.
inline void softKneeGain (float level, float threshold, float slope, float makeup, float makeupGain, float& reduction,
                          float& gain) noexcept
{
    alignas (16) float x[4] = { level, 1.0f, 1.0f, 1.0f }, gr[4], g[4];
    softKneeGains (x, 1, threshold, slope, makeup, makeupGain, gr, g);
    reduction = gr[0];
    gain = g[0];
}
} // namespace zdsp::compressor
