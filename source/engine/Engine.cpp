#include "engine/Engine.h"
#include "engine/Modulation.h"
#include "engine/Sequencer.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>

namespace zuno
{
namespace
{
using zdsp::clampv;
using zdsp::pi;

inline bool finite (float v) { return std::isfinite (v); }
inline bool unitRange (float v) { return v >= 0.0f && v <= 1.0f; }

// Samples the voice renders before the effects run over them.
constexpr int fxStretch = 128;
// The largest voice sample a stretch takes: with the effects' mixes and the
// reverb's settings within 0..1, no state or output of the chain can then
// come near overflow.
constexpr float blockVoiceLimit = 1.0e6f;

// Attack aims at 1.2 and stops at 1, so this constant lands it at full scale after the set time.
inline float attackCoefFor (float A, float rate)
{
    return 1.0f - std::exp (-1.79f / (std::max (0.0003f, A) * rate));
}
} // namespace

float envelopeTimeCoef (float seconds, float rate) noexcept
{
    return std::exp (-4.6f / (std::max (0.002f, seconds) * rate));
}

void Envelope::setTimes (float A, float D, float S, float R) noexcept
{
    attackCoef = attackCoefFor (A, rate);
    decayCoef = envelopeTimeCoef (decayScale * D, rate);
    releaseCoef = envelopeTimeCoef (R, rate);
    sustain = S;
}

//==============================================================================
Engine::Engine() = default;
Engine::~Engine() = default;

double Engine::safeBpm() const noexcept { return lastGoodBpm; }

void Engine::prepare (double rate, bool delayLines)
{
    if (! (rate > 0.0) || ! std::isfinite (rate))
        rate = 44100.0;
    sampleRate = (float) rate;
    coefsFor.valid = false;
    osFactor = 2;
    osRate = ladderRate = svfRate = 2.0f * sampleRate;
    feedbackHpCoef = 1.0f - std::exp (-879.646f / osRate);
    std::fill (std::begin (ladder), std::end (ladder), 0.0f);
    feedbackHp = 0.0f;
    std::fill (std::begin (svf), std::end (svf), 0.0f);
    decimatorA.reset();

    for (auto* e : { &env1, &env2 })
    {
        e->rate = sampleRate;
        e->stage = Envelope::idle;
        e->level = 0.0f;
    }

    chorus.prepare (sampleRate, (int) (rate * 0.05) + 4);
    delay.prepare (sampleRate, (int) (rate * 4.1) + 4, delayLines);
    reverb.prepare (sampleRate);
    master.prepare (sampleRate);

    lfo1.generator = 12345u;
    lfo2.generator = 6789u;
    noiseRng = 3272892083u;
    driftRng = 424242u;
    noiseOwed = driftOwed = 0;

    static constexpr float phases1[6] = { 0.9711188f, 0.5377291f, 0.5986893f, 0.7547495f, 0.101445615f, 0.34079248f };
    static constexpr float phases2[6] = { 0.4608656f, 0.8561259f, 0.0820739f, 0.0037094f, 0.4469755f, 0.7620295f };
    for (int i = 0; i < 6; ++i)
    {
        unison1.phase[i] = phases1[i];
        unison2.phase[i] = phases2[i];
    }
    reset();
}

void Engine::reset()
{
    std::fill (std::begin (ladder), std::end (ladder), 0.0f);
    feedbackHp = 0.0f;
    std::fill (std::begin (svf), std::end (svf), 0.0f);
    decimatorA.reset();
    decimatorB.reset();
    distortion.reset();
    chorus.reset();
    delay.reset();
    reverb.reset();
    master.reset();
    for (auto* e : { &env1, &env2 })
    {
        e->stage = Envelope::idle;
        e->level = 0.0f;
    }
    fxUnbounded = false;
    heldCount = 0;
    sleptSamples = 0;
    idleRun = 0;
    voiceGate = false;
    gateOn = false;
    prevSlide = false;
    lastStep = -1;
    ownClockRunning = false;
    repairState();
}

// State that reset otherwise keeps (glide, lags, LFOs) must not stay poisoned
// after a bad value passed through it, or the recovery would be silent for good.
void Engine::repairState()
{
    if (! finite (pitch) || ! finite (targetPitch))
        pitch = targetPitch = soundingNote >= 0 ? (float) soundingNote : 48.0f;
    if (! finite (accentEnv))
        accentEnv = 0.0f;
    for (auto& d : pitchDrift)
        if (! finite (d))
            d = 0.0f;
    for (auto& m : modDest)
        if (! finite (m))
            m = 0.0f;
    for (auto* l : { &lfo1, &lfo2 })
    {
        if (! (l->phase >= 0.0f && l->phase < 1.0f))
            l->phase = 0.0f;
        if (! finite (l->held))
            l->held = 0.0f;
        if (! finite (l->from))
            l->from = 0.0f;
        if (! finite (l->to))
            l->to = 0.0f;
    }
    if (! finite (pitchBend))
        pitchBend = 0.0f;
    if (! finite (modWheel))
        modWheel = 0.0f;
    if (! finite (aftertouch))
        aftertouch = 0.0f;
    if (! finite (currentHz))
        currentHz = 110.0f;
    if (! finite (chorus.phase) || chorus.phase < 0.0f || chorus.phase >= 1.0f)
        chorus.phase = 0.0f;
    if (! finite (delay.smoothedDelay))
        delay.smoothedDelay = 0.0f;
}

void Engine::setOversampling (int f)
{
    osFactor = f;
    osRate = ladderRate = svfRate = (float) f * sampleRate;
    feedbackHpCoef = 1.0f - std::exp (-879.646f / osRate);
    std::fill (std::begin (ladder), std::end (ladder), 0.0f);
    feedbackHp = 0.0f;
    std::fill (std::begin (svf), std::end (svf), 0.0f);
    decimatorA.reset();
    decimatorB.reset();
}

void Engine::setEnv1Times()
{
    env1.setTimes (params.e1_a, params.e1_d, params.e1_s, params.e1_r);
}

void Engine::updateBlockCoefficients()
{
    env1.decayScale = accentOn ? 0.35f : 1.0f;
    setEnv1Times();
    env2.setTimes (params.e2_a, params.e2_d, params.e2_s, params.e2_r);

    glideCoef = params.glide <= 0.0005f ? 1.0f : 1.0f - std::exp (-4.6f / (params.glide * sampleRate));
    accentCoef = 1.0f - std::exp (-1.0f / (0.12f * sampleRate));
    driftCoef = 1.0f - std::exp (-1.0f / (0.8f * sampleRate));
    distToneCoef = 1.0f - std::exp (-2.0f * pi * 800.0f * std::exp2 (4.5f * params.d_tone) / sampleRate);
    delayToneCoef = 1.0f - std::exp (-2.0f * pi * 600.0f * std::exp2 (5.0f * params.dl_tone) / sampleRate);

    const double tempo = safeBpm();
    delaySeconds = (float) (divisionBeats (params.dl_div) * 60.0 / tempo);
    lfo1Hz = params.l1_sync ? (float) ((tempo / 60.0) / divisionBeats (params.l1_div)) : params.l1_rate;
    lfo2Hz = params.l2_sync ? (float) ((tempo / 60.0) / divisionBeats (params.l2_div)) : params.l2_rate;
    prepareVoiceBlock();
}

namespace
{
// Built before main, so the audio thread never meets a guarded first-use initialisation.
const EngineParams defaults;

// Replaces every non-finite number of the block by its default; true when one was found.
bool sanitize (EngineParams& p)
{
    bool bad = false;
    auto fix = [&bad] (float& v, float d) {
        if (! std::isfinite (v))
        {
            v = d;
            bad = true;
        }
    };
#define ZUNO_FIX(f) fix (p.f, defaults.f)
    ZUNO_FIX (o1_shape); ZUNO_FIX (o1_oct); ZUNO_FIX (o1_semi); ZUNO_FIX (o1_fine); ZUNO_FIX (o1_pw); ZUNO_FIX (o1_level);
    ZUNO_FIX (o2_shape); ZUNO_FIX (o2_oct); ZUNO_FIX (o2_semi); ZUNO_FIX (o2_fine); ZUNO_FIX (o2_pw); ZUNO_FIX (o2_level);
    ZUNO_FIX (o2_fm); ZUNO_FIX (sub_level); ZUNO_FIX (noise_level); ZUNO_FIX (fold_amt); ZUNO_FIX (fold_sym);
    ZUNO_FIX (f_cutoff); ZUNO_FIX (f_reso); ZUNO_FIX (f_env); ZUNO_FIX (f_drive); ZUNO_FIX (f_key); ZUNO_FIX (accent);
    ZUNO_FIX (e1_a); ZUNO_FIX (e1_d); ZUNO_FIX (e1_s); ZUNO_FIX (e1_r);
    ZUNO_FIX (e2_a); ZUNO_FIX (e2_d); ZUNO_FIX (e2_s); ZUNO_FIX (e2_r);
    ZUNO_FIX (l1_rate); ZUNO_FIX (l2_rate); ZUNO_FIX (glide); ZUNO_FIX (bend_range); ZUNO_FIX (vel_sens);
    ZUNO_FIX (drift); ZUNO_FIX (uni_detune); ZUNO_FIX (macro1); ZUNO_FIX (macro2); ZUNO_FIX (macro3);
    ZUNO_FIX (macro4); ZUNO_FIX (seq_swing); ZUNO_FIX (seq_gate);
    ZUNO_FIX (d_drive); ZUNO_FIX (d_tone); ZUNO_FIX (d_mix); ZUNO_FIX (c_rate); ZUNO_FIX (c_depth); ZUNO_FIX (c_mix);
    ZUNO_FIX (dl_fb); ZUNO_FIX (dl_tone); ZUNO_FIX (dl_mix);
    ZUNO_FIX (rv_size); ZUNO_FIX (rv_damp); ZUNO_FIX (rv_width); ZUNO_FIX (rv_mix);
    ZUNO_FIX (masterGain); ZUNO_FIX (filterThrow);
#undef ZUNO_FIX
    for (auto& a : p.modAmt)
        fix (a, 0.0f);
    return bad;
}
} // namespace

void Engine::runEffects (float* l, float* r, int n, const float* drive, const float* delayMix, bool delayRests) noexcept
{
    distortion.processBlock (l, n, params.d_type, drive, distToneCoef, params.d_mix);
    std::copy (l, l + n, r);
    chorus.processBlock (l, r, n, params.c_rate, params.c_depth, params.c_mix);
    if (! delayRests)
        delay.processBlock (l, r, n, delaySeconds, params.dl_fb, delayToneCoef, params.dl_pp, delayMix);
    reverb.processBlock (l, r, n, params.rv_size, params.rv_damp, params.rv_width, params.rv_mix);

    // Cannot happen with the inputs the stretches take; kept so that a fault
    // here still ends in silence rather than in non-finite output.
    if (zdsp::sumsFinite (l, r, n))
        return;
    for (int k = 0; k < n; ++k)
        if (! finite (l[k]) || ! finite (r[k]))
        {
            reset();
            std::fill (l + k, l + n, 0.0f);
            std::fill (r + k, r + n, 0.0f);
            return;
        }
}

void Engine::process (float* left, float* right, int numSamples)
{
    silentCall = false;
    if (chorus.leftLine.empty())
    {
        // Not prepared yet: the effect lines do not exist, so there is nothing safe to render.
        std::fill (left, left + std::max (0, numSamples), 0.0f);
        std::fill (right, right + std::max (0, numSamples), 0.0f);
        return;
    }
    // Held params were checked (and repaired) by an earlier call.
    const bool held = paramsHeld;
    bool repairedNow = false;
    if (! held)
        repairedParams = repairedNow = sanitize (params);
    paramsHeld = false;
    if (repairedNow || ! finite (pitchBend) || ! finite (modWheel) || ! finite (aftertouch))
        reset();
    if (std::isfinite (bpm) && bpm > 0.0)
        lastGoodBpm = bpm;
    if (! std::isfinite (hostBeat))
        hostBeat = 0.0;
    if (! std::isfinite (ownBeat))
        ownBeat = 0.0;

    const int f = params.oversampling >= 4 ? 4 : 2;
    if (f != osFactor)
        setOversampling (f);

    // The coefficients hold while nothing they are worked out from moved.
    if (! (held && coefsFor.valid && coefsFor.tempo == lastGoodBpm && coefsFor.accent == accentOn
           && coefsFor.bend == pitchBend))
    {
        updateBlockCoefficients();
        coefsFor = { true, lastGoodBpm, accentOn, pitchBend };
        fxModulatedNow = fxModulated();
        bool delayMixModulated = false;
        for (int k = 0; k < 8; ++k)
            if (params.modSrc[k] >= 1 && params.modSrc[k] < numModSources && params.modDst[k] == dstDelayMix)
                delayMixModulated = true;
        fxRest.delay = ! (params.dl_mix > 0.0f) && ! delayMixModulated;
        fxRest.distortion = ! (params.d_mix > 0.0001f);
        fxRest.chorus = ! (params.c_mix > 0.0001f);
        fxRest.reverb = ! (params.rv_mix > 0.0001f);
        fxRest.voiceFx = params.d_mix <= 0.0001f && params.c_mix <= 0.0001f;
        fxRest.reverbOff = params.rv_mix <= 0.0001f;
        fxRest.inRange = unitRange (params.d_mix) && unitRange (params.c_mix) && unitRange (params.rv_size)
                         && unitRange (params.rv_damp) && unitRange (params.rv_width) && unitRange (params.rv_mix);
    }

    // While the step clock runs, its steps come too close together to gain from a sleep.
    const bool clockRunning = params.play_mode != playKeys && (hostPlaying || ownClockRunning);
    const bool maySleep = idleSleep && ! clockRunning && ! fxModulatedNow;

    // An effect turned all the way down is off: it neither runs nor keeps what
    // played before, so raising it again starts from silence instead of
    // bringing back old echoes. Each is cleared once, when it comes to rest.
    const bool delayRests = fxRest.delay;
    if (delayRests)
    {
        if (! delay.sleeping())
            delay.reset();
        delay.smoothedDelay = 0.0f; // lands on the delay time of the moment it comes back
    }
    if (fxRest.distortion)
        distortion.reset();
    if (fxRest.chorus)
        chorus.rest();
    if (fxRest.reverb && ! reverb.sleeping())
        reverb.reset();

    // The voice asleep with no note coming and every synth effect at rest on
    // silence: the block is silent, sample for sample what the loop would give.
    if (maySleep && idleRun >= sleepAfter && env1.stage == Envelope::idle && env2.stage == Envelope::idle
        && fxRest.voiceFx && (delayRests || delay.restsOn (delaySeconds)) && (fxRest.reverbOff || reverb.sleeping())
        && numSamples > 0)
    {
        if (seqStep.load (std::memory_order_relaxed) != -1)
            seqStep.exchange (-1);
        if (! leaveSilence)
        {
            std::fill (left, left + numSamples, 0.0f);
            std::fill (right, right + numSamples, 0.0f);
        }
        asleep = true;
        silentCall = true;
        sleptSamples += numSamples;
        catchUpSleep (true);
        voiceHz.exchange (currentHz);
        return;
    }
    settleGenerators();

    // The voice renders a stretch of samples, then the effects run over it.
    // A voice sample the stretch cannot take (beyond blockVoiceLimit, not a
    // number, or effect settings outside their ranges) ends the stretch and
    // goes through the effects on its own, where a non-finite result resets
    // the engine before the next sample renders.
    const bool fxInRange = ! fxUnbounded && fxRest.inRange;
    const float voiceLimit = fxInRange ? blockVoiceLimit : -1.0f;
    const double beatStep = safeBpm() / 60.0 / sampleRate;
    // The drive and the delay mix per sample, for the effects that use them.
    const bool distorts = params.d_mix > 0.0001f;
    float drive[fxStretch], delayMix[fxStretch];
    // No clock ticks in this call (the voice starts and stops none): the step
    // shown is cleared once a stretch, as nothing in it sets one again.
    const bool clockless = params.play_mode == playKeys || ! (hostPlaying || ownClockRunning);
    for (int i = 0; i < numSamples;)
    {
        const int n = std::min (numSamples - i, fxStretch);
        float* const l = left + i;
        float* const r = right + i;
        int k = 0;
        bool single = false;
        if (clockless && seqStep.load (std::memory_order_relaxed) != -1)
            seqStep.exchange (-1);
        for (; k < n; ++k)
        {
            if (! clockless)
            {
                if (hostPlaying)
                {
                    clockTick (hostBeat);
                    hostBeat += beatStep;
                }
                else if (ownClockRunning)
                {
                    clockTick (ownBeat);
                    ownBeat += beatStep;
                }
                else if (seqStep.load (std::memory_order_relaxed) != -1)
                {
                    seqStep.exchange (-1); // the clock stopped in this call
                }
            }

            float L = 0.0f, R = 0.0f;
            const bool idle = env1.stage == Envelope::idle && env2.stage == Envelope::idle;
            if (maySleep && idle && idleRun >= sleepAfter)
            {
                asleep = true;
                ++sleptSamples;
            }
            else
            {
                idleRun = idle ? idleRun + 1 : 0;
                if (sleptSamples > 0)
                    catchUpSleep();
                asleep = false;
                renderVoiceSample (L, R);
            }
            l[k] = L;
            bool takes = std::abs (L) <= voiceLimit;
            if (distorts)
            {
                drive[k] = clampv (params.d_drive + modDest[dstDistDrive], 0.0f, 1.0f);
                takes = takes && drive[k] == drive[k]; // held to 0..1 unless not a number
            }
            if (! delayRests)
            {
                delayMix[k] = clampv (params.dl_mix + modDest[dstDelayMix], 0.0f, 1.0f);
                takes = takes && delayMix[k] == delayMix[k];
            }
            if (! takes)
            {
                single = true;
                break;
            }
        }

        if (k > 0)
            runEffects (l, r, k, drive, delayMix, delayRests);
        if (single)
        {
            float L = distorts ? distortion.process (l[k], params.d_type, drive[k], distToneCoef, params.d_mix) : l[k];
            float R = L;
            chorus.process (L, R, params.c_rate, params.c_depth, params.c_mix);
            if (! delayRests)
                delay.process (L, R, delaySeconds, params.dl_fb, delayToneCoef, params.dl_pp, delayMix[k]);
            reverb.process (L, R, params.rv_size, params.rv_damp, params.rv_width, params.rv_mix);
            if (! finite (L) || ! finite (R))
            {
                reset();
                L = R = 0.0f;
            }
            else
                fxUnbounded = true; // the effects may now hold values the stretches cannot take
            l[k] = L;
            r[k] = R;
            ++k;
        }
        i += k;
    }
    catchUpSleep();
    voiceHz.exchange (currentHz);
}

//==============================================================================
void Engine::releaseVoice()
{
    env1.releaseStage();
    env2.releaseStage();
    voiceGate = false;
    gateOn = false;
}

void Engine::allNotesOff()
{
    heldCount = 0;
    ownClockRunning = false;
    releaseVoice();
}

void Engine::noteOn (int note, float velocity)
{
    catchUpSleep(); // the note's random value comes after the noise the voice would have drawn
    int w = 0;
    for (int r = 0; r < heldCount; ++r)
        if (heldNotes[r] != note)
        {
            heldNotes[w] = heldNotes[r];
            heldVelocities[w] = heldVelocities[r];
            ++w;
        }
    heldCount = w;
    if (heldCount < 32)
    {
        heldNotes[heldCount] = note;
        heldVelocities[heldCount] = velocity;
        ++heldCount;
    }

    lastVelocity = velocity;
    noteRandom = zdsp::nextBipolar (noiseRng);

    if (params.play_mode != playKeys)
    {
        if (heldCount == 1 && heldNotes[0] == note && ! hostPlaying)
        {
            ownClockRunning = true;
            ownBeat = 0.0;
            lastStep = -1;
            arpIndex = -1;
        }
        return;
    }

    const bool legato = heldCount >= 2 && voiceGate && env2.stage != Envelope::release;
    const bool glide = params.glide_mode == glideAlways || (params.glide_mode == glideLegato && legato);
    const bool retrigger = ! legato || params.legato_retrig;
    startNote (note, velocity, false, glide, retrigger);
}

void Engine::noteOff (int note)
{
    int w = 0;
    for (int r = 0; r < heldCount; ++r)
        if (heldNotes[r] != note)
        {
            heldNotes[w] = heldNotes[r];
            heldVelocities[w] = heldVelocities[r];
            ++w;
        }
    heldCount = w;

    if (params.play_mode != playKeys)
    {
        if (heldCount == 0 && ownClockRunning)
        {
            ownClockRunning = false;
            releaseVoice();
        }
        return;
    }

    if (heldCount > 0)
    {
        const int newest = heldNotes[heldCount - 1];
        if (newest != soundingNote)
            startNote (newest, heldVelocities[heldCount - 1], false, params.glide_mode != glideOff, params.legato_retrig);
        return;
    }
    releaseVoice();
}

void Engine::restartVoiceEnvelopes()
{
    catchUpSleep(); // before the LFOs restart
    env1.trigger();
    env2.trigger();
    if (params.l1_retrig)
        lfo1.phase = 0.0f;
    if (params.l2_retrig)
        lfo2.phase = 0.0f;
}

void Engine::startNote (int note, float velocity, bool accent, bool glide, bool retrigger)
{
    catchUpSleep();
    soundingNote = note;
    targetPitch = (float) note;
    if (! (glide && voiceGate))
        pitch = (float) note;

    voiceVelocity = velocity;
    accentOn = accent;
    env1.decayScale = accent ? 0.35f : 1.0f;
    setEnv1Times();

    if (retrigger || ! voiceGate)
    {
        restartVoiceEnvelopes();
    }
    else
    {
        for (auto* e : { &env1, &env2 })
            if (e->stage == Envelope::idle || e->stage == Envelope::release)
                e->trigger();
    }
    voiceGate = true;
}
} // namespace zuno
