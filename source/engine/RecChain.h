#pragma once
// Mastering chain of recordings: a three-band compressor split by fourth-order
// Linkwitz-Riley crossovers, followed by a look-ahead brick-wall limiter with
// its own input gain and ceiling.
#include "engine/Biquad.h"
#include "engine/DspMath.h"
#include "engine/RunningMin.h"
#include <atomic>

namespace zuno
{
struct RecParams;

class RecChain
{
public:
    RecChain() noexcept;

    // Rate, look-ahead length clamp(trunc(0.0015 x rate), 8, 256), look-ahead
    // lines cleared, gain history 1, limiter gain 1, write position 0, crossover
    // coefficients marked for recomputation. Filter states, band envelopes and
    // the published gain reductions carry over (the filter states only at an
    // unchanged rate). A rate not above 0 (or not finite) counts as
    // 44100. Only while process cannot run (the host preparing).
    void prepare (double rate) noexcept;

    // The same reset, asked for from any thread while the audio thread may be
    // inside process; the audio thread applies it before its next sample.
    void requestReset (double rate) noexcept;

    // Clears every state (crossover filters, band envelopes, look-ahead) at
    // the current rate; for a state a non-finite number has reached.
    void reset() noexcept;

    // One stereo sample in place.
    void process (float& left, float& right, const RecParams& p) noexcept;

    // n samples in place, each stage over a run of samples at a time: the
    // same output as process() on each sample followed by a check that l + r
    // is finite (when it is not, the chain starts again and the sample is
    // silence). A reset asked for meanwhile is applied before the block.
    void processBlock (float* left, float* right, int n, const RecParams& p) noexcept;

    static constexpr int maxRun = 256;

    // Crossover sections at f Hz for a rate fs: Butterworth second-order
    // sections (Q = 1/sqrt 2), the corner held to 0.45 fs.
    static zdsp::BiquadCoefficients crossoverLowPass (double fs, double f) noexcept;
    static zdsp::BiquadCoefficients crossoverHighPass (double fs, double f) noexcept;

    float sampleRate = 44100.0f;

    // Both channels side by side: [0 low-pass low, 1 high-pass low, 2 low-pass high, 3 high-pass high][section]
    zdsp::StereoBiquad crossover[4][2];

    float envelope[3] = { 0.0f, 0.0f, 0.0f }; // low, mid, high: linear detector level
    float bandGr[3] = { 0.0f, 0.0f, 0.0f };   // dB

    float lastCrossoverLow = -1.0f;
    float lastCrossoverHigh = -1.0f;

    static constexpr int maxLookahead = 256;
    float delayL[maxLookahead] = {};
    float delayR[maxLookahead] = {};
    zdsp::RunningMin<maxLookahead> limGainMin; // smallest gain the look-ahead window asks for
    int writeIndex = 0;
    int lookahead = 66;
    float limEnvelope = 1.0f;

    // dB of reduction (0 or more): low, mid, high band, limiter.
    std::atomic<float> gainReduction[4] = { 0.0f, 0.0f, 0.0f, 0.0f };

private:
    void applyReset (double rate) noexcept;
    void updateTimeConstants (const RecParams& p) noexcept;
    void updateCrossovers (const RecParams& p) noexcept;
    void processRun (float* left, float* right, int n, const RecParams& p) noexcept;

    std::atomic<bool> resetPending { false };
    std::atomic<double> resetRate { 44100.0 };

    // Coefficients derived from the parameters, recomputed only when those change.
    float cachedAttackMs = -1.0f, cachedReleaseMs = -1.0f;
    float compAttack = 0.0f, compRelease = 0.0f;
    float limAttack = 0.0f, limRelease = 0.0f;

    // dB conversions of held settings and gains, made only when their input changes.
    zdsp::LastValue makeupGain, limInputGain, ceilingGain, limGrLog;
    zdsp::LastValue bandRestLevel[3];
};
} // namespace zuno
