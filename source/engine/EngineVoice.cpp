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

inline float noteToHz (float p) { return 440.0f * std::exp2 ((p - 69.0f) / 12.0f); }
} // namespace

void Engine::filterCoefs (float cutoffHz, float H, FilterCoefs& c)
{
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
        return;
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
}

namespace
{
// The filter over one host sample's oversampled steps, its state in registers.
struct FilterState
{
    float* ladder;
    float* svf;
    float& feedbackHp;
    float feedbackHpCoef;
};

// Topology-preserving state-variable filter, 12 dB/oct, damping down to near
// self-oscillation; output 2 low-pass, 3 band-pass, 4 high-pass.
template <int type, typename Coefs>
void runSvf (const float* x, float* y, int n, const Coefs& c, float drive, FilterState& st) noexcept
{
    float s0 = st.svf[0], s1 = st.svf[1];
    const float a1 = c.a1, a2 = c.a2, a3 = c.a3, d = c.d;
    for (int k = 0; k < n; ++k)
    {
        const float in = softClip (x[k] * 0.5f * drive);
        const float e = in - s1;
        const float bp = a1 * s0 + a2 * e;
        const float lp = s1 + a2 * s0 + a3 * e;
        s0 = clampv (2.0f * bp - s0, -8.0f, 8.0f);
        s1 = clampv (2.0f * lp - s1, -8.0f, 8.0f);
        if constexpr (type == 2)
            y[k] = lp;
        else if constexpr (type == 3)
            y[k] = 1.2f * d * bp;
        else
            y[k] = in - d * bp - lp;
    }
    st.svf[0] = s0;
    st.svf[1] = s1;
}

inline float ladderStage (float a, float& s, float G) noexcept
{
    const float v = (a - s) * G;
    const float y = s + v;
    s = y + v;
    return y;
}

// Four-pole ladders, 24 dB/oct; the feedback is solved from a linear estimate
// of the last stage. Ladder 24 (type 1): saturated input stage, resonance to
// self-oscillation. Acid (type 0): two saturated stages and a 140 Hz high-pass
// in the resonance feedback.
template <int type, typename Coefs>
void runLadder (const float* x, float* y, int n, const Coefs& c, float drive, FilterState& st) noexcept
{
    float l0 = st.ladder[0], l1 = st.ladder[1], l2 = st.ladder[2], l3 = st.ladder[3];
    float hp = st.feedbackHp;
    const float G = c.G, G4 = c.G4, c0 = c.s0, c1 = c.s1, c2 = c.s2, c3 = c.s3;
    const float K = c.k, estDiv = c.estDiv, outGain = c.outGain, hpCoef = st.feedbackHpCoef;
    for (int k = 0; k < n; ++k)
    {
        const float S = c0 * l0 + c1 * l1 + c2 * l2 + c3 * l3;
        const float in = x[k] * 0.7f * drive;
        const float est = (G4 * in + S) / estDiv;
        if constexpr (type == 1)
        {
            const float u = in - K * est;
            const float y1 = ladderStage (softClip (u), l0, G);
            const float y2 = ladderStage (y1, l1, G);
            const float y3 = ladderStage (y2, l2, G);
            const float y4 = ladderStage (y3, l3, G);
            y[k] = outGain * y4;
        }
        else
        {
            const float u = in - K * (est - hp);
            const float y1 = ladderStage (softClip (u), l0, G);
            const float y2 = ladderStage (softClip (1.2f * y1) / 1.2f, l1, G);
            const float y3 = ladderStage (y2, l2, G);
            const float y4 = ladderStage (y3, l3, G);
            hp += (y4 - hp) * hpCoef;
            y[k] = outGain * y4;
        }
    }
    st.ladder[0] = l0;
    st.ladder[1] = l1;
    st.ladder[2] = l2;
    st.ladder[3] = l3;
    st.feedbackHp = hp;
}

// first + u[0] + ... + u[count - 1], added in that order, for up to six copies.
inline float sumInOrder (float first, const float* u, int count) noexcept
{
    switch (count)
    {
        case 1: return first + u[0];
        case 2: return first + u[0] + u[1];
        case 3: return first + u[0] + u[1] + u[2];
        case 4: return first + u[0] + u[1] + u[2] + u[3];
        case 5: return first + u[0] + u[1] + u[2] + u[3] + u[4];
        case 6: return first + u[0] + u[1] + u[2] + u[3] + u[4] + u[5];
        default: return first;
    }
}
} // namespace

