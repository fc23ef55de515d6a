#pragma once
// Master chain of the whole mix. For now only the output gain and the meter
// followers run; the low cut, EQs, compressor, tape stage, width, limiter and
// loudness gain land with the master-chain work, behind this same interface.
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
    MasterBus();

    void prepare (float sampleRate);
    void reset();
    void setParams (const MasterParams& p);
    void process (float& left, float& right);

    float sampleRate = 44100.0f;
    MasterParams params;
    MasterParams lastParams;
    bool forceUpdate = true;

    float compGrNow = 0.0f;

    std::atomic<float> peakL { 0.0f }, peakR { 0.0f }, compGr { 0.0f }, limitGr { 0.0f };
    float peakHoldL = 0.0f, peakHoldR = 0.0f, limitGrHold = 0.0f;
    float meterDecay = 0.999f;

    float autoGain = 0.0f;
    std::atomic<float> autoGainDb { 0.0f };
};
} // namespace zdsp

namespace zuno
{
// Loudness target in LUFS of a "LUFS Target" choice; "Custom" and unknown choices take custom.
float lufsTargetValue (int choice, float custom);
} // namespace zuno
