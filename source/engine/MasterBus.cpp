/*
 * Runs the stereo master chain: low cut, three-band EQ, graphic EQ, compressor, saturation, width,
 * look-ahead limiter, output gain, then loudness and peak metering. processSignal takes one sample
 * through the enabled stages, while processRun takes a short run one stage at a time and hands
 * over to the per-sample path when input or state is out of bounds; the two share their state, so
 * a change to a stage has to be made in both. The loudness meter steers an auto gain at the
 * limiter's input. Once silence has let the stages settle, atRest makes processBlock skip them
 * until sound returns. After prepare, setParams has to follow, as it designs the filters for the
 * new rate.
 */
#include "engine/MasterBus.h"
#include "engine/CompressorGain.h"
#include "engine/DspMath.h"
#include "engine/LookaheadPass.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zdsp
{
namespace
{
// Fourth-order Butterworth high-pass as two second-order sections.
constexpr double lowCutQ[2] = { 0.5412, 1.3066 };
constexpr double geqQ = 2.1;
// At its minimum the low cut is out of the path altogether.
constexpr float lowCutBypassHz = 20.5f;
// Below this short-term loudness the auto gain holds still.
constexpr float autoGainFloorLufs = -45.0f;

// Runs whose input stays below this cannot overflow anywhere in the chain at
// any setting the controls reach; louder ones take the per-sample path, which
// starts the chain again at the very sample that overflows.
constexpr float runInputLimit = 1.0e6f;
constexpr float stateLimit = 1.0e12f;

inline float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

// The limiter's gain reduction in dB (a meter reading) for its gain.
inline float limiterGrOf (LastValue& cache, float envelope) noexcept
{
    // The small offset keeps the logarithm off zero; a gain of 0.5 reads as about 6 dB. processRun
    // uses the same four-lane decibels function, so both paths show the same reading.
    return cache (envelope + 1.0e-9f, [] (float x) { return -compressor::decibels (compressor::Lanes { x, 1.0f, 1.0f, 1.0f })[0]; });
}

// Up to n steps of a follower that moves by a function of its own value
// alone: once a step leaves it unchanged (bit for bit), so would every later one.
template <typename Step>
inline void followUpTo (float& v, int n, Step step) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // Comparing bits rather than values also ends the loop on a NaN that comes back unchanged,
        // which would not compare equal to itself.
        const float next = step (v);
        if (std::memcmp (&next, &v, sizeof v) == 0)
            break;
        v = next;
    }
}

// |v| at or above runInputLimit (or not a number): magnitude bits at or above these.
const std::int32_t runLimitBits = (std::int32_t) magnitudeBits (runInputLimit);

} // namespace

double geqBandFrequency (int band) noexcept
{
    // Bands lie at equal ratios: band 0 is 25 Hz, band 19 is 25 x 640 = 16000 Hz, and each is
    // about 1.405 times the one before.
    return 25.0 * std::pow (640.0, band / 19.0);
}

MasterBus::MasterBus()
{
    limGainMin.reset (lookahead, 1.0f);
    updateTimeConstants();
}

void MasterBus::prepare (float rate)
{
    sampleRate = rate > 0.0f ? rate : 44100.0f;
    // 1.5 ms in samples, held between 8 and maxLookahead: 72 at 48000 Hz. It is set before reset
    // and updateTimeConstants run, since the window length and the limiter's attack both come from
    // it.
    lookahead = (int) (0.0015f * sampleRate);
    if (lookahead < 9)
        lookahead = 8;
    lookahead = std::min (lookahead, maxLookahead);
    meterDecay = std::exp (-1.0f / (0.3f * sampleRate));
    meter.prepare (sampleRate);
    reset();
    updateTimeConstants();
    // The filter designs depend on the rate, so the next setParams has to redo them even when no
    // parameter moved.
    forceUpdate = true;
}