void Engine::voiceControls (const float* m, VoiceControls& c)
{
    const auto& p = params;
    c.fm = clampv (p.o2_fm + m[dstFmAmount], 0.0f, 1.0f);
    c.sub = clampv (p.sub_level + m[dstSubLevel], 0.0f, 1.0f);
    c.noise = clampv (p.noise_level + m[dstNoiseLevel], 0.0f, 1.0f);
    c.fold = clampv (p.fold_amt + m[dstFold], 0.0f, 1.0f);
    c.pw1 = clampv (p.o1_pw + 0.45f * m[dstPulseWidth], 0.05f, 0.95f);
    c.pw2 = clampv (p.o2_pw + 0.45f * m[dstPulseWidth], 0.05f, 0.95f);
    zdsp::Osc::wavePair (clampv (p.o1_shape + 3.0f * m[dstVco1Shape], 0.0f, 3.0f), c.index1, c.fraction1);
    zdsp::Osc::wavePair (clampv (p.o2_shape + 3.0f * m[dstVco2Shape], 0.0f, 3.0f), c.index2, c.fraction2);
    c.foldGain = 1.0f + 7.0f * c.fold;
    c.foldOffset = p.fold_sym * c.fold;
    c.foldMix = std::min (1.0f, 4.0f * c.fold);
    c.reso = clampv (p.f_reso + m[dstResonance], 0.0f, 1.0f);
    const auto exp2f = [] (float x) { return std::exp2 (x); };
    c.drive = (1.0f + 9.0f * p.f_drive) * driveExp (3.0f * m[dstFilterDrive], exp2f);
    c.amp = clampv (1.0f + m[dstAmp], 0.0f, 2.0f);
    c.detune = clampv (p.uni_detune + m[dstUnisonDetune], 0.0f, 1.0f);
    c.need2 = p.o2_level != 0.0f;
    c.need1 = p.o1_level != 0.0f || (c.need2 && c.fm != 0.0f);
}

