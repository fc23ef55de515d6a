// The processor as a host drives it: construction, buses, the transport rules,
// MIDI routing and the real-time promise of the audio callback.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

namespace
{
struct TestPlayHead : juce::AudioPlayHead
{
    bool hasPosition = true;
    std::optional<double> bpm;
    std::optional<double> ppq;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (bpm)
            info.setBpm (*bpm);
        if (ppq)
            info.setPpqPosition (*ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

float paramValue (ZunoVSTProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

void setParam (ZunoVSTProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Renders `blocks` blocks of `n` samples; MIDI events are taken from `script`
// by block index.
std::vector<float> render (ZunoVSTProcessor& p, int blocks, int n,
                           const std::function<void (int, juce::MidiBuffer&)>& script = {},
                           int channels = 2)
{
    std::vector<float> out;
    juce::AudioBuffer<float> buf (channels, n);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (script)
            script (b, midi);
        buf.clear();
        p.processBlock (buf, midi);
        for (int i = 0; i < n; ++i)
            out.push_back (buf.getSample (0, i));
    }
    return out;
}
} // namespace

TEST (ProcessorLifecycle, FreshInstanceStartsAsInit)
{
    ZunoVSTProcessor p;
    EXPECT_EQ (p.getName(), "ZunoVST");
    EXPECT_EQ (p.presetName, "Init");
    EXPECT_EQ (p.getParameters().size(), 370);
    EXPECT_EQ ((int) paramValue (p, "play_mode"), 0) << "Keys mode";
    EXPECT_LT (paramValue (p, "dm_play"), 0.5f) << "drum machine stopped";
    EXPECT_FLOAT_EQ (p.internalTempo.load(), 128.0f);
    EXPECT_DOUBLE_EQ (p.currentBpm.load(), 120.0);
    EXPECT_FALSE (p.undoManager.canUndo()) << "construction cannot be undone";
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (p.getZunoFolder().isDirectory());
    EXPECT_EQ (p.getZunoFolder(), ztest::productFolder());
}

TEST (ProcessorLifecycle, ManyShortLivedInstances)
{
    for (int i = 0; i < 20; ++i)
        ZunoVSTProcessor p;
    SUCCEED();
}

TEST (ProcessorLifecycle, ProgramNameChangesNothing)
{
    ZunoVSTProcessor p;
    const auto before = p.getProgramName (0);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getProgramName (0), before);
}

TEST (ProcessorBuses, LayoutRule)
{
    ZunoVSTProcessor p;
    using CS = juce::AudioChannelSet;
    struct Case { CS main, second; bool ok; };
    const Case cases[] = {
        { CS::stereo(), CS::disabled(), true },
        { CS::mono(), CS::disabled(), true },
        { CS::stereo(), CS::stereo(), true },
        { CS::mono(), CS::stereo(), true },
        { CS::quadraphonic(), CS::disabled(), false },
        { CS::disabled(), CS::stereo(), false },
        { CS::stereo(), CS::mono(), false },
        { CS::stereo(), CS::create5point1(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout l;
        l.outputBuses.add (c.main);
        l.outputBuses.add (c.second);
        EXPECT_EQ (p.checkBusesLayoutSupported (l), c.ok) << c.main.getDescription() << " / " << c.second.getDescription();
    }
}

TEST (ProcessorTransport, TempoAndPlayStateRules)
{
    struct Case
    {
        const char* what;
        bool playHead, hasPosition;
        std::optional<double> bpm;
        bool playing;
        double expectTempo;
        bool expectHostPlaying;
    };
    const Case cases[] = {
        { "host playing at 0 BPM uses the internal tempo", true, true, 0.0, true, 128.0, true },
        { "host stopped at 10 BPM runs at 20", true, true, 10.0, false, 20.0, false },
        { "host stopped at 140 BPM", true, true, 140.0, false, 140.0, false },
        { "host playing at 90 BPM", true, true, 90.0, true, 90.0, true },
        { "host with no tempo", true, true, std::nullopt, true, 128.0, true },
        { "host with no position", true, false, 150.0, true, 128.0, false },
        { "no play head", false, false, std::nullopt, false, 128.0, false },
        { "host reporting NaN tempo", true, true, std::nan (""), true, 128.0, true },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 256);
        TestPlayHead head;
        head.hasPosition = c.hasPosition;
        head.bpm = c.bpm;
        head.ppq = 4.0;
        head.playing = c.playing;
        p.setPlayHead (c.playHead ? &head : nullptr);
        render (p, 1, 256);
        EXPECT_DOUBLE_EQ (p.currentBpm.load(), c.expectTempo) << c.what;
        EXPECT_EQ (p.hostPlaying.load(), c.expectHostPlaying) << c.what;
        EXPECT_EQ (p.transportPlaying.load(), c.expectHostPlaying) << c.what;
        p.setPlayHead (nullptr);
    }
}

// Play heads no song can have: positions near the end of a double and tempos
// beyond any clock. The drum and synth step clocks count steps in integers
// from the beat, so the position is held at the edge of a sane range and the
// tempo at its ceiling where they enter; the steps and the sound stay sane.
TEST (ProcessorTransport, PositionsAndTemposBeyondAnySongAreClamped)
{
    struct Case { const char* what; double ppq, bpm; };
    const Case cases[] = {
        { "position near the largest double", 1.0e308, 120.0 },
        { "position near the lowest double", -1.0e308, 120.0 },
        { "position past a 64-bit step count", 4.7e18, 140.0 },
        { "tempo near the largest double", 16.0, 1.0e308 },
        { "both", 1.0e300, 1.0e300 },
        { "just inside", 1.0e9 - 64.0, 120.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        setParam (p, "dm_play", 1.0f);
        setParam (p, "play_mode", 1.0f); // the synth's step sequencer
        for (int r = 0; r < 8; ++r)
            p.livePattern[(size_t) r].store (0xffff);
        TestPlayHead head;
        head.bpm = c.bpm;
        head.playing = true;
        p.setPlayHead (&head);
        std::set<int> steps;
        std::vector<float> out;
        for (int b = 0; b < 48; ++b)
        {
            head.ppq = c.ppq + b * 512.0 / 48000.0 * 2.0; // moving on at 120 BPM
            const auto block = render (p, 1, 512);
            out.insert (out.end(), block.begin(), block.end());
            steps.insert (p.drumStep.load());
        }
        p.setPlayHead (nullptr);
        EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float x) { return std::isfinite (x) && std::abs (x) < 4.0f; }));
        for (int s : steps)
            EXPECT_TRUE (s >= 0 && s <= 15) << s;
        EXPECT_LE (p.currentBpm.load(), 1000.0);
        const double end = p.blockEndBeat.load();
        EXPECT_TRUE (std::isfinite (end) && std::abs (end) <= 1.0e9 + 100.0) << end;
        if (std::abs (c.ppq) < 1.0e9 && c.bpm < 1000.0)
        {
            EXPECT_GE (steps.size(), 4u) << "inside the range the steps run on as ever: a beat of sixteenths";
        }
    }
}

TEST (ProcessorTransport, InternalClockAdvancesAndBlockEndBeatFollows)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 480);
    p.internalTempo = 120.0f;
    p.clockRunning = true;
    render (p, 100, 480); // one second at 120 BPM: two beats
    EXPECT_NEAR (p.blockEndBeat.load(), 2.0, 1e-9);
    EXPECT_TRUE (p.transportPlaying.load());
    // The switcher client times its cuts by both, through what the processor installed.
    EXPECT_NEAR (p.atem.beatSource(), 2.0, 1e-9);
    EXPECT_DOUBLE_EQ (p.atem.beatsPerSampleSource(), 2.0 / 48000.0);

    p.clockRunning = false;
    render (p, 1, 480);
    EXPECT_FALSE (p.transportPlaying.load());
    // While nothing plays the block-end beat keeps moving at the current tempo.
    EXPECT_NEAR (p.blockEndBeat.load(), 2.02, 1e-9);
}

