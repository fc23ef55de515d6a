#pragma once
// The drum computer's sound source: eight synthesized voices (sine and square
// oscillators, xorshift noise, Chamberlin band-passes, one-pole filters and
// exponential envelopes) in three models, summed to one mono signal.
#include "engine/DrumLofi.h"
#include "engine/DrumVoices.h"
#include "engine/DspMath.h"
#include "engine/RackParams.h"
#include <array>
#include <atomic>
#include <cstdint>

namespace zuno
{
// Drum models of dm_model.
enum DrumModel
{
    drumModel808 = 0,
    drumModel909 = 1,
    drumModelGabber = 2
};

// Seconds after its trigger at which a voice stops (its envelope is then
// 5 to 6 time constants down), for the given model and decay 0..1.
float drumEndTime (int voice, int model, float decay) noexcept;

// Coefficient of a one-pole low-pass, y += (x - y) * a, with its corner held
// to 5 Hz .. 0.45 fs.
float drumOnePoleCoef (float cornerHz, float sampleRate) noexcept;

// exp (-(t - offset) / tau) followed along a voice's clock with one multiply
// per step, by exp (-step / tau) for the step the clock really took, so that
// it keeps to the closed form at the same times. It anchors on the closed
// form again whenever tau or the offset moves or the clock left it behind.
struct DrumDecay
{
    double value = 1.0, mult = 1.0;
    float tau = -1.0f, offset = 0.0f;
    float at = 0.0f;    // clock time of value
    float step = -1.0f; // clock step mult was made for

    // Restarts with the voice (the next run anchors).
    void restart() noexcept { tau = -1.0f; }
};

class DrumSynth
{
public:
    struct Voice
    {
        bool active = false;
        float time = 0.0f; // seconds since the trigger
        float gain = 1.0f; // trigger gain
        float phase = 0.0f, phase2 = 0.0f;
        float squarePhase[6] = {};
        float squareStep[6] = {}; // hat partials' phase increments for squareScale at squareRate
        float squareScale = -1.0f, squareRate = 0.0f;
        float svfLow = 0.0f, svfBand = 0.0f;
        float svfCoef = 0.1f;
        float svfCentre = -1.0f, svfRate = 0.0f; // band-pass centre and rate svfCoef was made for
        float shapeLp = 0.0f, shapeLpCoef = 0.0f;
        float noiseLp = 0.0f, noiseLpCoef = 0.0f;
        // Tuning, filter corner and band-pass conversions, recomputed only when their input changes.
        zdsp::LastValue tuneExp, cornerCoef, bandSin;
        float endTime = 0.0f, endDecay = -1.0f; // drumEndTime for the decay and model it was made for
        int endModel = -1;
        DrumDecay decay[3]; // the voice's exponential envelopes and sweeps
        float clockStep = -1.0f; // the last step its time took
    };

    DrumSynth();

    // Stores the rate and silences every voice (a rate that is not above 0
    // is taken as 44100).
    void prepare (double sampleRate);
    // True while some voice sounds.
    bool anyVoiceSounding() const noexcept { return soundingVoices != 0; }

    // Silences every voice and the lo-fi stage at the current rate.
    void reset() noexcept;

    // Starts voice 0..7 from the top with the given gain and flashes its hit
    // level. Phases and envelopes restart, filter states carry over. A closed
    // hat chokes a ringing open hat. Other voice numbers are ignored.
    void trigger (int voice, float gain) noexcept;

    // One sample of the whole kit, written to both channels (inputs ignored).
    void render (float& left, float& right) noexcept { renderRun (&left, &right, 1); }

    // n samples of the whole kit. A sample that comes out as no finite number
    // is written as 0 and the kit starts over from silence after it.
    void renderBlock (float* left, float* right, int n) noexcept;

    // Deferred rendering over a block: each pend() stands for the next sample
    // of left/right; they are rendered in runs, when a trigger comes or at
    // endRun(), so that the voices run stretch by stretch between hits.
    void beginRun (float* left, float* right) noexcept
    {
        runLeft = left;
        runRight = right;
        runDone = runPending = 0;
    }
    void pend() noexcept { ++runPending; }
    void endRun() noexcept
    {
        flushRun();
        runLeft = runRight = nullptr;
    }

    // Bit v set: voice v is silent in the mix but keeps running. Editor-owned.
    std::atomic<int> muteMask { 0 };
    // 1 at each trigger of voice v; the editor decays them for its flashes.
    std::array<std::atomic<float>, numDrumVoices> hitLevel;

    float sampleRate = 44100.0f;
    DrumParams params;
    Voice voices[numDrumVoices];
    std::uint32_t rng = 0x9E3779B9u; // shared by the voices and the lo-fi stage

    // Lo-fi stage state (tone filter, held value, crackle, hold counter).
    DrumLofi lofiStage;

private:
    void renderRun (float* left, float* right, int n) noexcept;
    void flushRun() noexcept
    {
        if (runPending > 0 && runLeft != nullptr)
        {
            renderBlock (runLeft + runDone, runRight + runDone, runPending);
            runDone += runPending;
        }
        runPending = 0;
    }
    // One voice over n samples (n up to 128) from the followed envelopes, or
    // with closedForm from exp and sin themselves; noise holds the voice's
    // draws from the shared generator.
    template <bool closedForm>
    void runVoice (int v, Voice& voice, const DrumVoiceParams& p, int model, const float* noise, float* out,
                   int n) noexcept;
    float* runLeft = nullptr;
    float* runRight = nullptr;
    int runDone = 0, runPending = 0;
    unsigned soundingVoices = 0; // bit v: voice v is active
    float noise() noexcept;
};
} // namespace zuno
