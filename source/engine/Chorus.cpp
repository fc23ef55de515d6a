/*
 * Feeds each stereo sample into a pair of ring buffers and blends in a moving, interpolated tap
 * from each. prepare has to size the buffers first; until then audio passes unchanged. The
 * single-sample and block routes share buffers, write positions and phase, so they can be mixed
 * freely.
 */
#include "Chorus.h"
#include "DelayLine.h"
#include "DspMath.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
void Chorus::prepare (float rate, int lineLength)
{
    sampleRate = rate;
    // A negative length becomes an empty line, which the processing functions treat as unprepared.
    leftLine.assign ((size_t) std::max (lineLength, 0), 0.0f);
    rightLine.assign ((size_t) std::max (lineLength, 0), 0.0f);
    // Old positions could lie past the end of a shorter line, and equal positions let processBlock
    // use its faster loop.
    leftPos = rightPos = 0;
}

void Chorus::reset() noexcept
{
    std::fill (leftLine.begin(), leftLine.end(), 0.0f);
    std::fill (rightLine.begin(), rightLine.end(), 0.0f);
}

void Chorus::processWet (float& left, float& right, float rateHz, float depth, float mix) noexcept
{
    // Unprepared (or too short) lines: the interpolated read needs 4 samples.
    if (leftLine.size() < 4 || rightLine.size() < 4 || ! (sampleRate > 0.0f))
        return;
    // Tells rest that the lines hold sound again and need clearing.
    resting = false;

    phase = zdsp::advanceSweepPhase (phase, rateHz / sampleRate);
    const float twoPi = 6.28318530717958647692f;
    const float s = std::sin (twoPi * phase);
    const float c = std::cos (twoPi * phase);

    const float base = 0.007f * sampleRate;
    // At 48 kHz the base is 336 samples; depth 1 sweeps from 336 to 648, and depth 0 still moves
    // by 24.
    const float swing = (0.0005f + 0.006f * depth) * sampleRate;
    const float delayL = base + swing * (0.5f + 0.5f * s);
    const float delayR = base + swing * (0.5f + 0.5f * c);

    leftLine[(size_t) leftPos] = left;
    if (++leftPos >= (int) leftLine.size())
        leftPos = 0;
    rightLine[(size_t) rightPos] = right;
    if (++rightPos >= (int) rightLine.size())
        rightPos = 0;

    // Both positions have already moved on, so they point just past the newest sample.
    const float tapL = readDelayLine (leftLine, leftPos, delayL);
    const float tapR = readDelayLine (rightLine, rightPos, delayR);
    left += (tapL - left) * 0.6f * mix;
    right += (tapR - right) * 0.6f * mix;
}

void Chorus::processBlock (float* left, float* right, int n, float rateHz, float depth, float mix) noexcept
{
    // Lines and phase stand still here, just as in process.
    if (mix <= 0.0001f)
        return;
    const int length = (int) leftLine.size();
    // The loop below uses one index and one length for both lines; if they differ, each sample
    // goes through processWet, which tracks them separately.
    if (length < 4 || (int) rightLine.size() != length || leftPos != rightPos || ! (sampleRate > 0.0f))
    {
        for (int k = 0; k < n; ++k)
            processWet (left[k], right[k], rateHz, depth, mix);
        return;
    }
    resting = false;

    // processWet with the lines in step and everything that holds over the
    // block worked out once: the same operations, so the same results.
    const float step = rateHz / sampleRate;
    const float twoPi = 6.28318530717958647692f;
    const float base = 0.007f * sampleRate;
    const float swing = (0.0005f + 0.006f * depth) * sampleRate;
    float* const l = leftLine.data();
    float* const r = rightLine.data();
    float ph = phase;
    int pos = leftPos;
    for (int k = 0; k < n; ++k)
    {
        ph = zdsp::advanceSweepPhase (ph, step);
        const float s = std::sin (twoPi * ph);
        const float c = std::cos (twoPi * ph);
        const float delayL = base + swing * (0.5f + 0.5f * s);
        const float delayR = base + swing * (0.5f + 0.5f * c);

        // Both inputs are read first because the results overwrite the same buffers.
        const float x = left[k], y = right[k];
        l[pos] = x;
        r[pos] = y;
        if (++pos >= length)
            pos = 0;
        const float tapL = readDelayLine (l, length, pos, delayL);
        const float tapR = readDelayLine (r, length, pos, delayR);
        left[k] = x + (tapL - x) * 0.6f * mix;
        right[k] = y + (tapR - y) * 0.6f * mix;
    }
    phase = ph;
    leftPos = rightPos = pos;
}
} // namespace zdsp