void Engine::prepareVoiceBlock()
{
    const auto& p = params;
    modUse = 0;
    for (int k = 0; k < 8; ++k)
    {
        const int s = p.modSrc[k], d = p.modDst[k];
        if (s >= 1 && s < numModSources && d >= 1 && d < numModDests)
            modUse |= useAny | (s == srcLfo1 ? useLfo1 : 0u) | (s == srcLfo2 ? useLfo2 : 0u);
    }
    static constexpr float none[numModDests] = {};
    if (modUse == 0)
        voiceControls (none, fixedControls);

    // What every sample's pitch, cutoff and LFO sums begin with: the same
    // products they would compute, so the sums come out the same.
    pitchTerms1[0] = 12.0f * p.o1_oct;
    pitchTerms1[1] = p.o1_semi;
    pitchTerms1[2] = 0.01f * p.o1_fine;
    pitchTerms2[0] = 12.0f * p.o2_oct;
    pitchTerms2[1] = p.o2_semi;
    pitchTerms2[2] = 0.01f * p.o2_fine;
    bendSemis = pitchBend * p.bend_range;
    driftDepth = 0.25f * p.drift;
    cutoffBase = 12.0f * cutoffLog (std::max (1.0f, p.f_cutoff) / 440.0f, [] (float x) { return std::log2 (x); })
                 + 12.0f * p.filterThrow;
    envDepth = 72.0f * p.f_env;
    accentDepth = 30.0f * p.accent;
    const auto exp2f = [] (float x) { return std::exp2 (x); };
    lfoIncFixed1 = lfo1Hz * lfo1RateExp (4.0f * 0.0f, exp2f) / sampleRate;
    lfoIncFixed2 = lfo2Hz * lfo2RateExp (4.0f * 0.0f, exp2f) / sampleRate;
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
    const bool modulated = modUse != 0;
    float inc1 = lfoIncFixed1, inc2 = lfoIncFixed2;
    if (modulated || ! modDestClear)
    {
        inc1 = lfo1Hz * lfo1RateExp (4.0f * modDest[dstLfo1Rate], exp2f) / sampleRate;
        inc2 = lfo2Hz * lfo2RateExp (4.0f * modDest[dstLfo2Rate], exp2f) / sampleRate;
    }
    // An LFO no slot reads only keeps its phase and random values; with no slot
    // in use every destination stays at zero.
    const float l1 = (modUse & useLfo1) != 0 ? lfo1.process (inc1, p.l1_shape) : (lfo1.step (inc1), 0.0f);
    const float l2 = (modUse & useLfo2) != 0 ? lfo2.process (inc2, p.l2_shape) : (lfo2.step (inc2), 0.0f);
    VoiceControls controls;
    if (modulated)
    {
        const float sources[numModSources] = { 0.0f, l1, l2, e1, e2, voiceVelocity, accentEnv, modWheel, pitchBend,
                                               (pitch - 60.0f) / 48.0f, noteRandom, aftertouch,
                                               p.macro1, p.macro2, p.macro3, p.macro4 };
        evaluateModMatrix (p, sources, modDest);
        modDestClear = false;
        voiceControls (modDest, controls);
    }
    else if (! modDestClear)
    {
        std::fill (std::begin (modDest), std::end (modDest), 0.0f);
        modDestClear = true;
    }
    const VoiceControls& vc = modulated ? controls : fixedControls;
    const float* m = modDest;

    // 5: slow random pitch wander.
    std::uint32_t drng = driftRng;
    const float b1 = zdsp::nextBipolar (drng);
    const float b2 = zdsp::nextBipolar (drng);
    driftRng = drng;
    pitchDrift[0] += (8.0f * b1 - pitchDrift[0]) * driftCoef;
    pitchDrift[1] += (8.0f * b2 - pitchDrift[1]) * driftCoef;

    // 6: oscillator pitches (a term the matrix leaves at zero adds nothing).
    float p1 = pitch + pitchTerms1[0] + pitchTerms1[1] + pitchTerms1[2] + bendSemis;
    float p2 = pitch + pitchTerms2[0] + pitchTerms2[1] + pitchTerms2[2] + bendSemis;
    if (modulated)
    {
        p1 = p1 + 24.0f * m[dstPitch] + 24.0f * m[dstVco1Pitch];
        p2 = p2 + 24.0f * m[dstPitch] + 24.0f * m[dstVco2Pitch];
    }
    p1 += driftDepth * pitchDrift[0];
    p2 += driftDepth * pitchDrift[1];
    const float f1 = clampv (pitchExp1 (p1, [] (float x) { return noteToHz (x); }), 1.0f, 20000.0f);
    const float f2 = clampv (pitchExp2 (p2, [] (float x) { return noteToHz (x); }), 1.0f, 20000.0f);
    const float dt1 = f1 / osRate;
    const float dt2 = f2 / osRate;
    currentHz = f1;
    lastDt1 = dt1;
    lastDt2 = dt2;

    // 8: filter controls.
    float semis = cutoffBase + envDepth * e1 + accentDepth * accentEnv + p.f_key * (pitch - 60.0f);
    if (modulated)
        semis += 48.0f * m[dstCutoff];
    const float cutoff = clampv (440.0f * cutoffExp (semis / 12.0f, exp2f), 15.0f, 20000.0f);
    const float drive = vc.drive;
    if (cutoff != lastCoefsCutoff || vc.reso != lastCoefsReso || p.f_type != lastCoefs.type || osRate != lastCoefsRate)
    {
        filterCoefs (cutoff, vc.reso, lastCoefs);
        lastCoefsCutoff = cutoff;
        lastCoefsReso = vc.reso;
        lastCoefsRate = osRate;
    }
    const FilterCoefs& fc = lastCoefs;

    // 9: unison spread, symmetric around the main oscillators, which stay in tune.
    const int N = clampv (p.uni_voices, 1, 7);
    lastUnison = N;
    if (N > 1)
    {
        const float G = vc.detune;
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
    const bool need1 = vc.need1, need2 = vc.need2;
    const zdsp::Osc::Shape sh1 { zdsp::Osc::blepFor (dt1), vc.index1, vc.fraction1 };
    const zdsp::Osc::Shape sh2 { zdsp::Osc::blepFor (dt2), vc.index2, vc.fraction2 };
    const int copies = N - 1;
    const float fmDepth = vc.fm;
    const float level1 = p.o1_level, level2 = p.o2_level;
    const float sub = vc.sub, noise = vc.noise;
    const bool folding = vc.fold > 0.0005f;
    std::uint32_t nrng = noiseRng;
    float mixes[4], os[4];

    // With unison the main oscillators run as the last lane of the copies'
    // banks (lanes the copies leave free stand still), so one pass renders
    // them all; the sums add the main wave first and then the copies in order.
    constexpr int lanes = zdsp::OscLanes::size, mainLane = lanes - 1;
    static_assert (mainLane >= 6, "six copies and the main oscillator");
    alignas (16) float udt1[lanes], udt2[lanes], ublep1[lanes], ublep2[lanes];
    if (copies > 0)
    {
        for (int j = 0; j < lanes; ++j)
        {
            udt1[j] = j < copies ? dt1 * detuneRatio[j] : 0.0f;
            udt2[j] = j < copies ? dt2 * detuneRatio[j] : 0.0f;
        }
        udt1[mainLane] = dt1;
        udt2[mainLane] = dt2;
        zdsp::OscLanes::blepFor (udt1, ublep1);
        zdsp::OscLanes::blepFor (udt2, ublep2);
        unison1.phase[mainLane] = osc1.phase;
        unison2.phase[mainLane] = osc2.phase;
    }
    // Phases stay in [0, 1) between steps; only a hard sync can set the main
    // second oscillator's outside it, so that bank then takes the full step.
    const bool steady1 = copies > 0 && zdsp::OscLanes::steady (udt1);
    const bool steady2 = copies > 0 && zdsp::OscLanes::steady (udt2) && ! p.o2_sync;
    for (int k = 0; k < osFactor; ++k)
    {
        float w1 = 0.0f, w2 = 0.0f;
        if (copies == 0)
        {
            w1 = need1 ? osc1.render (sh1, vc.pw1, 0.0f) : 0.0f;
            osc1.advance (dt1);
            if (osc1.wrapped)
            {
                subFlip = ! subFlip;
                if (p.o2_sync)
                    osc2.phase = osc1.phase * dt2 / dt1;
            }
            w2 = need2 ? osc2.render (sh2, vc.pw2, w1 * fmDepth * 0.6f) : 0.0f;
            osc2.advance (dt2);
        }
        else
        {
            alignas (16) float u1[lanes], u2[lanes], offsets[lanes];
            if (need1)
            {
                unison1.render (vc.index1, vc.fraction1, ublep1, vc.pw1, nullptr, u1);
                w1 = sumInOrder (u1[mainLane], u1, copies);
            }
            const bool wrapped = unison1.phase[mainLane] + dt1 >= 1.0f; // as Osc::advance flags it
            if (steady1)
                unison1.advanceSteady (udt1);
            else
                unison1.advance (udt1);
            if (wrapped)
            {
                subFlip = ! subFlip;
                if (p.o2_sync)
                    unison2.phase[mainLane] = unison1.phase[mainLane] * dt2 / dt1;
            }
            if (need2)
            {
                const float* off = nullptr;
                if (fmDepth != 0.0f)
                {
                    for (int j = 0; j < lanes; ++j)
                        offsets[j] = u1[j] * fmDepth * 0.6f; // the main lane's is w1's, as without unison
                    off = offsets;
                }
                unison2.render (vc.index2, vc.fraction2, ublep2, vc.pw2, off, u2);
                w2 = sumInOrder (u2[mainLane], u2, copies);
            }
            if (steady2)
                unison2.advanceSteady (udt2);
            else
                unison2.advance (udt2);
            w1 *= unisonGain;
            w2 *= unisonGain;
            osc1.wrapped = wrapped;
        }

        // The noise source draws both values whether it sounds or not.
        const float r1 = zdsp::nextBipolar (nrng);
        const float r2 = zdsp::nextBipolar (nrng);
        float mix = w1 * level1 + w2 * level2;
        if (sub != 0.0f)
            mix += (subFlip ? 1.0f : -1.0f) * sub;
        if (noise != 0.0f)
            mix += r2 * noise;
        mix += 0.0001f * r1;

        if (folding)
        {
            const float y = std::sin ((mix * vc.foldGain + vc.foldOffset) * pi * 0.5f);
            mix += (y - mix) * vc.foldMix;
        }
        mixes[k] = mix;
    }
    noiseRng = nrng;
    if (copies > 0)
    {
        osc1.phase = unison1.phase[mainLane];
        osc2.phase = unison2.phase[mainLane];
    }

    FilterState st { ladder, svf, feedbackHp, feedbackHpCoef };
    switch (fc.type)
    {
        case 1: runLadder<1> (mixes, os, osFactor, fc, drive, st); break;
        case 2: runSvf<2> (mixes, os, osFactor, fc, drive, st); break;
        case 3: runSvf<3> (mixes, os, osFactor, fc, drive, st); break;
        case 4: runSvf<4> (mixes, os, osFactor, fc, drive, st); break;
        default: runLadder<0> (mixes, os, osFactor, fc, drive, st); break;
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

    // 12: amp (a matrix amount of zero scales by exactly one).
    float gain = e2 * (p.vel_sens * voiceVelocity + 1.0f - p.vel_sens) * (accentOn ? 1.0f + 0.6f * p.accent : 1.0f);
    if (modulated)
        gain = gain * vc.amp;
    out *= gain * 0.5f;
    left = right = out;
}

namespace
{
// Advances a phase by count steps of inc (inc >= 0) and returns how many whole cycles it crossed.
inline std::int64_t advancePhase (float& phase, double inc, double count) noexcept
{
    const double ph = (double) phase + inc * count;
    const double whole = zdsp::floorOf (ph);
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

void Engine::settleGenerators() noexcept
{
    if (noiseOwed != 0)
        zdsp::xorshiftSkip (noiseRng, noiseOwed);
    if (driftOwed != 0)
        zdsp::xorshiftSkip (driftRng, driftOwed);
    noiseOwed = driftOwed = 0;
}

void Engine::catchUpSleep (bool drawLater) noexcept
{
    const int n = sleptSamples;
    sleptSamples = 0;
    if (n <= 0)
    {
        if (! drawLater)
            settleGenerators();
        return;
    }

    // Glide and the accent lag approach their targets (the accent lag's is
    // zero at idle); a lag already there stays where it is.
    const float g = 1.0f - glideCoef;
    if (g <= 0.0f)
        pitch = targetPitch;
    else if (! (pitch == targetPitch && std::signbit (pitch) == std::signbit (targetPitch)))
        pitch = targetPitch + (pitch - targetPitch) * std::pow (g, (float) n);
    if (accentEnv != 0.0f)
        accentEnv *= std::pow (1.0f - accentCoef, (float) n);
    if (std::abs (accentEnv) < 1.0e-20f)
        accentEnv = 0.0f;

    // LFOs, with the rates they would run at now.
    const auto exp2f = [] (float x) { return std::exp2 (x); };
    lfo1.advance (lfo1Hz * lfo1RateExp (4.0f * modDest[dstLfo1Rate], exp2f) / sampleRate, n);
    lfo2.advance (lfo2Hz * lfo2RateExp (4.0f * modDest[dstLfo2Rate], exp2f) / sampleRate, n);

    // The noise and drift generators draw as many values as they would have,
    // all at once before anything draws from them again.
    noiseOwed += (std::uint64_t) n * (std::uint64_t) (2 * osFactor);
    driftOwed += (std::uint64_t) n * 2u;
    if (! drawLater)
        settleGenerators();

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
            advancePhase (unison1.phase[j], (double) (lastDt1 * detuneRatio[j]), steps);
            advancePhase (unison2.phase[j], (double) (lastDt2 * detuneRatio[j]), steps);
        }
}
} // namespace zuno
