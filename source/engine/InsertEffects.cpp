#include "InsertEffects.h"
#include "DelayLine.h"
#include "DspMath.h"
#include "engine/Biquad.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zuno
{
namespace
{
using zdsp::sumsFinite;
using zdsp::advanceSweepPhase;
using zdsp::allBelow;
constexpr double piD = 3.14159265358979323846;
constexpr float twoPi = 6.28318530717958647692f;

// std::round (halves away from zero, the sign of a zero kept), without the call.
inline float roundHalfAway (float x) noexcept
{
    if (! (std::abs (x) < 8388608.0f)) // already whole, or not a number
        return x;
    const float t = (float) (int) x; // toward zero, exact below 2^23
    const float d = x - t;            // exact
    float r = t;
    if (d >= 0.5f)
        r = t + 1.0f;
    else if (d <= -0.5f)
        r = t - 1.0f;
    return std::copysign (r, x);
}
} // namespace

//==============================================================================
double djFilterCutoff (float position, double sampleRate) noexcept
{
    const double p = position;
    double fc = p > 0.0 ? 20.0 * std::pow (800.0, p) : 20000.0 * std::pow (0.0012, std::abs (p));
    if (! (fc >= 20.0)) // also a NaN position
        fc = 20.0;
    return std::min (fc, 0.45 * sampleRate);
}

void DjFilter::prepare (float rate) noexcept
{
    sampleRate = rate;
    reset();
}

void DjFilter::reset() noexcept
{
    s1[0] = s1[1] = s2[0] = s2[1] = 0.0f;
}

void DjFilter::process (float& left, float& right, float position, float resonance) noexcept
{
    processBlock (&left, &right, 1, position, resonance);
}

void DjFilter::processBlock (float* left, float* right, int numSamples, float position, float resonance) noexcept
{
    if (std::abs (position) < 0.02f || ! (sampleRate > 0.0f))
        return;

    if (! designed || position != forPosition || resonance != forResonance || sampleRate != forRate)
    {
        designed = true;
        forPosition = position;
        forResonance = resonance;
        forRate = sampleRate;
        const double g = std::tan (piD * djFilterCutoff (position, sampleRate) / sampleRate);
        const double k = resonance < 0.0f ? 2.0 : 2.0 - 1.8 * std::min ((double) resonance, 1.0);
        const double a1d = 1.0 / (1.0 + g * (g + k));
        a1 = (float) a1d;
        a2 = (float) (g * a1d);
        a3 = (float) (g * g * a1d);
        kf = (float) k;
    }
    const bool highPass = position > 0.0f;

    float* io[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const v = io[ch];
        float z1 = s1[ch], z2 = s2[ch];
        for (int i = 0; i < numSamples; ++i)
        {
            const float x = v[i];
            const float t = x - z2;
            const float band = a1 * z1 + a2 * t;
            const float low = z2 + a2 * z1 + a3 * t;
            z1 = 2.0f * band - z1;
            z2 = 2.0f * low - z2;
            v[i] = highPass ? x - kf * band - low : low;
        }
        s1[ch] = z1;
        s2[ch] = z2;
    }
}

//==============================================================================
void Phaser::prepare (float rate) noexcept
{
    sampleRate = rate;
    reset();
}

void Phaser::reset() noexcept
{
    for (auto& side : allpass)
        for (auto& z : side)
            z = 0.0f;
    lastL = lastR = 0.0f;
}

inline float Phaser::cornerCoefficient (float sweep, float depth) const noexcept
{
    // 20^x as 2^(x log2 20): the same double to within a few units in the
    // last place, far below the float the coefficient is rounded to.
    constexpr double log2Of20 = 4.32192809488736234787;
    double fc = 200.0 * std::exp2 (((double) sweep * 0.5 + 0.5) * depth * log2Of20);
    fc = std::min (fc, 0.45 * sampleRate);
    // With y = z - a u this sign puts each all-pass's 90-degree point at
    // fc; the mirrored sign would put it at fs/2 - fc, above hearing.
    // (1 - tan w) / (1 + tan w) = (cos w - sin w) / (cos w + sin w); below
    // 0.3 rad (every corner at 44.1 kHz and up) both series are exact to the
    // last double bit or two, far below the float the coefficient becomes.
    const double w = piD * fc / sampleRate;
    if (! (w >= 0.0 && w < 0.3))
    {
        const double t = std::tan (w);
        return (float) ((1.0 - t) / (1.0 + t));
    }
    // Both series side by side in the two lanes of one vector, Horner in
    // w^2 from the highest term (the sine's two missing ones are zeros).
    using Pair = double __attribute__ ((vector_size (16)));
    const double w2 = w * w;
    const Pair x { w2, w2 };
    Pair sum { 0.0, -1.0 / 87178291200.0 };
    sum = sum * x + Pair { 1.0 / 6227020800.0, 1.0 / 479001600.0 };
    sum = sum * x + Pair { -1.0 / 39916800.0, -1.0 / 3628800.0 };
    sum = sum * x + Pair { 1.0 / 362880.0, 1.0 / 40320.0 };
    sum = sum * x + Pair { -1.0 / 5040.0, -1.0 / 720.0 };
    sum = sum * x + Pair { 1.0 / 120.0, 1.0 / 24.0 };
    sum = sum * x + Pair { -1.0 / 6.0, -0.5 };
    sum = sum * x + Pair { 1.0, 1.0 };
    const double sine = w * sum[0], cosine = sum[1];
    return (float) ((cosine - sine) / (cosine + sine));
}

void Phaser::processBlock (float* left, float* right, int numSamples, float rate, float depth, float feedback,
                           float mix) noexcept
{
    if (! (sampleRate > 0.0f) || numSamples <= 0)
        return;

    // Both sides side by side in the lanes of one vector, with the same
    // arithmetic per lane as process.
    using Lanes = zdsp::StereoBiquad::Lanes;
    const float increment = rate / sampleRate;
    const float fb = feedback * 0.9f;
    const float blend = std::min (1.0f, 2.0f * mix);
    Lanes z[numStages];
    for (int k = 0; k < numStages; ++k)
        z[k] = Lanes { allpass[0][k], allpass[1][k], 0.0f, 0.0f };
    Lanes last { lastL, lastR, 0.0f, 0.0f };
    float phase = lfoPhase;

    for (int i = 0; i < numSamples; ++i)
    {
        phase = advanceSweepPhase (phase, increment);
        const Lanes a { cornerCoefficient (std::sin (twoPi * phase), depth),
                        cornerCoefficient (std::sin (twoPi * (phase + 0.25f)), depth), 0.0f, 0.0f };
        const Lanes x { left[i], right[i], 0.0f, 0.0f };
        Lanes u = x + fb * last;
        Lanes y = u;
        for (auto& zk : z)
        {
            y = zk - a * u;
            zk = u + a * y;
            u = y;
        }
        last = y;
        const Lanes out = x + ((y + x) * 0.5f - x) * blend;
        left[i] = out[0];
        right[i] = out[1];
    }

    for (int k = 0; k < numStages; ++k)
    {
        allpass[0][k] = z[k][0];
        allpass[1][k] = z[k][1];
    }
    lastL = last[0];
    lastR = last[1];
    lfoPhase = phase;
}

void Phaser::process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept
{
    if (! (sampleRate > 0.0f))
        return;

    lfoPhase = advanceSweepPhase (lfoPhase, rate / sampleRate);
    const float m[2] = { std::sin (twoPi * lfoPhase), std::sin (twoPi * (lfoPhase + 0.25f)) };
    float* io[2] = { &left, &right };
    float* last[2] = { &lastL, &lastR };
    const float blend = std::min (1.0f, 2.0f * mix);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float a = cornerCoefficient (m[ch], depth);

        const float x = *io[ch];
        float u = x + feedback * 0.9f * *last[ch];
        float y = u;
        for (auto& z : allpass[ch])
        {
            y = z - a * u;
            z = u + a * y;
            u = y;
        }
        *last[ch] = y;
        *io[ch] = x + ((y + x) * 0.5f - x) * blend;
    }
}