// Clears the signal history but leaves parameters, coefficients and the loudness measurement
// alone. It also runs in the middle of processing, when a value stops being finite, so it has to
// leave the chain ready for the very next sample.
void MasterBus::reset()
{
    for (auto& section : lowCutFilter)
        for (auto& f : section)
            f.reset();
    for (int ch = 0; ch < 2; ++ch)
    {
        eqLow[ch].reset();
        eqMid[ch].reset();
        eqHigh[ch].reset();
    }
    for (auto& band : geqFilter)
        band.reset();
    std::fill (std::begin (delayL), std::end (delayL), 0.0f);
    std::fill (std::begin (delayR), std::end (delayR), 0.0f);
    compEnvelope = 0.0f;
    limGainMin.reset (lookahead, 1.0f);
    limEnvelope = 1.0f;
    writeIndex = 0;
    atRest = false;
    silentRun = 0;
    lineSilentRun = lookahead;
    lastWindowMin = 1.0f;
    // Readings and the auto gain survive as long as they are finite, so a restart after one bad
    // sample does not throw away the loudness correction reached so far.
    for (auto* v : { &compGrNow, &peakHoldL, &peakHoldR, &limitGrHold, &autoGain })
        if (! std::isfinite (*v))
            *v = 0.0f;
}

void MasterBus::updateTimeConstants() noexcept
{
    const float fs = sampleRate;
    // Each coefficient is exp(-1 / time in samples), the share of the old value kept per sample: a
    // release of 100 ms at 48000 Hz gives exp(-1 / 4800), about 0.99979. The lower limits on the
    // times keep the division away from zero.
    compAttackCoeff = std::exp (-1.0f / (std::max (0.05f, params.compAttack) * 0.001f * fs));
    compReleaseCoeff = std::exp (-1.0f / (std::max (5.0f, params.compRelease) * 0.001f * fs));
    // The time constant is a quarter of the look-ahead, so a constant demand is about 98 % met (1
    // - e^-4) after one look-ahead. The clamp to the ceiling after the gain takes care of the
    // rest.
    limAttackCoeff = std::exp (-1.0f / (0.25f * (float) lookahead));
    limReleaseCoeff = std::exp (-1.0f / (std::max (1.0f, params.limRelease) * 0.001f * fs));
    limCeilingGain = dbToGain (params.limCeiling);
    // Drive sets both steepness and asymmetry. satBiasOut is what the curve gives for silence and
    // is subtracted later so that silence stays silent; satNorm scales the unbiased curve so that
    // an input of 0.5 comes out at 0.5.
    satK = 1.0f + 6.0f * params.satDrive;
    satBias = 0.05f * params.satDrive;
    satBiasOut = softClip (satBias);
    satNorm = 0.5f / softClip (satK * 0.5f);
    // 0.1 dB below the knee's lower end, so rounding cannot put it inside.
    compRestLevel = (float) std::pow (10.0, ((double) params.compThreshold - 3.1) / 20.0);
}

namespace
{
// Plain equality, so a NaN in a compared field counts as a change on every call. A new field of
// MasterParams needs a comparison here, or setParams would ignore a change to it alone.
bool sameParams (const MasterParams& a, const MasterParams& b) noexcept
{
    if (! std::equal (std::begin (a.geq), std::end (a.geq), std::begin (b.geq)))
        return false;
    return a.lowCut == b.lowCut && a.eqOn == b.eqOn && a.eqLowFreq == b.eqLowFreq && a.eqLowGain == b.eqLowGain
           && a.eqMidFreq == b.eqMidFreq && a.eqMidGain == b.eqMidGain && a.eqMidQ == b.eqMidQ
           && a.eqHighFreq == b.eqHighFreq && a.eqHighGain == b.eqHighGain && a.geqOn == b.geqOn
           && a.compOn == b.compOn && a.compThreshold == b.compThreshold && a.compRatio == b.compRatio
           && a.compAttack == b.compAttack && a.compRelease == b.compRelease && a.compMakeup == b.compMakeup
           && a.compMix == b.compMix && a.satOn == b.satOn && a.satDrive == b.satDrive && a.satMix == b.satMix
           && a.width == b.width && a.limOn == b.limOn && a.limGain == b.limGain && a.limCeiling == b.limCeiling
           && a.limRelease == b.limRelease && a.outputGain == b.outputGain && a.lufsAuto == b.lufsAuto
           && a.lufsTarget == b.lufsTarget;
}

// A section whose numerator equals its denominator (a band at 0 dB) passes
// its input unchanged for as long as its states are zero, and they stay zero.
inline bool isIdentity (const Biquad& f) noexcept
{
    return f.b0 == 1.0f && f.b1 == f.a1 && f.b2 == f.a2;
}

// All four states zero (of either sign), told by their bits in one test.
inline bool pairAtRest (const Biquad* f) noexcept
{
    return (magnitudeBits (f[0].s1) | magnitudeBits (f[0].s2) | magnitudeBits (f[1].s1) | magnitudeBits (f[1].s2)) == 0;
}

inline void processPair (Biquad* f, bool identity, float& l, float& r) noexcept
{
    // Both conditions are needed: a band just set to 0 dB may still ring from its earlier setting,
    // and skipping it at once would cut that tail off.
    if (identity && pairAtRest (f))
        return;
    l = f[0].process (l);
    r = f[1].process (r);
}
} // namespace

