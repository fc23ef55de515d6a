#include "engine/MasterBus.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
namespace
{
// Fourth-order Butterworth high-pass as two second-order sections.
constexpr double lowCutQ[2] = { 0.5412, 1.3066 };
constexpr double geqQ = 2.1;
// At its minimum the low cut is out of the path altogether.
constexpr float lowCutBypassHz = 20.5f;
// Below this short-term loudness the auto gain holds still.
constexpr float autoGainFloorLufs = -45.0f;

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }
} // namespace

double geqBandFrequency (int band) noexcept
{
    return 25.0 * std::pow (640.0, band / 19.0);
}

MasterBus::MasterBus()
{
    limGainMin.reset (lookahead, 1.0f);
    updateTimeConstants();
}

void MasterBus::prepare (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    lookahead = (int) (0.0015f * sampleRate);
    if (lookahead < 9)
        lookahead = 8;
    lookahead = std::min (lookahead, maxLookahead);
    meterDecay = std::exp (-1.0f / (0.3f * sampleRate));
    meter.prepare (sampleRate);
    reset();
    updateTimeConstants();
    forceUpdate = true;
}

void MasterBus::reset()
{
    for (auto& section : lowCutFilter)
        for (auto& f : section)
            f.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        eqLow[ch].reset();
        eqMid[ch].reset();
        eqHigh[ch].reset();
    }
    for (auto& band : geqFilter)
        for (auto& f : band)
            f.reset();
    std::fill (std::begin (delayL), std::end (delayL), 0.0f);
    std::fill (std::begin (delayR), std::end (delayR), 0.0f);
    compEnvelope = 0.0f;
    limGainMin.reset (lookahead, 1.0f);
    limEnvelope = 1.0f;
    writeIndex = 0;
    for (auto* v : { &compGrNow, &peakHoldL, &peakHoldR, &limitGrHold, &autoGain })
        if (! std::isfinite (*v))
            *v = 0.0f;
}

void MasterBus::updateTimeConstants() noexcept
{
    const float fs = sampleRate;
    compAttackCoeff = std::exp (-1.0f / (std::max (0.05f, params.compAttack) * 0.001f * fs));
    compReleaseCoeff = std::exp (-1.0f / (std::max (5.0f, params.compRelease) * 0.001f * fs));
    limAttackCoeff = std::exp (-1.0f / (0.25f * (float) lookahead));
    limReleaseCoeff = std::exp (-1.0f / (std::max (1.0f, params.limRelease) * 0.001f * fs));
    limCeilingGain = dbToGain (params.limCeiling);
}

void MasterBus::setParams (const MasterParams& p)
{
    params = p;
    const double fs = sampleRate;
    const auto& o = lastParams;
    const bool all = forceUpdate;

    if (all || params.lowCut != o.lowCut)
        for (int s = 0; s < 2; ++s)
        {
            const auto c = biquad::highPass (fs, params.lowCut, lowCutQ[s]);
            for (auto& f : lowCutFilter[s])
                f.setCoefficients (c);
        }

    if (all || params.eqLowFreq != o.eqLowFreq || params.eqLowGain != o.eqLowGain)
    {
        const auto c = biquad::lowShelf (fs, params.eqLowFreq, params.eqLowGain);
        for (auto& f : eqLow)
            f.setCoefficients (c);
    }

    if (all || params.eqMidFreq != o.eqMidFreq || params.eqMidGain != o.eqMidGain || params.eqMidQ != o.eqMidQ)
    {
        const auto c = biquad::peaking (fs, params.eqMidFreq, params.eqMidGain, params.eqMidQ);
        for (auto& f : eqMid)
            f.setCoefficients (c);
    }

    if (all || params.eqHighFreq != o.eqHighFreq || params.eqHighGain != o.eqHighGain)
    {
        const auto c = biquad::highShelf (fs, params.eqHighFreq, params.eqHighGain);
        for (auto& f : eqHigh)
            f.setCoefficients (c);
    }

    for (int b = 0; b < numGeqBands; ++b)
        if (all || params.geq[b] != o.geq[b])
        {
            const auto c = biquad::peaking (fs, geqBandFrequency (b), params.geq[b], geqQ);
            for (auto& f : geqFilter[b])
                f.setCoefficients (c);
        }

    updateTimeConstants();
    lastParams = params;
    forceUpdate = false;
}