//==============================================================================
void Flanger::prepare (float rate)
{
    sampleRate = rate;
    const int n = std::max ((int) (0.03f * rate), 0) + 4;
    lineL.assign ((size_t) n, 0.0f);
    lineR.assign ((size_t) n, 0.0f);
    writeL = writeR = 0;
}

void Flanger::reset() noexcept
{
    std::fill (lineL.begin(), lineL.end(), 0.0f);
    std::fill (lineR.begin(), lineR.end(), 0.0f);
}

void Flanger::processBlock (float* left, float* right, int numSamples, float rate, float depth, float feedback,
                            float mix) noexcept
{
    const int len = (int) lineL.size();
    if (len < 4 || (int) lineR.size() != len || ! (sampleRate > 0.0f))
    {
        for (int i = 0; i < numSamples; ++i)
            process (left[i], right[i], rate, depth, feedback, mix);
        return;
    }

    // As process, with the lines and settings held in locals and the two
    // sides' arithmetic side by side in the lanes of one vector.
    using Lanes = zdsp::StereoBiquad::Lanes;
    using Whole = std::int32_t __attribute__ ((vector_size (16)));
    const float increment = rate / sampleRate;
    const Lanes dry = Lanes {} + (1.0f - 0.5f * mix);
    const Lanes one = Lanes {} + 1.0f, longest = Lanes {} + (float) (len - 3);
    const Lanes lo = Lanes {} - 3.0f, hi = Lanes {} + 3.0f;
    const float fs = sampleRate; // a local: the lines' stores cannot change it
    float* const lines[2] = { lineL.data(), lineR.data() };
    std::int32_t w[2] = { writeL, writeR };
    float phase = lfoPhase;

    for (int i = 0; i < numSamples; ++i)
    {
        phase = advanceSweepPhase (phase, increment);
        const Lanes m { std::sin (twoPi * phase), std::sin (twoPi * (phase + 0.5f)), 0.0f, 0.0f };
        const Lanes d = ((m * 0.5f + 0.5f) * depth * 0.006f + 0.0007f) * fs;
        // zdsp::readDelayLine on the raw lines, both sides at once up to the split.
        Lanes held = d >= one ? d : one;
        held = held > longest ? longest : held;
        const Whole whole = __builtin_convertvector (held, Whole);
        const Lanes part = held - __builtin_convertvector (whole, Lanes);
        Lanes tap {};
        for (int ch = 0; ch < 2; ++ch)
            tap[ch] = zdsp::readDelayLineSplit (lines[ch], len, w[ch], whole[ch], part[ch]);

        const Lanes x { left[i], right[i], 0.0f, 0.0f };
        // zdsp::softClip per lane.
        Lanes v = feedback * tap * 0.95f;
        v = v < lo ? lo : (v > hi ? hi : v);
        const Lanes fed = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f) + x;
        for (int ch = 0; ch < 2; ++ch)
        {
            lines[ch][w[ch]] = fed[ch];
            if (++w[ch] >= len)
                w[ch] = 0;
        }
        const Lanes out = x * dry + tap * mix * 0.7f;
        left[i] = out[0];
        right[i] = out[1];
    }
    writeL = w[0];
    writeR = w[1];
    lfoPhase = phase;
}

