#pragma once
// Renders the synth engine directly from a parameter block, the way the audio
// callback drives it, and the few spectrum and pitch measurements the engine
// tests share.
#include "TestSupport.h"
#include "engine/Engine.h"
#include "engine/Modulation.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <memory>
#include <vector>

namespace ztest
{
// A plain, clean voice: Keys mode, one sine oscillator, no drift, no velocity,
// no envelope or key tracking on the filter, amp envelope fully sustained.
inline zuno::EngineParams cleanParams()
{
    zuno::EngineParams p;
    p.play_mode = zuno::playKeys;
    p.o1_shape = 0.0f;
    p.o1_level = 0.8f;
    p.o2_level = 0.0f;
    p.drift = 0.0f;
    p.vel_sens = 0.0f;
    p.f_type = 1;
    p.f_cutoff = 18000.0f;
    p.f_reso = 0.0f;
    p.f_env = 0.0f;
    p.f_key = 0.0f;
    p.f_drive = 0.0f;
    p.accent = 0.0f;
    p.e2_a = 0.0005f;
    p.e2_s = 1.0f;
    p.e2_r = 0.005f;
    p.glide = 0.0f;
    p.glide_mode = zuno::glideOff;
    return p;
}

struct EngineRig
{
    explicit EngineRig (double rate = 48000.0, const zuno::EngineParams& p = cleanParams())
        : engine (std::make_unique<zuno::Engine>()), sampleRate (rate)
    {
        engine->prepare (rate);
        engine->params = p;
    }

    zuno::EngineParams& params() { return engine->params; }

    // Renders n samples in blocks; the left channel is returned, the right one appended to `right` when given.
    std::vector<float> render (int n, int block = 512, std::vector<float>* right = nullptr)
    {
        std::vector<float> l ((size_t) n), r ((size_t) n);
        for (int done = 0; done < n;)
        {
            const int count = std::min (block, n - done);
            engine->process (l.data() + done, r.data() + done, count);
            done += count;
        }
        if (right != nullptr)
            right->insert (right->end(), r.begin(), r.end());
        return l;
    }

    std::unique_ptr<zuno::Engine> engine;
    double sampleRate;
};

inline double hzOfNote (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }
inline double noteOfHz (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }

// Mean frequency from the rising zero crossings (linearly interpolated) of a clean periodic signal.
inline double zeroCrossingHz (const float* x, int n, double rate)
{
    double first = -1.0, last = -1.0;
    int count = 0;
    for (int i = 1; i < n; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (i - 1) + (double) x[i - 1] / ((double) x[i - 1] - (double) x[i]);
            if (first < 0.0)
                first = t;
            else
                ++count;
            last = t;
        }
    return count > 0 ? count * rate / (last - first) : 0.0;
}

// Averaged power spectrum (Hann, 50 % overlap) of x; bin k is k * rate / size.
inline std::vector<double> powerSpectrum (const std::vector<float>& x, int order = 12)
{
    const int size = 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<float> buf ((size_t) (2 * size));
    std::vector<double> acc ((size_t) (size / 2 + 1), 0.0);
    int segments = 0;
    for (size_t start = 0; start + (size_t) size <= x.size(); start += (size_t) size / 2)
    {
        std::fill (buf.begin(), buf.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            buf[(size_t) i] = x[start + (size_t) i] * (float) (0.5 - 0.5 * std::cos (2.0 * M_PI * i / size));
        fft.performFrequencyOnlyForwardTransform (buf.data(), true);
        for (int k = 0; k <= size / 2; ++k)
            acc[(size_t) k] += (double) buf[(size_t) k] * buf[(size_t) k];
        ++segments;
    }
    for (auto& a : acc)
        a /= std::max (1, segments);
    return acc;
}

// Mean power in dB over the bins within a sixth of an octave of hz.
inline double bandDb (const std::vector<double>& spectrum, double hz, double rate)
{
    const double binHz = rate / (2.0 * (double) (spectrum.size() - 1));
    const int lo = (int) std::floor (hz * std::pow (2.0, -1.0 / 12.0) / binHz);
    const int hi = (int) std::ceil (hz * std::pow (2.0, 1.0 / 12.0) / binHz);
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += spectrum[(size_t) k];
    return 10.0 * std::log10 (sum / (hi - lo + 1) + 1e-30);
}

// Onsets: indices where a run of at least minGap exact zeros ends.
inline std::vector<int> onsets (const std::vector<float>& x, int minGap = 8)
{
    std::vector<int> out;
    int zeros = minGap; // the start counts as silence
    for (int i = 0; i < (int) x.size(); ++i)
    {
        if (x[(size_t) i] == 0.0f)
            ++zeros;
        else
        {
            if (zeros >= minGap)
                out.push_back (i);
            zeros = 0;
        }
    }
    return out;
}
} // namespace ztest
