#pragma once
// Low-frequency oscillator with seven shapes, including sample-and-hold and a
// smooth random that eases from one random value to the next each cycle.
#include <cstdint>

namespace zdsp
{
class Lfo
{
public:
    // Advances the phase by phaseIncrement (cycles) and returns the value, -1..1.
    float process (float phaseIncrement, int shape);
    // Where `samples` calls of process with this increment would leave the
    // phase and the random values, without computing the outputs.
    void advance (float phaseIncrement, int samples);
    // One process step without its output.
    void step (float phaseIncrement)
    {
        phase += phaseIncrement;
        if (phase >= 1.0f)
            wrap();
    }

    float phase = 0.0f;
    float held = 0.0f;
    float from = 0.0f;
    float to = 0.0f;
    std::uint32_t generator = 12345u;

private:
    float nextBipolar();
    void wrap();
};

// xorshift32 step; the DSP code's only random source.
inline std::uint32_t xorshift (std::uint32_t& x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
// The state xorshift would reach after `steps` calls, in at most 64 bit-matrix
// products (the step is linear over bits), for generators left idle.
void xorshiftSkip (std::uint32_t& x, std::uint64_t steps) noexcept;
// Top 24 bits of the next state as [0, 1).
inline float nextUniform (std::uint32_t& x) { return (float) (xorshift (x) >> 8) * (1.0f / 16777216.0f); }
// [-1, 1).
inline float nextBipolar (std::uint32_t& x) { return 2.0f * nextUniform (x) - 1.0f; }
} // namespace zdsp
