// The rack as a listener meets it: drum steps in time with the transport,
// MIDI drum hits, mute and solo, the crossfader, Out 2 routing and the sends.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;
constexpr int closedHat = 3;

struct PlayingHead : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = true;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

struct Rack
{
    ZunoVSTProcessor p;
    PlayingHead head;
    bool out2 = false;

    explicit Rack (bool withOut2 = false) : out2 (withOut2)
    {
        if (withOut2)
        {
            juce::AudioProcessor::BusesLayout l;
            l.outputBuses.add (juce::AudioChannelSet::stereo());
            l.outputBuses.add (juce::AudioChannelSet::stereo());
            EXPECT_TRUE (p.setBusesLayout (l));
        }
        set ("snd_a_on", 0.0f);
        set ("snd_b_on", 0.0f);
        p.setLivePattern ({}); // a new instance starts on a built-in pattern
        p.prepareToPlay (rate, 512);
        p.setPlayHead (&head);
    }
    ~Rack() { p.setPlayHead (nullptr); }

    void set (const char* id, float plain)
    {
        auto* param = p.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
    }

    void pattern (int row, std::uint16_t bits) { p.livePattern[(size_t) row].store (bits); }

    // Renders n samples in blocks; main left is returned, Out 2 left into out2Left.
    std::vector<float> render (int n, int block = 512, std::vector<float>* out2Left = nullptr,
                               const std::function<void (int, juce::MidiBuffer&)>& midi = {})
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buf (out2 ? 4 : 2, block);
        int b = 0;
        for (int done = 0; done < n; done += block, ++b)
        {
            juce::MidiBuffer m;
            if (midi)
                midi (b, m);
            buf.clear();
            p.processBlock (buf, m);
            head.ppq += block * head.bpm / 60.0 / rate;
            out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
            if (out2Left != nullptr && out2)
                out2Left->insert (out2Left->end(), buf.getReadPointer (2), buf.getReadPointer (2) + block);
        }
        out.resize ((size_t) n);
        return out;
    }
};

// Sample indices where the signal rises out of a stretch of silence.
std::vector<int> onsets (const std::vector<float>& x, float threshold = -1.0f, int quiet = 1000)
{
    if (threshold < 0.0f) // 2 % of the loudest sample
        threshold = 0.02f * ztest::peak (x.data(), (int) x.size());
    std::vector<int> at;
    int silentFor = quiet;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        if (std::abs (x[(size_t) i]) > threshold)
        {
            if (silentFor >= quiet)
                at.push_back (i);
            silentFor = 0;
        }
        else
            ++silentFor;
    }
    return at;
}

// The drums routed to Out 2, which skips the master chain (its look-ahead
// limiter would delay and level the hits): what the drum computer plays.
struct DrumRack : Rack
{
    DrumRack() : Rack (true) { set ("mx2_out", 1.0f); }
    std::vector<float> drums (int n, int block = 512, const std::function<void (int, juce::MidiBuffer&)>& midi = {})
    {
        std::vector<float> o2;
        render (n, block, &o2, midi);
        o2.resize ((size_t) n);
        return o2;
    }
};

double energy (const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += (double) v * v;
    return e;
}
} // namespace

TEST (RackDrums, StepsLandOnTheTransportGridWithSwing)
{
    struct Case { float shuffle; std::vector<int> expect; };
    // 1/16 steps at 120 BPM and 48 kHz are 6000 samples long; hats on steps
    // 0, 1 and 3 (step 2 left out so that every hit rises out of silence).
    const Case cases[] = {
        { 0.0f, { 0, 6000, 18000 } },
        { 1.0f, { 0, 9000, 21000 } }, // the off-beat starts 1.5 steps into each pair
    };
    for (const auto& c : cases)
    {
        DrumRack r;
        r.set ("dm_play", 1.0f);
        r.set ("dk3_decay", 0.0f);
        r.set ("dm_shuffle", c.shuffle);
        r.pattern (closedHat, 0x000b);
        const auto out = r.drums (24000, 256);
        const auto at = onsets (out);
        juce::String seen;
        for (int a : at)
            seen << a << " ";
        ASSERT_EQ (at.size(), c.expect.size()) << "shuffle " << c.shuffle << ": " << seen;
        for (size_t k = 0; k < at.size(); ++k)
            EXPECT_NEAR (at[k], c.expect[k], 2) << "shuffle " << c.shuffle << " step " << k;
    }
}

