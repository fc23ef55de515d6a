#pragma once
// The insert effects of the FX page and the stage that runs them. The rack
// runs three stages per sample (0 on the synth channel, 1 on the drums, 2 on
// the sum); each has its own instance of every effect, so an effect keeps a
// separate tail per target and a switched-off effect freezes its state.
#include "engine/RackParams.h"
#include "engine/Reverb.h"
#include "engine/StereoDelay.h"
#include <cstdint>
#include <vector>

namespace zuno
{
// DJ filter corner for a knob position: above 0 a high-pass from 20 Hz up to
// 16 kHz, below 0 a low-pass from 20 kHz down to 24 Hz (exponential sweeps),
// held to 20 Hz .. 0.45 fs.
double djFilterCutoff (float position, double sampleRate) noexcept;

// One-knob DJ filter: a 2-pole state-variable filter (topology preserving),
// low-pass left of centre, high-pass right of it, bypassed around the centre.
class DjFilter
{
public:
    void prepare (float rate) noexcept;
    // Clears the integrator states.
    void reset() noexcept;
    // position -1..1 (|position| < 0.02 passes the signal untouched and
    // freezes the states); resonance 0..1 (1 peaks by about 14 dB).
    void process (float& left, float& right, float position, float resonance) noexcept;
    // numSamples in place, as process sample by sample.
    void processBlock (float* left, float* right, int numSamples, float position, float resonance) noexcept;

    float s1[2] = { 0.0f, 0.0f }; // left, right
    float s2[2] = { 0.0f, 0.0f };
    float sampleRate = 44100.0f;

private:
    // Coefficients of the last position, resonance and rate; a held knob costs
    // three compares per sample.
    float forPosition = 0.0f, forResonance = 0.0f, forRate = 0.0f;
    bool designed = false;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, kf = 0.0f;
};

// Six-stage all-pass phaser with feedback; its corners sweep exponentially
// from 200 Hz up to 200 x 20^depth Hz, the right side a quarter cycle ahead.
class Phaser
{
public:
    static constexpr int numStages = 6;

    void prepare (float rate) noexcept;
    // Clears the all-pass states and the fed-back outputs; the sweep stays.
    void reset() noexcept;
    // rate in Hz, depth 0..1, feedback 0..0.95, mix 0..1 (0.5 and above is
    // the full half-dry half-phased blend).
    void process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept;
    // numSamples in place, as process sample by sample.
    void processBlock (float* left, float* right, int numSamples, float rate, float depth, float feedback,
                       float mix) noexcept;

    float allpass[2][numStages] = {}; // left, right
    float lfoPhase = 0.0f;            // 0..1
    float lastL = 0.0f, lastR = 0.0f;
    float sampleRate = 44100.0f;

private:
    // The all-pass coefficient for a sweep value -1..1.
    float cornerCoefficient (float sweep, float depth) const noexcept;
};

// Stereo flanger: a short swept delay (0.7 ms up to 6.7 ms) with soft-clipped
// feedback, the two sides swept in opposite phase.
class Flanger
{
public:
    // Sizes both lines to int(0.03 x rate) + 4 samples of silence, write
    // positions 0. Not real-time safe.
    void prepare (float rate);
    // Silences both lines; positions and the sweep stay.
    void reset() noexcept;
    // rate in Hz, depth 0..1, feedback 0..0.95, mix 0..1 (1 gives half the
    // dry signal plus 0.7 x the delayed tap).
    void process (float& left, float& right, float rate, float depth, float feedback, float mix) noexcept;
    // numSamples in place, as process sample by sample.
    void processBlock (float* left, float* right, int numSamples, float rate, float depth, float feedback,
                       float mix) noexcept;

    std::vector<float> lineL, lineR;
    std::int32_t writeL = 0, writeR = 0;
    float lfoPhase = 0.0f; // 0..1
    float sampleRate = 44100.0f;
};

// Sample-and-hold state of the bit crusher.
struct CrusherState
{
    float heldL = 0.0f, heldR = 0.0f;
    int holdCount = 0;
    float forBits = 0.0f, steps = 1.0f; // 2^bits / 2 for the last bit depth
};

// One insert stage: every insert effect once, applied in the fixed order
// DJ filter, ring modulator, bit crusher, phaser, flanger, delay, reverb, each
// only when it is on and targeted at this stage.
class InsertStage
{
public:
    // Prepares every effect for the rate: filter and phaser states cleared,
    // flanger lines of int(0.03 x rate) + 4 and delay lines of
    // int(4.1 x rate) + 4 samples (or none yet, see StereoDelay::prepare),
    // reverb lines sized. Not real-time safe.
    void prepare (float rate, bool delayLines = true);

    // Clears every effect's state (lines, filters, sweeps) at the current
    // rate; for a state a non-finite number has reached. Real-time safe.
    void reset() noexcept;

    // In place. stageIndex 0 synth, 1 drums, 2 sum (the effect targets);
    // ringPhase 0..1 is the ring carrier's phase, shared by all stages and
    // advanced by the caller; delaySeconds is the tempo-synced insert delay
    // time (division x 60 / bpm).
    void process (float& left, float& right, const FxParams& fx, int stageIndex,
                  float ringPhase, float delaySeconds) noexcept;

    // True when some effect is on and targeted at this stage; otherwise the
    // stage passes the signal untouched and its effects keep their state.
    static bool runs (const FxParams& fx, int stageIndex) noexcept;

    // numSamples in place, as process sample by sample with ringPhases[i]
    // the carrier phase of sample i; a sample that comes out non-finite
    // resets the stage (reset) and leaves as silence.
    void processBlock (float* left, float* right, int numSamples, const FxParams& fx, int stageIndex,
                       const float* ringPhases, float delaySeconds) noexcept;

    DjFilter filter;
    Phaser phaser;
    Flanger flanger;
    CrusherState crusher;
    zdsp::StereoDelay delay;
    zdsp::Reverb reverb;

private:
    static constexpr int blockChunk = 256;

    // Up to blockChunk samples of processBlock.
    void processChunk (float* left, float* right, int numSamples, const FxParams& fx, int stageIndex,
                       const float* ringPhases, float delaySeconds) noexcept;
    // Every effect of this stage over the n samples in turn; the reverb only
    // when withReverb (otherwise the caller runs it).
    void runEffects (float* left, float* right, int n, const FxParams& fx, int stageIndex, const float* ringPhases,
                     float delaySeconds, bool withReverb) noexcept;
};
} // namespace zuno
