// The editor's cost on the message thread: building the content (what a
// colour-scheme change costs), and the thread's CPU while the window is open
// with the sound playing, idle and while a knob is dragged.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <thread>
#include <time.h>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

double measureSeconds()
{
    const auto* env = std::getenv ("ZUNO_BENCH_SECONDS");
    const double s = env != nullptr ? std::atof (env) : 2.0;
    return juce::jlimit (0.5, 3.0, s);
}

// A processor playing its sequencer and drums at the audio rate on a thread of
// its own, as a host would, with the editor open in a desktop window.
struct OpenEditor
{
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    std::atomic<bool> running { true };
    std::thread audio;

    OpenEditor()
    {
        proc.setPlayConfigDetails (0, 2, 48000.0, 512);
        proc.prepareToPlay (48000.0, 512);
        for (auto [id, v] : { std::pair { "play_mode", 0.5f }, std::pair { "dm_play", 1.0f } })
            if (auto* p = proc.apvts.getParameter (id))
                p->setValueNotifyingHost (v);
        proc.clockRunning = true;
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        editor->setSize (1272, 939);
        editor->addToDesktop (0);
        editor->setVisible (true);
        audio = std::thread ([this] {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            auto next = std::chrono::steady_clock::now();
            while (running)
            {
                midi.clear();
                proc.processBlock (buffer, midi);
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        });
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    }
    ~OpenEditor()
    {
        running = false;
        audio.join();
        editor.reset();
        proc.releaseResources();
    }

    // Message-thread CPU share while the loop runs for `seconds`, calling `step` every 16 ms.
    // Kept out of line so that a profiler can collect this loop alone.
    [[gnu::noinline]] double cpuShare (double seconds, const std::function<void (int)>& step)
    {
        const double cpu0 = threadCpuSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; juce::Time::getMillisecondCounterHiRes() - t0 < seconds * 1000.0; ++i)
        {
            if (step)
                step (i);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
        }
        const double wall = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        return (threadCpuSeconds() - cpu0) / wall;
    }
};

void ContentBuild (benchmark::State& state)
{
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> ed (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    int theme = 0;
    for (auto _ : state)
    {
        zui::applyTheme (theme++ % zui::numThemes);
        ed->rebuild();
        benchmark::DoNotOptimize (ed->content.get());
    }
}
BENCHMARK (ContentBuild)->Unit (benchmark::kMillisecond);

void MessageThreadIdle (benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
        state.counters["cpu_percent"] = 100.0 * open.cpuShare (measureSeconds(), {});
}
BENCHMARK (MessageThreadIdle)->Iterations (1)->Unit (benchmark::kMillisecond);

void MessageThreadKnobDrag (benchmark::State& state)
{
    OpenEditor open;
    auto& content = *open.editor->content;
    zui::Knob knob (open.proc.apvts, "f_cutoff", "Cutoff", zui::Colours::filter);
    content.addAndMakeVisible (knob);
    knob.setBounds (content.pageArea.getX() + 20, content.pageArea.getY() + 20, 62, 80);
    auto* peer = open.editor->getPeer();
    const auto centre = open.editor->getLocalPoint (&knob.slider, knob.slider.getLocalBounds().getCentre().toFloat());
    auto time = juce::Time::currentTimeMillis();
    auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, 1.0f, 0.0f, time += 16);
    };
    send (centre, juce::ModifierKeys::leftButtonModifier);
    for (auto _ : state)
        state.counters["cpu_percent"] = 100.0 * open.cpuShare (measureSeconds(), [&] (int i) {
            // Up and down over 60 px, as a hand sweeps a knob.
            const float dy = (float) (i % 60 < 30 ? i % 30 : 30 - i % 30) * 2.0f;
            send (centre.translated (0.0f, -dy), juce::ModifierKeys::leftButtonModifier);
        });
    send (centre, juce::ModifierKeys());
    content.removeChildComponent (&knob);
}
BENCHMARK (MessageThreadKnobDrag)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    ztest::useFreshHome();
    ztest::prepareDisplay();
    juce::ScopedJuceInitialiser_GUI juceInit;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
