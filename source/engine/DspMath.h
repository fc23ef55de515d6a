#pragma once
// Small numeric helpers every DSP class uses.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zdsp
{
constexpr float pi = 3.14159265358979323846f;

template <typename T>
inline T clampv (T v, T lo, T hi) noexcept
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// std::floor (x), by truncation where that gives the same (x above 0 up to
// where doubles stop having fractions).
inline double floorOf (double x) noexcept
{
    return x > 0.0 && x < 4.0e15 ? (double) (std::int64_t) x : std::floor (x);
}

// Rational soft clip, odd and smooth, reaching +-1 at +-3 (input held to that range).
inline float softClip (float v) noexcept
{
    v = clampv (v, -3.0f, 3.0f);
    return v * (v * v + 27.0f) / (9.0f * v * v + 27.0f);
}

// Remembers the last result of a costly pure function of one float: a value
// that repeats (a parameter held, a settled envelope) costs one compare. The
// argument is compared bit for bit, so the result is always what f gives.
struct LastValue
{
    std::uint32_t inBits = 0;
    bool known = false;
    float out = 0.0f;

    template <typename F>
    float operator() (float x, F&& f) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        if (bits != inBits || ! known)
        {
            inBits = bits;
            known = true;
            out = f (x);
        }
        return out;
    }
};

// The bits of |v|: as integers they order like the magnitudes, a NaN above
// infinity, and they are zero exactly for a zero of either sign.
inline std::uint32_t magnitudeBits (float v) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &v, sizeof b);
    return b & 0x7fffffffu;
}

// Every l[i] and r[i] below limit in magnitude (a NaN is not).
inline bool allBelow (const float* l, const float* r, int n, float limit) noexcept
{
    std::int32_t most = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto a = (std::int32_t) magnitudeBits (l[i]), b = (std::int32_t) magnitudeBits (r[i]);
        most = most > a ? most : a;
        most = most > b ? most : b;
    }
    return most < (std::int32_t) magnitudeBits (limit);
}

// True when no sum l[i] + r[i] is an infinity or a NaN (one pass the compiler vectorises).
inline bool sumsFinite (const float* l, const float* r, int n) noexcept
{
    std::uint32_t any = 0;
    for (int i = 0; i < n; ++i)
    {
        const float s = l[i] + r[i];
        std::uint32_t b;
        std::memcpy (&b, &s, sizeof b);
        any |= (b & 0x7f800000u) + 0x00800000u; // the top bit only for an all-ones exponent
    }
    return (any & 0x80000000u) == 0;
}

// Advances a 0..1 sweep phase, keeping the fractional part; negative or
// absurd rates cannot leave it outside 0..1.
inline float advanceSweepPhase (float phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= 1.0f;
    if (! (phase >= 0.0f && phase < 1.0f))
    {
        phase -= std::floor (phase);
        if (! (phase >= 0.0f && phase < 1.0f))
            phase = 0.0f;
    }
    return phase;
}
} // namespace zdsp
