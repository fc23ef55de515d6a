// The step clock heard through the engine: step edges, swing, gate, slide,
// transposition, pre-roll and the arpeggiator orders.
#include "EngineRig.h"
#include "engine/Sequencer.h"
#include <gtest/gtest.h>
#include <cstring>
#include <set>

using ztest::EngineRig;

namespace
{
zuno::EngineParams seqParams()
{
    auto p = ztest::cleanParams();
    p.play_mode = zuno::playSequencer;
    p.seq_rate = 1; // 1/16: 6000 samples at 120 BPM, 48 kHz
    p.seq_gate = 0.5f;
    p.root = 48;
    return p;
}

// Renders in blocks the way the audio callback does; with the host clock the
// block start beat is handed over before each block.
std::vector<float> renderClock (EngineRig& rig, int n, int block, bool host, double startBeat = 0.0,
                                std::vector<int>* steps = nullptr)
{
    std::vector<float> out ((size_t) n), right ((size_t) n);
    if (steps != nullptr)
        steps->reserve ((size_t) n);
    const double beatsPerSample = rig.engine->bpm / 60.0 / rig.sampleRate;
    for (int done = 0; done < n;)
    {
        const int count = std::min (block, n - done);
        if (host)
        {
            rig.engine->hostPlaying = true;
            rig.engine->hostBeat = startBeat + done * beatsPerSample;
        }
        rig.engine->process (out.data() + done, right.data() + done, count);
        if (steps != nullptr)
            steps->push_back (rig.engine->seqStep.load());
        done += count;
    }
    return out;
}

int noteAt (const std::vector<float>& x, int start, int length, double rate = 48000.0)
{
    return (int) std::lround (ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + start, length, rate)));
}
} // namespace

TEST (SequencerClock, StepEdgesLandOnTheirSampleForAnyBlockSize)
{
    struct Case
    {
        const char* name;
        float swing;
        std::vector<int> stepLengths; // in samples, repeating
    };
    const Case cases[] = {
        { "straight", 0.0f, { 6000 } },
        { "swing 1: 1.5 and 0.5 steps", 1.0f, { 9000, 3000 } },
        { "swing 0.5", 0.5f, { 7500, 4500 } },
    };
    for (const auto& c : cases)
        for (bool host : { false, true })
        {
            std::vector<float> reference;
            for (int block : { 512, 7, 1 })
            {
                auto p = seqParams();
                p.seq_swing = c.swing;
                EngineRig rig (48000.0, p);
                if (! host)
                    rig.engine->noteOn (60, 1.0f); // the first key starts the own clock at step 0
                const auto x = renderClock (rig, 96000, block, host);
                std::vector<int> expected;
                for (int at = 0, k = 0; at < 96000; at += c.stepLengths[(size_t) k++ % c.stepLengths.size()])
                    expected.push_back (at);
                EXPECT_EQ (ztest::onsets (x, 8), expected) << c.name << (host ? ", host" : ", own clock") << ", block " << block;
                if (reference.empty())
                {
                    reference = x;
                }
                else if (! host)
                {
                    EXPECT_EQ (0, std::memcmp (reference.data(), x.data(), x.size() * sizeof (float))) << c.name << block;
                }
            }
        }
}

TEST (SequencerClock, PreRollStillYieldsStepsInsideTheSequence)
{
    auto p = seqParams();
    p.seq_len = 5;
    EngineRig rig (48000.0, p);
    std::vector<int> steps;
    renderClock (rig, 96000, 1, true, -1.5, &steps); // 1.5 beats of pre-roll, then 2.5 beats
    std::vector<int> distinct;
    for (int s : steps)
    {
        ASSERT_GE (s, 0);
        ASSERT_LT (s, 5);
        if (distinct.empty() || distinct.back() != s)
            distinct.push_back (s);
    }
    // Beat -1.5 is step -6, that is 4 of 5; beat 0 is step 0; the sequence wraps every five steps.
    const std::vector<int> expected = { 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0, 1, 2, 3, 4 };
    EXPECT_EQ (distinct, expected);
    EXPECT_EQ (steps[36000], 0); // the first sample of beat 0
}

