#pragma once
// The drum computer's sound source: eight synthesized voices (sine and square
// oscillators, xorshift noise, Chamberlin band-passes, one-pole filters and
// exponential envelopes) in three models, summed to one mono signal.
#include "core/RackParams.h"
#include "engine/DrumLofi.h"
#include "engine/DrumVoices.h"
#include "engine/DspMath.h"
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
        float svfCoef = 0.1f, svfDamp = 1.0f;
        float svfCentre = -1.0f, svfRate = 0.0f; // band-pass centre and rate svfCoef was made for
        float shapeLp = 0.0f, shapeLpCoef = 0.0f;
        float noiseLp = 0.0f, noiseLpCoef = 0.0f;
        // Tuning, filter corner and band-pass conversions, recomputed only when their input changes.
        zdsp::LastValue tuneExp, cornerCoef, bandSin;
        float endTime = 0.0f, endDecay = -1.0f; // drumEndTime for the decay and model it was made for
        int endModel = -1;
    };

    DrumSynth();

    // Stores the rate and silences every voice (a rate that is not above 0
    // is taken as 44100).
    void prepare (double sampleRate);

    // Silences every voice and the lo-fi stage at the current rate.
    void reset() noexcept;

    // Starts voice 0..7 from the top with the given gain and flashes its hit
    // level. Phases and envelopes restart, filter states carry over. A closed
    // hat chokes a ringing open hat. Other voice numbers are ignored.
    void trigger (int voice, float gain) noexcept;

    // One sample of the whole kit, written to both channels (inputs ignored).
    void render (float& left, float& right) noexcept
    {
        if (soundingVoices == 0 && ! params.lofiOn)
            left = right = 0.0f; // nothing sounding and nothing colouring the silence
        else
            renderKit (left, right);
    }

    // Old-sampler colouring of the summed kit, in place; runs while lofiOn.
    void lofi (float& left, float& right) noexcept;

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
    void renderKit (float& left, float& right) noexcept;
    unsigned soundingVoices = 0; // bit v: voice v is active
    float renderVoice (int v, Voice& voice, const DrumVoiceParams& p, int model) noexcept;
    float noise() noexcept;
    float bandPass (Voice& voice, float in, float centreHz, float damping) noexcept;
};
} // namespace zuno