// Tells whether further silence would come out as silence, with only the decays in passSilence
// left to move. Saturation and width keep no state and map zero to zero, so they are not looked
// at, and neither is a stage that is switched off.
bool MasterBus::stagesAtRest() const noexcept
{
    if (params.lowCut > lowCutBypassHz)
        for (const auto& section : lowCutFilter)
            if (! pairAtRest (section))
                return false;
    if (params.eqOn && ! (pairAtRest (eqLow) && pairAtRest (eqMid) && pairAtRest (eqHigh)))
        return false;
    if (params.geqOn)
        for (int i = 0; i < geqActiveCount; ++i)
            if (! geqFilter[geqActive[i]].atRest())
                return false;
    // Under the rest level the gain is the constant makeup, so the envelope may still be falling.
    if (params.compOn && ! (compEnvelope + 1.0e-9f <= compRestLevel && compGrNow == 0.0f))
        return false;
    if (params.limOn)
    {
        // Rounding could take a gain of exactly 1 slightly below it on a release step, so that
        // step is tried out here. The line also has to hold silence over its full length, or the
        // delayed tail would be lost.
        const float next = std::min (1.0f, limReleaseCoeff * limEnvelope + (1.0f - limReleaseCoeff) * 1.0f);
        if (! (limEnvelope == 1.0f && next == 1.0f && lastWindowMin == 1.0f && lineSilentRun >= lookahead))
            return false;
    }
    return meter.filtersAtRest();
}

void MasterBus::meterBlockDone() noexcept
{
    // The auto gain acts on the limiter's input, so it holds still while the limiter is off.
    if (params.lufsAuto && params.limOn)
    {
        const float st = meter.shortTerm.load (std::memory_order_relaxed);
        if (st > autoGainFloorLufs)
        {
            // Each finished block moves the gain by 6 % of the error, at most 0.4 dB: with a
            // target of -14, a reading of -20 raises it by 0.36 dB and a reading of -30 by 0.4 dB.
            autoGain += clampv ((params.lufsTarget - st) * 0.06f, -0.4f, 0.4f);
            autoGain = clampv (autoGain, -12.0f, 18.0f);
        }
    }
    autoGainDb.store (params.lufsAuto ? autoGain : 0.0f, std::memory_order_relaxed);
}

void MasterBus::setParams (const MasterParams& p)
{
    if (! forceUpdate && sameParams (p, lastParams))
        return;
    // Rest was judged under the old settings and has to be established again.
    atRest = false;
    params = p;
    const double fs = sampleRate;
    // o refers to lastParams itself, not to a copy, so lastParams may be overwritten only after
    // the last comparison below.
    const auto& o = lastParams;
    const bool all = forceUpdate;

    if (all || params.lowCut != o.lowCut)
        for (int s = 0; s < 2; ++s)
        {
            const auto c = biquad::highPass (fs, params.lowCut, lowCutQ[s]);
            for (auto& f : lowCutFilter[s])
                f.setCoefficients (c);
        }

    if (all || params.eqLowFreq != o.eqLowFreq || params.eqLowGain != o.eqLowGain)
    {
        const auto c = biquad::lowShelf (fs, params.eqLowFreq, params.eqLowGain);
        for (auto& f : eqLow)
            f.setCoefficients (c);
    }

    if (all || params.eqMidFreq != o.eqMidFreq || params.eqMidGain != o.eqMidGain || params.eqMidQ != o.eqMidQ)
    {
        const auto c = biquad::peaking (fs, params.eqMidFreq, params.eqMidGain, params.eqMidQ);
        for (auto& f : eqMid)
            f.setCoefficients (c);
    }

    if (all || params.eqHighFreq != o.eqHighFreq || params.eqHighGain != o.eqHighGain)
    {
        const auto c = biquad::highShelf (fs, params.eqHighFreq, params.eqHighGain);
        for (auto& f : eqHigh)
            f.setCoefficients (c);
    }

    // Lists the bands that are not at 0 dB so the audio paths can pass over the others; with only
    // bands 3 and 7 moved it holds 3, 7 and the count is 2.
    geqActiveCount = 0;
    for (int b = 0; b < numGeqBands; ++b)
    {
        if (all || params.geq[b] != o.geq[b])
            geqFilter[b].setCoefficients (biquad::peaking (fs, geqBandFrequency (b), params.geq[b], geqQ));
        if (params.geq[b] != 0.0f)
            geqActive[geqActiveCount++] = b;
    }

    // Left and right share their coefficients, so the left filter answers for both. The flags have
    // to be taken after the designs above.
    eqBandIdentity[0] = isIdentity (eqLow[0]);
    eqBandIdentity[1] = isIdentity (eqMid[0]);
    eqBandIdentity[2] = isIdentity (eqHigh[0]);

    updateTimeConstants();
    lastParams = params;
    forceUpdate = false;
}

