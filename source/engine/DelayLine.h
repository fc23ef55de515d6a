#pragma once
// Reading a circular delay line between samples, shared by the chorus and the delays.
#include <cstddef>
#include <vector>

namespace zdsp
{
// Linear-interpolated read delaySamples behind writePos (which points at the
// slot about to be written, i.e. one past the newest sample). A NaN or too
// short delay reads at 1 sample; a too long one at the line's end.
inline float readDelayLine (const std::vector<float>& line, int writePos, float delaySamples) noexcept
{
    const int len = (int) line.size();
    float d = delaySamples >= 1.0f ? delaySamples : 1.0f;
    if (d > (float) (len - 3))
        d = (float) (len - 3);
    // Whole and fractional parts kept apart: a float position near the end of
    // a long line would round the fraction to a 64th of a sample.
    const int whole = (int) d;
    const float part = d - (float) whole;
    int i0 = writePos - whole;
    float frac = 0.0f;
    if (part > 0.0f)
    {
        i0 -= 1;
        frac = 1.0f - part;
    }
    if (i0 < 0)
        i0 += len;
    int i1 = i0 + 1;
    if (i1 >= len)
        i1 = 0;
    return line[(std::size_t) i0] + (line[(std::size_t) i1] - line[(std::size_t) i0]) * frac;
}
} // namespace zdsp
