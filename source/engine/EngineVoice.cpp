// The synth voice: control values once per host sample, oscillators, mixer,
// folder and filter at the oversampled rate, then decimation back to the host rate.
#include "engine/Engine.h"
#include "engine/Modulation.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>

namespace zuno
{
namespace
{
using zdsp::clampv;
using zdsp::pi;

using zdsp::softClip;

inline float ladderStage (float a, float& s, float G)
{
    const float v = (a - s) * G;
    const float y = s + v;
    s = y + v;
    return y;
}

inline float noteToHz (float p) { return 440.0f * std::exp2 ((p - 69.0f) / 12.0f); }
} // namespace

Engine::FilterCoefs Engine::filterCoefs (float cutoffHz, float H)
{
    FilterCoefs c;
    c.type = params.f_type;
    c.svf = c.type >= 2 && c.type <= 4;
    const float rate = c.svf ? svfRate : ladderRate;
    const float fc = clampv (cutoffHz, 15.0f, 0.42f * rate);
    const float g = filterTan (pi * fc / rate, [] (float w) { return std::tan (w); });
    if (c.svf)
    {
        c.d = 2.0f - 1.97f * H;
        c.a1 = 1.0f / (1.0f + g * (g + c.d));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        return c;
    }
    c.G = g / (1.0f + g);
    const float oneMinusG = 1.0f - c.G;
    const float G2 = c.G * c.G, G3 = G2 * c.G;
    c.G4 = G3 * c.G;
    c.s0 = G3 * oneMinusG;
    c.s1 = G2 * oneMinusG;
    c.s2 = c.G * oneMinusG;
    c.s3 = oneMinusG;
    c.k = (c.type == 1 ? 4.15f : 3.85f) * H;
    c.estDiv = 1.0f + c.k * c.G4;
    c.outGain = 1.0f + (c.type == 1 ? 0.45f : 0.55f) * c.k;
    return c;
}

float Engine::renderFilter (float x, const FilterCoefs& c, float drive)
{
    if (c.svf)
    {
        // Topology-preserving state-variable filter, 12 dB/oct, damping down to near self-oscillation.
        const float in = softClip (x * 0.5f * drive);
        const float e = in - svf[1];
        const float bp = c.a1 * svf[0] + c.a2 * e;
        const float lp = svf[1] + c.a2 * svf[0] + c.a3 * e;
        svf[0] = clampv (2.0f * bp - svf[0], -8.0f, 8.0f);
        svf[1] = clampv (2.0f * lp - svf[1], -8.0f, 8.0f);
        if (c.type == 2)
            return lp;
        if (c.type == 3)
            return 1.2f * c.d * bp;
        return in - c.d * bp - lp;
    }

    // Four-pole ladders, 24 dB/oct; the feedback is solved from a linear estimate of the last stage.
    const float G = c.G;
    const float S = c.s0 * ladder[0] + c.s1 * ladder[1] + c.s2 * ladder[2] + c.s3 * ladder[3];
    const float in = x * 0.7f * drive;

    if (c.type == 1)
    {
        // Ladder 24: saturated input stage, resonance to self-oscillation.
        const float est = (c.G4 * in + S) / c.estDiv;
        const float u = in - c.k * est;
        const float y1 = ladderStage (softClip (u), ladder[0], G);
        const float y2 = ladderStage (y1, ladder[1], G);
        const float y3 = ladderStage (y2, ladder[2], G);
        const float y4 = ladderStage (y3, ladder[3], G);
        return c.outGain * y4;
    }

    // Acid 303: two saturated stages and a 140 Hz high-pass in the resonance feedback.
    const float est = (c.G4 * in + S) / c.estDiv;
    const float u = in - c.k * (est - feedbackHp);
    const float y1 = ladderStage (softClip (u), ladder[0], G);
    const float y2 = ladderStage (softClip (1.2f * y1) / 1.2f, ladder[1], G);
    const float y3 = ladderStage (y2, ladder[2], G);
    const float y4 = ladderStage (y3, ladder[3], G);
    feedbackHp += (y4 - feedbackHp) * feedbackHpCoef;
    return c.outGain * y4;
}

void Engine::renderVoiceSample (float& left, float& right)
{
    const auto& p = params;

    // 1-3: glide, envelopes, accent lag.
    pitch += (targetPitch - pitch) * glideCoef;
    const float e1 = env1.process();
    const float e2 = env2.process();
    accentEnv += ((accentOn ? e1 : 0.0f) - accentEnv) * accentCoef;

    // 4: LFOs (rate modulation one sample late) and the matrix.
    const auto exp2f = [] (float x) { return std::exp2 (x); };
    // An LFO no slot reads only keeps its phase and random values; with no slot
    // in use every destination stays at zero.
    const float inc1 = lfo1Hz * lfo1RateExp (4.0f * modDest[dstLfo1Rate], exp2f) / sampleRate;
    const float inc2 = lfo2Hz * lfo2RateExp (4.0f * modDest[dstLfo2Rate], exp2f) / sampleRate;
    const float l1 = (modUse & useLfo1) != 0 ? lfo1.process (inc1, p.l1_shape) : (lfo1.step (inc1), 0.0f);
    const float l2 = (modUse & useLfo2) != 0 ? lfo2.process (inc2, p.l2_shape) : (lfo2.step (inc2), 0.0f);
    if ((modUse & useAny) != 0)
    {
        const float sources[numModSources] = { 0.0f, l1, l2, e1, e2, voiceVelocity, accentEnv, modWheel, pitchBend,
                                               (pitch - 60.0f) / 48.0f, noteRandom, aftertouch,
                                               p.macro1, p.macro2, p.macro3, p.macro4 };
        evaluateModMatrix (p, sources, modDest);
    }
    else
    {
        std::fill (std::begin (modDest), std::end (modDest), 0.0f);
    }
    const float* m = modDest;

    // 5: slow random pitch wander.
    const float b1 = zdsp::nextBipolar (driftRng);
    const float b2 = zdsp::nextBipolar (driftRng);
    pitchDrift[0] += (8.0f * b1 - pitchDrift[0]) * driftCoef;
    pitchDrift[1] += (8.0f * b2 - pitchDrift[1]) * driftCoef;

    // 6: oscillator pitches.
    const float bend = pitchBend * p.bend_range;
    const float p1 = pitch + 12.0f * p.o1_oct + p.o1_semi + 0.01f * p.o1_fine + bend + 24.0f * m[dstPitch]
                     + 24.0f * m[dstVco1Pitch] + 0.25f * p.drift * pitchDrift[0];
    const float p2 = pitch + 12.0f * p.o2_oct + p.o2_semi + 0.01f * p.o2_fine + bend + 24.0f * m[dstPitch]
                     + 24.0f * m[dstVco2Pitch] + 0.25f * p.drift * pitchDrift[1];
    const float f1 = clampv (noteToHz (p1), 1.0f, 20000.0f);
    const float f2 = clampv (noteToHz (p2), 1.0f, 20000.0f);
    const float dt1 = f1 / osRate;
    const float dt2 = f2 / osRate;
    currentHz = f1;
    lastDt1 = dt1;
    lastDt2 = dt2;

    // 7: mixer and shape values.
    const float fm = clampv (p.o2_fm + m[dstFmAmount], 0.0f, 1.0f);
    const float sub = clampv (p.sub_level + m[dstSubLevel], 0.0f, 1.0f);
    const float noise = clampv (p.noise_level + m[dstNoiseLevel], 0.0f, 1.0f);
    const float fold = clampv (p.fold_amt + m[dstFold], 0.0f, 1.0f);
    const float pw1 = clampv (p.o1_pw + 0.45f * m[dstPulseWidth], 0.05f, 0.95f);
    const float pw2 = clampv (p.o2_pw + 0.45f * m[dstPulseWidth], 0.05f, 0.95f);
    const float shape1 = clampv (p.o1_shape + 3.0f * m[dstVco1Shape], 0.0f, 3.0f);
    const float shape2 = clampv (p.o2_shape + 3.0f * m[dstVco2Shape], 0.0f, 3.0f);

    // 8: filter controls.
    const float semis = 12.0f * cutoffLog (std::max (1.0f, p.f_cutoff) / 440.0f, [] (float x) { return std::log2 (x); })
                        + 12.0f * p.filterThrow
                        + 72.0f * p.f_env * e1 + 30.0f * p.accent * accentEnv + p.f_key * (pitch - 60.0f)
                        + 48.0f * m[dstCutoff];
    const float cutoff = clampv (440.0f * cutoffExp (semis / 12.0f, exp2f), 15.0f, 20000.0f);
    const float reso = clampv (p.f_reso + m[dstResonance], 0.0f, 1.0f);
    const float drive = (1.0f + 9.0f * p.f_drive) * driveExp (3.0f * m[dstFilterDrive], exp2f);

    // 9: unison spread, symmetric around the main oscillators, which stay in tune.
    const int N = clampv (p.uni_voices, 1, 7);
    lastUnison = N;
    if (N > 1)
    {
        const float G = clampv (p.uni_detune + m[dstUnisonDetune], 0.0f, 1.0f);
        const float c = 4.0f * G + 60.0f * G * G;
        if (c != detuneSpread || N != detuneVoices)
        {
            detuneSpread = c;
            detuneVoices = N;
            int j = 0;
            for (int i = 0; i < N; ++i)
            {
                if (i == N / 2)
                    continue;
                const float offset = (2.0f * (float) i / (float) (N - 1) - 1.0f) * c;
                detuneRatio[j++] = std::exp2 (offset / 1200.0f);
            }
            unisonGain = 1.0f / std::sqrt ((float) N);
        }
    }

    // 10: the oversampled steps. A wave whose level is zero and that modulates
    // nothing is not computed; its phase still runs.
    const bool need2 = p.o2_level != 0.0f;
    const bool need1 = p.o1_level != 0.0f || (need2 && fm != 0.0f);
    const zdsp::Osc::Shape sh1 = zdsp::Osc::shapeFor (dt1, shape1), sh2 = zdsp::Osc::shapeFor (dt2, shape2);
    float udt1[6], udt2[6];
    zdsp::Osc::Shape ush1[6], ush2[6]; // set for the N - 1 copies in use
    for (int j = 0; j < N - 1; ++j)
    {
        udt1[j] = dt1 * detuneRatio[j];
        udt2[j] = dt2 * detuneRatio[j];
        ush1[j] = zdsp::Osc::shapeFor (udt1[j], shape1);
        ush2[j] = zdsp::Osc::shapeFor (udt2[j], shape2);
    }
    const FilterCoefs fc = filterCoefs (cutoff, reso);
    float os[4];
    for (int k = 0; k < osFactor; ++k)
    {
        float w1 = need1 ? osc1.render (sh1, pw1, 0.0f) : 0.0f;
        osc1.advance (dt1);
        if (osc1.wrapped)
        {
            subFlip = ! subFlip;
            if (p.o2_sync)
                osc2.phase = osc1.phase * dt2 / dt1;
        }
        float w2 = need2 ? osc2.render (sh2, pw2, w1 * fm * 0.6f) : 0.0f;
        osc2.advance (dt2);
        if (N > 1)
        {
            for (int j = 0; j < N - 1; ++j)
            {
                const float u1 = need1 ? unison1[j].render (ush1[j], pw1, 0.0f) : 0.0f;
                unison1[j].advance (udt1[j]);
                const float u2 = need2 ? unison2[j].render (ush2[j], pw2, u1 * fm * 0.6f) : 0.0f;
                unison2[j].advance (udt2[j]);
                w1 += u1;
                w2 += u2;
            }
            w1 *= unisonGain;
            w2 *= unisonGain;
        }

        const float r1 = zdsp::nextBipolar (noiseRng);
        const float r2 = zdsp::nextBipolar (noiseRng);
        float mix = w1 * p.o1_level + w2 * p.o2_level + (subFlip ? 1.0f : -1.0f) * sub + r2 * noise + 0.0001f * r1;

        if (fold > 0.0005f)
        {
            const float y = std::sin ((mix * (1.0f + 7.0f * fold) + p.fold_sym * fold) * pi * 0.5f);
            mix += (y - mix) * std::min (1.0f, 4.0f * fold);
        }
        os[k] = renderFilter (mix, fc, drive);
    }

    // 11: back to the host rate.
    float out;
    if (osFactor == 4)
    {
        const float a = decimatorB.process (os[0], os[1]);
        const float b = decimatorB.process (os[2], os[3]);
        out = decimatorA.process (a, b);
    }
    else
    {
        out = decimatorA.process (os[0], os[1]);
    }

    // 12: amp.
    out *= e2 * (p.vel_sens * voiceVelocity + 1.0f - p.vel_sens) * (accentOn ? 1.0f + 0.6f * p.accent : 1.0f)
           * clampv (1.0f + m[dstAmp], 0.0f, 2.0f) * 0.5f;
    left = right = out;
}

namespace
{
// Advances a phase by count steps of inc (inc >= 0) and returns how many whole cycles it crossed.
inline std::int64_t advancePhase (float& phase, double inc, double count) noexcept
{
    const double ph = (double) phase + inc * count;
    const double whole = std::floor (ph);
    phase = (float) (ph - whole);
    if (! (phase >= 0.0f && phase < 1.0f))
        phase = 0.0f;
    return (std::int64_t) whole;
}
} // namespace

bool Engine::fxModulated() const noexcept
{
    // The distortion drive and the delay mix are read outside the voice, so a
    // matrix slot aimed at them keeps the voice's controls running.
    for (int k = 0; k < 8; ++k)
    {
        const int s = params.modSrc[k], d = params.modDst[k];
        if (s >= 1 && s < numModSources && (d == dstDistDrive || d == dstDelayMix))
            return true;
    }
    return false;
}

void Engine::catchUpSleep() noexcept
{
    const int n = sleptSamples;
    sleptSamples = 0;
    if (n <= 0)
        return;

    // Glide and the accent lag approach their targets (the accent lag's is zero at idle).
    const float g = 1.0f - glideCoef;
    pitch = g <= 0.0f ? targetPitch : targetPitch + (pitch - targetPitch) * std::pow (g, (float) n);
    accentEnv *= std::pow (1.0f - accentCoef, (float) n);
    if (std::abs (accentEnv) < 1.0e-20f)
        accentEnv = 0.0f;

    // LFOs, with the rates they would run at now.
    const auto exp2f = [] (float x) { return std::exp2 (x); };
    lfo1.advance (lfo1Hz * lfo1RateExp (4.0f * modDest[dstLfo1Rate], exp2f) / sampleRate, n);
    lfo2.advance (lfo2Hz * lfo2RateExp (4.0f * modDest[dstLfo2Rate], exp2f) / sampleRate, n);

    // The noise and drift generators draw as many values as they would have.
    zdsp::xorshiftSkip (noiseRng, (std::uint64_t) n * (std::uint64_t) (2 * osFactor));
    zdsp::xorshiftSkip (driftRng, (std::uint64_t) n * 2u);

    // Oscillators at the increments of the last rendered sample.
    if (! (lastDt1 > 0.0f && lastDt2 > 0.0f))
        return;
    const double steps = (double) n * osFactor;
    const std::int64_t wraps = advancePhase (osc1.phase, lastDt1, steps);
    if ((wraps & 1) != 0)
        subFlip = ! subFlip;
    if (params.o2_sync && wraps > 0)
    {
        // Reset at osc1's last wrap, osc2 has since run in step with it.
        const double ph = (double) osc1.phase * lastDt2 / lastDt1 + lastDt2;
        osc2.phase = (float) (ph - std::floor (ph));
        if (! (osc2.phase >= 0.0f && osc2.phase < 1.0f))
            osc2.phase = 0.0f;
    }
    else
    {
        advancePhase (osc2.phase, lastDt2, steps);
    }
    if (lastUnison > 1)
        for (int j = 0; j < lastUnison - 1; ++j)
        {
            advancePhase (unison1[j].phase, (double) (lastDt1 * detuneRatio[j]), steps);
            advancePhase (unison2[j].phase, (double) (lastDt2 * detuneRatio[j]), steps);
        }
}
} // namespace zuno
