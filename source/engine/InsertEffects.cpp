#include "InsertEffects.h"
#include "DelayLine.h"
#include "DspMath.h"
#include <algorithm>
#include <cmath>

namespace zuno
{
namespace
{
constexpr double piD = 3.14159265358979323846;
constexpr float twoPi = 6.28318530717958647692f;

// Advances a 0..1 sweep phase, keeping the fractional part; negative or
// absurd rates cannot leave it outside 0..1.
inline float advancePhase (float phase, float increment) noexcept
{
    phase += increment;
    if (phase >= 1.0f)
        phase -= 1.0f;
    if (! (phase >= 0.0f && phase < 1.0f))
    {
        phase -= std::floor (phase);
        if (! (phase >= 0.0f && phase < 1.0f))
            phase = 0.0f;
    }
    return phase;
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

    float* io[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = *io[ch];
        const float t = x - s2[ch];
        const float band = a1 * s1[ch] + a2 * t;
        const float low = s2[ch] + a2 * s1[ch] + a3 * t;
        s1[ch] = 2.0f * band - s1[ch];
        s2[ch] = 2.0f * low - s2[ch];
        *io[ch] = highPass ? x - kf * band - low : low;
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

void Phaser::process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept
{
    if (! (sampleRate > 0.0f))
        return;

    lfoPhase = advancePhase (lfoPhase, rate / sampleRate);
    const float m[2] = { std::sin (twoPi * lfoPhase), std::sin (twoPi * (lfoPhase + 0.25f)) };
    float* io[2] = { &left, &right };
    float* last[2] = { &lastL, &lastR };
    const float blend = std::min (1.0f, 2.0f * mix);

    for (int ch = 0; ch < 2; ++ch)
    {
        double fc = 200.0 * std::pow (20.0, ((double) m[ch] * 0.5 + 0.5) * depth);
        fc = std::min (fc, 0.45 * sampleRate);
        const double t = std::tan (piD * fc / sampleRate);
        // With y = z - a u this sign puts each all-pass's 90-degree point at
        // fc; the mirrored sign would put it at fs/2 - fc, above hearing.
        const float a = (float) ((1.0 - t) / (1.0 + t));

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

void Flanger::process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept
{
    // Unprepared lines: the interpolated read needs 4 samples.
    if (lineL.size() < 4 || lineR.size() < 4 || ! (sampleRate > 0.0f))
        return;

    lfoPhase = advancePhase (lfoPhase, rate / sampleRate);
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
void InsertStage::prepare (float rate)
{
    filter.prepare (rate);
    phaser.prepare (rate);
    flanger.prepare (rate);
    crusher = {};
    delay.prepare (rate, std::max ((int) (4.1f * rate), 0) + 4);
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
        const float yL = std::round (crusher.heldL * q) / q;
        const float yR = std::round (crusher.heldR * q) / q;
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

    if (fx.reverbOn && fx.reverbTarget == s && fx.reverbMix > 0.0001f)
    {
        // The reverb comes last: it runs over the stretches between samples
        // it must take one at a time (a non-finite or huge sample, which may
        // reset the stage as sample by sample).
        FxParams before = fx;
        before.reverbOn = false;
        int pending = 0;
        for (int i = 0; i < numSamples; ++i)
        {
            float l = left[i], r = right[i];
            process (l, r, before, s, ringPhases[i], delaySeconds);
            if (std::abs (l) < zdsp::Reverb::blockInputLimit && std::abs (r) < zdsp::Reverb::blockInputLimit)
            {
                left[i] = l;
                right[i] = r;
                continue;
            }
            reverb.processBlock (left + pending, right + pending, i - pending, fx.reverbSize, fx.reverbDamp, 1.0f,
                                 fx.reverbMix);
            reverb.process (l, r, fx.reverbSize, fx.reverbDamp, 1.0f, fx.reverbMix);
            if (! std::isfinite (l + r))
            {
                reset();
                l = r = 0.0f;
            }
            left[i] = l;
            right[i] = r;
            pending = i + 1;
        }
        reverb.processBlock (left + pending, right + pending, numSamples - pending, fx.reverbSize, fx.reverbDamp, 1.0f,
                             fx.reverbMix);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i], r = right[i];
        process (l, r, fx, s, ringPhases[i], delaySeconds);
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
