/*
 * Synthesises a drum kit in mono and writes it to both channels. trigger restarts a voice and sets
 * its bit in soundingVoices; renderBlock passes the samples to renderRun, which works in runs of
 * up to 128. A run first measures how long the voices last, then draws their noise in sample
 * order, and only then lets runVoice render them one after another into a sum. runClock supplies
 * the envelopes and moves the voice clocks. The voices and the lo-fi stage share the generator
 * rng, so the order of draws is part of the sound.
 */
#include "engine/DrumSynth.h"
#include "engine/DspMath.h"
#include "engine/Lfo.h"
#include <algorithm>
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

// The phase moves before it is read: 480 Hz at 48000 Hz adds 0.01, and the caller gets the new,
// wrapped phase.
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

// sin (2 pi p) for a phase p in 0..1, to well within a float's precision.
inline float sinTurn (float p) noexcept
{
    // Folding q into a quarter turn either side of zero keeps the series short. For p = 0.4, q is
    // -0.1 and the result 0.588; for p = 0.9, q = 0.4 folds to 0.1 and the result is -0.588.
    double q = (double) p - 0.5; // sin (2 pi p) = -sin (2 pi q)
    if (q > 0.25)
        q = 0.5 - q;
    else if (q < -0.25)
        q = -0.5 - q;
    const double x = 6.283185307179586 * q, x2 = x * x;
    const double s = x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0 + x2 * (1.0 / 362880.0
                     + x2 * (-1.0 / 39916800.0 + x2 * (1.0 / 6227020800.0)))))));
    return (float) -s;
}

// The clap's second and third bursts are its first one 9 and 18 ms later.
const double clapBurst2 = std::exp ((double) 0.009f / (double) 0.006f);
// Delaying exp (-t / 0.006) by 9 ms is the same as multiplying it by exp (1.5), about 4.48, and by
// 18 ms by exp (3), about 20.1, so one followed envelope can serve the three bursts.
const double clapBurst3 = std::exp ((double) 0.018f / (double) 0.006f);

// Samples the kit renders voice by voice at a time.
constexpr int drumRun = 128;

// Runs body (i, t, e) for samples i of 0..n of a voice's clock, with e[j] the
// value of envelope j at its time t, and leaves the clock after the last one.
template <bool closedForm, std::size_t E, typename Body>
inline void runClock (DrumSynth::Voice& voice, const float (&tau)[E], const float (&offset)[E], float dt, int n,
                      Body&& body) noexcept
{
    if constexpr (closedForm)
    {
        // Each value straight from exp at the clock's time, where it is used.
        struct AtTime
        {
            const float (&tau)[E];
            const float (&offset)[E];
            float t;
            double operator[] (std::size_t j) const noexcept { return (double) std::exp (-(t - offset[j]) / tau[j]); }
        };
        float t = voice.time;
        for (int i = 0; i < n; ++i)
        {
            body (i, t, AtTime { tau, offset, t });
            t += dt;
        }
        // The stored decays are not updated on this path. Their at no longer matches the clock, so
        // a later followed run makes them anew.
        voice.time = t;
        return;
    }

    // This path follows the envelopes by multiplication, calling exp only when a setting or the
    // clock's step changes.
    float t = voice.time;
    float step = voice.clockStep;
    double value[E], mult[E];
    for (std::size_t j = 0; j < E; ++j)
    {
        auto& d = voice.decay[j];
        // A stored value is good for one time constant, offset and clock time. If one of them
        // differs, as after a decay change in mid-tail, the value is worked out afresh from the
        // clock.
        if (tau[j] != d.tau || offset[j] != d.offset || t != d.at)
        {
            d.tau = tau[j];
            d.offset = offset[j];
            d.value = std::exp (-((double) t - (double) offset[j]) / (double) tau[j]);
            // No real step is negative, so -1 marks the multiplier as stale. trigger does the same
            // with clockStep, which makes the first sample of a hit work out the multipliers
            // before they are used.
            d.step = -1.0f;
        }
        if (d.step != step)
        {
            d.step = step;
            d.mult = std::exp (-(double) step / (double) tau[j]);
        }
        value[j] = d.value;
        mult[j] = d.mult;
    }
    for (int i = 0; i < n; ++i)
    {
        body (i, t, static_cast<const double*> (value));
        const float next = t + dt;
        const float d = next - t;
        // The multiplier follows the step the float clock really took, not dt. Between 0.5 and 1 s
        // floats lie 2^-24 apart, so at 48000 Hz dt is about 349.5 spacings but the clock moves
        // 350. Using dt would let the envelopes drift away from the time the bodies test.
        if (d != step)
        {
            step = d;
            for (std::size_t j = 0; j < E; ++j)
                mult[j] = std::exp (-(double) d / (double) tau[j]);
        }
        // Stepped after the body, so that value[j] belongs to the same t the body was given.
        for (std::size_t j = 0; j < E; ++j)
            value[j] *= mult[j];
        t = next;
    }
    voice.time = t;
    voice.clockStep = step;
    for (std::size_t j = 0; j < E; ++j)
    {
        auto& d = voice.decay[j];
        d.value = value[j] < 1.0e-30 ? 0.0 : value[j]; // far below hearing it is 0 from then on, no denormals
        d.mult = mult[j];
        d.step = step;
        d.at = t;
    }
}

