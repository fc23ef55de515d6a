/*
 * Splits stereo audio into three bands, compresses each from a stereo-linked detector, sums them
 * and then limits the sum against a ceiling using delayed samples. The same chain exists in two
 * forms: process() handles one sample, while processBlock() cuts a block into runs that
 * processRun() takes stage by stage. Both forms read and write the same filter states, envelopes
 * and delay lines, so calls to them may be mixed. A run with extreme input or state falls back to
 * process(). Resets requested by other threads are handed over through an atomic flag and applied
 * at the start of processing.
 */
#include "engine/RecChain.h"
#include "engine/CompressorGain.h"
#include "engine/DspMath.h"
#include "engine/LookaheadPass.h"
#include "engine/RackParams.h"
#include <algorithm>
#include <cmath>
#include <iterator>

namespace zuno
{
namespace
{
// The Q of a second-order Butterworth section, 3 dB down at its corner.
constexpr double butterworthQ = 1.0 / 1.41421356;

using Lanes = zdsp::StereoBiquad::Lanes;

// Two equal Butterworth sections in series make the fourth-order slope, 6 dB down at the corner.
// Both hold state, so each filter must be run exactly once per sample.
inline Lanes lr4 (zdsp::StereoBiquad* sections, Lanes x) noexcept
{
    return sections[1].process (sections[0].process (x));
}

// Amplitude decibels: 0 dB gives 1, -0.3 dB gives about 0.966. The result is positive for ordinary
// settings, which lets the limiter divide by a peak above the ceiling.
inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

// Turns the limiter gain into positive dB of reduction: 0.5 gives about 6.02. The tiny offset
// keeps the logarithm finite at a gain of 0 and is lost to float rounding at 1, so an idle limiter
// shows zero.
inline float limiterGrOf (zdsp::LastValue& cache, float envelope) noexcept
{
    return -20.0f * cache (envelope + 1e-9f, [] (float x) { return std::log10 (x); });
}

// Runs whose input stays below this cannot overflow at any setting the
// controls reach; louder ones, and non-finite samples, take the per-sample path.
constexpr float runInputLimit = 1.0e6f;

// Both lanes of section `a` in lanes 0-1 and both of `b` in lanes 2-3.
struct PackedSection : zdsp::BiquadLanes
{
    // Copies coefficients as well as states, so the sections must have their current coefficients
    // before they are packed.
    PackedSection (const zdsp::StereoBiquad& a, const zdsp::StereoBiquad& b) noexcept
    {
        auto pack = [] (Lanes x, Lanes y) { return Lanes { x[0], x[1], y[0], y[1] }; };
        b0 = pack (a.b0, b.b0);
        b1 = pack (a.b1, b.b1);
        b2 = pack (a.b2, b.b2);
        a1 = pack (a.a1, b.a1);
        a2 = pack (a.a2, b.a2);
        s1 = pack (a.s1, b.s1);
        s2 = pack (a.s2, b.s2);
    }

