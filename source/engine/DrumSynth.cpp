#include "engine/DrumSynth.h"
#include "engine/DspMath.h"
#include "engine/Lfo.h"
#include <cmath>

namespace zuno
{
namespace
{
constexpr float twoPi = 2.0f * zdsp::pi;

// Advances a 0..1 phase by one sample of frequency f and returns it.
inline float wrapPhase (float& phase) noexcept
{
    // One step past 1 is the usual case; anything else takes the floor.
    if (phase >= 1.0f && phase < 2.0f)
        phase -= 1.0f;
    else if (! (phase >= 0.0f && phase < 1.0f))
        phase -= std::floor (phase);
    return phase;
}

inline float advance (float& phase, float f, float fs) noexcept
{
    phase += f / fs;
    return wrapPhase (phase);
}

inline float square (float& phase, float f, float fs) noexcept
{
    return advance (phase, f, fs) < 0.5f ? 1.0f : -1.0f;
}

// A square whose per-sample increment was worked out beforehand.
inline float squareStep (float& phase, float increment) noexcept
{
    phase += increment;
    return wrapPhase (phase) < 0.5f ? 1.0f : -1.0f;
}

inline float kickTau (int model, float decay) noexcept
{
    if (model >= drumModelGabber)
        return decay * 0.7f + 0.12f;
    return model <= drumModel808 ? decay * 1.3f + 0.12f : decay * 0.55f + 0.08f;
}

inline float hatTau (int voice, float decay) noexcept
{
    return voice == 3 ? decay * 0.11f + 0.025f : decay * 0.7f + 0.12f;
}

inline float tomTau (float decay) noexcept { return decay * 0.6f + 0.12f; }
} // namespace

float drumEndTime (int voice, int model, float decay) noexcept
{
    switch (voice)
    {
        case 0: return 5.0f * kickTau (model, decay);
        case 1: return decay * 1.2f + 0.4f;
        case 2: return decay * 1.5f + 0.6f;
        case 3:
        case 4: return 6.0f * hatTau (voice, decay);
        case 5:
        case 6: return 6.0f * tomTau (decay);
        case 7: return decay * 2.0f + 0.5f;
        default: return 0.0f;
    }
}

float drumOnePoleCoef (float cornerHz, float sampleRate) noexcept
{
    float fc = cornerHz < 5.0f ? 5.0f : cornerHz;
    fc = std::fmin (fc, 0.45f * sampleRate);
    return 1.0f - std::exp (-twoPi * fc / sampleRate);
}

DrumSynth::DrumSynth()
{
    for (auto& h : hitLevel)
        h.store (0.0f, std::memory_order_relaxed);
}

void DrumSynth::prepare (double rate)
{
    sampleRate = rate > 0.0 && std::isfinite (rate) ? (float) rate : 44100.0f;
    for (auto& v : voices)
        v = Voice {};
    soundingVoices = 0;
    lofiStage.prepare();
}

void DrumSynth::reset() noexcept
{
    for (auto& v : voices)
        v = Voice {};
    soundingVoices = 0;
    lofiStage = DrumLofi {};
}

void DrumSynth::trigger (int v, float gain) noexcept
{
    if (v < 0 || v >= numDrumVoices)
        return;
    auto& voice = voices[v];
    voice.active = true;
    voice.time = 0.0f;
    voice.gain = gain;
    voice.phase = 0.0f;
    voice.phase2 = 0.25f;
    hitLevel[(size_t) v].exchange (1.0f, std::memory_order_relaxed);
    soundingVoices |= 1u << v;
    if (v == 3)
    {
        voices[4].active = false;
        soundingVoices &= ~(1u << 4);
    }
}

float DrumSynth::noise() noexcept
{
    return zdsp::nextBipolar (rng);
}

// Chamberlin state-variable band-pass; the centre is held to 20 Hz .. 0.2 fs,
// where the two-integrator loop stays stable for every damping used here.
float DrumSynth::bandPass (Voice& voice, float in, float centreHz, float damping) noexcept
{
    if (centreHz != voice.svfCentre || sampleRate != voice.svfRate)
    {
        voice.svfCentre = centreHz;
        voice.svfRate = sampleRate;
        const float fc = centreHz < 20.0f ? 20.0f : std::fmin (centreHz, 0.2f * sampleRate);
        voice.svfCoef = 2.0f * voice.bandSin (zdsp::pi * fc / sampleRate, [] (float w) { return std::sin (w); });
    }
    voice.svfDamp = damping;
    voice.svfLow += voice.svfCoef * voice.svfBand;
    voice.svfBand += voice.svfCoef * (in - voice.svfLow - damping * voice.svfBand);
    // The states outlive each hit; one non-finite value would silence the
    // voice for good, so the loop starts over instead.
    if (! (std::abs (voice.svfBand) < 1.0e6f && std::abs (voice.svfLow) < 1.0e6f))
        voice.svfLow = voice.svfBand = 0.0f;
    return voice.svfBand;
}

float DrumSynth::renderVoice (int v, Voice& voice, const DrumVoiceParams& p, int model) noexcept
{
    const float fs = sampleRate;
    const float t = voice.time;
    const float k = voice.tuneExp (p.tune / 12.0f, [] (float x) { return std::exp2 (x); });
    const auto corner = [&voice, fs] (float hz) {
        return voice.cornerCoef (hz, [fs] (float c) { return drumOnePoleCoef (c, fs); });
    };
    const float tone = p.tone;
    const float decay = p.decay;
    const bool classic = model <= drumModel808;

    switch (v)
    {
        case 0: // kick
        {
            if (model >= drumModelGabber)
            {
                const float f = k * 50.0f * (10.0f * std::exp (-t / 0.004f) + 6.0f * std::exp (-t / 0.045f) + 1.0f);
                advance (voice.phase, f, fs);
                const float env = std::exp (-t / kickTau (model, decay));
                float d = zdsp::softClip ((tone * 28.0f + 4.0f) * std::sin (twoPi * voice.phase) * env) * 1.25f;
                d = zdsp::clampv (d, -0.92f, 0.92f);
                voice.shapeLpCoef = corner (tone * 5000.0f + 2500.0f);
                voice.shapeLp += (d - voice.shapeLp) * voice.shapeLpCoef;
                return (std::fmin (6.0f * env, 1.0f) * 0.75f + 0.25f) * voice.shapeLp;
            }
            const float base = classic ? 47.0f : 54.0f;
            const float sweepTime = classic ? 0.028f : 0.01f;
            const float sweepDepth = classic ? 2.2f : 4.5f;
            const float sweepEnd = classic ? 0.53f : 0.2f;
            const float sweep = t > sweepEnd ? 1.0f : 1.0f + sweepDepth * std::exp (-t / sweepTime);
            const float f = k * base * sweep;
            advance (voice.phase, f, fs);
            float s = std::sin (twoPi * voice.phase) * std::exp (-t / kickTau (model, decay));
            if (! classic && t < 0.004f)
                s += (1.0f - t / 0.004f) * noise() * 0.35f * tone; // beater click
            return zdsp::softClip ((tone * 2.5f + 1.0f) * s) * 0.95f;
        }

        case 1: // snare
        {
            float f1 = k * (classic ? 238.0f : 190.0f);
            float f2 = k * (classic ? 476.0f : 335.0f);
            if (! classic)
            {
                const float bend = t > 0.175f ? 1.0f : 1.0f + 0.3f * std::exp (-t / 0.01f);
                f1 *= bend;
                f2 *= bend;
            }
            advance (voice.phase, f1, fs);
            advance (voice.phase2, f2, fs);
            const float body = std::exp (-t / 0.07f)
                               * (0.6f * std::sin (twoPi * voice.phase) + 0.4f * std::sin (twoPi * voice.phase2));
            const float n = noise();
            voice.noiseLpCoef = corner (classic ? 2500.0f : 1500.0f);
            voice.noiseLp += (n - voice.noiseLp) * voice.noiseLpCoef;
            const float h = n - voice.noiseLp;
            return (tone * 0.9f + 0.35f) * std::exp (-t / (decay * 0.25f + 0.04f)) * h + body * (1.0f - 0.6f * tone);
        }

        case 2: // clap: three 6 ms bursts 9 ms apart, then a tail
        {
            const float band = bandPass (voice, noise(), 1100.0f * k, 0.625f);
            const float tailTau = decay * 0.35f + 0.06f;
            float e;
            if (t >= 0.05f && tailTau >= 0.06f)
                e = 0.7f * std::exp (-(t - 0.027f) / tailTau); // the bursts have sunk far below the tail
            else
            {
                e = std::exp (-t / 0.006f);
                if (t >= 0.009f)
                    e = std::fmax (e, std::exp (-(t - 0.009f) / 0.006f));
                if (t >= 0.018f)
                    e = std::fmax (e, std::exp (-(t - 0.018f) / 0.006f));
                if (t > 0.027f)
                    e = std::fmax (e, 0.7f * std::exp (-(t - 0.027f) / tailTau));
            }
            return (tone + 2.2f) * band * e;
        }

        case 3: // closed hat
        case 4: // open hat
        {
            static constexpr float partials[6] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f };
            const float scale = k * (classic ? 1.0f : 1.3f);
            if (scale != voice.squareScale || fs != voice.squareRate)
            {
                voice.squareScale = scale;
                voice.squareRate = fs;
                for (int i = 0; i < 6; ++i)
                    voice.squareStep[i] = scale * partials[i] / fs;
            }
            float q = 0.0f;
            for (int i = 0; i < 6; ++i)
                q += squareStep (voice.squarePhase[i], voice.squareStep[i]);
            const float n = noise();
            const float in = classic ? q * 0.18f + n * 0.08f : q * 0.12f + n * 0.5f;
            const float band = bandPass (voice, in, tone * 4000.0f + 9000.0f, 0.8333333f);
            voice.noiseLpCoef = corner (6500.0f);
            voice.noiseLp += (band - voice.noiseLp) * voice.noiseLpCoef;
            const float h = band - voice.noiseLp;
            return std::exp (-t / hatTau (v, decay)) * h * 2.4f;
        }

        case 5: // low tom
        case 6: // hi tom
        {
            const float base = v == 5 ? 92.0f : 158.0f;
            const float sweep = t > 1.05f ? 1.0f : 1.0f + 0.35f * std::exp (-t / 0.06f);
            const float f = k * base * (classic ? 1.0f : 1.1f) * sweep;
            advance (voice.phase, f, fs);
            float s = std::sin (twoPi * voice.phase) * std::exp (-t / tomTau (decay));
            if (! classic)
                s += (tone + 0.5f) * std::exp (-t / 0.02f) * noise() * 0.05f;
            return zdsp::softClip ((tone + 1.0f) * s);
        }

        case 7: // cowbell
        {
            const float in = 0.5f * (square (voice.squarePhase[0], 540.0f * k, fs)
                                     + square (voice.squarePhase[1], 800.0f * k, fs));
            const float band = bandPass (voice, in, 2640.0f * k, 0.5f);
            return band * (0.6f * std::exp (-t / 0.012f) + 0.4f * std::exp (-t / (decay * 0.4f + 0.08f))) * 1.6f;
        }

        default:
            return 0.0f;
    }
}

