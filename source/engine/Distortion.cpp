/*
 * Turns each sample into a shaped or crushed one, smooths that with a one-pole low-pass and blends
 * it with the dry input. processWet does one sample, while processBlock runs the same sums with
 * the shaper and tone memory held in locals. Both carry on from toneState, so samples must come in
 * signal order.
 */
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

namespace
{
// The shaper of every type but crush at one drive.
struct Shaper
{
    // biasOut is the curve's value at zero input, subtracted so that silence stays silent. norm
    // falls from 1.3 at drive 0 to about 0.97 at drive 1.
    float gain, bias, biasOut, norm;

    Shaper (int type, float drive) noexcept
        : gain (type == Distortion::fold ? 8.0f * drive + 1.0f : 24.0f * drive + 1.0f),
          bias (0.15f * drive),
          biasOut (softClip (bias)),
          norm (1.0f / (1.0f + 0.5f * drive) + 0.3f)
    {
    }

    float shape (int type, float x) const noexcept
    {
        float y;
        if (type == Distortion::fold)
            y = std::sin (gain * x * pi / 2.0f);
        else if (type == Distortion::hardClip)
        {
            const float a = gain * x;
            y = a < -1.0f ? -1.0f : (a > 1.0f ? 1.0f : a);
        }
        else // tube, and any other value
            y = softClip (gain * x + bias) - biasOut;
        return y * norm;
    }
};
} // namespace

float Distortion::processWet (float x, int type, float drive, float toneCoef, float mix) noexcept
{
    float y;
    if (type == crush)
    {
        // Drive 0 gives 65536 steps per unit and a new value on each sample; drive 1 gives 8 steps
        // and holds for 25 samples.
        const float q = std::exp2 (16.0f - 13.0f * drive);
        counter += 1.0f;
        if (counter >= 24.0f * drive + 1.0f)
        {
            counter = 0.0f;
            held = std::round (x * q) / q; // halves away from zero
        }
        y = held;
    }
    else
        y = Shaper (type, drive).shape (type, x);

    toneState += (y - toneState) * toneCoef;
    return x + (toneState - x) * mix;
}

void Distortion::processBlock (float* x, int n, int type, const float* drive, float toneCoef, float mix) noexcept
{
    // Skipping leaves the tone memory as it was. An empty block must stop here because drive[0] is
    // read below.
    if (mix <= 0.0001f || n <= 0)
        return;
    if (type == crush)
    {
        for (int k = 0; k < n; ++k)
            x[k] = processWet (x[k], type, drive[k], toneCoef, mix);
        return;
    }

    // The shaper follows the drive; worked out again only when it moves.
    float lastDrive = drive[0];
    Shaper shaper (type, lastDrive);
    float tone = toneState;
    for (int k = 0; k < n; ++k)
    {
        const float in = x[k];
        if (drive[k] != lastDrive)
        {
            lastDrive = drive[k];
            shaper = Shaper (type, lastDrive);
        }
        tone += (shaper.shape (type, in) - tone) * toneCoef;
        x[k] = in + (tone - in) * mix;
    }
    toneState = tone;
}
} // namespace zdsp
