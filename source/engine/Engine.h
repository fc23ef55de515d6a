#pragma once
// The monophonic synthesizer: note stack with last-note priority, step clock for
// the sequence and the arpeggio, one oversampled voice, and the synth's own
// distortion, chorus, delay and reverb. Audio thread only, apart from the two
// atomics the editor reads (seqStep, voiceHz).
#include "engine/Chorus.h"
#include "engine/Distortion.h"
#include "engine/EngineParams.h"
#include "engine/Lfo.h"
#include "engine/MasterBus.h"
#include "engine/Osc.h"
#include "engine/Oversampling.h"
#include "engine/Reverb.h"
#include "engine/StereoDelay.h"
#include "engine/DspMath.h"
#include <atomic>
#include <cstdint>

namespace zuno
{
// ADSR with exponential segments; the attack aims past full scale so it arrives in its set time.
struct Envelope
{
    enum Stage : std::int32_t
    {
        idle = 0,
        attack = 1,
        decay = 2, // decay and sustain
        release = 3
    };

    std::int32_t stage = idle;
    float level = 0.0f;
    float rate = 44100.0f;
    float attackCoef = 0.1f;
    float decayCoef = 0.999f;
    float releaseCoef = 0.999f;
    float sustain = 0.0f;
    float decayScale = 1.0f;

    // Coefficients for attack A, decay D (times decayScale), sustain S and release R, in seconds.
    void setTimes (float A, float D, float S, float R) noexcept;
    // Enters the attack from the present level.
    void trigger() noexcept { stage = attack; }
    // Moves to the release stage unless idle.
    void releaseStage() noexcept
    {
        if (stage != idle)
            stage = release;
    }
    // One sample of the envelope.
    float process() noexcept
    {
        switch (stage)
        {
            case attack:
                level += (1.2f - level) * attackCoef;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    stage = decay;
                }
                break;
            case decay:
                level = sustain + (level - sustain) * decayCoef;
                break;
            case release:
                level *= releaseCoef;
                if (level < 0.00001f)
                {
                    level = 0.0f;
                    stage = idle;
                }
                break;
            default:
                break;
        }
        return level;
    }
};

// Per-sample coefficient that covers 99 % of the way in time seconds.
float envelopeTimeCoef (float seconds, float rate) noexcept;

class Engine
{
public:
    Engine();
    ~Engine();
    Engine (const Engine&) = delete;
    Engine& operator= (const Engine&) = delete;

    // Without delayLines the synth delay gets its lines later (StereoDelay::takeLines).
    void prepare (double sampleRate, bool delayLines = true);
    void reset();
    void process (float* left, float* right, int numSamples);
    void noteOn (int note, float velocity);
    void noteOff (int note);
    void startNote (int note, float velocity, bool accent, bool glide, bool retrigger);

    // Each sounding envelope to release, voiceGate and gateOn cleared.
    void releaseVoice();
    // All notes off: empties the note stack, stops the key-started clock and releases the voice.
    void allNotesOff();

    void updateBlockCoefficients();
    void clockTick (double beat);
    void arpStep();
    void renderVoiceSample (float& left, float& right);

    // The voice sleeps once both envelopes have been idle for sleepAfter samples
    // (its output is exactly zero all that time), so oscillators, filter and
    // decimators stop; a gap shorter than that renders as if it never slept.
    // The phases that keep time (oscillators, LFOs, sub flip, glide and accent
    // lags) are advanced in closed form when it wakes and at the end of each
    // block; the drift and noise generators and the filter and decimator state
    // stay as they were. False keeps the voice running on silence (a reference
    // for comparisons).
    bool idleSleep = true;
    static constexpr std::int32_t sleepAfter = 2048;
    // True while the last sample the engine rendered skipped the voice.
    bool voiceAsleep() const noexcept { return asleep; }
    // True when the last process call rendered silence without running the
    // voice or the effects: asleep, every effect at rest. It wrote +0, unless
    // the caller set leaveSilence (it then takes the silence from here and
    // the buffer keeps what it held).
    bool renderedSilence() const noexcept { return silentCall; }
    bool leaveSilence = false;

