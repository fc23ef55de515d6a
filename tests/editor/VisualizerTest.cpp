// The analyser's numbers from synthetic signals pushed through the processor's
// scope FIFOs: band values, the scope's trigger and gain, the correlation and
// the long-term spectrum of a reference track.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/Visualizer.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>

namespace
{
constexpr double twoPi = 6.283185307179586;

using Signal = std::function<float (int)>;

Signal sine (double hz, double rate, float amplitude, double phase = 0.0)
{
    return [=] (int i) { return amplitude * (float) std::sin (twoPi * hz * i / rate + phase); };
}

void pushMono (ZunoVSTProcessor& p, int count, const Signal& x, int offset = 0)
{
    int s1, n1, s2, n2;
    p.scopeFifo.prepareToWrite (count, s1, n1, s2, n2);
    for (int i = 0; i < n1; ++i)
        p.scopeBuffer[(size_t) (s1 + i)] = x (offset + i);
    for (int i = 0; i < n2; ++i)
        p.scopeBuffer[(size_t) (s2 + i)] = x (offset + n1 + i);
    p.scopeFifo.finishedWrite (n1 + n2);
}

void pushStereo (ZunoVSTProcessor& p, int count, const Signal& l, const Signal& r)
{
    int s1, n1, s2, n2;
    p.stereoFifo.prepareToWrite (count, s1, n1, s2, n2);
    auto put = [&] (int at, int i) {
        p.stereoBuffer[(size_t) (2 * at)] = l (i);
        p.stereoBuffer[(size_t) (2 * at + 1)] = r (i);
    };
    for (int i = 0; i < n1; ++i)
        put (s1 + i, i);
    for (int i = 0; i < n2; ++i)
        put (s2 + i, n1 + i);
    p.stereoFifo.finishedWrite (n1 + n2);
}

int nearestBand (double hz)
{
    int best = 0;
    for (int k = 1; k < zui::Visualizer::numBands; ++k)
        if (std::abs (std::log (zui::Visualizer::bandFrequency (k) / hz)) < std::abs (std::log (zui::Visualizer::bandFrequency (best) / hz)))
            best = k;
    return best;
}

// Display value of a sine of amplitude a at band k: tilt +4.5 dB/oct around 1 kHz, 84 dB window.
float expectedValue (int k, float amplitude)
{
    const double f = zui::Visualizer::bandFrequency (k);
    return (float) juce::jlimit (0.0, 1.0, (std::log2 (f / 1000.0) * 4.5 + 20.0 * std::log10 (amplitude) + 84.0) / 84.0);
}

struct AnalyserFixture : ::testing::Test
{
    void prepare (double rate) { proc.setRateAndBufferSizeDetails (rate, 512); }
    const float* newestWaveRow() const { return vis.waveRows[(vis.rowIndex + zui::Visualizer::numRows - 1) % zui::Visualizer::numRows]; }

    ZunoVSTProcessor proc;
    zui::Visualizer vis { proc };
};
} // namespace

TEST_F (AnalyserFixture, SineReadsItsLevelAtItsBandWithTheTilt)
{
    prepare (48000.0);
    struct Case { double hz; float amplitude; };
    // 1 kHz reads its level in dB over the 84 dB window; lower tones lose 4.5 dB
    // per octave, higher ones gain it and clamp at 1.
    const Case cases[] = { { 1000.0, 1.0f }, { 1000.0, 0.25f }, { 500.0, 1.0f }, { 125.0, 0.5f }, { 4000.0, 1.0f }, { 2000.0, 0.1f } };
    for (const auto& c : cases)
    {
        const int k = nearestBand (c.hz);
        const double hz = zui::Visualizer::bandFrequency (k);
        zui::Visualizer fresh (proc);
        pushMono (proc, 8192, sine (hz, 48000.0, c.amplitude));
        fresh.update();
        EXPECT_NEAR (fresh.spectrum[k], expectedValue (k, c.amplitude), 0.02) << c.hz << " Hz at " << c.amplitude;
        // Far away from the tone the window leaks nothing visible.
        const int far = k > 80 ? k - 60 : k + 60;
        EXPECT_LT (fresh.spectrum[far], 0.15f) << c.hz << " Hz, band " << far;
    }
}