TEST (ProcessorTransport, StandaloneIgnoresTheHostTransport)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    {
        ZunoVSTProcessor p;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        ASSERT_EQ (p.wrapperType, juce::AudioProcessor::wrapperType_Standalone);
        p.prepareToPlay (48000.0, 256);
        TestPlayHead head;
        head.bpm = 100.0;
        head.ppq = 0.0;
        head.playing = true;
        p.setPlayHead (&head);
        render (p, 1, 256);
        EXPECT_FALSE (p.hostPlaying.load());
        EXPECT_DOUBLE_EQ (p.currentBpm.load(), 128.0);
        p.setPlayHead (nullptr);
    }
}

TEST (ProcessorMidi, ChannelTenNotesQueueDrumHits)
{
    struct Case { int note; int voice; };
    const Case cases[] = { { 35, 0 }, { 36, 0 }, { 37, 7 }, { 38, 1 }, { 39, 2 }, { 42, 3 }, { 46, 4 },
                           { 41, 5 }, { 47, 6 }, { 50, 6 }, { 54, 7 }, { 56, 7 },
                           { 49, -1 }, { 51, -1 }, { 55, -1 }, { 34, -1 }, { 57, -1 }, { 60, -1 } };
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    for (const auto& c : cases)
    {
        render (p, 1, 512, [&] (int, juce::MidiBuffer& m) {
            m.addEvent (juce::MidiMessage::noteOn (10, c.note, (juce::uint8) 64), 100);
            m.addEvent (juce::MidiMessage::noteOff (10, c.note), 200);
        });
        const auto& hits = p.getPendingDrums();
        if (c.voice < 0)
            EXPECT_TRUE (hits.empty()) << "note " << c.note;
        else
        {
            ASSERT_EQ (hits.size(), 1u) << "note " << c.note;
            EXPECT_EQ (hits[0].voice, c.voice) << "note " << c.note;
            EXPECT_EQ (hits[0].sample, 100);
            EXPECT_NEAR (hits[0].velocity, 64.0f / 127.0f, 1e-6);
        }
    }

    render (p, 1, 512, [] (int, juce::MidiBuffer& m) {
        for (int i = 0; i < 300; ++i)
            m.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8) 100), i % 512);
    });
    EXPECT_EQ (p.getPendingDrums().size(), 250u);
}

