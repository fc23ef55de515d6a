#include "engine/ChannelStrip.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>
#include <utility>

namespace zuno
{
namespace
{
constexpr double djDamping = 1.37;

// Corner of the DJ filter for a knob value outside the dead zone: high-pass
// sweeping up from 20 Hz for positive values, low-pass down from 20 kHz for
// negative ones.
double djCorner (float filter) noexcept
{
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
    prepare ((double) sampleRate);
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
    if (forceUpdate)
    {
        const auto c = zdsp::biquad::highPass (fs, 100.0, 0.707);
        highPassL.setCoefficients (c);
        highPassR.setCoefficients (c);
    }

    lastParams = p;
    forceUpdate = false;
}

void ChannelStrip::designDj (float filter) noexcept
{
    if (filter != djFor || sampleRate != djRate)
    {
        djFor = filter;
        djRate = sampleRate;
        const double fs = sampleRate;
        const double fc = djCorner (filter);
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
    l *= p.level * std::sqrt (1.0f - q);
    r *= p.level * std::sqrt (1.0f + q);

    peak = std::max ({ peak * 0.9995f, std::abs (l), std::abs (r) });
    left = l;
    right = r;
}

namespace
{
bool finiteDesign (const zdsp::Biquad& b) noexcept
{
    return std::isfinite (b.b0) && std::isfinite (b.b1) && std::isfinite (b.b2) && std::isfinite (b.a1)
           && std::isfinite (b.a2);
}

// A section at rest with a finite design turns silence into silence and stays at rest.
bool restsOnSilence (const zdsp::Biquad& l, const zdsp::Biquad& r) noexcept
{
    return l.s1 == 0.0f && l.s2 == 0.0f && r.s1 == 0.0f && r.s2 == 0.0f && finiteDesign (l) && finiteDesign (r);
}
} // namespace

bool ChannelStrip::processBlock (float* left, float* right, int numSamples, const ChannelParams& p,
                                 bool inputSilent) noexcept
{
    if (numSamples <= 0)
        return inputSilent;

    if (inputSilent)
    {
        if (p.gain != gainFor)
        {
            gainFor = p.gain;
            gainLinear = std::pow (10.0f, p.gain / 20.0f);
        }
        const bool atRest = std::isfinite (gainLinear) && std::isfinite (p.level) && std::isfinite (p.pan)
                            && (! p.hpf || restsOnSilence (highPassL, highPassR))
                            && (p.lo == 0.0f || restsOnSilence (lowShelfL, lowShelfR))
                            && (p.mid == 0.0f || restsOnSilence (midPeakL, midPeakR))
                            && (p.hi == 0.0f || restsOnSilence (highShelfL, highShelfR))
                            && (! (std::abs (p.filter) >= 0.02f)
                                || (sampleRate > 0.0f && filterState[0][0] == 0.0f && filterState[0][1] == 0.0f
                                    && filterState[1][0] == 0.0f && filterState[1][1] == 0.0f));
        if (atRest)
        {
            // Every stage gives 0 for 0: the samples stay as they are, the meter decays.
            if (peak != 0.0f)
                for (int i = 0; i < numSamples; ++i)
                    peak *= 0.9995f;
            return true;
        }
    }

    // The settings hold for the block: what process decides per sample is
    // decided once here, with the same arithmetic per sample.
    if (p.gain != gainFor)
    {
        gainFor = p.gain;
        gainLinear = std::pow (10.0f, p.gain / 20.0f);
    }
    const bool dj = std::abs (p.filter) >= 0.02f;
    if (dj)
        designDj (p.filter);
    const bool highPass = p.filter > 0.0f;
    const float k = (float) djDamping;
    const float q = zdsp::clampv (p.pan, -1.0f, 1.0f);
    const float panL = p.level * std::sqrt (1.0f - q);
    const float panR = p.level * std::sqrt (1.0f + q);
    const float g = gainLinear;
    const bool hpf = p.hpf, lo = p.lo != 0.0f, mid = p.mid != 0.0f, hi = p.hi != 0.0f;

    zdsp::Biquad hpL = highPassL, hpR = highPassR, loL = lowShelfL, loR = lowShelfR;
    zdsp::Biquad midL = midPeakL, midR = midPeakR, hiL = highShelfL, hiR = highShelfR;
    float st[2][2] = { { filterState[0][0], filterState[0][1] }, { filterState[1][0], filterState[1][1] } };
    const float a1 = djA1, a2 = djA2, a3 = djA3;
    float pk = peak;

    for (int i = 0; i < numSamples; ++i)
    {
        float l = left[i] * g;
        float r = right[i] * g;
        if (hpf)
        {
            l = hpL.process (l);
            r = hpR.process (r);
        }
        if (lo)
        {
            l = loL.process (l);
            r = loR.process (r);
        }
        if (mid)
        {
            l = midL.process (l);
            r = midR.process (r);
        }
        if (hi)
        {
            l = hiL.process (l);
            r = hiR.process (r);
        }
        if (dj)
        {
            float* io[2] = { &l, &r };
            for (int ch = 0; ch < 2; ++ch)
            {
                float& s1 = st[ch][0];
                float& s2 = st[ch][1];
                const float x = *io[ch];
                const float t = x - s2;
                const float band = a1 * s1 + a2 * t;
                const float low = s2 + a2 * s1 + a3 * t;
                s1 = 2.0f * band - s1;
                s2 = 2.0f * low - s2;
                *io[ch] = highPass ? x - k * band - low : low;
            }
        }
        l *= panL;
        r *= panR;
        pk = std::max ({ pk * 0.9995f, std::abs (l), std::abs (r) });

        if (! std::isfinite (l + r))
        {
            // Back to rest, as reset does; the designs stay for the block.
            for (auto* b : { &hpL, &hpR, &loL, &loR, &midL, &midR, &hiL, &hiR })
                b->reset();
            st[0][0] = st[0][1] = st[1][0] = st[1][1] = 0.0f;
            peak = pk;
            reset();
            pk = peak;
            l = r = 0.0f;
        }
        left[i] = l;
        right[i] = r;
    }

    for (auto [from, to] : { std::pair { &hpL, &highPassL }, { &hpR, &highPassR }, { &loL, &lowShelfL }, { &loR, &lowShelfR },
                             { &midL, &midPeakL }, { &midR, &midPeakR }, { &hiL, &highShelfL }, { &hiR, &highShelfR } })
    {
        to->s1 = from->s1;
        to->s2 = from->s2;
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int m = 0; m < 2; ++m)
            filterState[ch][m] = st[ch][m];
    peak = pk;
    return false;
}
} // namespace zuno