TEST_F (AnalyserFixture, SpectrumRisesAtOnceAndFallsByThirtyPercentOfTheGap)
{
    prepare (48000.0);
    const int k = nearestBand (1000.0);
    pushMono (proc, 8192, sine (zui::Visualizer::bandFrequency (k), 48000.0, 1.0f));
    vis.update();
    const float top = vis.spectrum[k];
    EXPECT_GT (top, 0.95f);

    float expected = top;
    for (int n = 1; n <= 4; ++n)
    {
        pushMono (proc, 2048, [] (int) { return 0.0f; });
        vis.update();
        expected *= 0.7f; // silence maps to 0
        EXPECT_NEAR (vis.spectrum[k], expected, 1e-4) << "update " << n;
    }
    // The history keeps each row, newest last.
    const int newest = (vis.rowIndex + 39) % 40;
    EXPECT_FLOAT_EQ (vis.spectrumRows[newest][k], vis.spectrum[k]);
    EXPECT_FLOAT_EQ (vis.spectrumRows[(newest + 36) % 40][k], top);
}

TEST_F (AnalyserFixture, UnpreparedProcessorIsAnalysedAt44100)
{
    ASSERT_EQ (proc.getSampleRate(), 0.0);
    auto tone = sine (700.0, 44100.0, 0.5f);
    pushMono (proc, 8192, tone);
    vis.update();
    std::vector<float> unprepared (vis.spectrum, vis.spectrum + 160);

    for (double rate : { 44100.0, 96000.0 })
    {
        prepare (rate);
        zui::Visualizer other (proc);
        pushMono (proc, 8192, tone);
        other.update();
        float diff = 0.0f;
        for (int k = 0; k < 160; ++k)
            diff = std::max (diff, std::abs (other.spectrum[k] - unprepared[(size_t) k]));
        if (rate == 44100.0)
            EXPECT_LT (diff, 1e-6f);
        else
            EXPECT_GT (diff, 0.1f);
    }
}

TEST_F (AnalyserFixture, ScopeStartsOnARisingZeroCrossingAndSpansTwoPeriods)
{
    prepare (48000.0);
    proc.engine.voiceHz.store (440.0f); // P = 109.09 samples, D = 218
    struct Case { float amplitude; float tracePeak; };
    // Gain: loud material fills the trace, quiet material is lifted at most
    // 12.5 times, silence stays flat.
    const Case cases[] = { { 0.5f, 1.0f }, { 0.9f, 1.0f }, { 0.02f, 0.25f }, { 0.0005f, 0.0f } };
    for (double phase : { 0.0, 1.0, 2.5 })
    {
        for (const auto& c : cases)
        {
            zui::Visualizer fresh (proc);
            pushMono (proc, 8192, sine (440.0, 48000.0, c.amplitude, phase));
            fresh.update();

            float peak = 0.0f;
            for (float v : fresh.scopeTrace)
                peak = std::max (peak, std::abs (v));
            EXPECT_NEAR (peak, c.tracePeak, 0.01f) << "amplitude " << c.amplitude << " phase " << phase;
            if (c.tracePeak == 0.0f)
                continue;

            const float* t = fresh.scopeTrace;
            const float* w = fresh.waveRows[(fresh.rowIndex + 39) % 40];
            const float tol = 0.07f * c.tracePeak;
            // Rising zero crossing at the start, again after one and two periods.
            EXPECT_NEAR (t[0], 0.0f, tol);
            EXPECT_GT (t[10], 0.0f);
            EXPECT_NEAR (t[255], 0.0f, 2 * tol);
            EXPECT_NEAR (t[511], 0.0f, 2 * tol);
            EXPECT_NEAR (t[64], c.tracePeak, 2 * tol);   // a quarter period in
            EXPECT_NEAR (t[192], -c.tracePeak, 2 * tol); // three quarters
            // The wave row is one period: up, down, back to the start.
            EXPECT_NEAR (w[0], 0.0f, tol);
            EXPECT_NEAR (w[40], c.tracePeak, 2 * tol);
            EXPECT_NEAR (w[119], -c.tracePeak, 2 * tol);
            EXPECT_NEAR (w[159], 0.0f, 2 * tol);
        }
    }
}

TEST_F (AnalyserFixture, ScopeWithoutARisingCrossingEndsAtTheNewestSamples)
{
    prepare (48000.0);
    proc.engine.voiceHz.store (440.0f);
    // A falling ramp has no rising crossing: the trace starts D = 218 samples
    // before the second-newest sample and ends there; the newest samples are
    // the loudest, so the end reads -1 and the start 3876 / 4093 of that.
    pushMono (proc, 8192, [] (int i) { return 0.5f - (float) i / 8192.0f; });
    vis.update();
    EXPECT_NEAR (vis.scopeTrace[511], -1.0f, 0.002f);
    EXPECT_NEAR (vis.scopeTrace[0], -3876.0f / 4093.0f, 0.002f);
}

