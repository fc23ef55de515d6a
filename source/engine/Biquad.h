#pragma once
// Second-order IIR section in transposed direct form II (float coefficients
// and states, a0 normalised to 1), with RBJ cookbook designs computed in
// double. Design functions hold the corner to at most 0.45 fs.
#include <cmath>

namespace zdsp
{
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        b0 = (float) c.b0;
        b1 = (float) c.b1;
        b2 = (float) c.b2;
        a1 = (float) c.a1;
        a2 = (float) c.a2;
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// Four sections side by side in the lanes of one vector, each with its own
// coefficients and states and the same arithmetic per lane as Biquad.
struct BiquadLanes
{
    using Lanes = float __attribute__ ((vector_size (16)));
    Lanes b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
    Lanes s1 {}, s2 {};

    Lanes process (Lanes x) noexcept
    {
        const Lanes y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// The two channels of a stereo signal through one set of coefficients, side
// by side (lane 0 left, lane 1 right, lanes 2 and 3 stay zero).
struct StereoBiquad : BiquadLanes
{
    void setCoefficients (const BiquadCoefficients& c) noexcept
    {
        Biquad f;
        f.setCoefficients (c);
        b0 = Lanes { f.b0, f.b0, f.b0, f.b0 };
        b1 = Lanes { f.b1, f.b1, f.b1, f.b1 };
        b2 = Lanes { f.b2, f.b2, f.b2, f.b2 };
        a1 = Lanes { f.a1, f.a1, f.a1, f.a1 };
        a2 = Lanes { f.a2, f.a2, f.a2, f.a2 };
    }

    void reset() noexcept { s1 = s2 = Lanes {}; }

    bool atRest() const noexcept { return s1[0] == 0.0f && s1[1] == 0.0f && s2[0] == 0.0f && s2[1] == 0.0f; }
};

// One section of a stereo cascade: coefficients and the two states of each
// channel ([0] left, [1] right), as a Biquad per channel holds them.
struct CascadeSection
{
    float b0[2], b1[2], b2[2], a1[2], a2[2];
    float s1[2], s2[2];

    void load (const Biquad& left, const Biquad& right) noexcept
    {
        const Biquad* f[2] = { &left, &right };
        for (int ch = 0; ch < 2; ++ch)
        {
            b0[ch] = f[ch]->b0;
            b1[ch] = f[ch]->b1;
            b2[ch] = f[ch]->b2;
            a1[ch] = f[ch]->a1;
            a2[ch] = f[ch]->a2;
            s1[ch] = f[ch]->s1;
            s2[ch] = f[ch]->s2;
        }
    }

    void store (Biquad& left, Biquad& right) const noexcept
    {
        left.s1 = s1[0];
        left.s2 = s2[0];
        right.s1 = s1[1];
        right.s2 = s2[1];
    }

    void load (const StereoBiquad& f) noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            b0[ch] = f.b0[ch];
            b1[ch] = f.b1[ch];
            b2[ch] = f.b2[ch];
            a1[ch] = f.a1[ch];
            a2[ch] = f.a2[ch];
            s1[ch] = f.s1[ch];
            s2[ch] = f.s2[ch];
        }
    }

