#include "editor/Visualizer.h"
#include "core/PluginProcessor.h"
#include <cmath>

namespace zui
{
namespace
{
constexpr int maxAverageFrames = 600;
constexpr float spectrumFall = 0.3f;
constexpr float correlationSmoothing = 0.3f;
constexpr float scopeSilence = 0.0008f;
constexpr float scopeMinPeak = 0.08f;
// The trigger looks back no further than this into the 4096-sample window, so
// the trace never starts in samples that a long period would push out.
constexpr int triggerLowest = 1097;
} // namespace

Visualizer::Visualizer (ZunoVSTProcessor& p)
    : proc (p),
      history ((size_t) historySize, 0.0f),
      monoRead ((size_t) readSize, 0.0f),
      fftData ((size_t) (2 * fftSize), 0.0f),
      window (hannWindow()),
      stereoRead ((size_t) readSize, std::array<float, 2> { 0.0f, 0.0f }),
      vectorL ((size_t) vectorSize, 0.0f),
      vectorR ((size_t) vectorSize, 0.0f)
{
    setOpaque (false);
}

Visualizer::~Visualizer() = default;

std::vector<float> Visualizer::hannWindow()
{
    std::vector<float> w ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        w[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / (fftSize - 1)));
    return w;
}

double Visualizer::bandFrequency (int k) noexcept
{
    return 20.0 * std::pow (1000.0, (double) k / (numBands - 1));
}

void Visualizer::displaySpectrum (const float* m, double rate, float* out) noexcept
{
    for (int k = 0; k < numBands; ++k)
    {
        const double f = bandFrequency (k);
        const double b = juce::jlimit (1.0, 1022.0, f / rate * fftSize);
        const int i = (int) b;
        const double t = b - i;
        // Linear interpolation between neighbouring bins, scaled so that a sine
        // under the Hann window reads its own amplitude.
        const double a = ((1.0 - t) * m[i] + t * m[i + 1]) * 4.0 / fftSize;
        const double db = a > 0.0 ? std::max (-100.0, 20.0 * std::log10 (a)) : -100.0;
        const double v = (std::log2 (f / 1000.0) * 4.5 + db + 84.0) / 84.0;
        out[k] = (float) juce::jlimit (0.0, 1.0, v);
    }
}

void Visualizer::pullStereo()
{
    auto& fifo = proc.stereoFifo;
    const int n = std::min (fifo.getNumReady(), readSize);
    if (n <= 0)
        return;
    int s1, n1, s2, n2;
    fifo.prepareToRead (n, s1, n1, s2, n2);
    const auto& src = proc.stereoBuffer;
    for (int i = 0; i < n1; ++i)
        stereoRead[(size_t) i] = { src[(size_t) (2 * (s1 + i))], src[(size_t) (2 * (s1 + i) + 1)] };
    for (int i = 0; i < n2; ++i)
        stereoRead[(size_t) (n1 + i)] = { src[(size_t) (2 * (s2 + i))], src[(size_t) (2 * (s2 + i) + 1)] };
    fifo.finishedRead (n1 + n2);

    for (int i = 0; i < n1 + n2; ++i)
    {
        vectorL[(size_t) vectorPos] = stereoRead[(size_t) i][0];
        vectorR[(size_t) vectorPos] = stereoRead[(size_t) i][1];
        vectorPos = (vectorPos + 1) % vectorSize;
    }
}

void Visualizer::pullMono()
{
    auto& fifo = proc.scopeFifo;
    const int n = std::min (fifo.getNumReady(), readSize);
    if (n <= 0)
        return;
    int s1, n1, s2, n2;
    fifo.prepareToRead (n, s1, n1, s2, n2);
    const auto& src = proc.scopeBuffer;
    for (int i = 0; i < n1; ++i)
        monoRead[(size_t) i] = src[(size_t) (s1 + i)];
    for (int i = 0; i < n2; ++i)
        monoRead[(size_t) (n1 + i)] = src[(size_t) (s2 + i)];
    fifo.finishedRead (n1 + n2);

    for (int i = 0; i < n1 + n2; ++i)
    {
        history[(size_t) historyPos] = monoRead[(size_t) i];
        historyPos = (historyPos + 1) % historySize;
    }
}

