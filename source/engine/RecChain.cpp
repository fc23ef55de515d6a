#include "engine/RecChain.h"
#include "core/RackParams.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>
#include <iterator>

namespace zuno
{
namespace
{
constexpr double butterworthQ = 1.0 / 1.41421356;

using Lanes = zdsp::StereoBiquad::Lanes;

inline Lanes lr4 (zdsp::StereoBiquad* sections, Lanes x) noexcept
{
    return sections[1].process (sections[0].process (x));
}

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

// Detector level at or below which a band with this threshold reduces
// nothing: 0.1 dB under the knee's lower end, so rounding cannot put it inside.
inline float restLevel (float thresholdDb) noexcept
{
    return (float) std::pow (10.0, ((double) thresholdDb - 3.1) / 20.0);
}
} // namespace

RecChain::RecChain() noexcept
{
    applyReset (44100.0);
}

zdsp::BiquadCoefficients RecChain::crossoverLowPass (double fs, double f) noexcept
{
    return zdsp::biquad::lowPass (fs, f, butterworthQ);
}

zdsp::BiquadCoefficients RecChain::crossoverHighPass (double fs, double f) noexcept
{
    return zdsp::biquad::highPass (fs, f, butterworthQ);
}

void RecChain::prepare (double rate) noexcept
{
    resetPending.store (false, std::memory_order_relaxed);
    applyReset (rate);
}

void RecChain::requestReset (double rate) noexcept
{
    resetRate.store (rate, std::memory_order_relaxed);
    resetPending.store (true, std::memory_order_release);
}

void RecChain::reset() noexcept
{
    for (auto& filter : crossover)
        for (auto& section : filter)
            section.reset();
    for (auto& e : envelope)
        e = 0.0f;
    applyReset ((double) sampleRate);
}

void RecChain::applyReset (double rate) noexcept
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 44100.0;
    // Crossover states carry over into a new take at the same rate; under
    // coefficients for another rate they would ring out as a loud transient.
    if ((float) rate != sampleRate)
        for (auto& filter : crossover)
            for (auto& section : filter)
                section.reset();
    sampleRate = (float) rate;
    lastCrossoverLow = lastCrossoverHigh = -1.0f;
    lookahead = (int) zdsp::clampv (std::trunc (0.0015 * rate), 8.0, (double) maxLookahead);
    limGainMin.reset (lookahead, 1.0f);
    std::fill (std::begin (delayL), std::end (delayL), 0.0f);
    std::fill (std::begin (delayR), std::end (delayR), 0.0f);
    limEnvelope = 1.0f;
    writeIndex = 0;
    limAttack = (float) std::exp (-1.0 / (0.25 * lookahead));
    limRelease = (float) std::exp (-1.0 / (0.08 * (double) sampleRate));
    cachedAttackMs = cachedReleaseMs = -1.0f;
}

void RecChain::updateTimeConstants (const RecParams& p) noexcept
{
    if (p.attack == cachedAttackMs && p.release == cachedReleaseMs)
        return;
    cachedAttackMs = p.attack;
    cachedReleaseMs = p.release;
    const double fs = sampleRate;
    compAttack = (float) std::exp (-1.0 / (std::max (0.1, (double) p.attack) * 0.001 * fs));
    compRelease = (float) std::exp (-1.0 / (std::max (5.0, (double) p.release) * 0.001 * fs));
}

