#include "engine/MasterBus.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
MasterBus::MasterBus() = default;

void MasterBus::prepare (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    meterDecay = std::exp (-1.0f / (0.3f * sampleRate));
    reset();
    forceUpdate = true;
}

void MasterBus::reset()
{
    compGrNow = 0.0f;
}

void MasterBus::setParams (const MasterParams& p)
{
    params = p;
    lastParams = params;
    forceUpdate = false;
}

void MasterBus::process (float& left, float& right)
{
    left *= params.outputGain;
    right *= params.outputGain;
    compGrNow = 0.0f;
    autoGainDb.store (params.lufsAuto ? autoGain : 0.0f, std::memory_order_relaxed);
    peakHoldL = std::max (std::abs (left), peakHoldL * meterDecay);
    peakHoldR = std::max (std::abs (right), peakHoldR * meterDecay);
    limitGrHold = std::max (0.0f, limitGrHold * meterDecay);
}
} // namespace zdsp

namespace zuno
{
float lufsTargetValue (int choice, float custom)
{
    static constexpr float targets[] = { -14.0f, -14.0f, -16.0f, -14.0f, -15.0f, -14.0f, -10.0f, -8.0f, -23.0f };
    if (choice >= 0 && choice < 9)
        return targets[choice];
    return custom;
}
} // namespace zuno
