#pragma once
// The two halves of a look-ahead limiter's open path, shared by the master
// bus and the recording chain: whether a run stays under the ceiling, and
// the run passed through the look-ahead line with the gain held at 1.
#include "engine/DspMath.h"
#include <algorithm>
#include <cstdint>

namespace zdsp
{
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
