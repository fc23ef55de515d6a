#include "engine/Lfo.h"
#include "engine/DspMath.h"
#include <cmath>

namespace zdsp
{
namespace
{
// Column i of each matrix is the image of bit i; power k advances 2^k steps.
struct XorshiftPowers
{
    std::uint32_t columns[64][32];

    static std::uint32_t apply (const std::uint32_t (&m)[32], std::uint32_t x) noexcept
    {
        std::uint32_t r = 0;
        for (int i = 0; i < 32; ++i)
            if ((x >> i) & 1u)
                r ^= m[i];
        return r;
    }

    XorshiftPowers() noexcept
    {
        for (int i = 0; i < 32; ++i)
        {
            std::uint32_t v = 1u << i;
            columns[0][i] = xorshift (v);
        }
        for (int k = 1; k < 64; ++k)
            for (int i = 0; i < 32; ++i)
                columns[k][i] = apply (columns[k - 1], columns[k - 1][i]);
    }
};

// Built before main, so the audio thread never meets a guarded first-use initialisation.
const XorshiftPowers xorshiftPowers;
} // namespace

void xorshiftSkip (std::uint32_t& x, std::uint64_t steps) noexcept
{
    for (int k = 0; steps != 0; ++k, steps >>= 1)
        if ((steps & 1u) != 0)
            x = XorshiftPowers::apply (xorshiftPowers.columns[k], x);
}

float Lfo::nextBipolar() { return zdsp::nextBipolar (generator); }

void Lfo::advance (float inc, int samples)
{
    if (samples <= 0 || ! (inc >= 0.0f))
        return;
    if (inc >= 1.0f)
    {
        // Every step wraps: nothing to gain over stepping.
        for (int i = 0; i < samples; ++i)
            process (inc, 2);
        return;
    }
    const double ph = (double) phase + (double) inc * samples;
    const double whole = zdsp::floorOf (ph);
    for (double k = 0.0; k < whole; k += 1.0)
    {
        held = nextBipolar();
        from = to;
        to = nextBipolar();
    }
    phase = (float) (ph - whole);
    if (! (phase >= 0.0f && phase < 1.0f))
        phase = 0.0f;
}

void Lfo::wrap()
{
    phase -= std::floor (phase);
    held = nextBipolar();
    from = to;
    to = nextBipolar();
}

float Lfo::process (float inc, int shape)
{
    phase += inc;
    if (phase >= 1.0f)
        wrap();
    constexpr float twoPi = 6.28318530717958647692f;
    switch (shape)
    {
        case 0: return std::sin (twoPi * phase);
        case 1: return 1.0f - 4.0f * std::abs (phase - 0.5f);
        case 2: return 2.0f * phase - 1.0f;
        case 3: return 1.0f - 2.0f * phase;
        case 4: return phase < 0.5f ? 1.0f : -1.0f;
        case 5: return held;
        default: return from + (to - from) * (0.5f - 0.5f * std::cos (pi * phase));
    }
}
} // namespace zdsp