void Flanger::process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept
{
    // Unprepared lines: the interpolated read needs 4 samples.
    if (lineL.size() < 4 || lineR.size() < 4 || ! (sampleRate > 0.0f))
        return;

    lfoPhase = advanceSweepPhase (lfoPhase, rate / sampleRate);
    const float m[2] = { std::sin (twoPi * lfoPhase), std::sin (twoPi * (lfoPhase + 0.5f)) };
    float* io[2] = { &left, &right };
    std::vector<float>* lines[2] = { &lineL, &lineR };
    std::int32_t* writes[2] = { &writeL, &writeR };

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& line = *lines[ch];
        auto& w = *writes[ch];
        const float d = ((m[ch] * 0.5f + 0.5f) * depth * 0.006f + 0.0007f) * sampleRate;
        // The tap is read before this sample goes in: d samples behind the slot about to be written.
        const float tap = zdsp::readDelayLine (line, w, d);
        const float x = *io[ch];
        line[(size_t) w] = zdsp::softClip (feedback * tap * 0.95f) + x;
        if (++w >= (std::int32_t) line.size())
            w = 0;
        *io[ch] = x * (1.0f - 0.5f * mix) + tap * mix * 0.7f;
    }
}

//==============================================================================
void InsertStage::prepare (float rate, bool delayLines)
{
    filter.prepare (rate);
    phaser.prepare (rate);
    flanger.prepare (rate);
    crusher = {};
    delay.prepare (rate, std::max ((int) (4.1f * rate), 0) + 4, delayLines);
    reverb.prepare (rate);
}

void InsertStage::reset() noexcept
{
    filter.reset();
    phaser.reset();
    phaser.lfoPhase = 0.0f;
    flanger.reset();
    flanger.lfoPhase = 0.0f;
    crusher = {};
    delay.reset();
    delay.smoothedDelay = 0.0f;
    reverb.reset();
}

