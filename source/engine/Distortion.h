#pragma once

namespace zdsp
{
// Mono waveshaper with four characters (0 Tube, 1 Hard Clip, 2 Fold, 3 Crush),
// a one-pole low-pass tone filter after the shaper and a dry/wet mix.
class Distortion
{
public:
    enum Type { tube = 0, hardClip = 1, fold = 2, crush = 3 };

    // Clears tone memory and the crusher's sample-and-hold.
    void reset() noexcept;

    // drive 0..1; toneCoef is the one-pole low-pass coefficient (0..1);
    // mix 0..1 (at or below 0.0001 the input passes untouched).
    float process (float x, int type, float drive, float toneCoef, float mix) noexcept
    {
        return mix <= 0.0001f ? x : processWet (x, type, drive, toneCoef, mix);
    }

    // n samples in place, as process sample by sample with drive[k] for sample k.
    void processBlock (float* x, int n, int type, const float* drive, float toneCoef, float mix) noexcept;

    float toneState = 0.0f; // one-pole low-pass memory
    float held = 0.0f;      // last crushed sample
    float counter = 0.0f;   // samples since the last crush sample

private:
    float processWet (float x, int type, float drive, float toneCoef, float mix) noexcept;
};
} // namespace zdsp
