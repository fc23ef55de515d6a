/*
 * Turns a stereo signal into loudness readings in LUFS. Samples run through two second-order
 * filters per channel, and the squared outputs of both channels add up in sum until blockLength
 * samples are in. endBlock then stores their mean in the ring and derives the momentary and
 * short-term readings from the newest entries. Momentary powers above the absolute gate also go
 * into a histogram, from which integratedPower works out the gated mean. process and processBlock
 * share the filter states and the block count, so calls to them can be mixed; prepare has to come
 * first for a rate other than 44100 Hz.
 */
#include "engine/LoudnessMeter.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
namespace
{
constexpr double absoluteGatePower = 1.1724653045822981e-7; // -70 LUFS
constexpr double silentPower = 1.0e-12;

float lufsOf (double power) noexcept
{
    if (power <= silentPower)
        return LoudnessMeter::floorLufs;
    // A power of 0.01 gives 10 x -2 - 0.691 = -20.691. The max holds faint but non-zero powers at
    // the floor as well.
    return std::max (LoudnessMeter::floorLufs, (float) (10.0 * std::log10 (power) - 0.691));
}
} // namespace

KWeighting designKWeighting (double fs) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    KWeighting c;
    {
        // The corner is held to 0.45 x fs so that the tangent stays finite and positive at low
        // rates: at fs = 3000 it is 1350 Hz instead of about 1682.
        const double K = std::tan (pi * std::min (1681.974450955533, 0.45 * fs) / fs);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        c.b0 = (Vh + Vb * K / Q + K * K) / a0;
        c.b1 = 2.0 * (K * K - Vh) / a0;
        c.b2 = (Vh - Vb * K / Q + K * K) / a0;
        c.a1 = 2.0 * (K * K - 1.0) / a0;
        c.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan (pi * std::min (38.13547087602444, 0.45 * fs) / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        c.rlbA1 = 2.0 * (K * K - 1.0) / a0;
        c.rlbA2 = (1.0 - K / Q + K * K) / a0;
    }
    return c;
}

LoudnessMeter::LoudnessMeter()
    : k (designKWeighting (44100.0)), binPower ((size_t) histogramBins, 0.0), binCount ((size_t) histogramBins, 0)
{
}

void LoudnessMeter::clearHistogram() noexcept
{
    // Only fills and never resizes, so endBlock can call this on the audio thread.
    std::fill (binPower.begin(), binPower.end(), 0.0);
    std::fill (binCount.begin(), binCount.end(), 0);
    blockCount = 0;
    gatedPower = 0.0;
}

void LoudnessMeter::addGatingBlock (double power) noexcept
{
    // The negated comparison also turns away a NaN. Infinity passes it and needs the second test,
    // or it would stay in gatedPower for the rest of the measurement.
    if (! (power > absoluteGatePower) || ! std::isfinite (power))
        return;
    const double lufs = 10.0 * std::log10 (power) - 0.691;
    // -23.456 LUFS lies 46.544 LU above the lower edge and lands in bin 4654. The clamp works on
    // the double, before the cast, so an out-of-range value cannot overflow the int.
    const int bin = (int) std::clamp (std::floor ((lufs - histogramLowLufs) * binsPerLu), 0.0, (double) (histogramBins - 1));
    binPower[(size_t) bin] += power;
    ++binCount[(size_t) bin];
    ++blockCount;
    gatedPower += power;
}

double LoudnessMeter::integratedPower() const noexcept
{
    if (blockCount < 1)
        return 0.0;
    // Relative gate: 10 LU below the mean of the blocks above the absolute gate.
    const double relativeGate = gatedPower / (double) blockCount * 0.1;
    // Counted blocks all lie above the absolute gate, so the logarithm is defined. The relative
    // gate can still fall below the lowest bin: a mean of -65 LUFS puts it at -75, and the clamp
    // then starts the sum at bin 0.
    const double gateLufs = 10.0 * std::log10 (relativeGate) - 0.691;
    // Blocks in the bin that holds the gate are taken when the bin's mean passes.
    const int gateBin = (int) std::clamp (std::floor ((gateLufs - histogramLowLufs) * binsPerLu), 0.0, (double) (histogramBins - 1));
    double sumPower = 0.0;
    std::int64_t passed = 0;
    for (int b = gateBin; b < histogramBins; ++b)
    {
        const auto n = binCount[(size_t) b];
        if (n == 0)
            continue;
        if (b == gateBin && ! (binPower[(size_t) b] / (double) n > relativeGate))
            continue;
        sumPower += binPower[(size_t) b];
        passed += n;
    }
    return passed > 0 ? sumPower / (double) passed : 0.0;
}

void LoudnessMeter::prepare (double fs)
{
    sampleRate = fs > 0.0 ? fs : 44100.0;
    k = designKWeighting (sampleRate);
    // At least one sample, so that endBlock never divides by zero and processBlock always moves
    // forward.
    blockLength = std::max (1, (int) (sampleRate * 0.1));
    binPower.assign ((size_t) histogramBins, 0.0);
    binCount.assign ((size_t) histogramBins, 0);
    clearHistogram();
    std::fill (std::begin (preL), std::end (preL), 0.0);
    std::fill (std::begin (preR), std::end (preR), 0.0);
    std::fill (std::begin (rlbL), std::end (rlbL), 0.0);
    std::fill (std::begin (rlbR), std::end (rlbR), 0.0);
    sampleCount = 0;
    sum = 0.0;
    std::fill (std::begin (ring), std::end (ring), 0.0);
    ringPos = 0;
    filled = 0;
    momentary.store (floorLufs, std::memory_order_relaxed);
    shortTerm.store (floorLufs, std::memory_order_relaxed);
    integrated.store (floorLufs, std::memory_order_relaxed);
}

