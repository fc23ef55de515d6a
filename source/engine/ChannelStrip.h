#pragma once
// One mixer channel: input gain, fixed 100 Hz high-pass, three-band EQ (low
// shelf, sweepable mid peak, high shelf), one-knob DJ filter, equal-power pan
// with level, and a decaying peak meter.
#include "engine/Biquad.h"
#include "engine/RackParams.h"

namespace zuno
{
class ChannelStrip
{
public:
    // Clears every filter state and forces a full coefficient update; the
    // meter keeps its value.
    void prepare (double sampleRate) noexcept;

    // Clears every filter state at the current rate and redesigns every band
    // at the next update; for a state a non-finite number has reached.
    void reset() noexcept;

    // Once per block, before process: redesigns only the bands whose settings
    // changed (every band after prepare).
    void update (const ChannelParams& p) noexcept;

    // One stereo sample in place, with the block given to update.
    void process (float& left, float& right, const ChannelParams& p) noexcept;

    // numSamples in place, as process sample by sample; a sample that comes
    // out non-finite resets the strip (reset) and leaves as silence.
    // inputSilent promises that every input sample is zero: with every filter
    // at rest the block then stays silent and only the meter falls. True when
    // the block left silent that way.
    bool processBlock (float* left, float* right, int numSamples, const ChannelParams& p, bool inputSilent) noexcept;
    // What processBlock does with numSamples of silent input when every filter
    // is at rest (the meter falls; true), without the samples; false, with
    // nothing done, when some filter is not at rest.
    bool settleOnSilence (const ChannelParams& p, int numSamples) noexcept;

    float sampleRate = 44100.0f;
    zdsp::Biquad highPassL, highPassR;
    zdsp::Biquad lowShelfL, lowShelfR;
    zdsp::Biquad midPeakL, midPeakR;
    zdsp::Biquad highShelfL, highShelfR;
    float filterState[2][2] {}; // DJ filter integrators s1, s2 per channel
    ChannelParams lastParams;
    bool forceUpdate = true;
    float peak = 0.0f; // linear, decays per sample

private:
    static constexpr int blockChunk = 256;

    // Up to blockChunk samples of processBlock, the input not silent.
    void processChunk (float* left, float* right, int numSamples, const ChannelParams& p) noexcept;
    // The high-pass, the EQ bands and the DJ filter that are in use, over numSamples.
    void runFilters (float* left, float* right, int numSamples, const ChannelParams& p, bool hpf, bool lo, bool mid,
                     bool hi, bool dj) noexcept;

    // Designs the DJ filter for this knob value and the current rate, unless it already is.
    void designDj (float filter) noexcept;

    // DJ filter and input gain, recomputed only when their settings move.
    float djFor = 0.0f, djRate = 0.0f;
    float djA1 = 0.0f, djA2 = 0.0f, djA3 = 0.0f;
    float gainFor = 0.0f, gainLinear = 1.0f;
};
} // namespace zuno