// Time constant in seconds of the kick's level. The tests rely on the model numbers being ordered,
// with the 808 below the gabber. Decay 0.5 gives 0.77 s up to the 808, 0.355 s between the two and
// 0.47 s from the gabber on.
inline float kickTau (int model, float decay) noexcept
{
    if (model >= drumModelGabber)
        return decay * 0.7f + 0.12f;
    return model <= drumModel808 ? decay * 1.3f + 0.12f : decay * 0.55f + 0.08f;
}

// Voice 3 is the closed hat: decay 0.5 gives it 0.08 s against 0.47 s for the open one.
inline float hatTau (int voice, float decay) noexcept
{
    return voice == 3 ? decay * 0.11f + 0.025f : decay * 0.7f + 0.12f;
}

inline float tomTau (float decay) noexcept { return decay * 0.6f + 0.12f; }
} // namespace

// Seconds after a hit at which the voice is switched off, chosen so that its tail has nearly gone.
// Five time constants leave 0.7 % of the level and six leave 0.25 %. The snare at decay 0.5 ends
// at 1 s, about six times its 0.165 s noise tail. A longer tail in runVoice needs a later end
// here, or it is cut off audibly.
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

// The corner is held to 5 Hz .. 0.45 of the rate, which keeps the coefficient between 0 and 1. A
// 2500 Hz corner at 48000 Hz gives about 0.28.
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
    // Later code divides by the rate, so zero, negative, NaN and infinite rates fall back to
    // 44100.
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
    // Unlike prepare, this replaces the whole stage, tone filter and crackle included, so a
    // non-finite value in its filter cannot survive.
    lofiStage = DrumLofi {};
}

// Starts voice v from time zero; an index outside the kit is ignored. Filter memories and the
// square phases are left alone, so a repeated hit carries on from them.
void DrumSynth::trigger (int v, float gain) noexcept
{
    if (v < 0 || v >= numDrumVoices)
        return;
    flushRun(); // the samples before the hit still hear the voice as it was
    auto& voice = voices[v];
    voice.active = true;
    voice.time = 0.0f;
    voice.gain = gain;
    voice.phase = 0.0f;
    // A quarter turn ahead, so the snare's second sine starts near its peak while the first starts
    // near zero.
    voice.phase2 = 0.25f;
    voice.clockStep = -1.0f;
    for (auto& d : voice.decay)
        d.restart();
    hitLevel[(size_t) v].exchange (1.0f, std::memory_order_relaxed);
    soundingVoices |= 1u << v;
    // A closed hat chokes the open one at once. The flag and the bit must change together, since
    // rendering goes by the bit. An open hat does not stop the closed one.
    if (v == 3)
    {
        voices[4].active = false;
        soundingVoices &= ~(1u << 4);
    }
}