bool LoudnessMeter::process (float left, float right) noexcept
{
    // A non-finite sample would poison the filter states for good; it counts as silence.
    double l = std::isfinite (left) ? (double) left : 0.0;
    double r = std::isfinite (right) ? (double) right : 0.0;

    // Both channels side by side, the same arithmetic per lane as stage().
    using Pair = double __attribute__ ((vector_size (16)));
    const Pair x { l, r };
    Pair s0 { preL[0], preR[0] }, s1 { preL[1], preR[1] };
    const Pair y = k.b0 * x + s0;
    // s0 takes in the old s1, so it has to be updated before s1 is overwritten.
    s0 = k.b1 * x - k.a1 * y + s1;
    s1 = k.b2 * x - k.a2 * y;
    preL[0] = s0[0];
    preR[0] = s0[1];
    preL[1] = s1[0];
    preR[1] = s1[1];
    Pair t0 { rlbL[0], rlbR[0] }, t1 { rlbL[1], rlbR[1] };
    const Pair z = 1.0 * y + t0;
    t0 = -2.0 * y - k.rlbA1 * z + t1;
    t1 = 1.0 * y - k.rlbA2 * z;
    rlbL[0] = t0[0];
    rlbR[0] = t0[1];
    rlbL[1] = t1[0];
    rlbR[1] = t1[1];
    // Both channels count equally, so the same signal on both sides reads about 3 dB higher than
    // on one side alone.
    sum += z[0] * z[0] + z[1] * z[1];

    if (++sampleCount < blockLength)
        return false;
    endBlock();
    return true;
}

int LoudnessMeter::processBlock (const float* left, const float* right, int n) noexcept
{
    using Pair = double __attribute__ ((vector_size (16)));
    int blocks = 0;
    while (n > 0)
    {
        // Stops at the block boundary: with a blockLength of 4410, 4400 samples counted and n =
        // 100, the first pass takes 10 samples and the second 90.
        const int m = std::min (n, blockLength - sampleCount);
        Pair s0 { preL[0], preR[0] }, s1 { preL[1], preR[1] };
        Pair t0 { rlbL[0], rlbR[0] }, t1 { rlbL[1], rlbR[1] };
        const double b0 = k.b0, b1 = k.b1, b2 = k.b2, a1 = k.a1, a2 = k.a2, ra1 = k.rlbA1, ra2 = k.rlbA2;
        double acc = sum;
        for (int i = 0; i < m; ++i)
        {
            const Pair x { (double) left[i], (double) right[i] };
            const Pair y = b0 * x + s0;
            s0 = b1 * x - a1 * y + s1;
            s1 = b2 * x - a2 * y;
            const Pair z = 1.0 * y + t0;
            t0 = -2.0 * y - ra1 * z + t1;
            t1 = 1.0 * y - ra2 * z;
            acc += z[0] * z[0] + z[1] * z[1];
        }
        preL[0] = s0[0];
        preR[0] = s0[1];
        preL[1] = s1[0];
        preR[1] = s1[1];
        rlbL[0] = t0[0];
        rlbR[0] = t0[1];
        rlbL[1] = t1[0];
        rlbR[1] = t1[1];
        // Has to be written back before endBlock, which reads sum and clears it.
        sum = acc;
        sampleCount += m;
        left += m;
        right += m;
        n -= m;
        if (sampleCount >= blockLength)
        {
            endBlock();
            ++blocks;
        }
    }
    return blocks;
}

void LoudnessMeter::endBlock() noexcept
{
    int earlier = filled;
    // exchange reads and clears the flag in one step, so a request arriving during the restart is
    // kept for the next block.
    if (resetRequest.exchange (false))
    {
        clearHistogram();
        std::fill (std::begin (ring), std::end (ring), 0.0);
        // The block just finished stays and becomes the first of the new measurement.
        earlier = 0;
    }

    ring[ringPos] = sum / blockLength;
    ringPos = (ringPos + 1) % ringSize;
    filled = std::min (earlier, ringSize - 1) + 1;
    sampleCount = 0;
    sum = 0.0;

    auto newest = [this] (int count) {
        double s = 0.0;
        // ringPos has already moved on, so i = 1 is the newest block. Adding ringSize keeps the
        // index from going negative: ringPos 1 with i = 3 gives 28.
        for (int i = 1; i <= count; ++i)
            s += ring[(ringPos - i + ringSize) % ringSize];
        return s;
    };

    // Both windows divide by their full length, so they rise while they fill.
    const double pm = newest (std::min (earlier + 1, 4)) * 0.25;
    momentary.store (lufsOf (pm), std::memory_order_relaxed);
    const double ps = newest (filled) / ringSize;
    shortTerm.store (lufsOf (ps), std::memory_order_relaxed);

    // Needs three earlier blocks plus this one, so that pm covers a full 400 ms; successive gating
    // blocks overlap by three quarters.
    if (earlier > 2)
        addGatingBlock (pm);

    if (blockCount > 0)
    {
        const double pi = integratedPower();
        integrated.store (pi > 0.0 ? lufsOf (pi) : floorLufs, std::memory_order_relaxed);
    }
}
} // namespace zdsp
