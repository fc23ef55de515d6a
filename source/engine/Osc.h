#pragma once
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    // The two halves of shapeFor: the band-limiting width, and the wave pair.
    static inline float blepFor (float phaseIncrement) noexcept;
    static inline void wavePair (float shape, int& index, float& fraction) noexcept;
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

inline float Osc::blepFor (float dt) noexcept
{
    float b = std::fabs (dt);
    b = b < 0.000001f ? 0.000001f : (b > 0.5f ? 0.5f : b);
    if (! (b == b))
        b = 0.5f;
    return b;
}

inline void Osc::wavePair (float shape, int& index, float& fraction) noexcept
{
    float s = shape < 0.0f ? 0.0f : (shape > 3.0f ? 3.0f : shape);
    if (! (s == s))
        s = 0.0f;
    int m = (int) s; // s is 0..3 here
    if (m > 2)
        m = 2;
    index = m;
    fraction = s - (float) m;
}

inline Osc::Shape Osc::shapeFor (float dt, float shape) noexcept
{
    Shape sh {};
    sh.blep = blepFor (dt);
    wavePair (shape, sh.index, sh.fraction);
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
    const float next = phase + dt;
    if (next < 1.0f && next >= 0.0f) // no wrap: what the full path below gives
    {
        phase = next;
        wrapped = false;
        return;
    }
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

// Up to eight oscillators side by side (the unison copies): the same values,
// lane by lane, as Osc's render and advance, four lanes to an instruction
// where SSE2 is there. A lane whose increment is zero keeps its phase.
struct OscLanes
{
    static constexpr int size = 8;
    alignas (16) float phase[size] = {};

    // Values at the present phases, plus offset[i] when offset is given; one
    // wave pair for every lane, the band-limiting width per lane.
    inline void render (int index, float fraction, const float* blep, float pulseWidth, const float* offset,
                        float* out) const noexcept;
    inline void advance (const float* phaseIncrement) noexcept;
    // advance for the usual case, every phase in [0, 1) and every increment
    // in [0, 1) (see steady): then one wrap by one cycle is all there is to do,
    // and the result is advance's.
    inline void advanceSteady (const float* phaseIncrement) noexcept;
    // True when every increment is in [0, 1).
    static inline bool steady (const float* phaseIncrement) noexcept;
    // Osc::blepFor of every lane.
    static inline void blepFor (const float* phaseIncrement, float* blep) noexcept;
};

#if defined(__SSE2__)
namespace lanes
{
inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}
inline __m128 floor (__m128 x) noexcept
{
    const __m128 i = _mm_cvtepi32_ps (_mm_cvttps_epi32 (x));
    return _mm_sub_ps (i, _mm_and_ps (_mm_cmpgt_ps (i, x), _mm_set1_ps (1.0f)));
}
inline __m128 blep (__m128 t, __m128 b) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    const __m128 early = _mm_cmplt_ps (t, b);
    const __m128 late = _mm_cmpgt_ps (t, _mm_sub_ps (one, b));
    if (_mm_movemask_ps (_mm_or_ps (early, late)) == 0) // no lane near an edge: every residual is zero
        return _mm_setzero_ps();
    const __m128 x1 = _mm_div_ps (t, b);
    const __m128 r1 = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (x1, x1), _mm_mul_ps (x1, x1)), one);
    const __m128 x2 = _mm_div_ps (_mm_sub_ps (t, one), b);
    const __m128 r2 = _mm_add_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (x2, x2), x2), x2), one);
    return select (early, r1, _mm_and_ps (late, r2));
}
// One of the four waves; residualAtT is blep (t, b), which saw and pulse
// share, p the pulse width already held to its range.
template <int index>
inline __m128 wave (__m128 t, __m128 b, __m128 p, __m128 residualAtT) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    if constexpr (index == 0)
    {
        alignas (16) float v[4];
        _mm_store_ps (v, t);
        for (auto& x : v)
            x = std::sin (6.28318530717958647692f * x);
        return _mm_load_ps (v);
    }
    else if constexpr (index == 1)
    {
        const __m128 d = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_sub_ps (t, _mm_set1_ps (0.5f)));
        return _mm_sub_ps (one, _mm_mul_ps (_mm_set1_ps (4.0f), d));
    }
    else if constexpr (index == 2)
    {
        return _mm_sub_ps (_mm_sub_ps (_mm_mul_ps (_mm_set1_ps (2.0f), t), one), residualAtT);
    }
    else
    {
        __m128 t2 = _mm_sub_ps (_mm_add_ps (t, one), p);
        t2 = _mm_sub_ps (t2, floor (t2));
        const __m128 level = select (_mm_cmplt_ps (t, p), one, _mm_set1_ps (-1.0f));
        return _mm_sub_ps (_mm_add_ps (level, residualAtT), blep (t2, b));
    }
}