    // Writes back the states only, since filtering leaves the coefficients alone. The unused upper
    // lanes are zeroed, matching the zero input process() gives them.
    void store (zdsp::StereoBiquad& a, zdsp::StereoBiquad& b) const noexcept
    {
        a.s1 = Lanes { s1[0], s1[1], 0.0f, 0.0f };
        a.s2 = Lanes { s2[0], s2[1], 0.0f, 0.0f };
        b.s1 = Lanes { s1[2], s1[3], 0.0f, 0.0f };
        b.s2 = Lanes { s2[2], s2[3], 0.0f, 0.0f };
    }
};

// Detector level at or below which a band with this threshold reduces
// nothing: 0.1 dB under the knee's lower end, so rounding cannot put it inside.
inline float restLevel (float thresholdDb) noexcept
{
    // For a threshold of -18 dB this is 10^(-21.1 / 20), about 0.088.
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

// Drops a request still waiting, so an older rate cannot replace this one on the next process
// call.
void RecChain::prepare (double rate) noexcept
{
    resetPending.store (false, std::memory_order_relaxed);
    applyReset (rate);
}

// The rate is written before the flag. The release store pairs with the acquire exchange on the
// audio side, so whoever sees the flag also sees this rate or a later one. Several requests before
// the next process call collapse into one reset.
void RecChain::requestReset (double rate) noexcept
{
    resetRate.store (rate, std::memory_order_relaxed);
    resetPending.store (true, std::memory_order_release);
}

// Filters and envelopes are cleared here because applyReset() leaves envelopes alone and keeps
// filter states when the rate is unchanged.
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
    // The negated comparison also catches NaN, which fails every ordering test; infinity needs the
    // separate check.
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 44100.0;
    // Crossover states carry over into a new take at the same rate; under
    // coefficients for another rate they would ring out as a loud transient.
    if ((float) rate != sampleRate)
        for (auto& filter : crossover)
            for (auto& section : filter)
                section.reset();
    // Must follow the comparison above, which needs the previous rate.
    sampleRate = (float) rate;
    // Coefficients depend on the rate as well as the frequencies. A value no real frequency takes
    // makes the next updateCrossovers() recompute them even if the settings did not move.
    lastCrossoverLow = lastCrossoverHigh = -1.0f;
    // About 1.5 ms: 66 samples at 44100 Hz, 72 at 48000 Hz. At 192000 Hz the 288 samples are cut
    // to 256, the size of the delay arrays.
    lookahead = (int) zdsp::clampv (std::trunc (0.0015 * rate), 8.0, (double) maxLookahead);
    limGainMin.reset (lookahead, 1.0f);
    std::fill (std::begin (delayL), std::end (delayL), 0.0f);
    std::fill (std::begin (delayR), std::end (delayR), 0.0f);
    limEnvelope = 1.0f;
    writeIndex = 0;
    // The time constant is a quarter of the look-ahead, so a peak's reduction has about four time
    // constants to settle before the peak comes out. It therefore has to be computed after the
    // look-ahead length.
    limAttack = (float) std::exp (-1.0 / (0.25 * lookahead));
    // An 80 ms release, independent of the look-ahead length.
    limRelease = (float) std::exp (-1.0 / (0.08 * (double) sampleRate));
    cachedAttackMs = cachedReleaseMs = -1.0f;
}

// One-pole coefficients exp(-1 / samples): 10 ms at 44100 Hz is 441 samples, giving about 0.9977.
// The floors of 0.1 ms and 5 ms keep the divisor above zero. process() calls this per sample, so
// the early return spares two exponentials each time.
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

void RecChain::updateCrossovers (const RecParams& p) noexcept
{
    if (p.crossoverLow == lastCrossoverLow && p.crossoverHigh == lastCrossoverHigh)
        return;
    const double fs = sampleRate;
    const auto lpLow = crossoverLowPass (fs, p.crossoverLow), hpLow = crossoverHighPass (fs, p.crossoverLow);
    const auto lpHigh = crossoverLowPass (fs, p.crossoverHigh), hpHigh = crossoverHighPass (fs, p.crossoverHigh);
    // Both sections of a filter get the same coefficients, which is what lr4() relies on.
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

void RecChain::process (float& left, float& right, const RecParams& p) noexcept
{
    // The plain load comes first so that the usual case, no request, costs no atomic
    // read-modify-write per sample. The exchange then takes the request and clears it in one step.
    if (resetPending.load (std::memory_order_relaxed) && resetPending.exchange (false, std::memory_order_acquire))
        applyReset (resetRate.load (std::memory_order_relaxed));

    if (p.multibandOn)
    {
        updateCrossovers (p);
        updateTimeConstants (p);

        float band[3][2];
        float* io[2] = { &left, &right };
        {
            const Lanes x { left, right, 0.0f, 0.0f };
            const Lanes lo = lr4 (crossover[0], x);
            // The mid and high bands are both cut from this high-passed signal, not from the
            // input.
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
            // The louder channel drives one gain for both, so compression does not shift the
            // stereo image.
            const float d = std::max (std::fabs (band[b][0]), std::fabs (band[b][1]));
            // A rising level uses the attack coefficient, a falling or equal one the release. From
            // 0 towards a steady 1, a 10 ms attack reaches about 0.63 after 10 ms.
            const float c = envelope[b] < d ? compAttack : compRelease;
            envelope[b] = c * envelope[b] + (1.0f - c) * d;
            const float level = envelope[b] + 1e-9f;
            bandGr[b] = 0.0f;
            gain[b] = 1.0f;
            // Below the rest level the gain stays at 1 and the knee computation is skipped.
            if (level > bandRestLevel[b] (thresholds[b], restLevel))
                zdsp::compressor::softKneeGain (level, thresholds[b], slope, 0.0f, 1.0f, bandGr[b], gain[b]);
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
        // With a ceiling of 0.966, a peak of 2 asks for a gain of 0.483. The request enters the
        // window before the sample enters the delay line, so the gain starts falling while the
        // peak is still waiting.
        const float m = limGainMin.push (pk > ceiling ? ceiling / pk : 1.0f);

        limEnvelope = zdsp::followWindowMin (limEnvelope, m, limAttack, limRelease);
        zdsp::exchangeLookahead (delayL, delayR, lookahead, writeIndex, left, right);
        // The smoothed gain may still be slightly above what the peak needs; the clamp makes the
        // ceiling hold regardless.
        left = zdsp::clampv (left * limEnvelope, -ceiling, ceiling);
        right = zdsp::clampv (right * limEnvelope, -ceiling, ceiling);
        const float gr = limiterGrOf (limGrLog, limEnvelope);
        gainReduction[3].store (gr, std::memory_order_relaxed);
    }
}

void RecChain::processBlock (float* left, float* right, int n, const RecParams& p) noexcept
{
    if (resetPending.load (std::memory_order_relaxed) && resetPending.exchange (false, std::memory_order_acquire))
        applyReset (resetRate.load (std::memory_order_relaxed));
    // Runs are capped by the size of processRun()'s stack arrays: 600 samples go through as 256,
    // 256 and 88.
    for (int j = 0; j < n; j += maxRun)
        processRun (left + j, right + j, std::min (maxRun, n - j), p);
}

void RecChain::processRun (float* left, float* right, int n, const RecParams& p) noexcept
{
    float* __restrict L = left;
    float* __restrict R = right;
    int unusual = zdsp::allBelow (L, R, n, runInputLimit) ? 0 : 1;
    // States far beyond any the bounded signal leaves (what an overflowing
    // spike leaves behind, or a damaged state) take the per-sample path too.
    auto wild = [] (float v) { return ! (std::fabs (v) < 1.0e12f); };
    if (p.multibandOn)
    {
        for (const auto& filter : crossover)
            for (const auto& section : filter)
                for (int ch = 0; ch < 2; ++ch)
                    unusual |= wild (section.s1[ch]) || wild (section.s2[ch]);
        for (float e : envelope)
            unusual |= wild (e);
    }
    if (p.limiterOn)
        unusual |= wild (limEnvelope);
    if (unusual != 0)
    {
        for (int i = 0; i < n; ++i)
        {
            process (L[i], R[i], p);
            // The sum is non-finite if either channel is, so one test covers both. Resetting at
            // once keeps the bad value from feeding back through the filters into later samples.
            if (! std::isfinite (L[i] + R[i]))
            {
                reset();
                L[i] = R[i] = 0.0f;
            }
        }
        return;
    }

    if (p.multibandOn)
    {
        updateCrossovers (p);
        updateTimeConstants (p);

        // The low split's two filters side by side on the input, then the
        // high split's two side by side on the high-passed signal.
        alignas (16) float band[3][2][maxRun];
        {
            PackedSection low0 (crossover[0][0], crossover[1][0]), low1 (crossover[0][1], crossover[1][1]);
            PackedSection high0 (crossover[2][0], crossover[3][0]), high1 (crossover[2][1], crossover[3][1]);
            for (int i = 0; i < n; ++i)
            {
                // Lanes 0-1 leave as the low band and lanes 2-3 as the high-passed signal. The
                // shuffle copies the latter into both halves, so the next pair yields mid in lanes
                // 0-1 and high in lanes 2-3.
                const Lanes y = low1.process (low0.process (Lanes { L[i], R[i], L[i], R[i] }));
                const Lanes z = high1.process (high0.process (__builtin_shufflevector (y, y, 2, 3, 2, 3)));
                band[0][0][i] = y[0];
                band[0][1][i] = y[1];
                band[1][0][i] = z[0];
                band[1][1][i] = z[1];
                band[2][0][i] = z[2];
                band[2][1][i] = z[3];
            }
            // The packed sections are copies; without this the next run would start from old
            // filter states.
            low0.store (crossover[0][0], crossover[1][0]);
            low1.store (crossover[0][1], crossover[1][1]);
            high0.store (crossover[2][0], crossover[3][0]);
            high1.store (crossover[2][1], crossover[3][1]);
        }

        // Ratios below 1 would expand; the control never goes there.
        const float slope = 1.0f - 1.0f / std::max (1.0f, p.ratio);
        const float thresholds[3] = { p.lowThreshold, p.midThreshold, p.highThreshold };
        alignas (16) float gain[3][maxRun];
        for (int b = 0; b < 3; ++b)
        {
            const float threshold = thresholds[b], rest = bandRestLevel[b] (threshold, restLevel);
            alignas (16) float level[maxRun], gr[maxRun];
            const float* bl = band[b][0];
            const float* br = band[b][1];
            for (int i = 0; i < n; ++i)
                level[i] = std::max (std::fabs (bl[i]), std::fabs (br[i]));
            if (zdsp::compressor::followDetector (level, n, envelope[b], compAttack, compRelease, rest))
            {
                // Pads to the next multiple of four with a harmless level: 90 samples are filled
                // up to 92. It cannot pass the end of the array, as 256 is itself a multiple of
                // four.
                std::fill (level + n, level + ((n + 3) & ~3), 1.0f);
                zdsp::compressor::softKneeGains (level, n, threshold, slope, 0.0f, 1.0f, gr, gain[b]);
                // The meter shows the last sample of the run, the value per-sample processing
                // would leave behind.
                bandGr[b] = gr[n - 1];
            }
            else
            {
                std::fill (gain[b], gain[b] + n, 1.0f);
                bandGr[b] = 0.0f;
            }
            gainReduction[b].store (bandGr[b], std::memory_order_relaxed);
        }

        const float makeup = makeupGain (p.makeup, dbToGain);
        for (int i = 0; i < n; ++i)
        {
            L[i] = (band[0][0][i] * gain[0][i] + band[1][0][i] * gain[1][i] + band[2][0][i] * gain[2][i]) * makeup;
            R[i] = (band[0][1][i] * gain[0][i] + band[1][1][i] * gain[1][i] + band[2][1][i] * gain[2][i]) * makeup;
        }
    }

    if (p.limiterOn)
    {
        const float inGain = limInputGain (p.limiterGain, dbToGain);
        const float ceiling = ceilingGain (p.ceiling, dbToGain);
        const float attack = limAttack, release = limRelease;
        const int length = lookahead;

        bool open = false; // every peak under the ceiling into a gain that stays at 1
        // The gain must be exactly 1, with no reduction left in the window. The last test confirms
        // that a release step from 1 towards 1 rounds to exactly 1 with this coefficient, so
        // skipping the smoothing changes nothing.
        if (limEnvelope == 1.0f && limGainMin.holdsOnly (1.0f)
            && std::min (1.0f, release * 1.0f + (1.0f - release) * 1.0f) == 1.0f)
        {
            open = zdsp::runUnderCeiling (L, R, n, inGain, ceiling);
        }

        if (open)
        {
            // The gain history still has to advance by n entries of 1, or it would fall out of
            // step with the delay line.
            limGainMin.pushSame (n);
            writeIndex = zdsp::passOpenLookahead (delayL, delayR, length, writeIndex, L, R, n, inGain, ceiling);
        }
        else
        {
            float env = limEnvelope;
            int at = writeIndex;
            for (int i = 0; i < n; ++i)
            {
                float l = L[i] * inGain, r = R[i] * inGain;
                const float pk = std::max (std::fabs (l), std::fabs (r));
                const float m = limGainMin.push (pk > ceiling ? ceiling / pk : 1.0f);

                env = zdsp::followWindowMin (env, m, attack, release);
                zdsp::exchangeLookahead (delayL, delayR, length, at, l, r);
                L[i] = zdsp::clampv (l * env, -ceiling, ceiling);
                R[i] = zdsp::clampv (r * env, -ceiling, ceiling);
            }
            limEnvelope = env;
            writeIndex = at;
        }
        gainReduction[3].store (limiterGrOf (limGrLog, limEnvelope), std::memory_order_relaxed);
    }

    // Catches a non-finite result that the checks at the start did not foresee. All state is
    // cleared and the whole run becomes silence.
    if (! zdsp::sumsFinite (L, R, n))
    {
        reset();
        std::fill (L, L + n, 0.0f);
        std::fill (R, R + n, 0.0f);
    }
}
} // namespace zuno