void RecChain::process (float& left, float& right, const RecParams& p) noexcept
{
    if (resetPending.load (std::memory_order_relaxed) && resetPending.exchange (false, std::memory_order_acquire))
        applyReset (resetRate.load (std::memory_order_relaxed));

    if (p.multibandOn)
    {
        if (p.crossoverLow != lastCrossoverLow || p.crossoverHigh != lastCrossoverHigh)
        {
            const double fs = sampleRate;
            const auto lpLow = crossoverLowPass (fs, p.crossoverLow), hpLow = crossoverHighPass (fs, p.crossoverLow);
            const auto lpHigh = crossoverLowPass (fs, p.crossoverHigh), hpHigh = crossoverHighPass (fs, p.crossoverHigh);
            for (int s = 0; s < 2; ++s)
            {
                crossover[0][s].setCoefficients (lpLow);
                crossover[1][s].setCoefficients (hpLow);
                crossover[2][s].setCoefficients (lpHigh);
                crossover[3][s].setCoefficients (hpHigh);
            }
            lastCrossoverLow = p.crossoverLow;
            lastCrossoverHigh = p.crossoverHigh;
        }
        updateTimeConstants (p);

        float band[3][2];
        float* io[2] = { &left, &right };
        {
            const Lanes x { left, right, 0.0f, 0.0f };
            const Lanes lo = lr4 (crossover[0], x);
            const Lanes h = lr4 (crossover[1], x);
            const Lanes mid = lr4 (crossover[2], h);
            const Lanes hi = lr4 (crossover[3], h);
            for (int ch = 0; ch < 2; ++ch)
            {
                band[0][ch] = lo[ch];
                band[1][ch] = mid[ch];
                band[2][ch] = hi[ch];
            }
        }

        // Ratios below 1 would expand; the control never goes there.
        const float slope = 1.0f - 1.0f / std::max (1.0f, p.ratio);
        const float thresholds[3] = { p.lowThreshold, p.midThreshold, p.highThreshold };
        float gain[3];
        for (int b = 0; b < 3; ++b)
        {
            const float d = std::max (std::fabs (band[b][0]), std::fabs (band[b][1]));
            const float c = envelope[b] < d ? compAttack : compRelease;
            envelope[b] = c * envelope[b] + (1.0f - c) * d;
            const float level = envelope[b] + 1e-9f;
            if (level <= bandRestLevel[b] (thresholds[b], restLevel))
                bandGr[b] = 0.0f;
            else
            {
                const float over = 20.0f * std::log10 (level) - thresholds[b];
                if (over > 3.0f)
                    bandGr[b] = over * slope;
                else if (over > -3.0f)
                    bandGr[b] = slope * (over + 3.0f) * (over + 3.0f) / 12.0f;
                else
                    bandGr[b] = 0.0f;
            }
            gain[b] = bandGain[b] (-bandGr[b], dbToGain);
        }

        const float makeup = makeupGain (p.makeup, dbToGain);
        for (int ch = 0; ch < 2; ++ch)
            *io[ch] = (band[0][ch] * gain[0] + band[1][ch] * gain[1] + band[2][ch] * gain[2]) * makeup;

        for (int b = 0; b < 3; ++b)
            gainReduction[b].store (bandGr[b], std::memory_order_relaxed);
    }

    if (p.limiterOn)
    {
        const float inGain = limInputGain (p.limiterGain, dbToGain);
        left *= inGain;
        right *= inGain;
        const float ceiling = ceilingGain (p.ceiling, dbToGain);

        const float pk = std::max (std::fabs (left), std::fabs (right));
        const float m = limGainMin.push (pk > ceiling ? ceiling / pk : 1.0f);

        const float k = m < limEnvelope ? limAttack : limRelease;
        limEnvelope = std::min (1.0f, k * limEnvelope + (1.0f - k) * m);

        const float dl = delayL[writeIndex], dr = delayR[writeIndex];
        delayL[writeIndex] = left;
        delayR[writeIndex] = right;
        if (++writeIndex >= lookahead)
            writeIndex = 0;

        left = zdsp::clampv (dl * limEnvelope, -ceiling, ceiling);
        right = zdsp::clampv (dr * limEnvelope, -ceiling, ceiling);
        const float gr = -20.0f * limGrLog (limEnvelope + 1e-9f, [] (float x) { return std::log10 (x); });
        gainReduction[3].store (gr, std::memory_order_relaxed);
    }
}
} // namespace zuno
