#pragma once
// Reading a circular delay line between samples, shared by the chorus, the
// flanger and the delays.
#include <vector>

namespace zdsp
{
// Linear-interpolated read whole + part samples (part 0..1) behind writePos
// on a line of len samples.
inline float readDelayLineSplit (const float* line, int len, int writePos, int whole, float part) noexcept
{
    int i0 = writePos - whole;
    float frac = 0.0f;
    if (part > 0.0f)
    {
        i0 -= 1;
        frac = 1.0f - part;
    }
    if (i0 < 0)
        i0 += len;
    const int i1 = i0 + 1 < len ? i0 + 1 : 0;
    return line[i0] + (line[i1] - line[i0]) * frac;
}

// Linear-interpolated read delaySamples behind writePos (which points at the
// slot about to be written, i.e. one past the newest sample). A NaN or too
// short delay reads at 1 sample; a too long one at the line's end.
inline float readDelayLine (const float* line, int len, int writePos, float delaySamples) noexcept
{
    float d = delaySamples >= 1.0f ? delaySamples : 1.0f;
    if (d > (float) (len - 3))
        d = (float) (len - 3);
    // Whole and fractional parts kept apart: a float position near the end of
    // a long line would round the fraction to a 64th of a sample.
    const int whole = (int) d;
    return readDelayLineSplit (line, len, writePos, whole, d - (float) whole);
}

inline float readDelayLine (const std::vector<float>& line, int writePos, float delaySamples) noexcept
{
    return readDelayLine (line.data(), (int) line.size(), writePos, delaySamples);
}
} // namespace zdsp