void MasterBus::processSignal (float& left, float& right) noexcept
{
    atRest = false;
    // A non-finite sample from upstream would freeze every filter and the
    // limiter for good; it enters as silence.
    float l = left, r = right;
    if (! std::isfinite (l) || ! std::isfinite (r))
        l = r = 0.0f;
    const bool silentIn = l == 0.0f && r == 0.0f;

    if (params.lowCut > lowCutBypassHz)
        for (int s = 0; s < 2; ++s)
        {
            l = lowCutFilter[s][0].process (l);
            r = lowCutFilter[s][1].process (r);
        }

    if (params.eqOn)
    {
        processPair (eqLow, eqBandIdentity[0], l, r);
        processPair (eqMid, eqBandIdentity[1], l, r);
        processPair (eqHigh, eqBandIdentity[2], l, r);
    }

    if (params.geqOn && geqActiveCount > 0)
    {
        StereoBiquad::Lanes x { l, r, 0.0f, 0.0f };
        for (int i = 0; i < geqActiveCount; ++i)
            x = geqFilter[geqActive[i]].process (x);
        l = x[0];
        r = x[1];
    }

    if (params.compOn)
    {
        // The louder channel drives one gain for both, which keeps the stereo image in place.
        const float d = std::max (std::abs (l), std::abs (r));
        const float c = compEnvelope < d ? compAttackCoeff : compReleaseCoeff;
        compEnvelope = c * compEnvelope + (1.0f - c) * d;
        const float level = compEnvelope + 1.0e-9f;
        const float makeupGain = compGainExp (params.compMakeup, [] (float db) { return dbToGain (db); });
        float gr = 0.0f, g = makeupGain;
        if (level > compRestLevel) // below it the knee is not reached
            compressor::softKneeGain (level, params.compThreshold, 1.0f - 1.0f / params.compRatio, params.compMakeup,
                                      makeupGain, gr, g);
        // Blends dry and compressed: 0.5 with a gain of 0.5 and a mix of 0.5 gives 0.375.
        l += (l * g - l) * params.compMix;
        r += (r * g - r) * params.compMix;
        compGrNow = gr;
    }
    else
        compGrNow = 0.0f;

    if (params.satOn)
    {
        const float k = satK, bias = satBias, sBias = satBiasOut, norm = satNorm;
        const float yl = (softClip (k * l + bias) - sBias) * norm;
        const float yr = (softClip (k * r + bias) - sBias) * norm;
        l += (yl - l) * params.satMix;
        r += (yr - r) * params.satMix;
    }

    if (params.width != 1.0f)
    {
        // Width 0 gives mono and values above 1 widen: (1, 0) at width 2 becomes (1.5, -0.5).
        const float mid = (l + r) * 0.5f;
        const float side = (l - r) * 0.5f * params.width;
        l = mid + side;
        r = mid - side;
    }

    float limiterGr = 0.0f;
    if (params.limOn)
    {
        const float inDb = params.limGain + (params.lufsAuto ? autoGain : 0.0f);
        // The power function runs only when the dB value has changed, not on every sample.
        if (inDb != limInputDb)
        {
            limInputDb = inDb;
            limInputGain = dbToGain (inDb);
        }
        l *= limInputGain;
        r *= limInputGain;

        const float ceiling = limCeilingGain;
        const float p = std::max (std::abs (l), std::abs (r));
        // The window receives the gain this peak needs, such as 0.5 / 0.8 = 0.625, before the peak
        // itself leaves the delay line, so the envelope has a head start.
        const float m = limGainMin.push (p > ceiling ? ceiling / p : 1.0f);
        lastWindowMin = m;
        // Has to read l and r before the exchange, which replaces them with the delayed pair.
        lineSilentRun = l == 0.0f && r == 0.0f ? std::min (lineSilentRun + 1, maxLookahead) : 0;

        limEnvelope = followWindowMin (limEnvelope, m, limAttackCoeff, limReleaseCoeff);
        exchangeLookahead (delayL, delayR, lookahead, writeIndex, l, r);
        l = clampv (l * limEnvelope, -ceiling, ceiling);
        r = clampv (r * limEnvelope, -ceiling, ceiling);
        limiterGr = limiterGrOf (limGrLog, limEnvelope);
    }

    l *= params.outputGain;
    r *= params.outputGain;

    // Finite input can still overflow inside the chain (an extreme gain on a
    // huge sample); start clean rather than carry it on.
    if (! std::isfinite (l) || ! std::isfinite (r) || ! std::isfinite (compEnvelope) || ! std::isfinite (limEnvelope))
    {
        reset();
        l = r = 0.0f;
        compGrNow = 0.0f;
        limiterGr = 0.0f;
    }

    // Comes after the finite check, so a bad value does not enter the meter's filters, and after
    // the output gain, so the loudness is that of the final output.
    if (meter.process (l, r))
        meterBlockDone();

    peakHoldL = std::max (std::abs (l), peakHoldL * meterDecay);
    peakHoldR = std::max (std::abs (r), peakHoldR * meterDecay);
    limitGrHold = std::max (limiterGr, limitGrHold * meterDecay);

    // After a run of silence, look every 64 samples whether the whole chain
    // has come to rest; from then on silence skips the stages.
    silentRun = silentIn ? (silentRun + 1) & 0xffff : 0;
    // The count wraps at 65536, a multiple of 64, so the rhythm of the checks survives the wrap.
    if (silentIn && (silentRun & 63) == 0 && stagesAtRest())
    {
        atRest = true;
        restLimiterGr = limiterGr;
    }

    left = l;
    right = r;
}
void MasterBus::processOneChecked (float& left, float& right) noexcept
{
    process (left, right);
    if (! std::isfinite (left + right))
    {
        reset();
        left = right = 0.0f;
    }
}

