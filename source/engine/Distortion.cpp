#include "Distortion.h"
#include "DspMath.h"
#include <cmath>

namespace zdsp
{
void Distortion::reset() noexcept
{
    toneState = 0.0f;
    held = 0.0f;
    counter = 0.0f;
}

float Distortion::processWet (float x, int type, float drive, float toneCoef, float mix) noexcept
{
    float y;
    switch (type)
    {
        case fold:
            y = std::sin ((8.0f * drive + 1.0f) * x * pi / 2.0f);
            break;
        case hardClip:
        {
            const float a = (24.0f * drive + 1.0f) * x;
            y = a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
            break;
        }
        case crush:
        {
            const float q = std::exp2 (16.0f - 13.0f * drive);
            counter += 1.0f;
            if (counter >= 24.0f * drive + 1.0f)
            {
                counter = 0.0f;
                held = std::round (x * q) / q; // halves away from zero
            }
            y = held;
            break;
        }
        case tube:
        default:
        {
            const float a = (24.0f * drive + 1.0f) * x;
            const float b = 0.15f * drive;
            y = softClip (a + b) - softClip (b);
            break;
        }
    }

    if (type != crush)
        y *= 1.0f / (1.0f + 0.5f * drive) + 0.3f;

    toneState += (y - toneState) * toneCoef;
    return x + (toneState - x) * mix;
}

void Distortion::processBlock (float* x, int n, int type, const float* drive, float toneCoef, float mix) noexcept
{
    if (mix <= 0.0001f)
        return;
    if (type == crush)
    {
        for (int k = 0; k < n; ++k)
            x[k] = processWet (x[k], type, drive[k], toneCoef, mix);
        return;
    }

    // The shaper's gains follow the drive; worked out again only when it moves.
    float lastDrive = -1.0f, gain = 0.0f, bias = 0.0f, biasOut = 0.0f, norm = 0.0f;
    float tone = toneState;
    for (int k = 0; k < n; ++k)
    {
        const float in = x[k];
        const float dr = drive[k];
        if (dr != lastDrive)
        {
            lastDrive = dr;
            gain = type == fold ? 8.0f * dr + 1.0f : 24.0f * dr + 1.0f;
            bias = 0.15f * dr;
            biasOut = softClip (bias);
            norm = 1.0f / (1.0f + 0.5f * dr) + 0.3f;
        }
        float y;
        if (type == fold)
            y = std::sin (gain * in * pi / 2.0f);
        else if (type == hardClip)
        {
            const float a = gain * in;
            y = a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
        }
        else
            y = softClip (gain * in + bias) - biasOut;
        y *= norm;
        tone += (y - tone) * toneCoef;
        x[k] = in + (tone - in) * mix;
    }
    toneState = tone;
}
} // namespace zdsp