TEST (SequencerClock, HeldKeyTransposesTheSequence)
{
    struct Case
    {
        const char* name;
        int key; // -1: none, the host clock runs
        int stepNote;
        int expected;
    };
    const Case cases[] = {
        { "key 60 plays the root", 60, 0, 48 },
        { "key 62 transposes up 2", 62, 0, 50 },
        { "key 48 transposes down an octave", 48, 7, 43 },
        { "no key, host clock: the root", -1, 0, 48 },
        { "step note 24 is two octaves up", 60, 24, 72 },
    };
    for (const auto& c : cases)
    {
        auto p = seqParams();
        p.seq_rate = 0; // 1/8: 12000 samples
        p.seq_gate = 1.0f;
        for (auto& s : p.steps)
            s.note = c.stepNote;
        EngineRig rig (48000.0, p);
        if (c.key >= 0)
            rig.engine->noteOn (c.key, 1.0f);
        const auto x = renderClock (rig, 24000, 512, c.key < 0);
        EXPECT_EQ (noteAt (x, 2000, 9000), c.expected) << c.name;
    }
}

TEST (SequencerClock, LastKeyReleaseStopsTheOwnClockAndTheVoice)
{
    EngineRig rig (48000.0, seqParams());
    rig.engine->noteOn (60, 1.0f);
    rig.render (15000);
    EXPECT_EQ (rig.engine->seqStep.load(), 2);
    rig.engine->noteOff (60);
    const auto x = rig.render (9600);
    EXPECT_EQ (rig.engine->seqStep.load(), -1);
    EXPECT_EQ (ztest::peak (x.data() + 2400, 7200), 0.0f);
}

TEST (SequencerClock, SlideGlidesWithoutRetriggerAndRestsRelease)
{
    // Gate length 1: every step holds up to the next. ENV2 decays to 0.3 within
    // a step, so a retrigger shows as the level jumping back towards 1.
    enum Expect
    {
        retrigger,
        legato,
        silence
    };
    struct Case
    {
        const char* name;
        bool slide, secondGated;
        Expect expect;
    };
    const Case cases[] = {
        { "plain steps retrigger without a release between", false, true, retrigger },
        { "slide keeps the envelope and glides", true, true, legato },
        { "rest after a slide releases", true, false, silence },
        { "rest after a plain step releases", false, false, silence },
    };
    for (const auto& c : cases)
    {
        auto p = seqParams();
        p.seq_rate = 0; // 12000 samples per step
        p.seq_len = 2;
        p.seq_gate = 1.0f;
        p.e2_d = 0.1f;
        p.e2_s = 0.3f;
        p.e2_r = 0.002f;
        p.glide = 0.2f;
        p.steps[0].slide = c.slide;
        p.steps[1].gate = c.secondGated;
        p.steps[1].note = 12;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (60, 1.0f);
        const auto x = rig.render (24000);
        const double late0 = ztest::rms (x.data() + 10000, 1920);
        const double early1 = ztest::rms (x.data() + 12000 + 48, 480);
        // The quietest period (note 48: 367 samples) around the step edge, relative to the held level.
        double dip = 1.0;
        for (int at = 11000; at < 12500; at += 50)
            dip = std::min (dip, (double) ztest::peak (x.data() + at, 400) / ztest::peak (x.data() + 10000, 1920));
        switch (c.expect)
        {
            case retrigger:
                EXPECT_GT (early1 / late0, 2.0) << c.name;
                EXPECT_GT (dip, 0.8) << c.name;
                break;
            case legato:
                EXPECT_NEAR (early1 / late0, 1.0, 0.1) << c.name;
                // Half the 200 ms glide leaves 10 % of the octave to go.
                EXPECT_NEAR (ztest::noteOfHz (ztest::zeroCrossingHz (x.data() + 12000 + 4320, 960, 48000.0)), 60 - 1.2, 0.2)
                    << c.name;
                EXPECT_EQ (noteAt (x, 12000 + 10000, 1900), 60) << c.name;
                break;
            case silence:
                EXPECT_LT (ztest::peak (x.data() + 12000 + 1000, 10000), 1e-6f) << c.name;
                break;
        }
    }
}

