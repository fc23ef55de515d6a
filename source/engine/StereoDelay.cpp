#include "StereoDelay.h"
#include "DelayLine.h"
#include "DspMath.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{

void StereoDelay::prepare (float rate, int lineLength)
{
    sampleRate = rate;
    leftLine.assign ((size_t) std::max (lineLength, 0), 0.0f);
    rightLine.assign ((size_t) std::max (lineLength, 0), 0.0f);
    leftPos = rightPos = 0;
    smoothedDelay = 0.0f;
    toneState[0] = toneState[1] = 0.0f;
    highPassState[0] = highPassState[1] = 0.0f;
    quietFor = 0;
    asleep = true;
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
    if (leftLine.size() < 4 || rightLine.size() < 4)
        return;

    const float target = targetDelay (seconds);
    if (smoothedDelay == 0.0f || ! std::isfinite (smoothedDelay))
        smoothedDelay = target;
    else
    {
        // Close to the target the step falls below the float resolution (at
        // seconds-long delays, several samples short); land on it instead.
        const float next = smoothedDelay + (target - smoothedDelay) * 0.0005f;
        smoothedDelay = (next == smoothedDelay) ? target : next;
    }

    // Silent lines and silent input: every tap would read zero.
    const bool silentIn = left == 0.0f && right == 0.0f;
    if (asleep && silentIn)
    {
        if (mix != 0.0f)
        {
            left += 0.0f;
            right += 0.0f;
        }
        return;
    }
    asleep = false;

    float tap[2];
    const int length = (int) leftLine.size();
    if (leftPos == rightPos && (int) rightLine.size() == length)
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
        int i0 = leftPos - readBack;
        if (i0 < 0)
            i0 += length;
        const int i1 = i0 + 1 < length ? i0 + 1 : 0;
        const float* const l = leftLine.data();
        const float* const r = rightLine.data();
        tap[0] = l[i0] + (l[i1] - l[i0]) * readFrac;
        tap[1] = r[i0] + (r[i1] - r[i0]) * readFrac;
    }
    else
    {
        tap[0] = readDelayLine (leftLine, leftPos, smoothedDelay);
        tap[1] = readDelayLine (rightLine, rightPos, smoothedDelay);
    }

    float fb[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        toneState[ch] += (tap[ch] - toneState[ch]) * toneCoef;
        highPassState[ch] += (toneState[ch] - highPassState[ch]) * 0.004f;
        fb[ch] = softClip ((toneState[ch] - highPassState[ch]) * feedback);
    }

    if (pingPong)
    {
        leftLine[(size_t) leftPos] = (left + right) * 0.5f + fb[1];
        rightLine[(size_t) rightPos] = fb[0];
    }
    else
    {
        leftLine[(size_t) leftPos] = left + fb[0];
        rightLine[(size_t) rightPos] = right + fb[1];
    }
    if (++leftPos >= (int) leftLine.size())
        leftPos = 0;
    if (++rightPos >= (int) rightLine.size())
        rightPos = 0;

    constexpr float quiet = 1.0e-6f; // -120 dBFS
    if (silentIn && std::abs (tap[0]) < quiet && std::abs (tap[1]) < quiet)
    {
        if (++quietFor >= (int) leftLine.size())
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
        left += tap[0] * mix;
        right += tap[1] * mix;
    }
}

void StereoDelay::processBlock (float* left, float* right, int n, float seconds, float feedback, float toneCoef,
                                bool pingPong, const float* mix) noexcept
{
    for (int k = 0; k < n; ++k)
        process (left[k], right[k], seconds, feedback, toneCoef, pingPong, mix[k]);
}
} // namespace zdsp