// Each call moves the generator on, so a call added or left out changes the noise of everything
// that draws later.
float DrumSynth::noise() noexcept
{
    return zdsp::nextBipolar (rng);
}

// Writes n samples of voice v to out, before gain, level and mute, and moves its clock by n. The
// settings hold for the run. noise is filled only for the samples renderRun counted as drawing, so
// a case that reads it elsewhere would read unset values.
template <bool closedForm>
void DrumSynth::runVoice (int v, Voice& voice, const DrumVoiceParams& p, int model, const float* noise, float* out,
                          int n) noexcept
{
    const auto sine = [] (float phase) {
        if constexpr (closedForm)
            return std::sin (twoPi * phase);
        else
            return sinTurn (phase);
    };
    const float fs = sampleRate;
    const float dt = 1.0f / fs;
    // Tune is in semitones: 12 doubles the frequencies scaled by k and -12 halves them.
    const float k = voice.tuneExp (p.tune / 12.0f, [] (float x) { return std::exp2 (x); });
    const auto corner = [&voice, fs] (float hz) {
        return voice.cornerCoef (hz, [fs] (float c) { return drumOnePoleCoef (c, fs); });
    };
    const float tone = p.tone;
    const float decay = p.decay;
    const bool classic = model <= drumModel808;

    // Chamberlin state-variable band-pass, its coefficient made once for the
    // run; the centre is held to 20 Hz .. 0.2 fs, where the two-integrator
    // loop stays stable for every damping used here.
    const auto bandCoef = [this, &voice] (float centreHz) {
        if (centreHz != voice.svfCentre || sampleRate != voice.svfRate)
        {
            voice.svfCentre = centreHz;
            voice.svfRate = sampleRate;
            const float fc = centreHz < 20.0f ? 20.0f : std::fmin (centreHz, 0.2f * sampleRate);
            // At 48000 Hz a centre of 1100 Hz gives about 0.144; the upper limit of 0.2 fs gives
            // about 1.18.
            voice.svfCoef = 2.0f * voice.bandSin (zdsp::pi * fc / sampleRate, [] (float w) { return std::sin (w); });
        }
        return voice.svfCoef;
    };
    const auto band = [&voice] (float in, float coef, float damping) {
        // The low state moves first and the band step reads its new value. Taking both from the
        // old values would be a different loop with other stability limits.
        voice.svfLow += coef * voice.svfBand;
        voice.svfBand += coef * (in - voice.svfLow - damping * voice.svfBand);
        // The states outlive each hit; one non-finite value would silence the
        // voice for good, so the loop starts over instead.
        if (! (std::abs (voice.svfBand) < 1.0e6f && std::abs (voice.svfLow) < 1.0e6f))
            voice.svfLow = voice.svfBand = 0.0f;
        return voice.svfBand;
    };

    switch (v)
    {
        case 0: // kick
        {
            if (model >= drumModelGabber)
            {
                // At tune 0 the pitch starts near 50 * 17 = 850 Hz and falls to 50 Hz, first
                // through the 4 ms envelope and then through the 45 ms one.
                const float k50 = k * 50.0f;
                const float drive = tone * 28.0f + 4.0f;
                const float coef = voice.shapeLpCoef = corner (tone * 5000.0f + 2500.0f);
                const float tau[3] = { 0.004f, 0.045f, kickTau (model, decay) }, offset[3] = {};
                runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float, const auto& e) {
                    const float f = k50 * (10.0f * (float) e[0] + 6.0f * (float) e[1] + 1.0f);
                    advance (voice.phase, f, fs);
                    // The level goes in before the clipper, so the tone gets cleaner as the hit
                    // decays. The outer gain stays at 1 until the level drops below 1/6; at level
                    // 0.1 it is 0.7, and it sinks towards 0.25.
                    const float level = (float) e[2];
                    float d = zdsp::softClip (drive * sine (voice.phase) * level) * 1.25f;
                    d = zdsp::clampv (d, -0.92f, 0.92f);
                    voice.shapeLp += (d - voice.shapeLp) * coef;
                    out[i] = (std::fmin (6.0f * level, 1.0f) * 0.75f + 0.25f) * voice.shapeLp;
                });
                return;
            }
            const float kb = k * (classic ? 47.0f : 54.0f);
            const float sweepDepth = classic ? 2.2f : 4.5f;
            // Past this time the sweep term is below 2e-8, too small to change a float 1, so
            // leaving it out alters nothing and saves an exp in the closed form. The snare's 0.175
            // s and the toms' 1.05 s work the same way.
            const float sweepEnd = classic ? 0.53f : 0.2f;
            const float drive = tone * 2.5f + 1.0f;
            const float tau[2] = { classic ? 0.028f : 0.01f, kickTau (model, decay) }, offset[2] = {};
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float t, const auto& e) {
                const float sweep = t > sweepEnd ? 1.0f : 1.0f + sweepDepth * (float) e[0];
                advance (voice.phase, kb * sweep, fs);
                float s = sine (voice.phase) * (float) e[1];
                // This test must match the click count in renderRun, which decides for how many
                // samples noise is filled.
                if (! classic && t < 0.004f)
                    s += (1.0f - t / 0.004f) * noise[i] * 0.35f * tone; // beater click
                out[i] = zdsp::softClip (drive * s) * 0.95f;
            });
            return;
        }

        case 1: // snare
        {
            // Two sines make the body and high-passed noise the rattle. Tone 0 to 1 raises the
            // noise gain from 0.35 to 1.25 and lowers the body from 1 to 0.4. In the non-classic
            // models the pitch starts up to 30 % high, so 190 Hz begins near 247 Hz.
            const float f1 = k * (classic ? 238.0f : 190.0f);
            const float f2 = k * (classic ? 476.0f : 335.0f);
            const float coef = voice.noiseLpCoef = corner (classic ? 2500.0f : 1500.0f);
            const float noiseGain = tone * 0.9f + 0.35f, bodyGain = 1.0f - 0.6f * tone;
            const float tau[3] = { 0.01f, 0.07f, decay * 0.25f + 0.04f }, offset[3] = {};
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float t, const auto& e) {
                float g1 = f1, g2 = f2;
                if (! classic)
                {
                    const float bend = t > 0.175f ? 1.0f : 1.0f + 0.3f * (float) e[0];
                    g1 *= bend;
                    g2 *= bend;
                }
                advance (voice.phase, g1, fs);
                advance (voice.phase2, g2, fs);
                const float body = (float) e[1] * (0.6f * sine (voice.phase) + 0.4f * sine (voice.phase2));
                const float x = noise[i];
                voice.noiseLp += (x - voice.noiseLp) * coef;
                // Input minus its low-pass leaves the noise above the corner.
                const float h = x - voice.noiseLp;
                out[i] = noiseGain * (float) e[2] * h + body * bodyGain;
            });
            return;
        }

        case 2: // clap: three 6 ms bursts 9 ms apart, then a tail
        {
            const float coef = bandCoef (1100.0f * k);
            const float tailTau = decay * 0.35f + 0.06f;
            const float gain = tone + 2.2f;
            const float tau[2] = { 0.006f, tailTau }, offset[2] = { 0.0f, 0.027f };
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float t, const auto& e) {
                const float b = band (noise[i], coef, 0.625f);
                float env;
                // At 50 ms the last burst is down to about 0.005 while the tail is still at least
                // 0.47. A tail constant under 0.06 s, from a negative decay, would not promise
                // that, so it takes the full comparison.
                if (t >= 0.05f && tailTau >= 0.06f)
                    env = 0.7f * (float) e[1]; // the bursts have sunk far below the tail
                else
                {
                    // The envelope is the largest of the bursts and the tail, not their sum. The
                    // time tests are needed because a delayed envelope exceeds 1 before its start:
                    // the second burst would read 4.48 at t = 0.
                    env = (float) e[0];
                    if constexpr (closedForm)
                    {
                        if (t >= 0.009f)
                            env = std::fmax (env, std::exp (-(t - 0.009f) / 0.006f));
                        if (t >= 0.018f)
                            env = std::fmax (env, std::exp (-(t - 0.018f) / 0.006f));
                    }
                    else
                    {
                        if (t >= 0.009f)
                            env = std::fmax (env, (float) (e[0] * clapBurst2));
                        if (t >= 0.018f)
                            env = std::fmax (env, (float) (e[0] * clapBurst3));
                    }
                    if (t > 0.027f)
                        env = std::fmax (env, 0.7f * (float) e[1]);
                }
                out[i] = gain * b * env;
            });
            return;
        }

        case 3: // closed hat
        case 4: // open hat
        {
            static constexpr float partials[6] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f };
            const float scale = k * (classic ? 1.0f : 1.3f);
            if (scale != voice.squareScale || fs != voice.squareRate)
            {
                // The six increments are divided out once and kept until the pitch scale or sample
                // rate changes.
                voice.squareScale = scale;
                voice.squareRate = fs;
                for (int j = 0; j < 6; ++j)
                    voice.squareStep[j] = scale * partials[j] / fs;
            }
            // The centre is 9000 to 13000 Hz for tone 0 to 1, but bandCoef caps it at 0.2 fs. At
            // 48000 Hz that is 9600 Hz, so tone above 0.15 has no further effect here.
            const float coef = bandCoef (tone * 4000.0f + 9000.0f);
            const float lpCoef = voice.noiseLpCoef = corner (6500.0f);
            const float squareGain = classic ? 0.18f : 0.12f, noiseGain = classic ? 0.08f : 0.5f;
            const float tau[1] = { hatTau (v, decay) }, offset[1] = {};
            // Phases in 0..1 and steps below 1 wrap with one test each.
            float phase[6], inc[6];
            // Phase and step both below 1 add up to less than 2, so one subtraction brings the
            // phase back in range and the property holds for the whole run. A NaN fails the
            // comparisons and takes the slower wrap.
            bool plain = true;
            for (int j = 0; j < 6; ++j)
            {
                phase[j] = voice.squarePhase[j];
                inc[j] = voice.squareStep[j];
                plain = plain && phase[j] >= 0.0f && phase[j] < 1.0f && inc[j] >= 0.0f && inc[j] < 1.0f;
            }
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float, const auto& e) {
                float q = 0.0f;
                if (plain)
                    for (int j = 0; j < 6; ++j)
                    {
                        const float next = phase[j] + inc[j];
                        phase[j] = next >= 1.0f ? next - 1.0f : next;
                        q += phase[j] < 0.5f ? 1.0f : -1.0f;
                    }
                else
                    for (int j = 0; j < 6; ++j)
                        q += squareStep (phase[j], inc[j]);
                const float b = band (q * squareGain + noise[i] * noiseGain, coef, 0.8333333f);
                voice.noiseLp += (b - voice.noiseLp) * lpCoef;
                const float h = b - voice.noiseLp;
                out[i] = (float) e[0] * h * 2.4f;
            });
            // The loop worked on local phases; without this copy the next run would start the
            // squares from old positions.
            std::copy (phase, phase + 6, voice.squarePhase);
            return;
        }

        case 5: // low tom
        case 6: // hi tom
        {
            // The pitch starts 35 % high and settles with a 60 ms constant: the classic low tom
            // falls from about 124 to 92 Hz.
            const float kb = k * (v == 5 ? 92.0f : 158.0f) * (classic ? 1.0f : 1.1f);
            const float clickGain = tone + 0.5f, drive = tone + 1.0f;
            const float tau[3] = { 0.06f, tomTau (decay), 0.02f }, offset[3] = {};
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float t, const auto& e) {
                const float sweep = t > 1.05f ? 1.0f : 1.0f + 0.35f * (float) e[0];
                advance (voice.phase, kb * sweep, fs);
                float s = sine (voice.phase) * (float) e[1];
                // Only these models read noise for the toms, as the draw counts in renderRun
                // assume.
                if (! classic)
                    s += clickGain * (float) e[2] * noise[i] * 0.05f;
                out[i] = zdsp::softClip (drive * s);
            });
            return;
        }

        case 7: // cowbell
        {
            // Two squares are averaged and filtered around 2640 Hz. A 12 ms envelope gives the
            // strike and a longer one the ring. No noise is drawn for this voice, so none may be
            // read here.
            const float fa = 540.0f * k, fb = 800.0f * k;
            const float coef = bandCoef (2640.0f * k);
            const float tau[2] = { 0.012f, decay * 0.4f + 0.08f }, offset[2] = {};
            runClock<closedForm> (voice, tau, offset, dt, n, [&] (int i, float, const auto& e) {
                const float in = 0.5f * (square (voice.squarePhase[0], fa, fs) + square (voice.squarePhase[1], fb, fs));
                const float b = band (in, coef, 0.5f);
                out[i] = b * (0.6f * (float) e[0] + 0.4f * (float) e[1]) * 1.6f;
            });
            return;
        }

        default:
            std::fill (out, out + n, 0.0f);
            return;
    }
}

