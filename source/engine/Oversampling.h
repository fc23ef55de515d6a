#pragma once
#include <cstdint>

namespace zdsp
{
// The 47 taps of the Blackman-windowed half-band low-pass (cutoff at a quarter
// of the input rate, unit gain at DC) used for 2:1 decimation.
void makeHalfBandTaps (float* taps47) noexcept;

// 2:1 decimator: 47-tap half-band FIR low-pass followed by dropping every
// second sample. Chain two for 4:1.
class Decimator2
{
public:
    static constexpr int numTaps = 47;

    Decimator2() noexcept;

    // Clears the history (the taps never change).
    void reset() noexcept;

    // Two consecutive oversampled samples in, one sample at half the rate out.
    float process (float first, float second) noexcept;

    float taps[numTaps];
    float history[2 * numTaps]; // the last 47 inputs, stored twice so any window is contiguous
    std::int32_t writeIndex = 0; // 0..46

private:
    // The taps that are not zero (every other one of a half-band filter), in order.
    float liveTaps[numTaps];
    std::int32_t liveIndex[numTaps];
    std::int32_t numLive = 0;
};
} // namespace zdsp