void InsertStage::process (float& left, float& right, const FxParams& fx, int s,
                           float ringPhase, float delaySeconds) noexcept
{
    if (fx.filterOn && fx.filterTarget == s)
        filter.process (left, right, fx.filterFreq, fx.filterReso);

    if (fx.ringOn && fx.ringTarget == s)
    {
        const float c = std::sin (twoPi * ringPhase);
        left += (left * c - left) * fx.ringMix;
        right += (right * c - right) * fx.ringMix;
    }

    if (fx.crushOn && fx.crushTarget == s)
    {
        // A NaN or huge downsample factor must not reach the integer conversion.
        const float down = fx.crushDown >= 1.0f ? std::min (fx.crushDown, 1.0e6f) : 1.0f;
        const int n = std::max (1, (int) down);
        if (++crusher.holdCount >= n)
        {
            crusher.holdCount = 0;
            crusher.heldL = left;
            crusher.heldR = right;
        }
        const float bits = fx.crushBits >= 2.0f ? std::min (fx.crushBits, 16.0f) : 2.0f;
        if (bits != crusher.forBits)
        {
            crusher.forBits = bits;
            crusher.steps = std::exp2 (bits) * 0.5f;
        }
        const float q = crusher.steps;
        const float yL = roundHalfAway (crusher.heldL * q) / q;
        const float yR = roundHalfAway (crusher.heldR * q) / q;
        left += (yL - left) * fx.crushMix;
        right += (yR - right) * fx.crushMix;
    }

    if (fx.phaserOn && fx.phaserTarget == s)
        phaser.process (left, right, fx.phaserRate, fx.phaserDepth, fx.phaserFeedback, fx.phaserMix);

    if (fx.flangerOn && fx.flangerTarget == s)
        flanger.process (left, right, fx.flangerRate, fx.flangerDepth, fx.flangerFeedback, fx.flangerMix);

    if (fx.delayOn && fx.delayTarget == s)
        delay.process (left, right, delaySeconds, fx.delayFeedback, 0.35f, fx.delayPingPong, fx.delayMix);

    if (fx.reverbOn && fx.reverbTarget == s)
        reverb.process (left, right, fx.reverbSize, fx.reverbDamp, 1.0f, fx.reverbMix);
}

bool InsertStage::runs (const FxParams& fx, int s) noexcept
{
    return (fx.filterOn && fx.filterTarget == s) || (fx.ringOn && fx.ringTarget == s)
           || (fx.crushOn && fx.crushTarget == s) || (fx.phaserOn && fx.phaserTarget == s)
           || (fx.flangerOn && fx.flangerTarget == s) || (fx.delayOn && fx.delayTarget == s)
           || (fx.reverbOn && fx.reverbTarget == s);
}

void InsertStage::processBlock (float* left, float* right, int numSamples, const FxParams& fx, int s,
                                const float* ringPhases, float delaySeconds) noexcept
{
    if (! runs (fx, s))
        return;
    for (int done = 0; done < numSamples; done += blockChunk)
        processChunk (left + done, right + done, std::min (blockChunk, numSamples - done), fx, s, ringPhases + done,
                      delaySeconds);
}