TEST (Arpeggiator, OrdersPlayTheHeldKeysAsListed)
{
    struct Case
    {
        const char* name;
        int mode, octaves;
        std::vector<int> keys; // in pressing order
        std::vector<int> expected;
    };
    const Case cases[] = {
        { "Up", 0, 1, { 64, 60, 67 }, { 60, 64, 67, 60, 64, 67, 60 } },
        { "Down starts at the top", 1, 1, { 60, 64, 67 }, { 67, 64, 60, 67, 64, 60, 67 } },
        { "Up/Down does not repeat the turns", 2, 1, { 60, 64, 67 }, { 60, 64, 67, 64, 60, 64, 67 } },
        { "As Played keeps the pressing order", 4, 1, { 67, 60, 64 }, { 67, 60, 64, 67, 60, 64, 67 } },
        { "two keys over three octaves", 0, 3, { 60, 64 }, { 60, 64, 72, 76, 84, 88, 60 } },
        { "Up/Down with one key repeats it", 2, 1, { 60 }, { 60, 60, 60, 60 } },
        { "Down over two octaves", 1, 2, { 60 }, { 72, 60, 72, 60 } },
    };
    for (const auto& c : cases)
    {
        auto p = seqParams();
        p.play_mode = zuno::playArpeggiator;
        p.arp_mode = c.mode;
        p.arp_oct = c.octaves;
        p.seq_rate = 0; // 12000 samples per note
        EngineRig rig (48000.0, p);
        for (int k : c.keys)
            rig.engine->noteOn (k, 1.0f);
        const auto x = rig.render (12000 * (int) c.expected.size());
        std::vector<int> played;
        for (size_t s = 0; s < c.expected.size(); ++s)
            played.push_back (noteAt (x, (int) s * 12000 + 600, 4800));
        EXPECT_EQ (played, c.expected) << c.name;
    }
}

TEST (Arpeggiator, RandomStaysOnTheHeldKeys)
{
    auto p = seqParams();
    p.play_mode = zuno::playArpeggiator;
    p.arp_mode = 3;
    p.arp_oct = 2;
    p.seq_rate = 0;
    EngineRig rig (48000.0, p);
    for (int k : { 60, 63, 67 })
        rig.engine->noteOn (k, 1.0f);
    const auto x = rig.render (12000 * 24);
    const std::set<int> allowed = { 60, 63, 67, 72, 75, 79 };
    std::set<int> seen;
    for (int s = 0; s < 24; ++s)
    {
        const int n = noteAt (x, s * 12000 + 600, 4800);
        EXPECT_TRUE (allowed.count (n) == 1) << n;
        seen.insert (n);
    }
    EXPECT_GE (seen.size(), 4u);
}

TEST (SequencerTables, LengthsInBeats)
{
    const float rates[] = { 0.5f, 0.25f, 0.125f, 1.0f / 3.0f, 1.0f / 6.0f };
    for (int i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (zuno::seqRateTable()[i], rates[i]);
    EXPECT_FLOAT_EQ (zuno::divisionBeats (-3), 0.125f);
    EXPECT_FLOAT_EQ (zuno::divisionBeats (8), 1.0f);
    EXPECT_FLOAT_EQ (zuno::divisionBeats (99), 16.0f);
    EXPECT_FLOAT_EQ (zuno::seqRateBeats (9), 1.0f / 6.0f);
}