    zdsp::MasterBus master;
    EngineParams params;
    // Set by a caller that left params as they were since the last process
    // call; that call then keeps the checks it made of them (process clears it).
    bool paramsHeld = false;
    // True when the last check of params found a number that is not finite
    // (and put the default in its place).
    bool paramsRepaired() const noexcept { return repairedParams; }
    float sampleRate = 44100.0f;
    float osRate = 88200.0f;
    double bpm = 120.0;
    double hostBeat = 0.0;
    double ownBeat = 0.0;
    double gateOffBeat = 0.0;
    bool hostPlaying = false;
    bool ownClockRunning = false;
    std::int64_t lastStep = -1;
    // The step the clock last located and the beats it surely covers, for the rate and swing it was found with.
    std::int64_t heldStep = 0;
    double heldStepFrom = 0.0, heldStepUntil = -1.0;
    int heldStepRate = -1;
    float heldStepSwing = 0.0f;
    bool gateOn = false, prevSlide = false, tie = false;
    std::int32_t arpIndex = -1, arpBounce = -1;
    std::atomic<std::int32_t> seqStep { -1 };
    std::atomic<float> voiceHz { 110.0f };
    float currentHz = 110.0f;
    std::int32_t heldNotes[32] = {};
    float heldVelocities[32] = {};
    std::int32_t heldCount = 0;
    std::int32_t soundingNote = -1;
    float lastVelocity = 0.8f;
    float voiceVelocity = 0.8f;
    float noteRandom = 0.0f;
    float pitchBend = 0.0f;
    float modWheel = 0.0f;
    float aftertouch = 0.0f;
    zdsp::Osc osc1, osc2;
    zdsp::OscLanes unison1, unison2; // the unison copies; lanes beyond the N - 1 in use keep their phases
    float detuneRatio[zdsp::OscLanes::size] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float unisonGain = 1.0f;
    float detuneSpread = -1.0f; // the spread detuneRatio holds, for detuneVoices voices
    std::int32_t detuneVoices = 0;
    // The voice's costly conversions, recomputed only when their input changes.
    zdsp::LastValue lfo1RateExp, lfo2RateExp, cutoffLog, cutoffExp, driveExp, filterTan, pitchExp1, pitchExp2;
    bool subFlip = false;
    float ladder[4] = {};
    float feedbackHp = 0.0f;
    float ladderRate = 88200.0f;
    float feedbackHpCoef = 0.01f;
    float svf[2] = {};
    float svfRate = 88200.0f;
    zdsp::Decimator2 decimatorA, decimatorB;
    std::int32_t osFactor = 2;
    Envelope env1, env2;
    zdsp::Lfo lfo1, lfo2;
    std::uint32_t noiseRng = 2654435769u, driftRng = 2654435769u;
    float pitchDrift[2] = {};
    float driftCoef = 0.0f;
    float pitch = 48.0f, targetPitch = 48.0f;
    float glideCoef = 1.0f;
    bool voiceGate = false;
    bool accentOn = false;
    float accentEnv = 0.0f, accentCoef = 0.001f;
    float modDest[20] = {};
    float lfo1Hz = 1.0f, lfo2Hz = 1.0f;
    zdsp::Distortion distortion;
    zdsp::Chorus chorus;
    zdsp::StereoDelay delay;
    zdsp::Reverb reverb;
    float distToneCoef = 0.5f, delayToneCoef = 0.5f;
    float delaySeconds = 0.25f;

