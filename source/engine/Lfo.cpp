#include "engine/Lfo.h"
#include <cmath>

namespace zdsp
{
float Lfo::nextBipolar() { return zdsp::nextBipolar (generator); }

float Lfo::process (float inc, int shape)
{
    phase += inc;
    if (phase >= 1.0f)
    {
        phase -= std::floor (phase);
        held = nextBipolar();
        from = to;
        to = nextBipolar();
    }
    constexpr float twoPi = 6.28318530717958647692f;
    constexpr float pi = 3.14159265358979323846f;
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