template <int index, bool mix>
inline void render (const float* phase, const float* blepWidth, __m128 p, float fraction, const float* offset,
                    float* out) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps(), f = _mm_set1_ps (fraction);
    for (int i = 0; i < OscLanes::size; i += 4)
    {
        __m128 t = _mm_load_ps (phase + i);
        if (offset != nullptr)
        {
            const __m128 off = _mm_loadu_ps (offset + i);
            __m128 u = _mm_add_ps (t, off);
            u = _mm_sub_ps (u, floor (u));
            u = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (u, zero), _mm_cmplt_ps (u, one)), u);
            t = select (_mm_cmpneq_ps (off, zero), u, t);
        }
        const __m128 b = _mm_loadu_ps (blepWidth + i);
        const __m128 r = index >= 2 || (mix && index == 1) ? blep (t, b) : zero;
        __m128 v = wave<index> (t, b, p, r);
        if constexpr (mix)
            v = _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (wave<index + 1> (t, b, p, r), v), f));
        _mm_storeu_ps (out + i, v);
    }
}
} // namespace lanes

inline void OscLanes::render (int index, float fraction, const float* blep, float pw, const float* offset,
                              float* out) const noexcept
{
    const __m128 p = _mm_set1_ps (pw < 0.05f ? 0.05f : (pw > 0.95f ? 0.95f : pw));
    const bool mix = fraction > 0.0001f;
    switch (index * 2 + (mix ? 1 : 0))
    {
        case 0: lanes::render<0, false> (phase, blep, p, fraction, offset, out); break;
        case 1: lanes::render<0, true> (phase, blep, p, fraction, offset, out); break;
        case 2: lanes::render<1, false> (phase, blep, p, fraction, offset, out); break;
        case 3: lanes::render<1, true> (phase, blep, p, fraction, offset, out); break;
        case 4: lanes::render<2, false> (phase, blep, p, fraction, offset, out); break;
        default: lanes::render<2, true> (phase, blep, p, fraction, offset, out); break;
    }
}

inline void OscLanes::advance (const float* dt) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    for (int i = 0; i < size; i += 4)
    {
        __m128 ph = _mm_add_ps (_mm_load_ps (phase + i), _mm_loadu_ps (dt + i));
        const __m128 wrappedPhase = _mm_sub_ps (ph, lanes::floor (ph));
        ph = lanes::select (_mm_or_ps (_mm_cmpge_ps (ph, one), _mm_cmplt_ps (ph, zero)), wrappedPhase, ph);
        ph = _mm_and_ps (_mm_and_ps (_mm_cmpge_ps (ph, zero), _mm_cmplt_ps (ph, one)), ph);
        _mm_store_ps (phase + i, ph);
    }
}

inline void OscLanes::advanceSteady (const float* dt) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    for (int i = 0; i < size; i += 4)
    {
        const __m128 ph = _mm_add_ps (_mm_load_ps (phase + i), _mm_loadu_ps (dt + i)); // [0, 2)
        _mm_store_ps (phase + i, _mm_sub_ps (ph, _mm_and_ps (_mm_cmpge_ps (ph, one), one)));
    }
}

inline bool OscLanes::steady (const float* dt) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), zero = _mm_setzero_ps();
    int inRange = 0;
    for (int i = 0; i < size; i += 4)
    {
        const __m128 d = _mm_loadu_ps (dt + i);
        inRange |= _mm_movemask_ps (_mm_and_ps (_mm_cmpge_ps (d, zero), _mm_cmplt_ps (d, one))) << i;
    }
    return inRange == (1 << size) - 1;
}

inline void OscLanes::blepFor (const float* dt, float* blep) noexcept
{
    const __m128 lo = _mm_set1_ps (0.000001f), hi = _mm_set1_ps (0.5f);
    for (int i = 0; i < size; i += 4)
    {
        __m128 b = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_loadu_ps (dt + i));
        const __m128 nan = _mm_cmpunord_ps (b, b);
        b = lanes::select (_mm_cmplt_ps (b, lo), lo, lanes::select (_mm_cmpgt_ps (b, hi), hi, b));
        _mm_storeu_ps (blep + i, lanes::select (nan, hi, b));
    }
}
#else
// Without SSE2 every lane is a lone oscillator.
inline void OscLanes::render (int index, float fraction, const float* blep, float pw, const float* offset,
                              float* out) const noexcept
{
    for (int i = 0; i < size; ++i)
    {
        Osc o;
        o.phase = phase[i];
        out[i] = o.render (Osc::Shape { blep[i], index, fraction }, pw, offset != nullptr ? offset[i] : 0.0f);
    }
}

inline void OscLanes::advance (const float* dt) noexcept
{
    for (int i = 0; i < size; ++i)
    {
        Osc o;
        o.phase = phase[i];
        o.advance (dt[i]);
        phase[i] = o.phase;
    }
}

inline void OscLanes::advanceSteady (const float* dt) noexcept { advance (dt); }

inline bool OscLanes::steady (const float* dt) noexcept
{
    bool ok = true;
    for (int i = 0; i < size; ++i)
        ok = ok && dt[i] >= 0.0f && dt[i] < 1.0f;
    return ok;
}

inline void OscLanes::blepFor (const float* dt, float* blep) noexcept
{
    for (int i = 0; i < size; ++i)
        blep[i] = Osc::blepFor (dt[i]);
}
#endif
} // namespace zdsp
