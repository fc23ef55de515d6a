#include "engine/DrumLofi.h"
#include "engine/DspMath.h"
#include "engine/Lfo.h"
#include <algorithm>
#include <cmath>

namespace zuno
{
void DrumLofi::prepare() noexcept
{
    lofiHeld = 0.0f;
    lofiCount = 0;
}

void DrumLofi::process (float& left, float& right, const DrumParams& p, std::uint32_t& rng, float fs) noexcept
{
    const float x = left;

    // Sample and hold, with the drive normalised so that 0.7 + 0.3 / d maps to 1.
    lofiCount += 1;
    const int every = std::max (1, (int) p.lofiRate);
    if (lofiCount >= every)
    {
        lofiCount = 0;
        const float d = 6.0f * p.lofiDrive + 1.0f;
        lofiHeld = zdsp::softClip (x * d) / zdsp::softClip (0.7f * d + 0.3f);
    }

    const float q = stepsOf (p.lofiBits, [] (float bits) { return std::exp2 (zdsp::clampv (bits, 3.0f, 16.0f)) * 0.5f; });
    const float y = std::round (lofiHeld * q) / q;

    if (p.lofiTone != coefTone || fs != coefRate)
    {
        coefTone = p.lofiTone;
        coefRate = fs;
        double fc = 1200.0 * std::exp2 (4.0 * (double) p.lofiTone);
        fc = std::min (fc, 0.45 * (double) fs);
        if (fc < 5.0)
            fc = 5.0;
        lofiLpCoef = (float) (1.0 - std::exp (-2.0 * 3.14159265358979323846 * fc / (double) fs));
    }
    lofiLp += (y - lofiLp) * lofiLpCoef;
    float m = lofiLp;

    if (p.lofiCrackle > 0.0f)
    {
        m += zdsp::nextBipolar (rng) * 0.004f * p.lofiCrackle; // hiss stays out of the filter
        float pop = lofiPop;
        if (zdsp::nextUniform (rng) < 0.0004f * p.lofiCrackle)
        {
            const float sign = zdsp::nextBipolar (rng);
            const float size = zdsp::nextUniform (rng);
            const float amplitude = 0.1f + 0.3f * size;
            pop = p.lofiCrackle * (sign > 0.0f ? amplitude : -amplitude);
        }
        m += pop;
        lofiPop = pop * 0.6f;
    }

    left = left + (m - left) * p.lofiMix;
    right = right + (m - right) * p.lofiMix;
}
} // namespace zuno