TEST (RackDrums, PatternLengthAndNegativeBeats)
{
    {
        Rack r;
        r.set ("dm_play", 1.0f);
        r.head.ppq = -0.25; // one 1/16 step before the downbeat
        r.render (1, 1);
        EXPECT_EQ (r.p.drumStep.load(), 15);
    }
    {
        DrumRack r;
        r.set ("dm_play", 1.0f);
        r.set ("dm_length", 1.0f);
        r.set ("dk3_decay", 0.0f);
        r.pattern (closedHat, 0x0001); // only the first column
        const auto out = r.drums (24000, 512);
        EXPECT_EQ (onsets (out).size(), 4u) << "length 1 repeats the first column at every step";
        EXPECT_EQ (r.p.drumStep.load(), 0);
    }
}

TEST (RackDrums, StoppedTransportPublishesNoStep)
{
    Rack r;
    r.set ("dm_play", 1.0f);
    r.pattern (0, 0xffff);
    r.head.playing = false;
    const auto out = r.render (4096);
    EXPECT_EQ (r.p.drumStep.load(), -1);
    EXPECT_LT (ztest::peak (out.data(), (int) out.size()), 1e-6f);
}

TEST (RackDrums, MidiHitsAndTheAccentBoost)
{
    auto peakFor = [] (juce::uint8 velocity, int sample) {
        DrumRack r;
        r.head.playing = false;
        const auto out = r.drums (4096, 512, [&] (int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent (juce::MidiMessage::noteOn (10, 42, velocity), sample);
        });
        const auto at = onsets (out);
        return std::make_pair (ztest::peak (out.data(), (int) out.size()), at.empty() ? -1 : at[0]);
    };
    const auto full = peakFor (127, 100);
    const auto almost = peakFor (120, 100); // 0.945: below the accent threshold
    const auto faint = peakFor (1, 100);    // 0.008: held up to 0.05
    EXPECT_NEAR (full.second, 100, 2) << "the hit starts on its own sample";
    // Full velocity gets 1 + 0.7 x accent (0.5 by default) on top.
    EXPECT_NEAR (full.first / almost.first, (1.0 + 0.7 * 0.5) / (120.0 / 127.0), 0.02);
    EXPECT_NEAR (faint.first / almost.first, 0.05 / (120.0 / 127.0), 0.005) << "the quietest hit still sounds at 0.05";
}

TEST (RackMixer, MuteSoloAndCrossfader)
{
    struct Case { const char* what; std::vector<std::pair<const char*, float>> settings; bool synthHeard, drumsHeard; };
    const Case cases[] = {
        { "both open", {}, true, true },
        { "synth muted", { { "mx1_mute", 1 } }, false, true },
        { "drums soloed", { { "mx2_solo", 1 } }, false, true },
        { "muted and soloed stays silent, still silences the other", { { "mx2_solo", 1 }, { "mx2_mute", 1 } }, false, false },
        { "smooth crossfader at A: A full, B silent", { { "mx_xfader", -1 }, { "mx1_xf", 0 }, { "mx2_xf", 2 } }, true, false },
        { "smooth crossfader at B", { { "mx_xfader", 1 }, { "mx1_xf", 0 }, { "mx2_xf", 2 } }, false, true },
        { "sharp curve at centre: both full", { { "mx_xfcurve", 1 }, { "mx_xfader", 0 } }, true, true },
        { "THRU ignores the crossfader", { { "mx_xfader", 1 }, { "mx1_xf", 1 } }, true, true },
    };
    auto heard = [] (const Case& c, bool synth) {
        Rack r;
        for (const auto& [id, v] : c.settings)
            r.set (id, v);
        r.head.playing = false;
        const auto out = r.render (8192, 512, nullptr, [&] (int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent (synth ? juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110)
                                  : juce::MidiMessage::noteOn (10, 36, (juce::uint8) 110), 0);
        });
        return energy (out) > 1e-4;
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (heard (c, true), c.synthHeard) << c.what << " (synth)";
        EXPECT_EQ (heard (c, false), c.drumsHeard) << c.what << " (drums)";
    }
}

