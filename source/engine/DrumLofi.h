#pragma once
// Old-sampler colour for the summed drum kit: drive into a soft clipper,
// sample-and-hold rate reduction, bit reduction, a one-pole tone low-pass,
// vinyl hiss and crackle, and a wet/dry mix. Lives inside the drum synth,
// which lends it its parameter block, noise generator and sample rate.
#include "core/RackParams.h"
#include "engine/DspMath.h"
#include <cstdint>

namespace zuno
{
class DrumLofi
{
public:
    // Forgets the held sample and restarts the hold counter; the tone filter
    // and crackle keep their state.
    void prepare() noexcept;

    // One sample in place: the input is left (the kit is mono here), the
    // result is mixed into both channels. rng is the drum synth's generator.
    void process (float& left, float& right, const DrumParams& p, std::uint32_t& rng, float sampleRate) noexcept;

    float lofiLp = 0.0f;     // tone low-pass state
    float lofiLpCoef = 0.0f; // its coefficient
    float lofiHeld = 0.0f;   // held (down-sampled) value
    float lofiPop = 0.0f;    // decaying crackle impulse
    int lofiCount = 0;       // samples since the last hold

private:
    float coefTone = -1.0f, coefRate = 0.0f; // settings lofiLpCoef was made for
    zdsp::LastValue stepsOf;                 // half the number of levels for the bit depth
};
} // namespace zuno
