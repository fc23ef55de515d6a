// PC capture cost: a 1080p30 test picture through the capture layer's reader
// (conversion to NV12) and writer (H.264 at 16000 kbit/s into MP4), as fast as
// it goes. The figure is how many times real time the chain manages; below 1
// a live capture drops pictures. Media length: ZUNO_BENCH_SECONDS (default 10).
#include "TestSupport.h"
#include "media/FfmpegCapture.h"
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

using namespace zuno::capture;

namespace
{
double benchSeconds()
{
    if (const char* s = std::getenv ("ZUNO_BENCH_SECONDS"))
    {
        const double v = std::atof (s);
        if (v > 0.0)
            return v;
    }
    return 10.0;
}

void BM_Capture1080p30 (benchmark::State& state)
{
    FfmpegBackend backend (FfmpegLibraries::shared(), false);
    if (! backend.available())
    {
        state.SkipWithError ("FFmpeg's libraries are not available");
        return;
    }
    backend.addVirtualDevice (DeviceKind::video, "Bench Camera", "testsrc2=size=1920x1080:rate=30");
    const auto frames = (int) (benchSeconds() * 30.0);
    ztest::TempFolder tmp;
    for (auto _ : state)
    {
        auto reader = backend.createReader (backend.activate (backend.listDevices (DeviceKind::video).front()), nullptr);
        auto writer = backend.createWriter (tmp.dir.getChildFile ("bench.mp4"));
        if (reader == nullptr || writer == nullptr || ! reader->setVideoOutput (0, 1920, 1080, 30, 1)
            || writer->addVideoStream (1920, 1080, 30, 1, 16000 * 1000) < 0 || ! reader->select (0, true)
            || ! writer->beginWriting())
        {
            state.SkipWithError ("the capture chain did not start");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        int written = 0;
        while (written < frames)
        {
            auto r = reader->read();
            if (! r.ok || r.error || r.endOfStream)
                break;
            if (r.sample == nullptr)
                continue;
            // Evenly spaced times: the source runs faster than real time.
            if (writer->write (0, *r.sample, (std::int64_t) written * 10000000 / 30))
                ++written;
        }
        writer->finalise();
        const double secs = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime (secs);
        state.counters["x_realtime"] = (written / 30.0) / secs;
        state.counters["frames"] = written;
    }
}
BENCHMARK (BM_Capture1080p30)->Iterations (1)->UseManualTime()->Unit (benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