    void store (StereoBiquad& f) const noexcept
    {
        f.s1[0] = s1[0];
        f.s1[1] = s1[1];
        f.s2[0] = s2[0];
        f.s2[1] = s2[1];
    }
};

namespace cascade_detail
{
using Lanes = StereoBiquad::Lanes;

inline Lanes pairOf (const float (&a)[2], const float (&b)[2]) noexcept { return Lanes { a[0], a[1], b[0], b[1] }; }

using Bits64 = double __attribute__ ((vector_size (16)));

// A frame's two floats moved as one 64-bit word (the bits only, no arithmetic).
inline Lanes frameAt (const float* x) noexcept
{
    double d;
    __builtin_memcpy (&d, x, sizeof d);
    return (Lanes) Bits64 { d, 0.0 };
}

inline void storeFrame (float* x, Lanes y, int half) noexcept
{
    const double d = ((Bits64) y)[half];
    __builtin_memcpy (x, &d, sizeof d);
}

// Two sections in one vector: lanes 0-1 run the first on frame i while lanes
// 2-3 run the second on the first's output of frame i - 1. The first frame
// goes through the first section alone and the last through the second alone.
inline void runPair (CascadeSection& first, CascadeSection& second, float* x, int n) noexcept
{
    const Lanes b0 = pairOf (first.b0, second.b0), b1 = pairOf (first.b1, second.b1),
                b2 = pairOf (first.b2, second.b2), a1 = pairOf (first.a1, second.a1),
                a2 = pairOf (first.a2, second.a2);
    Lanes s1 = pairOf (first.s1, second.s1), s2 = pairOf (first.s2, second.s2);

    Lanes y;
    {
        const Lanes in = frameAt (x);
        y = b0 * in + s1;
        const Lanes n1 = b1 * in - a1 * y + s2;
        const Lanes n2 = b2 * in - a2 * y;
        s1 = __builtin_shufflevector (n1, s1, 0, 1, 6, 7);
        s2 = __builtin_shufflevector (n2, s2, 0, 1, 6, 7);
    }
    for (int i = 1; i < n; ++i)
    {
        const Lanes in = __builtin_shufflevector (frameAt (x + 2 * i), y, 0, 1, 4, 5);
        y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        storeFrame (x + 2 * i - 2, y, 1);
    }
    {
        const Lanes in = __builtin_shufflevector (Lanes {}, y, 0, 1, 4, 5);
        const Lanes out = b0 * in + s1;
        const Lanes n1 = b1 * in - a1 * out + s2;
        const Lanes n2 = b2 * in - a2 * out;
        s1 = __builtin_shufflevector (s1, n1, 0, 1, 6, 7);
        s2 = __builtin_shufflevector (s2, n2, 0, 1, 6, 7);
        storeFrame (x + 2 * n - 2, out, 1);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        first.s1[ch] = s1[ch];
        first.s2[ch] = s2[ch];
        second.s1[ch] = s1[ch + 2];
        second.s2[ch] = s2[ch + 2];
    }
}

inline void runOne (CascadeSection& f, float* x, int n) noexcept
{
    const Lanes b0 = pairOf (f.b0, f.b0), b1 = pairOf (f.b1, f.b1), b2 = pairOf (f.b2, f.b2),
                a1 = pairOf (f.a1, f.a1), a2 = pairOf (f.a2, f.a2);
    Lanes s1 = pairOf (f.s1, f.s1), s2 = pairOf (f.s2, f.s2);
    for (int i = 0; i < n; ++i)
    {
        const Lanes in = frameAt (x + 2 * i);
        const Lanes y = b0 * in + s1;
        s1 = b1 * in - a1 * y + s2;
        s2 = b2 * in - a2 * y;
        storeFrame (x + 2 * i, y, 0);
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        f.s1[ch] = s1[ch];
        f.s2[ch] = s2[ch];
    }
}
} // namespace cascade_detail

// n interleaved stereo frames (n > 0) in place through sections[0..count) in
// turn, each channel with exactly the arithmetic of Biquad::process.
inline void runStereoCascade (CascadeSection* sections, int count, float* x, int n) noexcept
{
    int i = 0;
    for (; i + 1 < count; i += 2)
        cascade_detail::runPair (sections[i], sections[i + 1], x, n);
    if (i < count)
        cascade_detail::runOne (sections[i], x, n);
}

namespace biquad
{
inline double heldCorner (double fs, double f) noexcept { return f > 0.45 * fs ? 0.45 * fs : f; }

inline BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

inline BiquadCoefficients lowPass (double fs, double f, double q) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * heldCorner (fs, f) / fs;
    const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    return normalised ((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

inline BiquadCoefficients highPass (double fs, double f, double q) noexcept
{
    const double w = 2.0 * 3.14159265358979323846 * heldCorner (fs, f) / fs;
    const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    return normalised ((1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

inline BiquadCoefficients peaking (double fs, double f, double gainDb, double q) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * 3.14159265358979323846 * heldCorner (fs, f) / fs;
    const double c = std::cos (w), alpha = std::sin (w) / (2.0 * q);
    return normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}

// Shelves with slope S (1 = the steepest without overshoot).
inline BiquadCoefficients lowShelf (double fs, double f, double gainDb, double slope = 1.0) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * 3.14159265358979323846 * heldCorner (fs, f) / fs;
    const double c = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) - (A - 1.0) * c + k),
                       2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                       A * ((A + 1.0) - (A - 1.0) * c - k),
                       (A + 1.0) + (A - 1.0) * c + k,
                       -2.0 * ((A - 1.0) + (A + 1.0) * c),
                       (A + 1.0) + (A - 1.0) * c - k);
}

inline BiquadCoefficients highShelf (double fs, double f, double gainDb, double slope = 1.0) noexcept
{
    const double A = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * 3.14159265358979323846 * heldCorner (fs, f) / fs;
    const double c = std::cos (w);
    const double alpha = std::sin (w) / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
    const double k = 2.0 * std::sqrt (A) * alpha;
    return normalised (A * ((A + 1.0) + (A - 1.0) * c + k),
                       -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                       A * ((A + 1.0) + (A - 1.0) * c - k),
                       (A + 1.0) - (A - 1.0) * c + k,
                       2.0 * ((A - 1.0) - (A + 1.0) * c),
                       (A + 1.0) - (A - 1.0) * c - k);
}
} // namespace biquad
} // namespace zdsp
