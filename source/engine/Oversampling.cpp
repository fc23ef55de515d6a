#include "Oversampling.h"
#include <cmath>

namespace zdsp
{
void makeHalfBandTaps (float* taps47) noexcept
{
    constexpr int n = Decimator2::numTaps;
    const double pi = 3.14159265358979323846;
    double h[n];
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int c = i - n / 2;
        double v = (c == 0) ? 0.5 : std::sin (c * pi / 2.0) / (c * pi);
        v *= 0.42 - 0.5 * std::cos (2.0 * pi * i / (n - 1)) + 0.08 * std::cos (4.0 * pi * i / (n - 1));
        h[i] = v;
        sum += v;
    }
    for (int i = 0; i < n; ++i)
        taps47[i] = (float) (h[i] / sum);
    // Taps at even distance from the centre are zero in exact arithmetic;
    // make them so, sin() of multiples of pi leaves tiny residues.
    for (int i = 0; i < n; ++i)
        if (i != n / 2 && ((i - n / 2) % 2) == 0)
            taps47[i] = 0.0f;
}

Decimator2::Decimator2() noexcept
{
    makeHalfBandTaps (taps);
    for (int k = 0; k < numTaps; ++k)
        if (taps[k] != 0.0f)
        {
            liveTaps[numLive] = taps[k];
            liveIndex[numLive++] = k;
        }
    reset();
}

void Decimator2::reset() noexcept
{
    for (auto& h : history)
        h = 0.0f;
    writeIndex = 0;
}

float Decimator2::process (float first, float second) noexcept
{
    history[writeIndex] = first;
    history[writeIndex + numTaps] = first;
    if (++writeIndex >= numTaps)
        writeIndex = 0;
    history[writeIndex] = second;
    history[writeIndex + numTaps] = second;
    if (++writeIndex >= numTaps)
        writeIndex = 0;

    const float* window = history + writeIndex; // oldest first
    // Adding the zero taps' products would change no sum.
    float acc = 0.0f;
    for (int k = 0; k < numLive; ++k)
        acc += liveTaps[k] * window[liveIndex[k]];
    return acc;
}
} // namespace zdsp