void DrumSynth::renderKit (float& left, float& right) noexcept
{
    const int mask = muteMask.load (std::memory_order_relaxed);
    const int model = params.model;
    const float dt = 1.0f / sampleRate;
    float sum = 0.0f;

    for (unsigned bits = soundingVoices; bits != 0; bits &= bits - 1)
    {
        const int v = __builtin_ctz (bits);
        auto& voice = voices[v];
        const auto& p = params.voice[v];
        const float x = renderVoice (v, voice, p, model);
        voice.time += dt;
        if (p.decay != voice.endDecay || model != voice.endModel)
        {
            voice.endDecay = p.decay;
            voice.endModel = model;
            voice.endTime = drumEndTime (v, model, p.decay);
        }
        if (voice.time > voice.endTime)
        {
            voice.active = false;
            soundingVoices &= ~(1u << v);
        }
        // Muted voices keep running so that unmuting mid-tail is heard.
        if (! p.mute && ((mask >> v) & 1) == 0)
            sum += x * voice.gain * p.level;
    }

    left = right = sum * params.level;
    if (params.lofiOn)
        lofi (left, right);
}

void DrumSynth::lofi (float& left, float& right) noexcept
{
    lofiStage.process (left, right, params, rng, sampleRate);
}
} // namespace zuno