void MasterBus::processBlock (float* left, float* right, int n) noexcept
{
    for (int j = 0; j < n;)
    {
        if (atRest)
        {
            int k = j;
            while (k < n && left[k] == 0.0f && right[k] == 0.0f)
                ++k;
            if (k > j)
            {
                processRestRun (left + j, right + j, k - j);
                j = k;
                continue;
            }
        }
        // Reached when sound arrives or the chain has not settled yet. processRun may set atRest,
        // so the flag is looked at again on the next turn.
        j += processRun (left + j, right + j, n - j);
    }
}

// process() on n silent samples into a chain at rest.
void MasterBus::processRestRun (float* left, float* right, int n) noexcept
{
    std::fill (left, left + n, 0.0f);
    std::fill (right, right + n, 0.0f);
    passSilence (n);
}

// Advances what still moves at rest. The compressor sees a level of 0, so its envelope step
// shrinks to a multiplication. With the limiter on, the look-ahead lines hold nothing but zeros,
// which is why writeIndex can stay where it is.
void MasterBus::passSilence (int n) noexcept
{
    if (params.compOn)
        followUpTo (compEnvelope, n, [c = compReleaseCoeff] (float e) { return e * c; });
    const float decay = meterDecay;
    followUpTo (peakHoldL, n, [decay] (float h) { return std::max (0.0f, h * decay); });
    followUpTo (peakHoldR, n, [decay] (float h) { return std::max (0.0f, h * decay); });
    followUpTo (limitGrHold, n, [decay, floor = restLimiterGr] (float h) { return std::max (floor, h * decay); });
    for (int remaining = n; remaining > 0;)
    {
        // processRest takes no more than the current block still needs: with 100 samples to go and
        // n = 300, the steps are 100 and 200.
        const int m = std::min (remaining, meter.blockLength - meter.sampleCount);
        if (meter.processRest (m))
            meterBlockDone();
        remaining -= m;
    }
}

