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
    for (int m = 0; m < numSide; ++m)
        sideTaps[m] = taps[2 * m];
    centreTap = taps[numTaps / 2];
    reset();
}

void Decimator2::reset() noexcept
{
    for (auto& h : seconds)
        h = 0.0f;
    for (auto& h : firsts)
        h = 0.0f;
    secondPos = firstPos = 0;
}
} // namespace zdsp
