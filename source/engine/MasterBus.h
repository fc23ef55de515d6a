#pragma once
// Master chain of the whole mix: 24 dB/oct low cut, 3-band EQ, 20-band graphic
// EQ, stereo-linked soft-knee compressor, asymmetric tape saturation, stereo
// width, 1.5 ms look-ahead brick-wall limiter with loudness-following gain,
// output gain, loudness meter and the meter followers.
#include "engine/Biquad.h"
#include "engine/DspMath.h"
#include "engine/LoudnessMeter.h"
#include "engine/RunningMin.h"
#include <algorithm>
#include <atomic>

namespace zdsp
{
// The master section of the parameter block, filled once per audio block.
struct MasterParams
{
    float lowCut = 20.0f;
    bool eqOn = true;
    float eqLowFreq = 120.0f;
    float eqLowGain = 0.0f;
    float eqMidFreq = 1000.0f;
    float eqMidGain = 0.0f;
    float eqMidQ = 0.8f;
    float eqHighFreq = 6000.0f;
    float eqHighGain = 0.0f;
    bool geqOn = false;
    float geq[20] = {};
    bool compOn = false;
    float compThreshold = -18.0f;
    float compRatio = 3.0f;
    float compAttack = 10.0f;
    float compRelease = 120.0f;
    float compMakeup = 0.0f;
    float compMix = 1.0f;
    bool satOn = false;
    float satDrive = 0.3f;
    float satMix = 1.0f;
    float width = 1.0f;
    bool limOn = true;
    float limGain = 0.0f;
    float limCeiling = -0.3f;
    float limRelease = 80.0f;
    float outputGain = 1.0f;
    bool lufsAuto = false;
    float lufsTarget = -14.0f;
};

class MasterBus
{
public:
    static constexpr int maxLookahead = 512;
    static constexpr int numGeqBands = 20;

    MasterBus();

    void prepare (float sampleRate);
    void reset();
    void setParams (const MasterParams& p);

    // One stereo sample in place. Digital silence into a chain at rest (every
    // filter state zero, the limiter open, the look-ahead line empty) comes
    // out as silence without running the stages; the meters still move on.
    void process (float& left, float& right) noexcept
    {
        if (atRest && left == 0.0f && right == 0.0f)
            processRest (left, right);
        else
            processSignal (left, right);
    }

    // n samples in place, each stage over a run of samples at a time: the
    // same output as process() on each sample followed by a check that l + r
    // is finite (when it is not, the chain starts again and the sample is
    // silence).
    void processBlock (float* left, float* right, int n) noexcept;

    // Longest run the stages take in one go.
    static constexpr int maxRun = 256;

    // True while digital silence comes out of the chain as silence without
    // running the stages (see process).
    bool restsOnSilence() const noexcept { return atRest; }
    // What processBlock does with n samples of digital silence while the
    // chain rests on silence (the meters and followers move on), for a
    // caller that writes the silent output itself.
    void passSilence (int n) noexcept;

    float sampleRate = 44100.0f;
    MasterParams params;
    MasterParams lastParams;
    bool forceUpdate = true;

    Biquad lowCutFilter[2][2];      // [section][channel]
    Biquad eqLow[2], eqMid[2], eqHigh[2];
    // The graphic EQ runs both channels side by side.
    StereoBiquad geqFilter[numGeqBands];
    int geqActive[numGeqBands] = {}; // the bands away from 0 dB, in order
    int geqActiveCount = 0;

    float compEnvelope = 0.0f;
    float compGrNow = 0.0f;

    float delayL[maxLookahead] = {}, delayR[maxLookahead] = {};
    RunningMin<maxLookahead> limGainMin; // smallest gain the look-ahead window asks for
    int writeIndex = 0;
    int lookahead = 64;
    float limEnvelope = 1.0f;

    std::atomic<float> peakL { 0.0f }, peakR { 0.0f }, compGr { 0.0f }, limitGr { 0.0f };
    float peakHoldL = 0.0f, peakHoldR = 0.0f, limitGrHold = 0.0f;
    float meterDecay = 0.999f;

    LoudnessMeter meter;

    float autoGain = 0.0f;
    std::atomic<float> autoGainDb { 0.0f };

private:
    void processSignal (float& left, float& right) noexcept;
    int processRun (float* left, float* right, int n) noexcept;
    void processRestRun (float* left, float* right, int n) noexcept;
    void processOneChecked (float& left, float& right) noexcept;
    void updateTimeConstants() noexcept;
    bool stagesAtRest() const noexcept;
    void meterBlockDone() noexcept;

    void processRest (float& left, float& right) noexcept
    {
        left = right = 0.0f;
        if (params.compOn)
            compEnvelope *= compReleaseCoeff; // the release toward a zero detector level
        if (meter.processRest (1))
            meterBlockDone();
        peakHoldL = std::max (0.0f, peakHoldL * meterDecay);
        peakHoldR = std::max (0.0f, peakHoldR * meterDecay);
        limitGrHold = std::max (restLimiterGr, limitGrHold * meterDecay);
    }

    // Silence handling: atRest is set once the stages are verified at rest
    // after a run of silent samples, and cleared by any signal or new setting.
    bool atRest = false;
    int silentRun = 0;       // consecutive silent input samples
    int lineSilentRun = 0;   // consecutive zeros written into the look-ahead line
    float lastWindowMin = 1.0f;
    float restLimiterGr = 0.0f;
    float compRestLevel = 0.0f; // detector level below which the compressor reduces nothing
    bool eqBandIdentity[3] = {}; // low, mid, high band at 0 dB: an exact pass-through while its states are zero

    // Per-block envelope coefficients and the limiter's input gain, derived
    // from params so the sample loop only reads them.
    float compAttackCoeff = 0.0f, compReleaseCoeff = 0.0f;
    float limAttackCoeff = 0.0f, limReleaseCoeff = 0.0f, limCeilingGain = 1.0f;
    float limInputDb = 0.0f, limInputGain = 1.0f;
    float satK = 1.0f, satBias = 0.0f, satBiasOut = 0.0f, satNorm = 1.0f; // tape drive, bias and its output, level match
    LastValue limGrLog, compGainExp; // held limiter and compressor gains cost no conversion
};

// Centre frequency of graphic-EQ band i: 25 Hz to 16 kHz in equal ratios.
double geqBandFrequency (int band) noexcept;
} // namespace zdsp

namespace zuno
{
// Loudness target in LUFS of a "LUFS Target" choice; "Custom" and unknown choices take custom.
float lufsTargetValue (int choice, float custom);
} // namespace zuno