TEST_F (AnalyserFixture, CorrelationFollowsTheStereoImage)
{
    struct Case { const char* name; Signal l, r; float target; float tol; };
    juce::Random rng (7);
    std::vector<float> noiseA (4096), noiseB (4096);
    for (auto& v : noiseA) v = rng.nextFloat() - 0.5f;
    for (auto& v : noiseB) v = rng.nextFloat() - 0.5f;
    const Case cases[] = {
        { "identical", sine (300.0, 48000.0, 0.5f), sine (300.0, 48000.0, 0.5f), 1.0f, 1e-3f },
        { "inverted", sine (300.0, 48000.0, 0.5f), sine (300.0, 48000.0, -0.5f), -1.0f, 1e-3f },
        { "independent noise", [&] (int i) { return noiseA[(size_t) i]; }, [&] (int i) { return noiseB[(size_t) i]; }, 0.0f, 0.1f },
        { "silence", [] (int) { return 0.0f; }, [] (int) { return 0.0f; }, 1.0f, 1e-6f },
        { "one side silent", sine (300.0, 48000.0, 0.5f), [] (int) { return 0.0f; }, 1.0f, 1e-6f },
    };
    for (const auto& c : cases)
    {
        zui::Visualizer fresh (proc);
        EXPECT_FLOAT_EQ (fresh.correlation, 1.0f);
        pushStereo (proc, 2048, c.l, c.r);
        fresh.update();
        // One update moves 30 % of the way from the start value 1.
        EXPECT_NEAR (fresh.correlation, 1.0f + (c.target - 1.0f) * 0.3f, c.tol) << c.name;
        for (int n = 0; n < 40; ++n)
            fresh.update(); // no new samples: the ring keeps its content
        EXPECT_NEAR (fresh.correlation, c.target, c.tol) << c.name;
    }
}

TEST_F (AnalyserFixture, VectorRingKeepsTheNewestPairs)
{
    pushStereo (proc, 3000, [] (int i) { return (float) i; }, [] (int i) { return (float) -i; });
    vis.update();
    EXPECT_EQ (vis.vectorPos, 3000 % 1024);
    // The slot before the write position holds the newest pair.
    EXPECT_FLOAT_EQ (vis.vectorL[(size_t) ((vis.vectorPos + 1023) % 1024)], 2999.0f);
    EXPECT_FLOAT_EQ (vis.vectorR[(size_t) vis.vectorPos], -(float) (3000 - 1024));
    EXPECT_EQ (proc.stereoFifo.getNumReady(), 0);
}

TEST (AverageSpectrum, SpreadsAtMostSixHundredFramesFromStartToEnd)
{
    const double rate = 48000.0;
    const int k = nearestBand (1000.0);
    const double hz = zui::Visualizer::bandFrequency (k);
    auto track = [&] (int n, int toneFrom, int toneTo) {
        juce::AudioBuffer<float> b (2, n);
        b.clear();
        for (int i = toneFrom; i < toneTo; ++i)
        {
            const float v = (float) std::sin (twoPi * hz * i / rate);
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }
        return b;
    };
    // Full level at the band when every analysed frame holds the tone.
    const float full = expectedValue (k, 1.0f);

    struct Case { const char* name; int n, toneFrom, toneTo; float expected; };
    const int longN = 2'000'000;
    const Case cases[] = {
        { "shorter than one frame", 2047, 0, 2047, 0.0f },
        { "one frame at the start", 3000, 0, 2048, full },
        { "nothing after the first frame counts", 3000, 2048, 3000, 0.0f },
        { "tone throughout", longN, 0, longN, full },
        // A tone only in the last 2048 samples is one of 600 frames: -27.8 dB.
        { "last frame ends at the end", longN, longN - 2048, longN, expectedValue (k, (float) std::sqrt (1.0 / 600.0)) },
        { "first frame starts at the start", longN, 0, 2048, expectedValue (k, (float) std::sqrt (1.0 / 600.0)) },
    };
    for (const auto& c : cases)
    {
        const auto v = zui::Visualizer::averageSpectrum (track (c.n, c.toneFrom, c.toneTo), rate);
        ASSERT_EQ (v.size(), 160u);
        EXPECT_NEAR (v[(size_t) k], c.expected, 0.02) << c.name;
    }

    // A mid-length track analyses N / 2048 frames: 10 here, so one toned frame is -10 dB.
    const int n10 = 2048 * 10 + 500;
    const auto v = zui::Visualizer::averageSpectrum (track (n10, n10 - 2048, n10), rate);
    EXPECT_NEAR (v[(size_t) k], expectedValue (k, (float) std::sqrt (0.1)), 0.02);
}
