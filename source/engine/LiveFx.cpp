#include "engine/LiveFx.h"
#include "engine/DspMath.h"
#include "engine/Lfo.h"
#include "engine/RackParams.h"
#include <algorithm>
#include <cmath>

namespace zuno
{
const double stutterDivisionBeats[7] = { 1.0, 0.5, 0.25, 0.125, 0.0625, 1.0 / 3.0, 1.0 / 6.0 };
const double gateDivisionBeats[6] = { 1.0, 0.5, 0.25, 0.125, 1.0 / 3.0, 1.0 / 6.0 };

namespace
{
inline int wrapIndex (int i, int n) noexcept
{
    const int r = i % n;
    return r < 0 ? r + n : r;
}

// Topology-preserving state-variable band-pass, damping k = 0.4.
inline float svfBand (float in, float* s, float g) noexcept
{
    const float a1 = 1.0f / (1.0f + g * (g + 0.4f));
    const float a2 = g * a1;
    const float a3 = g * a2;
    const float t = in - s[1];
    const float band = a1 * s[0] + a2 * t;
    const float low = s[1] + a2 * s[0] + a3 * t;
    s[0] = 2.0f * band - s[0];
    s[1] = 2.0f * low - s[1];
    return band;
}
} // namespace

void LiveFx::prepare (double rate, bool withRecording)
{
    sampleRate = (float) rate;
    const auto n = (size_t) std::max (0.0, std::trunc (6.0 * rate));
    preparedLength = (int) n;
    if (withRecording)
    {
        bufferL.assign (n, 0.0f);
        bufferR.assign (n, 0.0f);
    }
    else
    {
        std::vector<float>().swap (bufferL);
        std::vector<float>().swap (bufferR);
    }
    writeIndex = 0;
    silentRun = (int) bufferL.size();
    stutterActive = false;
    loopPos = 0;
    tapeActive = false;
    tapeSpeed = 1.0;
    riserActive = false;
    gateGain = 1.0f;
}

void LiveFx::takeRecording (std::vector<float>& left, std::vector<float>& right) noexcept
{
    bufferL.swap (left);
    bufferR.swap (right);
    writeIndex = 0;
    silentRun = (int) bufferL.size();
}

void LiveFx::reset() noexcept
{
    std::fill (bufferL.begin(), bufferL.end(), 0.0f);
    std::fill (bufferR.begin(), bufferR.end(), 0.0f);
    writeIndex = 0;
    silentRun = (int) bufferL.size();
    stutterActive = false;
    loopPos = 0;
    tapeActive = false;
    tapePos = 0.0;
    tapeSpeed = 1.0;
    riserActive = false;
    riserElapsed = 0.0f;
    svfL[0] = svfL[1] = svfR[0] = svfR[1] = 0.0f;
    gateGain = 1.0f;
}

void LiveFx::process (float& left, float& right, const FxParams& p, double beat, double bpm, bool stutter,
                      bool tapeStop, bool gater, bool riser) noexcept
{
    const int n = (int) bufferL.size();
    if (n <= 0 || (int) bufferR.size() != n)
        return;

    const int w = writeIndex;
    bufferL[(size_t) w] = left;
    bufferR[(size_t) w] = right;
    writeIndex = w + 1 < n ? w + 1 : 0;
    silentRun = 0;

    if (stutter)
    {
        if (! stutterActive)
        {
            stutterActive = true;
            const double beats = stutterDivisionBeats[zdsp::clampv (p.stutterDiv, 0, 6)];
            const double longest = (double) (n / 2);
            // A tempo of zero or less would make the loop endless: take the longest one.
            double length = bpm > 0.0 ? (double) sampleRate * beats * 60.0 / bpm : longest;
            if (! std::isfinite (length))
                length = longest;
            length = std::trunc (std::min (length, longest));
            loopLength = length < 32.0 ? 32 : (int) length;
            loopStart = wrapIndex (w + n - loopLength, n);
            loopPos = 0;
        }
        const int k = wrapIndex (loopStart + loopPos, n);
        const float fade = std::min (1.0f, (float) std::min (loopPos, loopLength - loopPos) / 64.0f);
        left = bufferL[(size_t) k] * fade;
        right = bufferR[(size_t) k] * fade;
        if (++loopPos >= loopLength)
            loopPos = 0;
    }
    else
    {
        stutterActive = false;
    }

    if (tapeStop)
    {
        if (! tapeActive)
        {
            tapeActive = true;
            // One behind the newest sample, so the read head (which moves at
            // most one sample per sample) never runs ahead of the recording.
            tapePos = (double) w - 1.0;
            tapeSpeed = 1.0;
        }
        tapeSpeed = std::max (0.0, tapeSpeed - 1.0 / ((double) std::max (p.tapeTime, 0.05f) * sampleRate));
        tapePos += tapeSpeed;
        const double r = std::fmod (tapePos + 4.0 * n, (double) n);
        const int i0 = std::min ((int) r, n - 1);
        const int i1 = i0 + 1 < n ? i0 + 1 : 0;
        const float f = (float) (r - i0);
        const float level = (float) tapeSpeed;
        left = (bufferL[(size_t) i0] * (1.0f - f) + bufferL[(size_t) i1] * f) * level;
        right = (bufferR[(size_t) i0] * (1.0f - f) + bufferR[(size_t) i1] * f) * level;
    }
    else
    {
        tapeActive = false;
    }

    if (gater)
    {
        const double division = gateDivisionBeats[zdsp::clampv (p.gateDiv, 0, 5)];
        const double x = beat / division;
        // Wrapped into [0, 1) so the pattern keeps chopping before beat 0.
        const double phase = x - std::floor (x);
        const float target = phase < (double) p.gateDuty ? 1.0f : 1.0f - p.gateDepth;
        gateGain += (target - gateGain) * 0.02f;
        left *= gateGain;
        right *= gateGain;
    }
    else
    {
        gateGain = 1.0f;
    }

    if (riser)
    {
        if (! riserActive)
        {
            riserActive = true;
            riserElapsed = 0.0f;
            svfL[0] = svfL[1] = svfR[0] = svfR[1] = 0.0f;
        }
        riserElapsed += 1.0f / sampleRate;
        const float progress = zdsp::clampv (riserElapsed / std::max (p.riserTime, 0.5f), 0.0f, 1.0f);
        const float fc = 300.0f * std::pow (40.0f, progress);
        const float held = fc < 20.0f ? 20.0f : std::min (fc, 0.45f * sampleRate);
        const float g = std::tan (zdsp::pi * held / sampleRate);
        const float level = 0.35f * progress;
        left += svfBand (zdsp::nextBipolar (rng), svfL, g) * level;
        right += svfBand (zdsp::nextBipolar (rng), svfR, g) * level;
    }
    else
    {
        riserActive = false;
    }
}

// The block on the recording, in at most two runs; every effect idle. Without
// samples, silence: over a recording of nothing but silence only the write
// position moves.
void LiveFx::record (const float* left, const float* right, int numSamples) noexcept
{
    const int n = (int) bufferL.size();
    if (left == nullptr && silentRun >= n)
    {
        writeIndex = (int) (((std::int64_t) writeIndex + numSamples) % n);
        stutterActive = tapeActive = riserActive = false;
        gateGain = 1.0f;
        return;
    }
    silentRun = left == nullptr ? (int) std::min<std::int64_t> ((std::int64_t) silentRun + numSamples, n) : 0;
    for (int done = 0; done < numSamples;)
    {
        const int run = std::min (numSamples - done, n - writeIndex);
        if (left != nullptr)
        {
            std::copy (left + done, left + done + run, bufferL.begin() + writeIndex);
            std::copy (right + done, right + done + run, bufferR.begin() + writeIndex);
        }
        else
        {
            std::fill (bufferL.begin() + writeIndex, bufferL.begin() + writeIndex + run, 0.0f);
            std::fill (bufferR.begin() + writeIndex, bufferR.begin() + writeIndex + run, 0.0f);
        }
        done += run;
        writeIndex += run;
        if (writeIndex >= n)
            writeIndex = 0;
    }
    stutterActive = tapeActive = riserActive = false;
    gateGain = 1.0f;
}

void LiveFx::recordSilence (int numSamples) noexcept
{
    const int n = (int) bufferL.size();
    if (numSamples <= 0 || n <= 0 || (int) bufferR.size() != n)
        return;
    record (nullptr, nullptr, numSamples);
}

void LiveFx::processBlock (float* left, float* right, int numSamples, const FxParams& p, double beatBase,
                           int firstIndex, double beatsPerSample, double bpm, bool stutter, bool tapeStop, bool gater,
                           bool riser) noexcept
{
    const int n = (int) bufferL.size();
    if (numSamples <= 0 || n <= 0 || (int) bufferR.size() != n)
        return;

    if (! stutter && ! tapeStop && ! gater && ! riser)
    {
        // No pad held: the block only goes on the recording.
        record (left, right, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        process (l, r, p, beatBase + (firstIndex + i) * beatsPerSample, bpm, stutter, tapeStop, gater, riser);
        if (! std::isfinite (l + r))
        {
            reset();
            l = r = 0.0f;
        }
        left[i] = l;
        right[i] = r;
    }
}
} // namespace zuno
