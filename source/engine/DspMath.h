#pragma once
// Small numeric helpers every DSP class uses.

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
} // namespace zdsp
