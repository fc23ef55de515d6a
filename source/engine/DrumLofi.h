#pragma once
// Old-sampler colour for the summed drum kit: drive into a soft clipper,
// sample-and-hold rate reduction, bit reduction, a one-pole tone low-pass,
// vinyl hiss and crackle, and a wet/dry mix. Lives inside the drum synth,
// which lends it its parameter block, noise generator and sample rate.
#include "engine/DspMath.h"
#include "engine/Lfo.h"
#include "engine/RackParams.h"
#include <algorithm>
#include <cmath>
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
    void process (float& left, float& right, const DrumParams& p, std::uint32_t& rng, float sampleRate) noexcept
    {
        const Draws drawn = draw (rng, p.lofiCrackle);
        processRun (&left, &right, 1, p, &drawn, sampleRate);
    }

    // What one sample of crackle takes from the generator (nothing without crackle).
    struct Draws
    {
        float hiss = 0.0f;
        bool pop = false;
        float sign = 0.0f, size = 0.0f;
    };
    static Draws draw (std::uint32_t& rng, float crackle) noexcept
    {
        Draws d;
        if (crackle > 0.0f)
        {
            d.hiss = zdsp::nextBipolar (rng);
            d.pop = zdsp::nextUniform (rng) < 0.0004f * crackle;
            if (d.pop)
            {
                d.sign = zdsp::nextBipolar (rng);
                d.size = zdsp::nextUniform (rng);
            }
        }
        return d;
    }

    // n samples in place, sample i with drawn[i]; the settings hold for the run.
    void processRun (float* left, float* right, int n, const DrumParams& p, const Draws* drawn,
                     float sampleRate) noexcept;

    float lofiLp = 0.0f;     // tone low-pass state
    float lofiLpCoef = 0.0f; // its coefficient
    float lofiHeld = 0.0f;   // held (down-sampled) value
    float lofiPop = 0.0f;    // decaying crackle impulse
    int lofiCount = 0;       // samples since the last hold

private:
    float lofiQ = -1.0f, lofiY = 0.0f;       // the held value at the bit depth lofiQ, made once per hold
    float coefTone = -1.0f, coefRate = 0.0f; // settings lofiLpCoef was made for
    zdsp::LastValue stepsOf;                 // half the number of levels for the bit depth
};

inline void DrumLofi::processRun (float* left, float* right, int n, const DrumParams& p, const Draws* drawn,
                                  float fs) noexcept
{
    const int every = std::max (1, (int) p.lofiRate);
    const float d = 6.0f * p.lofiDrive + 1.0f;
    const float q = stepsOf (p.lofiBits, [] (float bits) { return std::exp2 (zdsp::clampv (bits, 3.0f, 16.0f)) * 0.5f; });
    if (! (q == lofiQ))
    {
        lofiQ = q;
        lofiY = std::round (lofiHeld * q) / q;
    }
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
    const float crackle = p.lofiCrackle, mix = p.lofiMix;

    for (int i = 0; i < n; ++i)
    {
        const float x = left[i];

        // Sample and hold, with the drive normalised so that 0.7 + 0.3 / d maps to 1.
        lofiCount += 1;
        if (lofiCount >= every)
        {
            lofiCount = 0;
            lofiHeld = zdsp::softClip (x * d) / zdsp::softClip (0.7f * d + 0.3f);
            lofiY = std::round (lofiHeld * q) / q;
        }

        lofiLp += (lofiY - lofiLp) * lofiLpCoef;
        float m = lofiLp;

        if (crackle > 0.0f)
        {
            m += drawn[i].hiss * 0.004f * crackle; // hiss stays out of the filter
            float pop = lofiPop;
            if (drawn[i].pop)
            {
                const float amplitude = 0.1f + 0.3f * drawn[i].size;
                pop = crackle * (drawn[i].sign > 0.0f ? amplitude : -amplitude);
            }
            m += pop;
            lofiPop = pop * 0.6f;
        }

        left[i] = left[i] + (m - left[i]) * mix;
        right[i] = right[i] + (m - right[i]) * mix;
    }
}
} // namespace zuno