TEST (ProcessorMidi, ChannelTenNeverReachesTheSynth)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto out = render (p, 20, 512, [] (int b, juce::MidiBuffer& m) {
        if (b == 0)
        {
            m.addEvent (juce::MidiMessage::noteOn (10, 60, (juce::uint8) 100), 0);
            m.addEvent (juce::MidiMessage::controllerEvent (10, 1, 127), 0);
        }
    });
    EXPECT_LT (ztest::peak (out.data(), (int) out.size()), 1e-6f);
    EXPECT_FLOAT_EQ (p.engine.modWheel, 0.0f);
}

TEST (ProcessorMidi, LearnTakesTheArmingControllerInTheSameBlock)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 256);
    const int target = 20; // any parameter index
    p.learnMap[5].store (target); // an older mapping to the same parameter
    p.learnArmed = target;
    render (p, 1, 256, [] (int, juce::MidiBuffer& m) { m.addEvent (juce::MidiMessage::controllerEvent (10, 74, 127), 10); });
    EXPECT_EQ (p.learnMap[74].load(), target);
    EXPECT_EQ (p.learnMap[5].load(), -1);
    EXPECT_EQ (p.learnArmed.load(), -1);
    EXPECT_TRUE (p.learnChanged.load());
    EXPECT_FLOAT_EQ (p.getParameters()[target]->getValue(), 1.0f);

    render (p, 1, 256, [] (int, juce::MidiBuffer& m) { m.addEvent (juce::MidiMessage::controllerEvent (3, 74, 0), 0); });
    EXPECT_FLOAT_EQ (p.getParameters()[target]->getValue(), 0.0f);
}

