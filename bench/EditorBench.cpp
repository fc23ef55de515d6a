// The editor's cost as a musician meets it: the whole process's CPU, in
// percent of one core, while the window is open on the display and the
// processor plays on an audio thread of its own, as the stand-alone app runs.
// Each state is measured for ZUNO_BENCH_SECONDS (30 s unless set); the state
// after STOP is measured once the sound has had 2.5 times that to die away.
// Beside the process figure: the audio thread's, the message thread's and the
// framework's timer thread's own shares, and what the window redraws. Also the
// cost of building the content (a colour-scheme change) and of one frame of
// the analyser strip, its largest drawing.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <time.h>
#include <typeinfo>

namespace juce
{
// The framework's own message loop step (what runDispatchLoop repeats): waits
// for the next event and dispatches it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
double cpuSeconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// CPU seconds of the framework's timer thread, which wakes for every timer
// of the process (the window's frame timer, the editor's refresh, the
// processor's own) and posts each expiry to the message thread: 0 when the
// thread is not found.
double timerThreadSeconds()
{
    for (const auto& task : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (task.getFile().getChildFile ("comm").loadFileAsString().trim() == "JUCE Timer")
            return 1.0e-9 * task.getFile().getChildFile ("schedstat").loadFileAsString().getLargeIntValue();
    return 0.0;
}

double measureSeconds()
{
    if (const char* s = std::getenv ("ZUNO_BENCH_SECONDS"))
        if (const double v = std::atof (s); v > 0.0)
            return v;
    return 30.0;
}

enum class Sound { silent, playing, stopped };

// Counts what the window's peer redraws: the rectangles of each frame and
// their pixels (the window system's repaint manager asks the window's look for
// a context on the region it is about to draw). With ZUNO_BENCH_REPAINTS set,
// each frame's rectangles go to stderr, with the component under each.
struct RepaintCounter : juce::LookAndFeel_V4
{
    juce::Component* window = nullptr;
    struct Counts
    {
        double frames = 0.0, rects = 0.0, pixels = 0.0;
    } counts;
    const bool dump = std::getenv ("ZUNO_BENCH_REPAINTS") != nullptr;

    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& region) override
    {
        counts.frames += 1.0;
        for (auto r : region)
        {
            counts.rects += 1.0;
            counts.pixels += (double) r.getWidth() * (double) r.getHeight();
            if (dump && window != nullptr)
            {
                const auto at = (r - origin).toFloat().getCentre() / (float) window->getDesktopScaleFactor();
                auto* under = window->getComponentAt (at.roundToInt());
                std::fprintf (stderr, "%s %s %s\n", (r - origin).toString().toRawUTF8(),
                              under != nullptr ? typeid (*under).name() : "-",
                              under != nullptr ? under->getName().toRawUTF8() : "");
            }
        }
        if (dump)
            std::fprintf (stderr, "--\n");
        return juce::LookAndFeel_V4::createGraphicsContext (image, origin, region);
    }
};

// The sequencer and the drum computer on the internal clock, or all stopped.
void play (ZunoVSTProcessor& proc, bool on)
{
    for (auto [id, v] : { std::pair { "play_mode", 0.5f }, std::pair { "dm_play", on ? 1.0f : 0.0f } })
        if (auto* p = proc.apvts.getParameter (id))
            p->setValueNotifyingHost (v);
    proc.clockRunning = on;
}

// A processor on an audio thread of its own, as a host or the stand-alone
// app's device runs it, with the editor open in a desktop window of its
// default size.
struct OpenEditor
{
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    std::atomic<bool> running { true };
    std::atomic<double> audioCpu { 0.0 };
    std::thread audio;
    RepaintCounter repaints;

