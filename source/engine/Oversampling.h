#pragma once
#include <cstdint>

namespace zdsp
{
// The 47 taps of the Blackman-windowed half-band low-pass (cutoff at a quarter
// of the input rate, unit gain at DC) used for 2:1 decimation.
void makeHalfBandTaps (float* taps47) noexcept;

// 2:1 decimator: 47-tap half-band FIR low-pass followed by dropping every
// second sample. Chain two for 4:1. Of a half-band's taps only the centre and
// those at odd distance from it are not zero, and they meet only the second
// sample of each pair (the centre only the first).
//
// Transposed form: each incoming sample is added, times its taps, into the
// running sums of the outputs it belongs to. Every output still sums its
// products oldest sample first, the order of the direct convolution, so the
// result is the same bit for bit; the side taps of one sample are one loop
// over independent sums the compiler runs four at a time.
class Decimator2
{
public:
    static constexpr int numTaps = 47;

    Decimator2() noexcept;

    // Clears the history (the taps never change).
    void reset() noexcept;

    // Two consecutive oversampled samples in, one sample at half the rate out.
    inline float process (float first, float second) noexcept;

    float taps[numTaps];

private:
    static constexpr int numSide = (numTaps + 1) / 2; // taps at even index (odd distance from the centre)
    static constexpr int centreDelay = numTaps / 4;   // pairs between the centre tap and the newest pair
    static constexpr int room = 64;                   // outputs taken before the sums move back to the start

    // sums[pos + d] is the partial sum of the output d pairs from now; a
    // second sample meets tap 2 (numSide - 1 - d) of that output.
    alignas (16) float sideForward[numSide];
    float centreTap = 0.5f;
    alignas (16) float sums[numSide + room];
    std::int32_t pos = 0;

    void rewind() noexcept;
};

inline float Decimator2::process (float first, float second) noexcept
{
    float* s = sums + pos;
    s[centreDelay] += centreTap * first; // after the older seconds of that output, before the newer ones
    for (int d = 0; d < numSide; ++d)
        s[d] += sideForward[d] * second;
    const float out = s[0];
    if (++pos > room)
        rewind();
    return out;
}
} // namespace zdsp