TEST (ProcessorMidi, NotesStartOnTheirSample)
{
    // A note-on in the middle of a block must not sound before its sample.
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 1024);
    const int at = 700;
    auto out = render (p, 1, 1024, [&] (int, juce::MidiBuffer& m) {
        m.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 127), at);
    });
    EXPECT_LT (ztest::peak (out.data(), at), 1e-6f);
    EXPECT_GT (ztest::peak (out.data() + at, 1024 - at), 1e-4f);
}

TEST (ProcessorMidi, OnScreenKeyboardPlaysTheSynth)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.keyboardState.noteOn (1, 60, 1.0f);
    auto out = render (p, 10, 512);
    EXPECT_GT (ztest::rms (out.data(), (int) out.size()), 1e-3);
    p.panic();
    render (p, 1, 512);
    auto after = render (p, 40, 512);
    EXPECT_LT (ztest::rms (after.data() + 30 * 512, 10 * 512), 1e-4) << "panic silences the voice";
}

TEST (ProcessorOutput, MonoMainGetsTheAverageOfTheMix)
{
    auto script = [] (int b, juce::MidiBuffer& m) {
        if (b == 0)
            m.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
    };
    ZunoVSTProcessor stereo;
    stereo.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> sb (2, 512);
    ZunoVSTProcessor mono;
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::disabled());
    ASSERT_TRUE (mono.setBusesLayout (layout));
    mono.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> mb (1, 512);
    double maxErr = 0.0, energy = 0.0;
    for (int b = 0; b < 20; ++b)
    {
        juce::MidiBuffer m1, m2;
        script (b, m1);
        script (b, m2);
        sb.clear();
        mb.clear();
        stereo.processBlock (sb, m1);
        mono.processBlock (mb, m2);
        for (int i = 0; i < 512; ++i)
        {
            const double avg = 0.5 * (sb.getSample (0, i) + sb.getSample (1, i));
            maxErr = std::max (maxErr, std::abs (avg - mb.getSample (0, i)));
            energy += avg * avg;
        }
    }
    EXPECT_GT (energy, 1e-3);
    EXPECT_LT (maxErr, 1e-6);
}

TEST (ProcessorOutput, SameMidiRendersBitIdentically)
{
    auto run = [] {
        ZunoVSTProcessor p;
        p.prepareToPlay (44100.0, 333);
        return render (p, 60, 333, [] (int b, juce::MidiBuffer& m) {
            if (b == 1) m.addEvent (juce::MidiMessage::noteOn (1, 45, (juce::uint8) 100), 17);
            if (b == 20) m.addEvent (juce::MidiMessage::noteOn (1, 52, (juce::uint8) 60), 300);
            if (b == 40) m.addEvent (juce::MidiMessage::noteOff (1, 52), 0);
        });
    };
    const auto a = run(), b = run();
    ASSERT_EQ (a.size(), b.size());
    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
    EXPECT_GT (ztest::rms (a.data(), (int) a.size()), 1e-3);
}

TEST (ProcessorOutput, ScopesSeeTheOutput)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    render (p, 4, 512, [] (int b, juce::MidiBuffer& m) {
        if (b == 0) m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    });
    EXPECT_EQ (p.scopeFifo.getNumReady(), 4 * 512);
    EXPECT_EQ (p.stereoFifo.getNumReady(), 4 * 512);
    // Full FIFOs drop what does not fit rather than blocking.
    render (p, 80, 512);
    EXPECT_EQ (p.scopeFifo.getNumReady(), 32767);
}