    // Tempo used for the clock and the tempo-synced times: bpm when it is a
    // usable tempo, otherwise the last usable one (120 at first).
    double safeBpm() const noexcept;

private:
    void setOversampling (int factor);
    // The synth effects over n rendered voice samples (l; r is written).
    void runEffects (float* l, float* r, int n, const float* drive, const float* delayMix, bool delayRests) noexcept;
    bool fxUnbounded = false; // a voice sample too large for the effect stretches went through: sample by sample until reset
    // Brings the time-keeping state of a sleeping voice forward by the samples
    // slept so far. The noise and drift generators' draws may wait (drawLater)
    // until settleGenerators, which whatever draws from them calls first: a
    // generator skipped twice lands where one skip of both counts does.
    void catchUpSleep (bool drawLater = false) noexcept;
    void settleGenerators() noexcept;
    std::uint64_t noiseOwed = 0, driftOwed = 0;
    bool fxModulated() const noexcept;
    void setEnv1Times();
    void restartVoiceEnvelopes();
    void repairState();
    // The filter's coefficients for one host sample (cutoff and resonance hold across its oversampled steps).
    struct FilterCoefs
    {
        int type = 0;
        bool svf = false;
        float d = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;          // state-variable
        float G = 0.0f, G4 = 0.0f, s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f; // ladders
        float k = 0.0f, estDiv = 1.0f, outGain = 1.0f;
    };
    // Works out c for a cutoff and a resonance (the other filter's fields keep what they held).
    void filterCoefs (float cutoffHz, float resonance, FilterCoefs& c);
    FilterCoefs lastCoefs;
    float lastCoefsCutoff = -1.0f, lastCoefsReso = -1.0f, lastCoefsRate = 0.0f; // what lastCoefs was worked out for

    // The voice's controls for one sample. With no matrix slot in use they
    // hold for the whole block: prepareVoiceBlock works them out once.
    struct VoiceControls
    {
        float fm, sub, noise, fold, pw1, pw2;
        int index1, index2; // wave pairs of the two oscillators
        float fraction1, fraction2;
        float foldGain, foldOffset, foldMix;
        float reso, drive, amp, detune;
        bool need1, need2; // the waves heard or modulating the other
    };
    void voiceControls (const float* m, VoiceControls& c);
    void prepareVoiceBlock();
    VoiceControls fixedControls {};
    // Products of parameters the sample's sums start from, in the order the sums add them.
    float pitchTerms1[3] = {}, pitchTerms2[3] = {};
    float bendSemis = 0.0f, driftDepth = 0.0f;
    float cutoffBase = 0.0f, envDepth = 0.0f, accentDepth = 0.0f;
    float lfoIncFixed1 = 0.0f, lfoIncFixed2 = 0.0f;
    bool modDestClear = true; // modDest holds only zeros

    double lastGoodBpm = 120.0;
    bool repairedParams = false;
    bool silentCall = false;
    // What the block coefficients were last worked out for, besides params.
    struct CoefficientInputs
    {
        bool valid = false;
        double tempo = 0.0;
        bool accent = false;
        float bend = 0.0f;
    } coefsFor;
    // Of params, worked out with the coefficients: a matrix slot aimed outside
    // the voice, and which synth effects are turned down.
    bool fxModulatedNow = false;
    struct EffectsAtRest
    {
        bool delay = true, distortion = true, chorus = true, reverb = true;
        bool voiceFx = true, reverbOff = true; // distortion and chorus down; reverb down
        bool inRange = true;                   // the mixes and the reverb's settings within 0..1
    } fxRest;
    bool asleep = false;
    std::int32_t idleRun = 0; // samples rendered in a row with both envelopes idle
    std::int32_t sleptSamples = 0; // host samples slept and not yet added to the phases
    float lastDt1 = 0.0f, lastDt2 = 0.0f; // the oscillator increments of the last rendered sample
    std::int32_t lastUnison = 1;
    // What the matrix slots of this block read: an LFO no slot reads is not evaluated.
    enum : std::uint32_t { useLfo1 = 1, useLfo2 = 2, useAny = 4 };
    std::uint32_t modUse = useLfo1 | useLfo2 | useAny;
};
} // namespace zuno
