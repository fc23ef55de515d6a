/*
 * Takes stereo samples through gain, the EQ sections, a DJ filter, pan and level, then a peak
 * meter, either one pair at a time or in blocks. Both routes share the same filter states, cached
 * coefficients and meter, so calls to them can be mixed. The band coefficients come from update,
 * which has to run after prepare and before audio, while the gain and the DJ filter are worked out
 * during processing when their setting has moved. The block route cuts its work into chunks, runs
 * the filters with left and right in one vector, and recovers from non-finite output by clearing
 * the states and resuming after the bad sample.
 */
#include "engine/ChannelStrip.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>
#include <utility>

namespace zuno
{
namespace
{
// Weight of the band output in the DJ filter's feedback, the reciprocal of Q: 1 / 1.37 is a Q of
// about 0.73, close to a flat response with no marked resonance.
constexpr double djDamping = 1.37;

// Corner of the DJ filter for a knob value outside the dead zone: high-pass
// sweeping up from 20 Hz for positive values, low-pass down from 20 kHz for
// negative ones.
double djCorner (float filter) noexcept
{
    // Exponential, so equal knob steps are equal musical intervals: +0.5 gives about 566 Hz and +1
    // gives 16 kHz, -0.5 gives about 693 Hz and -1 gives 24 Hz.
    return filter > 0.0f ? 20.0 * std::pow (800.0, (double) filter)
                         : 20000.0 * std::pow (0.0012, (double) -filter);
}
} // namespace

void ChannelStrip::prepare (double rate) noexcept
{
    sampleRate = (float) rate;
    for (auto* b : { &highPassL, &highPassR, &lowShelfL, &lowShelfR, &midPeakL, &midPeakR, &highShelfL, &highShelfR })
        b->reset();
    for (auto& ch : filterState)
        ch[0] = ch[1] = 0.0f;
    forceUpdate = true;
    djRate = 0.0f; // the DJ coefficients belong to the old rate
}

void ChannelStrip::reset() noexcept
{
    // Coefficients are left in place, so a strip reset in the middle of a block goes on with its
    // present sound until the next update.
    prepare ((double) sampleRate);
    // An infinite or NaN meter would never decay by multiplication, so it restarts from zero; a
    // finite reading survives.
    if (! std::isfinite (peak))
        peak = 0.0f;
}

void ChannelStrip::update (const ChannelParams& p) noexcept
{
    const double fs = sampleRate;

    if (forceUpdate || p.lo != lastParams.lo)
    {
        const auto c = zdsp::biquad::lowShelf (fs, 180.0, p.lo, 1.0);
        lowShelfL.setCoefficients (c);
        lowShelfR.setCoefficients (c);
    }
    if (forceUpdate || p.mid != lastParams.mid || p.midFreq != lastParams.midFreq)
    {
        const auto c = zdsp::biquad::peaking (fs, p.midFreq, p.mid, 0.9);
        midPeakL.setCoefficients (c);
        midPeakR.setCoefficients (c);
    }
    if (forceUpdate || p.hi != lastParams.hi)
    {
        const auto c = zdsp::biquad::highShelf (fs, 4500.0, p.hi, 1.0);
        highShelfL.setCoefficients (c);
        highShelfR.setCoefficients (c);
    }
    // The corner and Q are fixed, so only a new rate or a reset calls for this design.
    if (forceUpdate)
    {
        const auto c = zdsp::biquad::highPass (fs, 100.0, 0.707);
        highPassL.setCoefficients (c);
        highPassR.setCoefficients (c);
    }

    lastParams = p;
    forceUpdate = false;
}

// Knob value and rate together are the cache key. Call it before reading djA1 to djA3, since
// prepare and reset make the cached set stale by zeroing djRate.
void ChannelStrip::designDj (float filter) noexcept
{
    if (filter != djFor || sampleRate != djRate)
    {
        djFor = filter;
        djRate = sampleRate;
        const double fs = sampleRate;
        const double fc = djCorner (filter);
        // The tangent below grows without bound towards half the sample rate, hence the upper
        // limit: at 32 kHz a knob at +1 asks for 16 kHz and gets 14.4 kHz. The lower limit acts
        // only for knob values below about -1.03.
        const double held = fc < 20.0 ? 20.0 : std::min (fc, 0.45 * fs);
        const double g = std::tan (3.14159265358979323846 * held / fs);
        const double a1 = 1.0 / (1.0 + g * (g + djDamping));
        djA1 = (float) a1;
        djA2 = (float) (g * a1);
        djA3 = (float) (g * g * a1);
    }
}

void ChannelStrip::process (float& left, float& right, const ChannelParams& p) noexcept
{
    // The power is computed only when the setting moves. The initial pair, 0 dB and a factor of 1,
    // already agrees, so a strip at 0 dB never computes it.
    if (p.gain != gainFor)
    {
        gainFor = p.gain;
        gainLinear = std::pow (10.0f, p.gain / 20.0f);
    }
    float l = left * gainLinear;
    float r = right * gainLinear;

    if (p.hpf)
    {
        l = highPassL.process (l);
        r = highPassR.process (r);
    }
    // A band at exactly 0 dB is skipped and keeps its state.
    if (p.lo != 0.0f)
    {
        l = lowShelfL.process (l);
        r = lowShelfR.process (r);
    }
    if (p.mid != 0.0f)
    {
        l = midPeakL.process (l);
        r = midPeakR.process (r);
    }
    if (p.hi != 0.0f)
    {
        l = highShelfL.process (l);
        r = highShelfR.process (r);
    }

    if (std::abs (p.filter) >= 0.02f)
    {
        designDj (p.filter);
        const bool highPass = p.filter > 0.0f;
        const float k = (float) djDamping;
        float* io[2] = { &l, &r };
        for (int ch = 0; ch < 2; ++ch)
        {
            float& s1 = filterState[ch][0];
            float& s2 = filterState[ch][1];
            const float x = *io[ch];
            // State-variable step: band and low are solved together from the input and both old
            // states, which is why neither state may be written before both outputs exist. The
            // high-pass output is what remains of the input after low and the damped band are
            // taken away.
            const float t = x - s2;
            const float band = djA1 * s1 + djA2 * t;
            const float low = s2 + djA2 * s1 + djA3 * t;
            s1 = 2.0f * band - s1;
            s2 = 2.0f * low - s2;
            *io[ch] = highPass ? x - k * band - low : low;
        }
    }

    // Equal-power pan, sqrt 2 * sqrt ((1 -+ q) / 2) written so that the centre
    // is exactly unity.
    const float q = zdsp::clampv (p.pan, -1.0f, 1.0f);
    // The squares of the two pan factors add up to 2 at every position: q = 0.5 gives about 0.707
    // left and 1.225 right, q = -1 gives 1.414 and 0.
    l *= p.level * std::sqrt (1.0f - q);
    r *= p.level * std::sqrt (1.0f + q);

    // The meter reads after pan and level and holds the louder channel. At 0.9995 per sample it
    // halves in about 1386 samples, some 31 ms at 44.1 kHz.
    peak = std::max ({ peak * 0.9995f, std::abs (l), std::abs (r) });
    left = l;
    right = r;
}

namespace
{
bool finiteDesign (const zdsp::Biquad& b) noexcept
{
    // An infinite or NaN coefficient times a zero input is NaN, so zero states alone do not
    // guarantee silent output.
    return std::isfinite (b.b0) && std::isfinite (b.b1) && std::isfinite (b.b2) && std::isfinite (b.a1)
           && std::isfinite (b.a2);
}

// A section at rest with a finite design turns silence into silence and stays at rest.
bool restsOnSilence (const zdsp::Biquad& l, const zdsp::Biquad& r) noexcept
{
    return l.s1 == 0.0f && l.s2 == 0.0f && r.s1 == 0.0f && r.s2 == 0.0f && finiteDesign (l) && finiteDesign (r);
}
} // namespace

bool ChannelStrip::settleOnSilence (const ChannelParams& p, int numSamples) noexcept
{
    if (p.gain != gainFor)
    {
        gainFor = p.gain;
        gainLinear = std::pow (10.0f, p.gain / 20.0f);
    }
    // Only stages in use count: a band that is switched off may hold an old state without blocking
    // the shortcut. The test is for exact zeros, so a tail still ringing, however faint, gets full
    // processing.
    const bool atRest = std::isfinite (gainLinear) && std::isfinite (p.level) && std::isfinite (p.pan)
                        && (! p.hpf || restsOnSilence (highPassL, highPassR))
                        && (p.lo == 0.0f || restsOnSilence (lowShelfL, lowShelfR))
                        && (p.mid == 0.0f || restsOnSilence (midPeakL, midPeakR))
                        && (p.hi == 0.0f || restsOnSilence (highShelfL, highShelfR))
                        && (! (std::abs (p.filter) >= 0.02f)
                            || (sampleRate > 0.0f && filterState[0][0] == 0.0f && filterState[0][1] == 0.0f
                                && filterState[1][0] == 0.0f && filterState[1][1] == 0.0f));
    if (! atRest)
        return false;
    // Every stage gives 0 for 0: the samples stay as they are, the meter decays.
    if (peak != 0.0f)
        for (int i = 0; i < numSamples; ++i)
            peak *= 0.9995f;
    return true;
}

bool ChannelStrip::processBlock (float* left, float* right, int numSamples, const ChannelParams& p,
                                 bool inputSilent) noexcept
{
    if (numSamples <= 0)
        return inputSilent;
    if (inputSilent && settleOnSilence (p, numSamples))
        return true;

    if (p.gain != gainFor)
    {
        gainFor = p.gain;
        gainLinear = std::pow (10.0f, p.gain / 20.0f);
    }
    // Chunks keep the stack buffers of processChunk at a fixed size; 600 samples run as 256, 256
    // and 88.
    for (int done = 0; done < numSamples; done += blockChunk)
        processChunk (left + done, right + done, std::min (blockChunk, numSamples - done), p);
    return false;
}

void ChannelStrip::processChunk (float* left, float* right, int numSamples, const ChannelParams& p) noexcept
{
    // The settings hold for the block. Each stage runs over the whole chunk
    // in turn, with the same arithmetic per sample as process; a sample that
    // comes out non-finite resets the strip, and the samples after it run
    // again from the kept input.
    const bool dj = std::abs (p.filter) >= 0.02f;
    const bool hpf = p.hpf, lo = p.lo != 0.0f, mid = p.mid != 0.0f, hi = p.hi != 0.0f;
    const bool filters = hpf || lo || mid || hi || dj;
    const float q = zdsp::clampv (p.pan, -1.0f, 1.0f);
    const float panL = p.level * std::sqrt (1.0f - q);
    const float panR = p.level * std::sqrt (1.0f + q);
    const float g = gainLinear;

    float keptL[blockChunk], keptR[blockChunk], level[blockChunk];
    if (filters)
    {
        // The stages overwrite their input, so a copy is kept for a rerun after a reset. Gain and
        // pan alone have no memory and need none.
        std::copy (left, left + numSamples, keptL);
        std::copy (right, right + numSamples, keptR);
    }

    int from = 0;
    bool fresh = true; // the samples from `from` on still hold their input
    while (from < numSamples)
    {
        float* const l = left + from;
        float* const r = right + from;
        const int n = numSamples - from;
        if (fresh)
        {
            // Without filters between them the gain and the pan go in one
            // pass, in the same order.
            const bool gainFirst = g != 1.0f && filters;
            // Filters must see the scaled signal, so the gain then needs a pass of its own;
            // otherwise it joins the pan loop below as gl.
            if (gainFirst)
                for (int i = 0; i < n; ++i)
                {
                    l[i] *= g;
                    r[i] *= g;
                }
            if (filters)
                runFilters (l, r, n, p, hpf, lo, mid, hi, dj);
            // Pan, and what the meter takes of each sample.
            const float gl = gainFirst ? 1.0f : g;
            if (gl != 1.0f)
                for (int i = 0; i < n; ++i)
                {
                    l[i] = l[i] * gl * panL;
                    r[i] = r[i] * gl * panR;
                    level[i] = std::max (std::abs (l[i]), std::abs (r[i]));
                }
            else
                for (int i = 0; i < n; ++i)
                {
                    l[i] *= panL;
                    r[i] *= panR;
                    level[i] = std::max (std::abs (l[i]), std::abs (r[i]));
                }
            // The meter has not been touched yet at this point, so if this check fails the scan
            // further down can account for each sample exactly once.
            if (zdsp::sumsFinite (l, r, n))
            {
                // Every sample a number: the meter alone, four at a time.
                float pk = peak;
                const float c = 0.9995f;
                int i = 0;
                // Unrolled but still serial: each step decays the result of the one before, which
                // gives the same reading as the per-sample route.
                for (; i + 4 <= n; i += 4)
                {
                    pk = std::max (pk * c, level[i]);
                    pk = std::max (pk * c, level[i + 1]);
                    pk = std::max (pk * c, level[i + 2]);
                    pk = std::max (pk * c, level[i + 3]);
                }
                for (; i < n; ++i)
                    pk = std::max (pk * c, level[i]);
                peak = pk;
                break;
            }
        }

        float pk = peak;
        int bad = n;
        for (int i = 0; i < n; ++i)
        {
            pk = std::max ({ pk * 0.9995f, std::abs (l[i]), std::abs (r[i]) });
            // One test covers both channels, as an infinity or NaN on either side makes the sum
            // non-finite, opposite infinities included.
            if (! std::isfinite (l[i] + r[i]))
            {
                bad = i;
                break;
            }
        }
        // Stored before the reset below, which zeroes it if an infinite sample got into the meter.
        peak = pk;
        if (bad == n)
            break;

        // Back to rest; the designs stay.
        reset();
        // Earlier samples keep their finished output. Indices are relative to from, so with from =
        // 0 and bad = 10 the next round starts at 11; each round moves forward by at least one
        // sample, so the loop ends.
        l[bad] = r[bad] = 0.0f;
        from += bad + 1;
        // Gain and pan alone keep nothing from one sample to the next: the
        // rest of the chunk is already done.
        fresh = filters;
        if (filters)
        {
            // The rest of the chunk holds output computed from the spoiled states, so the raw
            // input is put back. The kept copies are indexed from the start of the chunk.
            std::copy (keptL + from, keptL + numSamples, left + from);
            std::copy (keptR + from, keptR + numSamples, right + from);
        }
    }
}

void ChannelStrip::runFilters (float* left, float* right, int numSamples, const ChannelParams& p, bool hpf, bool lo,
                               bool mid, bool hi, bool dj) noexcept
{
    // Left and right side by side in the lanes of one vector.
    using Lanes = zdsp::BiquadLanes::Lanes;
    // Holds a left and a right Biquad for the length of one run; the two spare lanes have zero
    // coefficients and states. The states must be stored back afterwards, or the next run would
    // start from old ones.
    struct Section : zdsp::BiquadLanes
    {
        Section (const zdsp::Biquad& l, const zdsp::Biquad& r) noexcept
        {
            b0 = Lanes { l.b0, r.b0, 0.0f, 0.0f };
            b1 = Lanes { l.b1, r.b1, 0.0f, 0.0f };
            b2 = Lanes { l.b2, r.b2, 0.0f, 0.0f };
            a1 = Lanes { l.a1, r.a1, 0.0f, 0.0f };
            a2 = Lanes { l.a2, r.a2, 0.0f, 0.0f };
            s1 = Lanes { l.s1, r.s1, 0.0f, 0.0f };
            s2 = Lanes { l.s2, r.s2, 0.0f, 0.0f };
        }

        void store (zdsp::Biquad& l, zdsp::Biquad& r) const noexcept
        {
            l.s1 = s1[0];
            l.s2 = s2[0];
            r.s1 = s1[1];
            r.s2 = s2[1];
        }
    };

    Section hp (highPassL, highPassR), ls (lowShelfL, lowShelfR), mp (midPeakL, midPeakR), hs (highShelfL, highShelfR);
    // Has to come before the coefficients are copied into vectors just below.
    if (dj)
        designDj (p.filter);
    const bool highPass = p.filter > 0.0f;
    const float k = (float) djDamping;
    const Lanes a1 { djA1, djA1, 0.0f, 0.0f }, a2 { djA2, djA2, 0.0f, 0.0f }, a3 { djA3, djA3, 0.0f, 0.0f };
    // The member array is indexed by channel, then state; here each vector takes one state of both
    // channels.
    Lanes s1 { filterState[0][0], filterState[1][0], 0.0f, 0.0f };
    Lanes s2 { filterState[0][1], filterState[1][1], 0.0f, 0.0f };

    for (int i = 0; i < numSamples; ++i)
    {
        Lanes x { left[i], right[i], 0.0f, 0.0f };
        if (hpf)
            x = hp.process (x);
        if (lo)
            x = ls.process (x);
        if (mid)
            x = mp.process (x);
        if (hi)
            x = hs.process (x);
        if (dj)
        {
            const Lanes t = x - s2;
            const Lanes band = a1 * s1 + a2 * t;
            const Lanes low = s2 + a2 * s1 + a3 * t;
            s1 = 2.0f * band - s1;
            s2 = 2.0f * low - s2;
            x = highPass ? x - k * band - low : low;
        }
        left[i] = x[0];
        right[i] = x[1];
    }

    // Sections that were skipped write back the states they loaded, so storing all four
    // unconditionally changes nothing for them.
    hp.store (highPassL, highPassR);
    ls.store (lowShelfL, lowShelfR);
    mp.store (midPeakL, midPeakR);
    hs.store (highShelfL, highShelfR);
    filterState[0][0] = s1[0];
    filterState[1][0] = s1[1];
    filterState[0][1] = s2[0];
    filterState[1][1] = s2[1];
}
} // namespace zuno
