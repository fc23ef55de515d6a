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

// The two channels of a stereo signal through one set of coefficients, side
// by side (lane 0 left, lane 1 right, lanes 2 and 3 stay zero), with the same
// arithmetic per lane as Biquad.
struct StereoBiquad
{
    using Lanes = float __attribute__ ((vector_size (16)));
    Lanes b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
    Lanes s1 {}, s2 {};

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

    Lanes process (Lanes x) noexcept
    {
        const Lanes y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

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
