#include "StereoDelay.h"
#include "DelayLine.h"
#include "DspMath.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
namespace
{
// One step of both feedback paths (tone low-pass, gentle high-pass, soft
// clip) from the taps, and the write of input plus feedback into the lines.
inline void feedBack (float* l, float* r, int lp, int rp, float inL, float inR, float tap0, float tap1,
                      float feedback, float toneCoef, bool pingPong, float& tone0, float& tone1, float& high0,
                      float& high1) noexcept
{
    tone0 += (tap0 - tone0) * toneCoef;
    high0 += (tone0 - high0) * 0.004f;
    const float fb0 = softClip ((tone0 - high0) * feedback);
    tone1 += (tap1 - tone1) * toneCoef;
    high1 += (tone1 - high1) * 0.004f;
    const float fb1 = softClip ((tone1 - high1) * feedback);
    if (pingPong)
    {
        l[lp] = (inL + inR) * 0.5f + fb1;
        r[rp] = fb0;
    }
    else
    {
        l[lp] = inL + fb0;
        r[rp] = inR + fb1;
    }
}

// The taps of two lines in step, `back` samples (less frac of one) behind pos.
inline void readInStep (const float* l, const float* r, int length, int pos, int back, float frac, float& tap0,
                        float& tap1) noexcept
{
    int i0 = pos - back;
    if (i0 < 0)
        i0 += length;
    const int i1 = i0 + 1 < length ? i0 + 1 : 0;
    tap0 = l[i0] + (l[i1] - l[i0]) * frac;
    tap1 = r[i0] + (r[i1] - r[i0]) * frac;
}
} // namespace

void StereoDelay::prepare (float rate, int lineLength, bool withLines)
{
    sampleRate = rate;
    preparedLength = std::max (lineLength, 0);
    if (withLines)
    {
        leftLine.assign ((size_t) preparedLength, 0.0f);
        rightLine.assign ((size_t) preparedLength, 0.0f);
    }
    else
    {
        std::vector<float>().swap (leftLine);
        std::vector<float>().swap (rightLine);
    }
    leftPos = rightPos = 0;
    smoothedDelay = 0.0f;
    toneState[0] = toneState[1] = 0.0f;
    highPassState[0] = highPassState[1] = 0.0f;
    quietFor = 0;
    asleep = true;
}

void StereoDelay::takeLines (std::vector<float>& left, std::vector<float>& right) noexcept
{
    leftLine.swap (left);
    rightLine.swap (right);
}

void StereoDelay::reset() noexcept
{
    std::fill (leftLine.begin(), leftLine.end(), 0.0f);
    std::fill (rightLine.begin(), rightLine.end(), 0.0f);
    toneState[0] = toneState[1] = 0.0f;
    highPassState[0] = highPassState[1] = 0.0f;
    quietFor = 0;
    asleep = true;
}

