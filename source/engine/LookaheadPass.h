#pragma once
// The parts of a look-ahead limiter shared by the master bus and the
// recording chain: the envelope's step and the exchange with the look-ahead
// line of the working path, and the two halves of the open path (whether a run
// stays under the ceiling, and the run passed through the line with the gain
// held at 1).
#include "engine/DspMath.h"
#include <algorithm>
#include <cstdint>

namespace zdsp
{
// The gain envelope one sample on, following the look-ahead window's smallest
// gain m: attack coefficient going down, release going up, never above 1.
inline float followWindowMin (float envelope, float m, float attack, float release) noexcept
{
    const float k = m < envelope ? attack : release;
    return std::min (1.0f, k * envelope + (1.0f - k) * m);
}

// Puts (l, r) into the look-ahead lines (length samples) at `at`, moves `at`
// on, and leaves in (l, r) the pair that came out.
inline void exchangeLookahead (float* lineL, float* lineR, int length, int& at, float& l, float& r) noexcept
{
    const float dl = lineL[at], dr = lineR[at];
    lineL[at] = l;
    lineR[at] = r;
    if (++at >= length)
        at = 0;
    l = dl;
    r = dr;
}

// True when no sample of the run, times inGain, is above the ceiling in magnitude (a NaN counts as above).
inline bool runUnderCeiling (const float* L, const float* R, int n, float inGain, float ceiling) noexcept
{
    const auto ceilingBits = (std::int32_t) magnitudeBits (ceiling);
    int over = 0;
    for (int i = 0; i < n; ++i)
        over |= (int) ((std::int32_t) magnitudeBits (L[i] * inGain) > ceilingBits)
                | (int) ((std::int32_t) magnitudeBits (R[i] * inGain) > ceilingBits);
    return over == 0;
}

// Writes the run times inGain into the look-ahead lines (length samples, from
// writeIndex) and replaces it with what comes out of them, held to the
// ceiling. Returns the next write index.
inline int passOpenLookahead (float* __restrict lineL, float* __restrict lineR, int length, int writeIndex,
                              float* __restrict L, float* __restrict R, int n, float inGain, float ceiling) noexcept
{
    for (int done = 0; done < n;)
    {
        const int at = writeIndex, m = std::min (n - done, length - at);
        for (int i = 0; i < m; ++i)
        {
            const float l = lineL[at + i], r = lineR[at + i];
            lineL[at + i] = L[done + i] * inGain;
            lineR[at + i] = R[done + i] * inGain;
            L[done + i] = clampv (l, -ceiling, ceiling);
            R[done + i] = clampv (r, -ceiling, ceiling);
        }
        done += m;
        writeIndex = at + m >= length ? 0 : at + m;
    }
    return writeIndex;
}
} // namespace zdsp
