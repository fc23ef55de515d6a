// Instance creation time, resident memory of one instance and state save time.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <fstream>
#include <string>

namespace
{
long residentKiB()
{
    std::ifstream f ("/proc/self/status");
    std::string line;
    while (std::getline (f, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return 0;
}

void InstanceCreation (benchmark::State& state)
{
    for (auto _ : state)
    {
        auto p = std::make_unique<ZunoVSTProcessor>();
        benchmark::DoNotOptimize (p.get());
    }
}
BENCHMARK (InstanceCreation)->Unit (benchmark::kMillisecond);

void InstanceMemory (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        const long before = residentKiB();
        state.ResumeTiming();
        auto p = std::make_unique<ZunoVSTProcessor>();
        p->prepareToPlay (48000.0, 512);
        state.PauseTiming();
        state.counters["resident_KiB"] = (double) (residentKiB() - before);
        p.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (InstanceMemory)->Iterations (1)->Unit (benchmark::kMillisecond);

void StateSave (benchmark::State& state)
{
    ZunoVSTProcessor p;
    juce::MemoryBlock mb;
    for (auto _ : state)
    {
        mb.reset();
        p.getStateInformation (mb);
        benchmark::DoNotOptimize (mb.getData());
    }
    state.counters["bytes"] = (double) mb.getSize();
}
BENCHMARK (StateSave)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    ztest::useFreshHome();
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