void InsertStage::processChunk (float* left, float* right, int numSamples, const FxParams& fx, int s,
                                const float* ringPhases, float delaySeconds) noexcept
{
    // Effect after effect over the chunk, each with the same arithmetic per
    // sample as process. A sample that comes out non-finite resets the stage
    // and leaves as silence; the samples after it run again from the kept
    // input, as they would after a reset sample by sample.
    float keptL[blockChunk], keptR[blockChunk];
    std::copy (left, left + numSamples, keptL);
    std::copy (right, right + numSamples, keptR);

    // The reverb comes last and takes the stretches between samples it must
    // take one at a time (a non-finite or huge sample) as blocks.
    const bool reverbBlocks = fx.reverbOn && fx.reverbTarget == s && fx.reverbMix > 0.0001f;
    const float limit = zdsp::Reverb::blockInputLimit;

    for (int from = 0; from < numSamples;)
    {
        float* const l = left + from;
        float* const r = right + from;
        const int n = numSamples - from;
        runEffects (l, r, n, fx, s, ringPhases + from, delaySeconds, ! reverbBlocks);

        int bad = n;
        if (! reverbBlocks)
        {
            if (! sumsFinite (l, r, n))
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (l[i] + r[i]))
                    {
                        bad = i;
                        break;
                    }
        }
        else if (allBelow (l, r, n, limit))
            reverb.processBlock (l, r, n, fx.reverbSize, fx.reverbDamp, 1.0f, fx.reverbMix);
        else
        {
            int pending = 0;
            for (int i = 0; i < n; ++i)
            {
                if (std::abs (l[i]) < limit && std::abs (r[i]) < limit)
                    continue;
                reverb.processBlock (l + pending, r + pending, i - pending, fx.reverbSize, fx.reverbDamp, 1.0f,
                                     fx.reverbMix);
                reverb.process (l[i], r[i], fx.reverbSize, fx.reverbDamp, 1.0f, fx.reverbMix);
                pending = i + 1;
                if (! std::isfinite (l[i] + r[i]))
                {
                    bad = i;
                    break;
                }
            }
            if (bad == n)
                reverb.processBlock (l + pending, r + pending, n - pending, fx.reverbSize, fx.reverbDamp, 1.0f,
                                     fx.reverbMix);
        }
        if (bad == n)
            return;

        reset();
        l[bad] = r[bad] = 0.0f;
        from += bad + 1;
        std::copy (keptL + from, keptL + numSamples, left + from);
        std::copy (keptR + from, keptR + numSamples, right + from);
    }
}

void InsertStage::runEffects (float* left, float* right, int n, const FxParams& fx, int s, const float* ringPhases,
                              float delaySeconds, bool withReverb) noexcept
{
    if (fx.filterOn && fx.filterTarget == s)
        filter.processBlock (left, right, n, fx.filterFreq, fx.filterReso);

    if (fx.ringOn && fx.ringTarget == s)
    {
        const float mix = fx.ringMix;
        for (int i = 0; i < n; ++i)
        {
            const float c = std::sin (twoPi * ringPhases[i]);
            left[i] += (left[i] * c - left[i]) * mix;
            right[i] += (right[i] * c - right[i]) * mix;
        }
    }

    if (fx.crushOn && fx.crushTarget == s)
    {
        // A NaN or huge downsample factor must not reach the integer conversion.
        const float down = fx.crushDown >= 1.0f ? std::min (fx.crushDown, 1.0e6f) : 1.0f;
        const int hold = std::max (1, (int) down);
        const float bits = fx.crushBits >= 2.0f ? std::min (fx.crushBits, 16.0f) : 2.0f;
        if (bits != crusher.forBits)
        {
            crusher.forBits = bits;
            crusher.steps = std::exp2 (bits) * 0.5f;
        }
        const float q = crusher.steps, mix = fx.crushMix;
        // The quantised held pair changes only when a new pair is taken.
        float yL = roundHalfAway (crusher.heldL * q) / q;
        float yR = roundHalfAway (crusher.heldR * q) / q;
        int count = crusher.holdCount;
        for (int i = 0; i < n; ++i)
        {
            if (++count >= hold)
            {
                count = 0;
                crusher.heldL = left[i];
                crusher.heldR = right[i];
                yL = roundHalfAway (crusher.heldL * q) / q;
                yR = roundHalfAway (crusher.heldR * q) / q;
            }
            left[i] += (yL - left[i]) * mix;
            right[i] += (yR - right[i]) * mix;
        }
        crusher.holdCount = count;
    }

    if (fx.phaserOn && fx.phaserTarget == s)
        phaser.processBlock (left, right, n, fx.phaserRate, fx.phaserDepth, fx.phaserFeedback, fx.phaserMix);

    if (fx.flangerOn && fx.flangerTarget == s)
        flanger.processBlock (left, right, n, fx.flangerRate, fx.flangerDepth, fx.flangerFeedback, fx.flangerMix);

    if (fx.delayOn && fx.delayTarget == s)
    {
        float mix[blockChunk];
        std::fill (mix, mix + n, fx.delayMix);
        delay.processBlock (left, right, n, delaySeconds, fx.delayFeedback, 0.35f, fx.delayPingPong, mix);
    }

    if (withReverb && fx.reverbOn && fx.reverbTarget == s)
        for (int i = 0; i < n; ++i)
            reverb.process (left[i], right[i], fx.reverbSize, fx.reverbDamp, 1.0f, fx.reverbMix);
}
} // namespace zuno
