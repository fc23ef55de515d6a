// Synth engine cost: renders a stretch of audio (60 s unless ZUNO_BENCH_SECONDS
// says otherwise) at 48 kHz in 512-sample blocks and reports it as a multiple
// of real time and as the share of one core that real-time playback needs.
#include "engine/Engine.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

double benchSeconds()
{
    if (const char* s = std::getenv ("ZUNO_BENCH_SECONDS"))
    {
        const double v = std::atof (s);
        if (v > 0.0)
            return v;
    }
    return 60.0;
}

zuno::EngineParams initLike()
{
    zuno::EngineParams p;
    p.play_mode = zuno::playKeys;
    return p;
}

zuno::EngineParams heaviest()
{
    zuno::EngineParams p = initLike();
    p.uni_voices = 7;
    p.oversampling = 4;
    p.o2_level = 0.6f;
    p.o2_fm = 0.3f;
    p.o2_sync = true;
    p.sub_level = 0.4f;
    p.noise_level = 0.1f;
    p.fold_amt = 0.5f;
    p.f_type = 0;
    p.f_reso = 0.9f;
    p.d_mix = 1.0f;
    p.c_mix = 1.0f;
    p.dl_mix = 0.5f;
    p.rv_mix = 0.5f;
    for (int k = 0; k < 8; ++k)
    {
        p.modSrc[k] = 1 + k % 4;
        p.modDst[k] = 1 + (3 * k) % 19;
        p.modAmt[k] = 0.2f;
    }
    return p;
}

zuno::EngineParams sequencer()
{
    zuno::EngineParams p;
    p.play_mode = zuno::playSequencer;
    for (int i = 0; i < 16; ++i)
    {
        p.steps[i].note = (i * 5) % 13;
        p.steps[i].accent = i % 4 == 0;
        p.steps[i].slide = i % 3 == 2;
    }
    return p;
}

void renderCase (benchmark::State& state, const zuno::EngineParams& params, double bpm)
{
    const double seconds = benchSeconds();
    const auto total = (long long) (seconds * rate);
    std::vector<float> l (blockSize), r (blockSize);
    double busy = 0.0;
    const juce::ScopedNoDenormals noDenormals; // as the audio callback runs it
    for (auto _ : state)
    {
        state.PauseTiming();
        auto engine = std::make_unique<zuno::Engine>();
        engine->prepare (rate);
        engine->params = params;
        engine->bpm = bpm;
        engine->noteOn (45, 0.9f);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        for (long long done = 0; done < total; done += blockSize)
        {
            const int n = (int) std::min<long long> (blockSize, total - done);
            engine->process (l.data(), r.data(), n);
            benchmark::DoNotOptimize (l.data());
        }
        busy += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    const double perRun = busy / (double) state.iterations();
    state.counters["realtime_x"] = seconds / perRun;
    state.counters["cpu_percent"] = 100.0 * perRun / seconds;
    state.counters["audio_s"] = seconds;
}

void BM_InitHeldNote (benchmark::State& s) { renderCase (s, initLike(), 120.0); }
void BM_HeaviestSynth (benchmark::State& s) { renderCase (s, heaviest(), 120.0); }
void BM_Sequencer140 (benchmark::State& s) { renderCase (s, sequencer(), 140.0); }
} // namespace

BENCHMARK (BM_InitHeldNote)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_HeaviestSynth)->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (BM_Sequencer140)->Unit (benchmark::kMillisecond)->Iterations (1);

BENCHMARK_MAIN();
