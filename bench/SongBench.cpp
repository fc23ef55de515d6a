// Song playback cost per audio block: the arrangement's own work (block look-up,
// slot hand-over, 16 automation lanes over 64 blocks) on its own, and a whole
// 512-sample callback with and without the song, at 48 kHz.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr int blockSize = 512;
constexpr double rate = 48000.0;

struct BenchHead : juce::AudioPlayHead
{
    double ppq = 0.0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (128.0);
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
};

// 64 blocks of 2 bars cycling through every slot and OFF, and 16 lanes of
// 2000 points each (a recorded point every quarter of a beat over the song).
void loadSong (ZunoVSTProcessor& p, bool withLanes = true)
{
    static const char* const ids[] = { "f_cutoff", "f_reso", "f_env", "f_drive", "master", "o1_level", "o2_level",
                                       "sub_level", "noise_level", "glide", "accent", "dm_level", "mx_xfader",
                                       "lofi_mix", "lofi_tone", "lofi_drive" };
    juce::String xml ("<Song on=\"1\" loop=\"1\">");
    for (int b = 0; b < 64; ++b)
        xml << "<Block bars=\"2\" synth=\"" << (b % 9 - 1) << "\" drums=\"" << ((b + 4) % 9 - 1) << "\"/>";
    juce::Random random (7);
    for (auto* id : ids)
    {
        if (! withLanes)
            break;
        xml << "<Lane param=\"" << id << "\">";
        for (int k = 0; k < 2000; ++k)
            xml << (k * 0.25) << ":" << random.nextFloat() << " ";
        xml << "</Lane>";
    }
    xml << "</Song>";
    auto e = juce::parseXML (xml);
    p.song.fromXml (e.get(), p.apvts);
    for (int s = 0; s < 8; ++s)
        p.seqSlots[(size_t) s] = "0 3 7 12 . 5 7a 10s L8";
    p.songHelper->refreshCaches();
}

void SongApplyPerBlock (benchmark::State& state)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (rate, blockSize);
    loadSong (p);
    const double beatsPerBlock = blockSize * 128.0 / 60.0 / rate;
    double beat = 0.0;
    for (auto _ : state)
    {
        p.applySong (beat, true);
        beat += beatsPerBlock;
        benchmark::DoNotOptimize (p.songSynthState);
    }
    state.counters["lanes"] = (double) p.song.lanes.size();
    state.counters["blocks"] = (double) p.song.blocks.size();
}
BENCHMARK (SongApplyPerBlock)->Unit (benchmark::kMicrosecond);

void CallbackPerBlock (benchmark::State& state)
{
    // 0: song off; 1: the song with its 16 lanes; 2: the same blocks without lanes.
    const auto mode = state.range (0);
    ZunoVSTProcessor p;
    p.prepareToPlay (rate, blockSize);
    if (mode != 0)
        loadSong (p, mode == 1);
    BenchHead head;
    p.setPlayHead (&head);
    juce::AudioBuffer<float> buf (2, blockSize);
    juce::MidiBuffer midi;
    const double beatsPerBlock = blockSize * 128.0 / 60.0 / rate;
    for (auto _ : state)
    {
        buf.clear();
        p.processBlock (buf, midi);
        head.ppq += beatsPerBlock;
        benchmark::DoNotOptimize (buf.getReadPointer (0));
    }
    p.setPlayHead (nullptr);
    state.SetLabel (mode == 0 ? "song off" : mode == 1 ? "song on, 16 lanes, 64 blocks" : "song on, 64 blocks, no lanes");
    state.counters["x_realtime"] = benchmark::Counter ((double) blockSize / rate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (CallbackPerBlock)->Arg (0)->Arg (2)->Arg (1)->Unit (benchmark::kMicrosecond);
// How long a state save holds the song lock (the audio thread skips the song
// meanwhile) with the largest song: 32 lanes of 20000 points each.
void SongLockHeldForSave (benchmark::State& state)
{
    ZunoVSTProcessor p;
    {
        const juce::SpinLock::ScopedLockType sl (p.song.lock);
        juce::Random random (3);
        int n = 0;
        for (auto* param : p.getParameters())
        {
            zuno::AutoLane lane;
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
            if (ranged == nullptr || ! zuno::bindLane (lane, p.apvts, ranged->getParameterID()))
                continue;
            for (int k = 0; k < zuno::maxLanePoints; ++k)
                lane.points.push_back ({ k * 0.0625 + random.nextDouble() * 0.01, random.nextFloat() });
            p.song.lanes.push_back (std::move (lane));
            if (++n == zuno::maxSongLanes)
                break;
        }
    }
    const bool copyOnly = state.range (0) != 0;
    for (auto _ : state)
    {
        if (copyOnly)
        {
            // What a state save does under the lock: copy the arrangement.
            std::vector<zuno::SongBlock> blocks;
            std::vector<zuno::AutoLane> lanes;
            const juce::SpinLock::ScopedLockType sl (p.song.lock);
            blocks = p.song.blocks;
            lanes = p.song.lanes;
            benchmark::DoNotOptimize (lanes.data());
        }
        else
        {
            auto xml = p.song.toXmlFromCopy();
            benchmark::DoNotOptimize (xml.get());
        }
    }
    state.SetLabel (copyOnly ? "lock held (copy)" : "whole song element");
    state.counters["points"] = (double) zuno::maxSongLanes * zuno::maxLanePoints;
}
BENCHMARK (SongLockHeldForSave)->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);

// Reading the largest song back, as a state load does.
void SongLoadLargest (benchmark::State& state)
{
    ZunoVSTProcessor p;
    juce::String xml ("<Song>");
    juce::Random random (5);
    int n = 0;
    for (auto* param : p.getParameters())
    {
        auto* f = dynamic_cast<juce::AudioParameterFloat*> (param);
        if (f == nullptr)
            continue;
        juce::MemoryOutputStream text;
        text << "<Lane param=\"" << f->getParameterID() << "\">";
        for (int k = 0; k < zuno::maxLanePoints; ++k)
            text << juce::String (k * 0.0625 + random.nextDouble() * 0.01, 6) << ":" << juce::String (random.nextFloat(), 9) << " ";
        text << "</Lane>";
        xml << text.toString();
        if (++n == zuno::maxSongLanes)
            break;
    }
    xml << "</Song>";
    auto e = juce::parseXML (xml);
    for (auto _ : state)
        p.song.fromXml (e.get(), p.apvts);
    state.counters["points"] = (double) zuno::maxSongLanes * zuno::maxLanePoints;
}
BENCHMARK (SongLoadLargest)->Unit (benchmark::kMillisecond);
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
