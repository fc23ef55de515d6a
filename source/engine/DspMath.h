#pragma once
// Small numeric helpers every DSP class uses.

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
} // namespace zdsp
