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
    // The newest second sample meets the last side tap of the output due now
    // and the first one of the output numSide - 1 pairs on.
    for (int d = 0; d < numSide; ++d)
        sideForward[d] = taps[2 * (numSide - 1 - d)];
    centreTap = taps[numTaps / 2];
    reset();
}

void Decimator2::reset() noexcept
{
    for (auto& v : sums)
        v = 0.0f;
    pos = 0;
}

void Decimator2::rewind() noexcept
{
    // The sums still open (all but the one just taken) move to the start; the
    // slots behind them start again from zero.
    for (int d = 0; d < numSide - 1; ++d)
        sums[d] = sums[pos + d];
    for (int d = numSide - 1; d < numSide + room; ++d)
        sums[d] = 0.0f;
    pos = 0;
}
} // namespace zdsp