// Up to n samples through the stages one stage at a time; returns how many it
// took. A run ends where the meter completes a block (the auto gain moves
// there) and at a silent sample where the chain looks whether it has come to
// rest, so that within a run every setting the stages read holds still.
int MasterBus::processRun (float* left, float* right, int n) noexcept
{
    n = std::min ({ n, maxRun, meter.blockLength - meter.sampleCount });
    float* __restrict L = left;
    float* __restrict R = right;

    // Low cut, EQ bands and graphic EQ bands: one cascade of sections. A band
    // at 0 dB whose states are zero passes its input unchanged and its states
    // stay zero, so it is left out for the run.
    CascadeSection sections[4 + 3 + numGeqBands];
    Biquad* pairs[4 + 3][2]; // the first pairCount and stereoCount are set
    StereoBiquad* stereo[numGeqBands];
    int count = 0, pairCount = 0;
    // Pairs have to be loaded before the graphic bands: the write-back after the cascade takes
    // sections 0 to pairCount - 1 as pairs and the rest as stereo bands.
    auto addPair = [&] (Biquad& l, Biquad& r) {
        sections[count++].load (l, r);
        pairs[pairCount][0] = &l;
        pairs[pairCount++][1] = &r;
    };
    if (params.lowCut > lowCutBypassHz)
        for (auto& section : lowCutFilter)
            addPair (section[0], section[1]);
    if (params.eqOn)
    {
        Biquad* bands[3] = { eqLow, eqMid, eqHigh };
        for (int b = 0; b < 3; ++b)
            if (! (eqBandIdentity[b] && pairAtRest (bands[b])))
                addPair (bands[b][0], bands[b][1]);
    }
    int stereoCount = 0;
    if (params.geqOn)
        for (int i = 0; i < geqActiveCount; ++i)
        {
            auto& f = geqFilter[geqActive[i]];
            sections[count++].load (f);
            stereo[stereoCount++] = &f;
        }

    // States far beyond any the bounded signal leaves (what an overflowing
    // spike leaves behind, or a damaged state) take the per-sample path too.
    bool wild = ! (std::abs (compEnvelope) < stateLimit) || ! (std::abs (limEnvelope) < stateLimit);
    // The tests ask for "not below the limit", so a NaN counts as wild as well.
    for (int k = 0; k < count; ++k)
        for (int ch = 0; ch < 2; ++ch)
            wild = wild || ! (std::abs (sections[k].s1[ch]) < stateLimit) || ! (std::abs (sections[k].s2[ch]) < stateLimit);
    if (wild)
    {
        for (int i = 0; i < n; ++i)
            processOneChecked (L[i], R[i]);
        return n;
    }

    // Most runs hold no silent sample and nothing out of the ordinary.
    int unusual = 0, silent = 0;
    // Non-negative floats sort like their bit patterns, with infinity and NaN above the finite
    // values, so one integer comparison finds large and non-finite samples alike.
    for (int i = 0; i < n; ++i)
    {
        const auto ml = (std::int32_t) magnitudeBits (L[i]), mr = (std::int32_t) magnitudeBits (R[i]);
        unusual |= (int) (ml >= runLimitBits) | (int) (mr >= runLimitBits);
        silent |= (ml | mr) == 0;
    }
    int run = 0;
    bool restCheck = false;
    if (unusual != 0 || silent != 0)
    {
        // Counts silence as processSignal does and cuts the run at a count divisible by 64. From
        // silentRun 60, a silent stretch of 100 ends this run after 4 samples; the remainder is
        // left to the next call.
        run = silentRun;
        bool bounded = true, nonFinite = false;
        for (int i = 0; i < n; ++i)
        {
            float l = L[i], r = R[i];
            if (! std::isfinite (l) || ! std::isfinite (r))
            {
                l = r = 0.0f;
                nonFinite = true;
            }
            bounded = bounded && std::abs (l) < runInputLimit && std::abs (r) < runInputLimit;
            const bool silentIn = l == 0.0f && r == 0.0f;
            run = silentIn ? (run + 1) & 0xffff : 0;
            if (silentIn && (run & 63) == 0)
            {
                n = i + 1;
                restCheck = true;
                break;
            }
        }
        if (! bounded)
        {
            // silentRun has not been written yet, so the per-sample path counts these samples from
            // the right start.
            for (int i = 0; i < n; ++i)
                processOneChecked (L[i], R[i]);
            return n;
        }
        if (nonFinite)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (L[i]) || ! std::isfinite (R[i]))
                    L[i] = R[i] = 0.0f;
    }
    atRest = false;
    silentRun = run;

    if (count > 0)
    {
        alignas (16) float x[2 * maxRun];
        for (int i = 0; i < n; ++i)
        {
            x[2 * i] = L[i];
            x[2 * i + 1] = R[i];
        }
        runStereoCascade (sections, count, x, n);
        for (int i = 0; i < n; ++i)
        {
            L[i] = x[2 * i];
            R[i] = x[2 * i + 1];
        }
        // Writes the filter states back; without this the next run would start from old ones and
        // the signal would jump.
        for (int k = 0; k < pairCount; ++k)
            sections[k].store (*pairs[k][0], *pairs[k][1]);
        for (int k = 0; k < stereoCount; ++k)
            sections[pairCount + k].store (*stereo[k]);
    }

    if (params.compOn)
    {
        const float attack = compAttackCoeff, release = compReleaseCoeff, restLevel = compRestLevel;
        const float threshold = params.compThreshold, slope = 1.0f - 1.0f / params.compRatio;
        const float makeup = params.compMakeup, mix = params.compMix;
        const float makeupGain = compGainExp (makeup, [] (float db) { return dbToGain (db); });
        alignas (16) float level[maxRun], gr[maxRun], gain[maxRun];
        for (int i = 0; i < n; ++i)
            level[i] = std::max (std::abs (L[i]), std::abs (R[i]));
        // A false return stands for a run that stays out of the knee: the gain is then the makeup
        // throughout, and no gain per sample is needed.
        if (compressor::followDetector (level, n, compEnvelope, attack, release, restLevel))
        {
            // Pads to a full group of four, from 30 to 32 for instance, as the array is
            // uninitialised beyond n. maxRun has to be a multiple of four for the padding to fit.
            std::fill (level + n, level + ((n + 3) & ~3), 1.0f);
            compressor::softKneeGains (level, n, threshold, slope, makeup, makeupGain, gr, gain);
            for (int i = 0; i < n; ++i)
            {
                const float l = L[i], r = R[i], g = gain[i];
                L[i] = l + (l * g - l) * mix;
                R[i] = r + (r * g - r) * mix;
            }
            compGrNow = gr[n - 1];
        }
        else
        {
            for (int i = 0; i < n; ++i)
            {
                const float l = L[i], r = R[i];
                L[i] = l + (l * makeupGain - l) * mix;
                R[i] = r + (r * makeupGain - r) * mix;
            }
            compGrNow = 0.0f;
        }
    }
    else
        compGrNow = 0.0f;

    if (params.satOn)
    {
        const float k = satK, bias = satBias, sBias = satBiasOut, norm = satNorm, mix = params.satMix;
        for (int i = 0; i < n; ++i)
        {
            const float l = L[i], r = R[i];
            const float yl = (softClip (k * l + bias) - sBias) * norm;
            const float yr = (softClip (k * r + bias) - sBias) * norm;
            L[i] = l + (yl - l) * mix;
            R[i] = r + (yr - r) * mix;
        }
    }

    if (params.width != 1.0f)
    {
        const float width = params.width;
        for (int i = 0; i < n; ++i)
        {
            const float mid = (L[i] + R[i]) * 0.5f;
            const float side = (L[i] - R[i]) * 0.5f * width;
            L[i] = mid + side;
            R[i] = mid - side;
        }
    }

    alignas (16) float envelopes[maxRun + 3];
    const bool limiting = params.limOn;
    bool limiterOpen = false; // the gain stayed at 1 over the whole run
    if (limiting)
    {
        const float inDb = params.limGain + (params.lufsAuto ? autoGain : 0.0f);
        if (inDb != limInputDb)
        {
            limInputDb = inDb;
            limInputGain = dbToGain (inDb);
        }
        const float inGain = limInputGain, ceiling = limCeilingGain;
        const float attack = limAttackCoeff, release = limReleaseCoeff;
        const int length = lookahead;

        // Open and staying open: every peak at or under the ceiling, so the
        // window asks for 1 throughout and the gain holds at 1.
        if (limEnvelope == 1.0f && lastWindowMin == 1.0f && limGainMin.holdsOnly (1.0f)
            && std::min (1.0f, release * 1.0f + (1.0f - release) * 1.0f) == 1.0f)
        {
            limiterOpen = runUnderCeiling (L, R, n, inGain, ceiling);
        }

        if (limiterOpen)
        {
            int zeros = 0; // trailing silent samples into the look-ahead line
            // Has to run before the pass below overwrites L and R. With 10 silent samples at the
            // end of a run of 64 the count becomes 10; a fully silent run adds 64 to the old
            // count.
            while (zeros < n && L[n - 1 - zeros] * inGain == 0.0f && R[n - 1 - zeros] * inGain == 0.0f)
                ++zeros;
            lineSilentRun = zeros == n ? std::min (lineSilentRun + n, maxLookahead) : std::min (zeros, maxLookahead);
            limGainMin.pushSame (n);

            writeIndex = passOpenLookahead (delayL, delayR, length, writeIndex, L, R, n, inGain, ceiling);
        }
        else
        {
            float envelope = limEnvelope, windowMin = lastWindowMin;
            int at = writeIndex, zeros = lineSilentRun;
            for (int i = 0; i < n; ++i)
            {
                float l = L[i] * inGain, r = R[i] * inGain;
                const float p = std::max (std::abs (l), std::abs (r));
                windowMin = limGainMin.push (p > ceiling ? ceiling / p : 1.0f);
                zeros = l == 0.0f && r == 0.0f ? std::min (zeros + 1, maxLookahead) : 0;

                envelope = followWindowMin (envelope, windowMin, attack, release);
                envelopes[i] = envelope;
                exchangeLookahead (delayL, delayR, length, at, l, r);
                L[i] = clampv (l * envelope, -ceiling, ceiling);
                R[i] = clampv (r * envelope, -ceiling, ceiling);
            }
            std::fill (envelopes + n, envelopes + ((n + 3) & ~3), 1.0f);
            limEnvelope = envelope;
            lastWindowMin = windowMin;
            writeIndex = at;
            lineSilentRun = zeros;
        }
    }

    if (const float outGain = params.outputGain; outGain != 1.0f)
        for (int i = 0; i < n; ++i)
        {
            L[i] *= outGain;
            R[i] *= outGain;
        }

    // Bounded input keeps every stage finite at the settings the controls
    // reach; a state damaged from outside still starts the chain again.
    const bool fine = sumsFinite (L, R, n) && std::isfinite (compEnvelope) && std::isfinite (limEnvelope);
    if (! fine)
    {
        // The whole run becomes silence, not just the bad sample, since the stages have already
        // gone over all of it.
        reset();
        std::fill (L, L + n, 0.0f);
        std::fill (R, R + n, 0.0f);
        compGrNow = 0.0f;
    }

    // The run was cut to fit the current block, so at most one block ends here, on its last
    // sample, and the new auto gain first applies to the next run.
    if (meter.processBlock (L, R, n) > 0)
        meterBlockDone();

    const float decay = meterDecay;
    float holdL = peakHoldL, holdR = peakHoldR, holdGr = limitGrHold, limiterGr = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        holdL = std::max (std::abs (L[i]), holdL * decay);
        holdR = std::max (std::abs (R[i]), holdR * decay);
    }
    if (limiting && fine && ! limiterOpen)
    {
        alignas (16) float grs[maxRun];
        // The last group may reach into the padding of 1 behind the envelopes; its extra results
        // are not read.
        for (int i = 0; i < n; i += 4)
        {
            compressor::Lanes e;
            std::memcpy (&e, envelopes + i, sizeof e);
            const compressor::Lanes gr = -compressor::decibels (e + 1.0e-9f);
            std::memcpy (grs + i, &gr, sizeof gr);
        }
        for (int i = 0; i < n; ++i)
            holdGr = std::max (grs[i], holdGr * decay);
        limiterGr = grs[n - 1];
    }
    else
    {
        limiterGr = limiting && fine ? limiterGrOf (limGrLog, 1.0f) : 0.0f;
        followUpTo (holdGr, n, [decay, floor = limiterGr] (float h) { return std::max (floor, h * decay); });
    }
    peakHoldL = holdL;
    peakHoldR = holdR;
    limitGrHold = holdGr;

    // Stands at the end because stagesAtRest reads members that the steps above have just written
    // back.
    if (restCheck && fine && stagesAtRest())
    {
        atRest = true;
        restLimiterGr = limiterGr;
    }
    return n;
}
} // namespace zdsp

namespace zuno
{
// Choices 0 to 8 pick from the table, so 2 gives -16; a number outside that range, negative ones
// included, returns custom.
float lufsTargetValue (int choice, float custom)
{
    static constexpr float targets[] = { -14.0f, -14.0f, -16.0f, -14.0f, -15.0f, -14.0f, -10.0f, -8.0f, -23.0f };
    if (choice >= 0 && choice < 9)
        return targets[choice];
    return custom;
}
} // namespace zuno
