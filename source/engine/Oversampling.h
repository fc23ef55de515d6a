#pragma once
#include <cstdint>

namespace zdsp
{
// The 47 taps of the Blackman-windowed half-band low-pass (cutoff at a quarter
// of the input rate, unit gain at DC) used for 2:1 decimation.
void makeHalfBandTaps (float* taps47) noexcept;

// 2:1 decimator: 47-tap half-band FIR low-pass followed by dropping every
// second sample. Chain two for 4:1. Polyphase: of a half-band's taps only the
// centre and those at odd distance from it are not zero, and they meet only the
// second sample of each pair (the centre only the first), so each input phase
// keeps its own short history.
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

    float sideTaps[numSide];
    float centreTap = 0.5f;
    float seconds[2 * numSide]; // the last numSide second samples, stored twice so the window is contiguous
    float firsts[centreDelay + 1];
    std::int32_t secondPos = 0, firstPos = 0;
};

inline float Decimator2::process (float first, float second) noexcept
{
    seconds[secondPos] = second;
    seconds[secondPos + numSide] = second;
    if (++secondPos >= numSide)
        secondPos = 0;
    firsts[firstPos] = first;
    if (++firstPos > centreDelay)
        firstPos = 0;
    const float* window = seconds + secondPos; // oldest first: window[m] meets tap 2m

    // Summed in the order of the taps, as the full convolution would.
    float acc = 0.0f;
    for (int m = 0; m < numSide / 2; ++m)
        acc += sideTaps[m] * window[m];
    acc += centreTap * firsts[firstPos]; // the first sample of centreDelay pairs ago
    for (int m = numSide / 2; m < numSide; ++m)
        acc += sideTaps[m] * window[m];
    return acc;
}
} // namespace zdsp