TEST (ProcessorRealtime, CallbackNeitherAllocatesNorLocks)
{
    for (int block : { 1, 7, 64, 512 })
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        TestPlayHead head;
        head.bpm = 124.0;
        head.ppq = 0.0;
        head.playing = true;
        p.setPlayHead (&head);
        juce::AudioBuffer<float> buf (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (4096);
        // Warm up so first-use work of the host side is out of the way.
        p.processBlock (buf, midi);
        p.keyboardState.noteOn (1, 64, 0.8f);
        std::int64_t allocs = 0, locks = 0;
        for (int b = 0; b < 400; ++b)
        {
            midi.clear();
            if (b % 50 == 0)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 40 + b % 24, (juce::uint8) 100), 0);
                midi.addEvent (juce::MidiMessage::pitchWheel (1, 9000), 0);
                midi.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 90), 0);
                midi.addEvent (juce::MidiMessage::channelPressureChange (1, 30), 0);
            }
            if (b % 50 == 25)
                midi.addEvent (juce::MidiMessage::noteOff (1, 40 + (b - 25) % 24), 0);
            head.ppq = b * block * 124.0 / 60.0 / 48000.0;
            ztest::RealtimeGuard guard;
            p.processBlock (buf, midi);
            allocs += guard.allocations();
            locks += guard.locks();
        }
        EXPECT_EQ (allocs, 0) << "block " << block;
        EXPECT_EQ (locks, 0) << "block " << block;
        p.setPlayHead (nullptr);
    }
}

TEST (ProcessorRealtime, LargerBlockThanPreparedStillWorks)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 64);
    auto out = render (p, 3, 8192, [] (int b, juce::MidiBuffer& m) {
        if (b == 0) m.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 5000);
    });
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_GT (ztest::rms (out.data() + 8192, 8192), 1e-3);
}

TEST (ProcessorState, BadBlocksChangeNothing)
{
    ZunoVSTProcessor p;
    juce::MemoryBlock before;
    p.getStateInformation (before);
    std::vector<std::string> blocks = { "", "garbage", std::string (100, '\xff') };
    juce::MemoryBlock half (before.getData(), before.getSize() / 2);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("NotOurs"), foreign);
    for (const auto& b : blocks)
        p.setStateInformation (b.data(), (int) b.size());
    p.setStateInformation (half.getData(), (int) half.getSize());
    p.setStateInformation (foreign.getData(), (int) foreign.getSize());
    p.setStateInformation (nullptr, 100);
    juce::MemoryBlock after;
    p.getStateInformation (after);
    EXPECT_EQ (before, after);
}

TEST (ProcessorState, RoundTripKeepsValuesNameAndTempo)
{
    ZunoVSTProcessor a;
    setParam (a, "f_cutoff", 1234.0f);
    a.internalTempo = 97.5f;
    a.presetName = "Acid Test";
    juce::MemoryBlock mb;
    a.getStateInformation (mb);

    ZunoVSTProcessor b;
    b.setStateInformation (mb.getData(), (int) mb.getSize());
    EXPECT_NEAR (paramValue (b, "f_cutoff"), 1234.0f, 0.5f);
    EXPECT_FLOAT_EQ (b.internalTempo.load(), 97.5f);
    EXPECT_EQ (b.presetName, "Acid Test");

    auto xml = a.createStateXml();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVST");
    EXPECT_EQ (xml->getStringAttribute ("bpm"), "97.5");
    xml->removeAttribute ("presetName");
    b.applyStateXml (*xml);
    EXPECT_EQ (b.presetName, "Custom");
}

TEST (ProcessorState, HostCallsFromOtherThreadsAreSerialised)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    std::atomic<bool> stop { false };
    std::atomic<int> bad { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buf (2, 256);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            p.processBlock (buf, midi);
            for (int i = 0; i < 256; ++i)
                if (! std::isfinite (buf.getSample (0, i)))
                    ++bad;
        }
    });
    auto host = [&] {
        for (int i = 0; i < 100; ++i)
        {
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            juce::MemoryBlock mb;
            p.getStateInformation (mb);
            if (juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize()) == nullptr)
                ++bad;
        }
    };
    std::thread h1 (host), h2 (host);
    h1.join();
    h2.join();
    stop = true;
    audio.join();
    EXPECT_EQ (bad.load(), 0);
}