void MasterBus::process (float& left, float& right)
{
    // A non-finite sample from upstream would freeze every filter and the
    // limiter for good; it enters as silence.
    float l = left, r = right;
    if (! std::isfinite (l) || ! std::isfinite (r))
        l = r = 0.0f;

    if (params.lowCut > lowCutBypassHz)
        for (int s = 0; s < 2; ++s)
        {
            l = lowCutFilter[s][0].process (l);
            r = lowCutFilter[s][1].process (r);
        }

    if (params.eqOn)
    {
        l = eqHigh[0].process (eqMid[0].process (eqLow[0].process (l)));
        r = eqHigh[1].process (eqMid[1].process (eqLow[1].process (r)));
    }

    if (params.geqOn)
        for (int b = 0; b < numGeqBands; ++b)
            if (params.geq[b] != 0.0f)
            {
                l = geqFilter[b][0].process (l);
                r = geqFilter[b][1].process (r);
            }

    if (params.compOn)
    {
        const float d = std::max (std::abs (l), std::abs (r));
        const float c = compEnvelope < d ? compAttackCoeff : compReleaseCoeff;
        compEnvelope = c * compEnvelope + (1.0f - c) * d;
        const float over = 20.0f * std::log10 (compEnvelope + 1.0e-9f) - params.compThreshold;
        const float slope = 1.0f - 1.0f / params.compRatio;
        float gr = 0.0f;
        if (over > 3.0f)
            gr = over * slope;
        else if (over > -3.0f)
            gr = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
        const float g = compGainExp (params.compMakeup - gr, [] (float db) { return dbToGain (db); });
        l += (l * g - l) * params.compMix;
        r += (r * g - r) * params.compMix;
        compGrNow = gr;
    }
    else
        compGrNow = 0.0f;

    if (params.satOn)
    {
        const float k = 1.0f + 6.0f * params.satDrive;
        const float bias = 0.05f * params.satDrive;
        const float sBias = softClip (bias);
        const float norm = 0.5f / softClip (k * 0.5f);
        const float yl = (softClip (k * l + bias) - sBias) * norm;
        const float yr = (softClip (k * r + bias) - sBias) * norm;
        l += (yl - l) * params.satMix;
        r += (yr - r) * params.satMix;
    }

    if (params.width != 1.0f)
    {
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f * params.width;
        l = mid + side;
        r = mid - side;
    }

    float limiterGr = 0.0f;
    if (params.limOn)
    {
        const float inDb = params.limGain + (params.lufsAuto ? autoGain : 0.0f);
        if (inDb != limInputDb)
        {
            limInputDb = inDb;
            limInputGain = dbToGain (inDb);
        }
        l *= limInputGain;
        r *= limInputGain;

        const float ceiling = limCeilingGain;
        const float p = std::max (std::abs (l), std::abs (r));
        const float m = limGainMin.push (p > ceiling ? ceiling / p : 1.0f);

        const float c2 = m < limEnvelope ? limAttackCoeff : limReleaseCoeff;
        limEnvelope = std::min (1.0f, c2 * limEnvelope + (1.0f - c2) * m);

        const float dl = delayL[writeIndex], dr = delayR[writeIndex];
        delayL[writeIndex] = l;
        delayR[writeIndex] = r;
        if (++writeIndex >= lookahead)
            writeIndex = 0;

        l = clampv (dl * limEnvelope, -ceiling, ceiling);
        r = clampv (dr * limEnvelope, -ceiling, ceiling);
        limiterGr = -20.0f * limGrLog (limEnvelope + 1.0e-9f, [] (float x) { return std::log10 (x); });
    }

    l *= params.outputGain;
    r *= params.outputGain;

    // Finite input can still overflow inside the chain (an extreme gain on a
    // huge sample); start clean rather than carry it on.
    if (! std::isfinite (l) || ! std::isfinite (r) || ! std::isfinite (compEnvelope) || ! std::isfinite (limEnvelope))
    {
        reset();
        l = r = 0.0f;
        compGrNow = 0.0f;
        limiterGr = 0.0f;
    }

    if (meter.process (l, r))
    {
        if (params.lufsAuto && params.limOn)
        {
            const float st = meter.shortTerm.load (std::memory_order_relaxed);
            if (st > autoGainFloorLufs)
            {
                autoGain += clampv ((params.lufsTarget - st) * 0.06f, -0.4f, 0.4f);
                autoGain = clampv (autoGain, -12.0f, 18.0f);
            }
        }
        autoGainDb.store (params.lufsAuto ? autoGain : 0.0f, std::memory_order_relaxed);
    }

    peakHoldL = std::max (std::abs (l), peakHoldL * meterDecay);
    peakHoldR = std::max (std::abs (r), peakHoldR * meterDecay);
    limitGrHold = std::max (limiterGr, limitGrHold * meterDecay);

    left = l;
    right = r;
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
