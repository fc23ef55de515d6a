#pragma once
#include <cmath>

namespace zdsp
{
// std::floor without the library call: the same value for every input
// (signed zeros, non-finite and huge values go to std::floor itself).
inline float floorExact (float x) noexcept
{
    if (! (std::fabs (x) < 8388608.0f) || x == 0.0f)
        return std::floor (x);
    const float i = (float) (int) x;
    return i > x ? i - 1.0f : i;
}

// Phase-accumulator oscillator morphing sine -> triangle -> saw -> pulse, with
// PolyBLEP-corrected saw and pulse edges. Meant to run at the oversampled rate.
class Osc
{
public:
    float phase = 0.0f;   // 0..1
    bool wrapped = false; // the last call wrapped the phase forwards (for hard sync)

    // phaseIncrement in cycles per sample (negative runs backwards), shape 0..3
    // (0 sine, 1 triangle, 2 saw, 3 pulse, fractions crossfade neighbours),
    // pulseWidth 0.05..0.95, phaseOffset in cycles (phase modulation).
    inline float process (float phaseIncrement, float shape, float pulseWidth, float phaseOffset) noexcept;

    // process in parts, for callers that run many steps at one shape: the
    // band-limiting width and the wave pair for an increment and a shape, the
    // value at the present phase, and the step to the next phase.
    struct Shape
    {
        float blep;
        int index;
        float fraction;
    };
    static inline Shape shapeFor (float phaseIncrement, float shape) noexcept;
    inline float render (const Shape& shape, float pulseWidth, float phaseOffset) const noexcept;
    inline void advance (float phaseIncrement) noexcept;

    // PolyBLEP step residual for an edge at t = 0 of a unit-period ramp,
    // b = band-limiting width in cycles.
    static inline float blepResidual (float t, float b) noexcept
    {
        if (t < b)
        {
            const float x = t / b;
            return x + x - x * x - 1.0f;
        }
        if (t > 1.0f - b)
        {
            const float x = (t - 1.0f) / b;
            return x * x + x + x + 1.0f;
        }
        return 0.0f;
    }

    // One of the four waves at phase t (0..1).
    static inline float wave (int index, float t, float b, float pulseWidth) noexcept
    {
        switch (index)
        {
            case 0: return std::sin (6.28318530717958647692f * t);
            case 1: return 1.0f - 4.0f * std::fabs (t - 0.5f);
            case 2: return 2.0f * t - 1.0f - blepResidual (t, b);
            default:
            {
                const float p = pulseWidth < 0.05f ? 0.05f : (pulseWidth > 0.95f ? 0.95f : pulseWidth);
                float t2 = t + 1.0f - p;
                t2 -= floorExact (t2);
                return (t < p ? 1.0f : -1.0f) + blepResidual (t, b) - blepResidual (t2, b);
            }
        }
    }
};

inline Osc::Shape Osc::shapeFor (float dt, float shape) noexcept
{
    Shape sh {};
    float b = std::fabs (dt);
    b = b < 0.000001f ? 0.000001f : (b > 0.5f ? 0.5f : b);
    if (! (b == b))
        b = 0.5f;
    sh.blep = b;

    float s = shape < 0.0f ? 0.0f : (shape > 3.0f ? 3.0f : shape);
    if (! (s == s))
        s = 0.0f;
    int m = (int) s; // s is 0..3 here
    if (m > 2)
        m = 2;
    sh.index = m;
    sh.fraction = s - (float) m;
    return sh;
}

inline float Osc::render (const Shape& sh, float pw, float offset) const noexcept
{
    float t = phase; // already 0..1: adding no offset leaves it as it is
    if (offset != 0.0f)
    {
        t += offset;
        t -= floorExact (t);
        if (! (t < 1.0f)) // a tiny negative sum rounds up to 1; a non-finite offset gives NaN
            t = 0.0f;
    }
    float value = wave (sh.index, t, sh.blep, pw);
    if (sh.fraction > 0.0001f)
        value += (wave (sh.index + 1, t, sh.blep, pw) - value) * sh.fraction;
    return value;
}

inline void Osc::advance (float dt) noexcept
{
    phase += dt;
    wrapped = false;
    if (phase >= 1.0f)
    {
        phase -= phase < 2.0f ? 1.0f : floorExact (phase);
        wrapped = true;
    }
    else if (phase < 0.0f)
    {
        phase -= floorExact (phase);
    }
    // A non-finite increment must not leave the phase poisoned for good: the
    // engine's recovery from a bad sample does not touch oscillator phases.
    if (! (phase >= 0.0f && phase < 1.0f))
        phase = 0.0f;
}

inline float Osc::process (float dt, float shape, float pw, float offset) noexcept
{
    const float value = render (shapeFor (dt, shape), pw, offset);
    advance (dt);
    return value;
}
} // namespace zdsp