void DrumSynth::renderBlock (float* left, float* right, int n) noexcept
{
    // Normally one pass does the block. If sample 40 of 100 comes out non-finite, samples 0 to 39
    // stay, 40 becomes zero, and 41 to 99 are rendered again after the reset. Each pass ends the
    // loop or moves on by at least one sample.
    int done = 0;
    while (done < n)
    {
        const int m = n - done;
        renderRun (left + done, right + done, m);
        int bad = 0;
        while (bad < m && std::isfinite (left[done + bad] + right[done + bad]))
            ++bad;
        if (bad == m)
            return;
        // A poisoned state: the kit starts again from silence after this sample.
        left[done + bad] = right[done + bad] = 0.0f;
        reset();
        done += bad + 1;
    }
}

void DrumSynth::renderRun (float* left, float* right, int n) noexcept
{
    // With the lo-fi stage on, rendering must go on without voices, because hiss, crackle and the
    // filter's tail still sound.
    if (soundingVoices == 0 && ! params.lofiOn)
    {
        // Nothing sounding and nothing colouring the silence.
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
        return;
    }

    const int mask = muteMask.load (std::memory_order_relaxed);
    const int model = params.model;
    const float dt = 1.0f / sampleRate;
    for (int start = 0; start < n; start += drumRun)
    {
        const int m = std::min (drumRun, n - start);

        // How long each voice still runs, and how many of its first samples
        // draw noise: the draws are taken sample by sample in voice order,
        // as the kit takes them one sample at a time.
        int length[numDrumVoices] = {}, draws[numDrumVoices] = {};
        bool ends[numDrumVoices] = {};
        // Clearing the lowest set bit visits the voices in ascending order: bits 1010 give voice
        // 1, then voice 3. The noise draws depend on this order.
        for (unsigned bits = soundingVoices; bits != 0; bits &= bits - 1)
        {
            const int v = __builtin_ctz (bits);
            auto& voice = voices[v];
            const auto& p = params.voice[v];
            // The end time is worked out again only when decay or model changes, so turning decay
            // in mid-tail also moves the end.
            if (p.decay != voice.endDecay || model != voice.endModel)
            {
                voice.endDecay = p.decay;
                voice.endModel = model;
                voice.endTime = drumEndTime (v, model, p.decay);
            }
            float t = voice.time;
            int len = 0, clicks = 0;
            // Well short of its end and past the click, the clock's sum need not be followed here.
            const double reach = ((double) t + (double) m * (double) dt) * (1.0 + 1.0e-5) + 1.0e-9;
            // One float addition is off by at most about 6e-8 of the sum, so 128 of them stay
            // within 7.7e-6, inside the 1e-5 margin. A kick in its first 4 ms takes the loop
            // because its click samples must be counted.
            if (reach < (double) voice.endTime && (t >= 0.004f || v != 0))
                len = m;
            else
                while (len < m)
                {
                    // This repeats runClock's float additions, testing t before it moves as the
                    // kick body does. Counting with i * dt could differ by a sample near a limit.
                    clicks += t < 0.004f ? 1 : 0;
                    t += dt;
                    ++len;
                    if (t > voice.endTime)
                    {
                        ends[v] = true;
                        break;
                    }
                }
            length[v] = len;
            // These rules must mirror where runVoice reads noise. Too few draws leave values
            // unset, and too many shift the generator for everything after.
            if (v == 0)
                draws[v] = model > drumModel808 && model < drumModelGabber ? clicks : 0;
            else if (v == 5 || v == 6)
                draws[v] = model <= drumModel808 ? 0 : len;
            else
                draws[v] = v == 7 ? 0 : len;
        }
        float noiseOf[numDrumVoices][drumRun];
        DrumLofi::Draws crackle[drumRun];
        const bool lofiOn = params.lofiOn;
        int drawing[numDrumVoices], numDrawing = 0;
        bool allDraw = true; // every drawing voice draws on every sample of the run
        for (unsigned bits = soundingVoices; bits != 0; bits &= bits - 1)
            if (const int v = __builtin_ctz (bits); draws[v] > 0)
            {
                drawing[numDrawing++] = v;
                allDraw = allDraw && draws[v] == m;
            }
        // When the drawing voices all last the full run, the per-sample test can go. The order
        // stays the same: voices 1 and 3 draw for sample 0, then both for sample 1.
        if (allDraw && ! lofiOn)
            for (int i = 0; i < m; ++i)
                for (int d = 0; d < numDrawing; ++d)
                    noiseOf[drawing[d]][i] = noise();
        else
            for (int i = 0; i < m; ++i)
            {
                for (int d = 0; d < numDrawing; ++d)
                    if (i < draws[drawing[d]])
                        noiseOf[drawing[d]][i] = noise();
                // The stage draws after the voices within each sample, so the sequence does not
                // depend on how the block is cut into runs.
                if (lofiOn)
                    crackle[i] = DrumLofi::draw (rng, params.lofiCrackle);
            }

        float sum[drumRun], x[drumRun];
        // x is reused from voice to voice. Only the first len values are added, so a voice that
        // ends early leaves the rest of the sum alone.
        std::fill (sum, sum + m, 0.0f);
        for (unsigned bits = soundingVoices; bits != 0; bits &= bits - 1)
        {
            const int v = __builtin_ctz (bits);
            auto& voice = voices[v];
            const auto& p = params.voice[v];
            const int len = length[v];
            // With the lo-fi stage on, its bit reduction would turn the last-bit
            // differences of the followed envelopes and the sine polynomial into
            // whole steps, so the kit then takes them from their closed forms.
            if (lofiOn)
                runVoice<true> (v, voice, p, model, noiseOf[v], x, len);
            else
                runVoice<false> (v, voice, p, model, noiseOf[v], x, len);
            // Cleared only after rendering, so the last samples are heard. The loop walks its own
            // copy of the bits, which this does not disturb.
            if (ends[v])
            {
                voice.active = false;
                soundingVoices &= ~(1u << v);
            }
            // Muted voices keep running so that unmuting mid-tail is heard.
            if (! p.mute && ((mask >> v) & 1) == 0)
                for (int i = 0; i < len; ++i)
                    sum[i] += x[i] * voice.gain * p.level;
        }
        const float level = params.level;
        for (int i = 0; i < m; ++i)
            left[start + i] = right[start + i] = sum[i] * level;
        // Applied after the kit level, so a louder kit pushes the stage's clipper harder. It
        // covers the full m samples even where voices ended earlier.
        if (lofiOn)
            lofiStage.processRun (left + start, right + start, m, params, crackle, sampleRate);
    }
}
} // namespace zuno