    OpenEditor (int page, Sound sound)
    {
        proc.setPlayConfigDetails (0, 2, 48000.0, 512);
        proc.prepareToPlay (48000.0, 512);
        if (sound != Sound::silent)
            play (true);
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        editor->content->setPage (page);
        repaints.window = editor.get();
        editor->setLookAndFeel (&repaints);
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
                audioCpu = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
                next += std::chrono::microseconds (10667);
                std::this_thread::sleep_until (next);
            }
        });
        pump (3000); // past the two seconds after which a silent editor rests
        if (sound == Sound::stopped)
        {
            pump (4000);
            play (false);
            pump ((int) (2500.0 * measureSeconds()));
        }
    }
    ~OpenEditor()
    {
        running = false;
        audio.join();
        editor->setLookAndFeel (nullptr);
        editor.reset();
        proc.releaseResources();
    }

    void play (bool on) { ::play (proc, on); }

    static void pump (int ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
    }

    struct Shares
    {
        double process, audio, message, timer;
        double frames, rects, pixels; // per second
    };

    // CPU shares over `seconds` of the message loop, with `step` called 60
    // times a second from a timer (as a hand's mouse events come in). The
    // loop blocks between events as the app's own loop does.
    // Kept out of line so that a profiler can collect this loop alone.
    [[gnu::noinline]] Shares measure (double seconds, const std::function<void (int)>& step)
    {
        struct Steps : juce::Timer
        {
            std::function<void (int)> call;
            int count = 0;
            void timerCallback() override { call (count++); }
        } steps;
        const double proc0 = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID), msg0 = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        const double audio0 = audioCpu.load();
        const auto repaints0 = repaints.counts;
        const double timer0 = timerThreadSeconds();
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        if (step)
        {
            steps.call = step;
            steps.startTimerHz (60);
        }
        while (juce::Time::getMillisecondCounterHiRes() - t0 < seconds * 1000.0)
            juce::dispatchNextMessageOnSystemQueue (false);
        steps.stopTimer();
        const double wall = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
        return { (cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - proc0) / wall, (audioCpu.load() - audio0) / wall,
                 (cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - msg0) / wall, (timerThreadSeconds() - timer0) / wall, (repaints.counts.frames - repaints0.frames) / wall,
                 (repaints.counts.rects - repaints0.rects) / wall, (repaints.counts.pixels - repaints0.pixels) / wall };
    }

    static void report (benchmark::State& state, Shares s)
    {
        state.counters["cpu_percent"] = 100.0 * s.process;
        state.counters["audio_percent"] = 100.0 * s.audio;
        state.counters["message_percent"] = 100.0 * s.message;
        state.counters["timer_thread_percent"] = 100.0 * s.timer;
        state.counters["frames_per_s"] = s.frames;
        state.counters["rects_per_s"] = s.rects;
        state.counters["kpixels_per_s"] = s.pixels / 1000.0;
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

// One tick of the analyser strip while the music plays, as the window draws
// it at the default scale: what arrived is pulled and analysed, and the
// curves and figures are drawn (its frames lie on the content's background).
void AnalyserFrame (benchmark::State& state)
{
    ZunoVSTProcessor proc;
    proc.setPlayConfigDetails (0, 2, 48000.0, 512);
    proc.prepareToPlay (48000.0, 512);
    play (proc, true);
    zui::Visualizer strip (proc);
    strip.parentPaintsFrames = true;
    strip.setBounds (0, 0, 1456, 140);
    const float scale = ZunoVSTEditor::defaultScale;
    juce::Image image (juce::Image::ARGB, (int) std::ceil (1456 * scale), (int) std::ceil (140 * scale), true);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < 3; ++i) // a tick's worth of sound at 30 Hz
        {
            midi.clear();
            proc.processBlock (buffer, midi);
        }
        image.clear (image.getBounds());
        state.ResumeTiming();
        strip.update();
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        strip.paintEntireComponent (g, false);
    }
    proc.releaseResources();
}
BENCHMARK (AnalyserFrame)->Unit (benchmark::kMillisecond)->MinTime (1.0);

// The page shown with the mouse still: SYNTH 0, MASTER 1, PADS 3, SONG 9.
void Page (benchmark::State& state, int page, Sound sound)
{
    OpenEditor open (page, sound);
    for (auto _ : state)
        OpenEditor::report (state, open.measure (measureSeconds(), {}));
}
BENCHMARK_CAPTURE (Page, SynthSilent, 0, Sound::silent)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Page, SynthPlaying, 0, Sound::playing)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Page, MasterPlaying, 1, Sound::playing)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Page, SongPlaying, 9, Sound::playing)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Page, PadsPlaying, 3, Sound::playing)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (Page, MasterAfterStop, 1, Sound::stopped)->Iterations (1)->Unit (benchmark::kMillisecond);

// The SYNTH page's cutoff knob swept up and down through the window's peer
// while the sequencer and the drums play.
void KnobDragPlaying (benchmark::State& state)
{
    OpenEditor open (0, Sound::playing);
    zui::Knob* knob = nullptr;
    std::function<void (juce::Component&)> find = [&] (juce::Component& c) {
        for (auto* child : c.getChildren())
        {
            if (auto* k = dynamic_cast<zui::Knob*> (child); k != nullptr && k->label == "Cutoff" && k->isShowing())
                knob = k;
            if (knob == nullptr)
                find (*child);
        }
    };
    find (*open.editor->content);
    if (knob == nullptr)
    {
        state.SkipWithError ("no Cutoff knob on the SYNTH page");
        return;
    }
    auto* peer = open.editor->getPeer();
    const auto centre = open.editor->getLocalPoint (&knob->slider, knob->slider.getLocalBounds().getCentre().toFloat());
    auto time = juce::Time::currentTimeMillis();
    auto send = [&] (juce::Point<float> at, juce::ModifierKeys mods) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods, 1.0f, 0.0f, time += 16);
    };
    send (centre, juce::ModifierKeys::leftButtonModifier);
    for (auto _ : state)
        OpenEditor::report (state, open.measure (measureSeconds(), [&] (int i) {
                                // Up and down over 60 px, as a hand sweeps a knob.
                                const float dy = (float) (i % 60 < 30 ? i % 30 : 30 - i % 30) * 2.0f;
                                send (centre.translated (0.0f, -dy), juce::ModifierKeys::leftButtonModifier);
                            }));
    send (centre, juce::ModifierKeys());
}
BENCHMARK (KnobDragPlaying)->Iterations (1)->Unit (benchmark::kMillisecond);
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