void Visualizer::update()
{
    pullStereo();

    double sLL = 0.0, sRR = 0.0, sLR = 0.0;
    for (int i = 0; i < vectorSize; ++i)
    {
        const double l = vectorL[(size_t) i], r = vectorR[(size_t) i];
        sLL += l * l;
        sRR += r * r;
        sLR += l * r;
    }
    // Silence counts as mono.
    const double c = (sLL > 1e-9 && sRR > 1e-9) ? sLR / std::sqrt (sLL * sRR) : 1.0;
    correlation += ((float) c - correlation) * correlationSmoothing;

    pullMono();

    // The newest 4096 samples in time order; s[4095] is the newest.
    constexpr int span = 4096;
    float s[span];
    for (int j = 0; j < span; ++j)
        s[j] = history[(size_t) ((historyPos + span + j) % historySize)];

    std::fill (fftData.begin(), fftData.end(), 0.0f);
    for (int j = 0; j < fftSize; ++j)
        fftData[(size_t) j] = s[span - fftSize + j] * window[(size_t) j];
    fft.performFrequencyOnlyForwardTransform (fftData.data());

    const double reported = proc.getSampleRate();
    const double rate = reported > 0.0 ? reported : 44100.0;
    float v[numBands];
    displaySpectrum (fftData.data(), rate, v);
    for (int k = 0; k < numBands; ++k)
        spectrum[k] = v[k] > spectrum[k] ? v[k] : spectrum[k] + (v[k] - spectrum[k]) * spectrumFall;

    // One period of the voice for the wave rows, two for the scope.
    const double hz = juce::jlimit (20.0, 4000.0, (double) proc.engine.voiceHz.load (std::memory_order_relaxed));
    const double period = juce::jlimit (8.0, 1800.0, rate / hz);
    const int twoPeriods = (int) (2.0 * period);

    int start = span - 2 - twoPeriods;
    if (start >= triggerLowest)
    {
        for (int i = start; i >= triggerLowest; --i)
        {
            if (s[i - 1] < 0.0f && s[i] >= 0.0f)
            {
                start = i;
                break;
            }
        }
    }

    float peak = 0.0f;
    for (int j = start; j < start + twoPeriods; ++j)
        peak = std::max (peak, std::abs (s[j]));
    const float gain = peak < scopeSilence ? 0.0f : 1.0f / std::max (scopeMinPeak, peak);

    auto sampleAt = [&] (double q) {
        const int i = juce::jlimit (0, span - 2, (int) q);
        const float t = (float) (q - std::floor (q));
        return ((1.0f - t) * s[i] + t * s[i + 1]) * gain;
    };
    for (int l = 0; l < numBands; ++l)
        waveRows[rowIndex][l] = sampleAt (start + l * period / (numBands - 1));
    for (int m = 0; m < traceSize; ++m)
        scopeTrace[m] = sampleAt (start + m * 2.0 * period / (traceSize - 1));

    std::copy (spectrum, spectrum + numBands, spectrumRows[rowIndex]);
    rowIndex = (rowIndex + 1) % numRows;

    std::vector<float> now;
    collectShown (now);
    if (now != shown)
    {
        shown.swap (now);
        // The panels' frames and titles stay as they are.
        for (const auto& r : liveAreas())
            repaint (r);
    }
}

void Visualizer::collectShown (std::vector<float>& out) const
{
    out.clear();
    out.reserve ((size_t) (2 * numRows * numBands + numBands + traceSize + 2 * vectorSize + 8 + numBands));
    // The history rows from the oldest shown to the newest, as the 3D panel draws them.
    for (int n = numRows - 1; n >= 0; --n)
    {
        const int row = ((rowIndex - 1 - n) % numRows + numRows) % numRows;
        out.insert (out.end(), spectrumRows[row], spectrumRows[row] + numBands);
        out.insert (out.end(), waveRows[row], waveRows[row] + numBands);
    }
    out.insert (out.end(), spectrum, spectrum + numBands);
    out.insert (out.end(), scopeTrace, scopeTrace + traceSize);
    out.insert (out.end(), vectorL.begin(), vectorL.end());
    out.insert (out.end(), vectorR.begin(), vectorR.end());
    out.push_back (correlation);
    out.push_back (proc.engine.voiceHz.load (std::memory_order_relaxed));
    out.push_back (proc.engine.master.meter.shortTerm.load (std::memory_order_relaxed));
    out.push_back (proc.referenceOn.load() ? 1.0f : 0.0f);
    out.push_back ((float) proc.referenceSpectrum.size());
    out.push_back ((float) proc.referenceName.hashCode());
    if (proc.referenceSpectrum.size() == (size_t) numBands)
        out.insert (out.end(), proc.referenceSpectrum.begin(), proc.referenceSpectrum.end());
}

std::vector<float> Visualizer::averageSpectrum (const juce::AudioBuffer<float>& buffer, double rate)
{
    std::vector<float> result ((size_t) numBands, 0.0f);
    const juce::int64 n = buffer.getNumSamples();
    if (n < fftSize || buffer.getNumChannels() < 2)
        return result;

    const int frames = (int) std::min<juce::int64> (n / fftSize, maxAverageFrames);
    const juce::int64 divisor = std::max (frames, 2) - 1;
    const auto w = hannWindow();
    juce::dsp::FFT transform (fftOrder);
    std::vector<float> work ((size_t) (2 * fftSize));
    std::vector<double> power ((size_t) (fftSize / 2), 0.0);
    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (1);

    for (int f = 0; f < frames; ++f)
    {
        const juce::int64 offset = (n - fftSize) * f / divisor;
        std::fill (work.begin(), work.end(), 0.0f);
        for (int j = 0; j < fftSize; ++j)
            work[(size_t) j] = (left[offset + j] + right[offset + j]) * 0.5f * w[(size_t) j];
        transform.performFrequencyOnlyForwardTransform (work.data());
        for (int b = 0; b < fftSize / 2; ++b)
            power[(size_t) b] += (double) work[(size_t) b] * work[(size_t) b];
    }

    std::vector<float> magnitudes ((size_t) (fftSize / 2));
    for (int b = 0; b < fftSize / 2; ++b)
        magnitudes[(size_t) b] = (float) std::sqrt (power[(size_t) b] / frames);
    displaySpectrum (magnitudes.data(), rate, result.data());
    return result;
}

void Visualizer::mouseDown (const juce::MouseEvent& e)
{
    const auto pos = e.position;
    if (panel3DArea.contains (pos))
    {
        showSpectrum3D = ! showSpectrum3D;
        repaint();
    }
    if (middleArea.contains (pos))
    {
        showVector = ! showVector;
        repaint();
    }
}
} // namespace zui