void StereoDelay::processAwake (float& left, float& right, float seconds, float feedback, float toneCoef,
                                bool pingPong, float mix) noexcept
{
    // The interpolated read needs at least 4 samples of line; unprepared
    // instances pass the signal through.
    const int length = (int) leftLine.size();
    const int rightLength = (int) rightLine.size();
    if (length < 4 || rightLength < 4)
        return;

    const float target = targetDelay (seconds);
    if (smoothedDelay != target)
    {
        if (smoothedDelay == 0.0f || ! std::isfinite (smoothedDelay))
            smoothedDelay = target;
        else
        {
            // Close to the target the step falls below the float resolution (at
            // seconds-long delays, several samples short); land on it instead.
            const float next = smoothedDelay + (target - smoothedDelay) * 0.0005f;
            smoothedDelay = (next == smoothedDelay) ? target : next;
        }
    }

    // Silent lines and silent input: every tap would read zero.
    const float inL = left, inR = right;
    const bool silentIn = inL == 0.0f && inR == 0.0f;
    if (asleep && silentIn)
    {
        if (mix != 0.0f)
        {
            left = inL + 0.0f;
            right = inR + 0.0f;
        }
        return;
    }
    asleep = false;

    float* const l = leftLine.data();
    float* const r = rightLine.data();
    const int lp = leftPos, rp = rightPos;
    float tap0, tap1;
    if (lp == rp && rightLength == length)
    {
        // The two lines run in step: one read position serves both, and it
        // is worked out again only when the delay time moves.
        if (smoothedDelay != readFor || length != readLength)
        {
            readFor = smoothedDelay;
            readLength = length;
            float d = smoothedDelay >= 1.0f ? smoothedDelay : 1.0f;
            if (d > (float) (length - 3))
                d = (float) (length - 3);
            const int whole = (int) d;
            const float part = d - (float) whole;
            readBack = part > 0.0f ? whole + 1 : whole;
            readFrac = part > 0.0f ? 1.0f - part : 0.0f;
        }
        readInStep (l, r, length, lp, readBack, readFrac, tap0, tap1);
    }
    else
    {
        tap0 = readDelayLine (leftLine, lp, smoothedDelay);
        tap1 = readDelayLine (rightLine, rp, smoothedDelay);
    }

    feedBack (l, r, lp, rp, inL, inR, tap0, tap1, feedback, toneCoef, pingPong, toneState[0], toneState[1],
              highPassState[0], highPassState[1]);
    leftPos = lp + 1 >= length ? 0 : lp + 1;
    rightPos = rp + 1 >= rightLength ? 0 : rp + 1;

    constexpr float quiet = 1.0e-6f; // -120 dBFS
    if (silentIn && std::abs (tap0) < quiet && std::abs (tap1) < quiet)
    {
        if (++quietFor >= length)
        {
            // The line is now all echoes of silence; the whole tail is below the threshold.
            reset();
            return;
        }
    }
    else
        quietFor = 0;

    // Skipping the add at mix 0 keeps the dry signal bit-exact (a -0 input, a
    // non-finite tap) while the lines keep running.
    if (mix != 0.0f)
    {
        left = inL + tap0 * mix;
        right = inR + tap1 * mix;
    }
}

void StereoDelay::processBlock (float* left, float* right, int n, float seconds, float feedback, float toneCoef,
                                bool pingPong, const float* mix) noexcept
{
    const float target = targetDelay (seconds);
    const int length = (int) leftLine.size();
    int k = 0;
    while (k < n)
    {
        // Awake, the delay time settled and its read position worked out, the
        // lines in step: the samples run with every state in a register.
        if (! asleep && smoothedDelay == target && readFor == smoothedDelay && readLength == length && length >= 4
            && (int) rightLine.size() == length && leftPos == rightPos)
        {
            k = runSettled (left, right, k, n, feedback, toneCoef, pingPong, mix);
            continue;
        }
        process (left[k], right[k], seconds, feedback, toneCoef, pingPong, mix[k]);
        ++k;
    }
}

// As processAwake for samples k.. with the delay time at its target: returns
// n, or the sample after the one at which the lines went quiet and were cleared.
int StereoDelay::runSettled (float* left, float* right, int k, int n, float feedback, float toneCoef, bool pingPong,
                             const float* mix) noexcept
{
    float* const l = leftLine.data();
    float* const r = rightLine.data();
    const int length = (int) leftLine.size();
    const int back = readBack;
    const float frac = readFrac;
    int pos = leftPos;
    float tone0 = toneState[0], tone1 = toneState[1];
    float high0 = highPassState[0], high1 = highPassState[1];
    int quietRun = quietFor;
    constexpr float quiet = 1.0e-6f; // -120 dBFS
    for (; k < n; ++k)
    {
        const float inL = left[k], inR = right[k];
        float tap0, tap1;
        readInStep (l, r, length, pos, back, frac, tap0, tap1);

        feedBack (l, r, pos, pos, inL, inR, tap0, tap1, feedback, toneCoef, pingPong, tone0, tone1, high0, high1);
        if (++pos >= length)
            pos = 0;

        if (inL == 0.0f && inR == 0.0f && std::abs (tap0) < quiet && std::abs (tap1) < quiet)
        {
            if (++quietRun >= length)
            {
                leftPos = rightPos = pos;
                reset();
                return k + 1;
            }
        }
        else
            quietRun = 0;

        const float m = mix[k];
        if (m != 0.0f)
        {
            left[k] = inL + tap0 * m;
            right[k] = inR + tap1 * m;
        }
    }
    leftPos = rightPos = pos;
    toneState[0] = tone0;
    toneState[1] = tone1;
    highPassState[0] = high0;
    highPassState[1] = high1;
    quietFor = quietRun;
    return n;
}
} // namespace zdsp