TEST (RackRouting, OutTwoTakesItsChannelAndStillFeedsTheSends)
{
    auto run = [] (bool out2Bus, bool sendOn) {
        Rack r (out2Bus);
        r.set ("mx2_out", 1.0f);
        if (sendOn)
        {
            r.set ("snd_a_on", 1.0f);
            r.set ("mx2_sendA", 1.0f);
        }
        r.head.playing = false;
        std::vector<float> o2;
        const auto main = r.render (16384, 512, &o2, [] (int b, juce::MidiBuffer& m) {
            if (b == 0)
                m.addEvent (juce::MidiMessage::noteOn (10, 38, (juce::uint8) 120), 0);
        });
        return std::make_pair (energy (main), energy (o2));
    };
    const auto dry = run (true, false);
    EXPECT_LT (dry.first, 1e-8) << "a channel routed to Out 2 is absent from the main mix";
    EXPECT_GT (dry.second, 1e-3) << "and present on Out 2";
    const auto wet = run (true, true);
    EXPECT_GT (wet.first, 1e-4) << "its reverb send returns into the main mix";
    const auto noBus = run (false, false);
    EXPECT_LT (noBus.first, 1e-8) << "without the Out 2 bus the channel is simply absent";
}

TEST (RackRealtime, FullRackNeitherAllocatesNorLocks)
{
    Rack r (true);
    for (auto [id, v] : std::initializer_list<std::pair<const char*, float>> {
             { "dm_play", 1 }, { "snd_a_on", 1 }, { "snd_b_on", 1 }, { "mx1_sendA", 0.5f }, { "mx2_sendB", 0.5f },
             { "fx_flt_on", 1 }, { "fx_ring_on", 1 }, { "fx_cr_on", 1 }, { "fx_ph_on", 1 }, { "fx_fl_on", 1 },
             { "fx_dl_on", 1 }, { "fx_rv_on", 1 }, { "lofi_on", 1 }, { "rec_on_out", 1 }, { "mx2_out", 1 } })
        if (r.p.apvts.getParameter (id) != nullptr)
            r.set (id, v);
    for (int row = 0; row < 9; ++row)
        r.pattern (row, 0x5555);
    r.p.fxFill = true;
    r.p.fxStutter = true;
    r.p.rollDrum = 2;
    r.render (4096);
    juce::AudioBuffer<float> buf (4, 512);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);
    std::int64_t allocs = 0, locks = 0;
    for (int b = 0; b < 200; ++b)
    {
        midi.clear();
        if (b % 10 == 0)
            midi.addEvent (juce::MidiMessage::noteOn (10, 38 + b % 10, (juce::uint8) 127), b % 512);
        r.p.fxGater = (b / 50) % 2 == 1;
        ztest::RealtimeGuard g;
        r.p.processBlock (buf, midi);
        allocs += g.allocations();
        locks += g.locks();
        r.head.ppq += 512 * 2.0 / rate;
    }
    EXPECT_EQ (allocs, 0);
    EXPECT_EQ (locks, 0);
    for (int ch = 0; ch < 4; ++ch)
        for (int i = 0; i < 512; ++i)
            ASSERT_TRUE (std::isfinite (buf.getSample (ch, i)));
}
