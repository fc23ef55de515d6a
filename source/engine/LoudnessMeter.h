#pragma once
// Programme loudness meter of the stereo master output: K-weighting, 100 ms
// blocks, momentary (400 ms), short-term (3 s) and gated integrated loudness
// over any length of programme, in LUFS.
#include <atomic>
#include <cstdint>
#include <vector>

namespace zdsp
{
// K-weighting for one sample rate: the head shelf (pre-filter) and the RLB
// high-pass, whose numerator is always {1, -2, 1}. a0 is normalised to 1.
struct KWeighting
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double rlbA1 = 0.0, rlbA2 = 0.0;
};

// The standard's analogue prototype re-derived for fs, so the response is
// the same at every rate.
KWeighting designKWeighting (double fs) noexcept;

class LoudnessMeter
{
public:
    static constexpr int ringSize = 30;         // 3 s of 100 ms blocks
    static constexpr float floorLufs = -70.0f;

    // The gating blocks are kept as a histogram of their loudness, so a
    // measurement of any duration takes the same memory: bins of 0.01 LU from
    // the absolute gate (-70 LUFS) up to +30 LUFS (louder blocks share the top
    // bin). Each bin holds the exact power sum and count of its blocks; only
    // the relative gate is placed at a bin edge.
    static constexpr double histogramLowLufs = -70.0;
    static constexpr double binsPerLu = 100.0;
    static constexpr int histogramBins = 10000;

    LoudnessMeter();

    // Restarts the measurement for a rate; allocates nothing when the block
    // list already has its size.
    void prepare (double fs);

    // Feeds one stereo sample; true exactly when it completed a 100 ms block.
    bool process (float left, float right) noexcept;

    // Feeds n stereo samples that are all finite numbers, with the same
    // arithmetic as process() on each; returns how many 100 ms blocks they
    // completed.
    int processBlock (const float* left, const float* right, int n) noexcept;

    // True when every filter state is zero: a silent sample then changes
    // nothing but the count, and processRest stands in for process (0, 0).
    bool filtersAtRest() const noexcept
    {
        return preL[0] == 0.0 && preL[1] == 0.0 && preR[0] == 0.0 && preR[1] == 0.0 && rlbL[0] == 0.0
               && rlbL[1] == 0.0 && rlbR[0] == 0.0 && rlbR[1] == 0.0;
    }

    // count silent samples (no more than the current block still needs);
    // true when they completed it.
    bool processRest (int count) noexcept
    {
        sampleCount += count;
        if (sampleCount < blockLength)
            return false;
        endBlock();
        return true;
    }

    double sampleRate = 44100.0;
    KWeighting k;
    double preL[2] = {}, preR[2] = {}, rlbL[2] = {}, rlbR[2] = {};
    int blockLength = 4410;
    int sampleCount = 0;
    double sum = 0.0;
    double ring[ringSize] = {};
    int ringPos = 0;
    int filled = 0;
    std::vector<double> binPower;     // summed mean-square power of the blocks in each bin
    std::vector<std::int64_t> binCount;
    std::int64_t blockCount = 0;      // gating blocks above the absolute gate
    double gatedPower = 0.0;          // their summed power

    std::atomic<float> momentary { floorLufs }, shortTerm { floorLufs }, integrated { floorLufs };
    // Set by the editor; the audio thread restarts the measurement at the next block boundary.
    std::atomic<bool> resetRequest { false };

private:
    void endBlock() noexcept;
    void clearHistogram() noexcept;
    void addGatingBlock (double power) noexcept;
    double integratedPower() const noexcept; // 0 when nothing passed the gates
};
} // namespace zdsp
