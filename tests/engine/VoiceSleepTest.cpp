// The synth voice stops working once its envelopes have stayed idle a while:
// its output stays exactly as a voice that never sleeps would give, it wakes
// on the sample of the next note whatever the block size, and what keeps time
// (oscillator and LFO phases, the random generators) is where it would be.
#include "EngineRig.h"
#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
// The voice alone: no synth effects after it.
zuno::EngineParams dryParams()
{
    auto p = ztest::cleanParams();
    p.d_mix = p.c_mix = p.dl_mix = p.rv_mix = 0.0f;
    p.o1_shape = 2.2f; // saw into pulse: the filter holds more than a sine
    p.f_cutoff = 900.0f;
    p.f_reso = 0.6f;
    p.noise_level = 0.2f;
    p.drift = 0.5f;
    p.uni_voices = 3;
    p.l1_rate = 0.3f;
    p.l1_shape = 6; // smooth random: draws at every cycle
    p.modSrc[0] = zuno::srcLfo1;
    p.modDst[0] = zuno::dstCutoff;
    p.modAmt[0] = 0.2f;
    return p;
}

// Renders n samples in blocks of `block`, appending the left channel to out.
void render (ztest::EngineRig& rig, int n, int block, std::vector<float>& out)
{
    const auto l = rig.render (n, block);
    out.insert (out.end(), l.begin(), l.end());
}

int firstNonZero (const std::vector<float>& x, size_t from)
{
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}
} // namespace

TEST (VoiceSleep, SleepsOnSilenceAndRendersAsAVoiceThatNeverSleeps)
{
    // A gap shorter than the wait before sleeping stays bit-exact; after a long
    // one the free-running phases differ by rounding and the filter resumes from
    // the state it slept with, so the next note matches in level, not in phase.
    ztest::EngineRig rig (48000.0, dryParams()), ref (48000.0, dryParams());
    ref.engine->idleSleep = false;
    std::vector<float> out, expect;
    auto both = [&] (auto&& f) { f (rig); f (ref); };
    auto play = [&] (int n, int block) { render (rig, n, block, out); render (ref, n, block, expect); };

    both ([] (auto& r) { r.engine->noteOn (45, 0.9f); });
    play (6000, 333);
    EXPECT_FALSE (rig.engine->voiceAsleep());
    both ([] (auto& r) { r.engine->noteOff (45); });
    play (1500, 100); // the release ends, then less idle time than it takes to sleep
    both ([] (auto& r) { r.engine->noteOn (52, 0.9f); });
    play (6000, 64);
    ASSERT_EQ (out.size(), expect.size());
    EXPECT_EQ (0, std::memcmp (out.data(), expect.data(), out.size() * sizeof (float))) << "a short gap changed the sound";

    both ([] (auto& r) { r.engine->noteOff (52); });
    const size_t silenceFrom = out.size() + 4000;
    play (48000, 777);
    EXPECT_TRUE (rig.engine->voiceAsleep());
    for (size_t i = silenceFrom; i < out.size(); ++i)
        ASSERT_EQ (out[i], 0.0f) << "sample " << i << " of a sleeping voice";

    const size_t noteAt = out.size();
    both ([] (auto& r) { r.engine->noteOn (40, 0.9f); });
    play (24000, 512);
    EXPECT_FALSE (rig.engine->voiceAsleep());
    const double level = ztest::rms (out.data() + noteAt, (int) (out.size() - noteAt));
    const double refLevel = ztest::rms (expect.data() + noteAt, (int) (expect.size() - noteAt));
    ASSERT_GT (refLevel, 0.01);
    EXPECT_NEAR (20.0 * std::log10 (level / refLevel), 0.0, 0.1) << "the note after a sleep";
}

TEST (VoiceSleep, WakesOnTheSampleOfTheNoteAtEveryBlockSize)
{
    const int blocks[] = { 1, 2, 37, 64, 512, 1000, 4095, 4096 };
    for (int block : blocks)
    {
        ztest::EngineRig rig (48000.0, dryParams());
        std::vector<float> out;
        const int noteAt = 3 * 4096 + 11; // after the voice fell asleep, off any block boundary
        render (rig, noteAt, block, out);
        ASSERT_TRUE (rig.engine->voiceAsleep()) << block;
        rig.engine->noteOn (57, 1.0f);
        render (rig, 2000, block, out);
        EXPECT_EQ (firstNonZero (out, 0), noteAt) << "block " << block;
    }
}

TEST (VoiceSleep, KeepsTimeWhileAsleep)
{
    // Six and a half cycles of a slow LFO slept through in blocks of changing
    // length: the phase lands where the exact sum puts it (the reference that
    // steps it carries the float rounding of every step), the smooth random
    // drew as often, and the noise and drift generators are where they would be
    // when they are next drawn from.
    auto p = dryParams();
    p.uni_voices = 1;
    ztest::EngineRig rig (44100.0, p), ref (44100.0, p);
    ref.engine->idleSleep = false;
    const double inc = (double) (0.3f / 44100.0f);
    const long long total = (long long) std::llround (6.5 / inc);
    const int blocks[] = { 1, 4096, 37, 512, 2, 1000, 64, 4095 };
    for (long long done = 0, k = 0; done < total; ++k)
    {
        const int n = (int) std::min<long long> (blocks[k % 8], total - done);
        rig.render (n, n);
        ref.render (n, n);
        done += n;
    }
    auto& a = *rig.engine;
    auto& b = *ref.engine;
    ASSERT_TRUE (a.voiceAsleep());
    const double exact = (double) total * inc - 6.0;
    EXPECT_NEAR (a.lfo1.phase, exact, 1.0e-5);
    EXPECT_NEAR (a.lfo1.phase, b.lfo1.phase, (double) total * 6.0e-8);
    EXPECT_EQ (a.lfo1.generator, b.lfo1.generator) << "the smooth random LFO drew a different number of values";
    EXPECT_EQ (a.lfo1.to, b.lfo1.to);
    // The generators catch up before anything draws from them: the next note's random value.
    a.noteOn (48, 0.8f);
    b.noteOn (48, 0.8f);
    EXPECT_EQ (a.noteRandom, b.noteRandom);
    EXPECT_EQ (a.noiseRng, b.noiseRng);
    EXPECT_EQ (a.driftRng, b.driftRng);
}

TEST (VoiceSleep, StaysAwakeWhereSleepingWouldChangeTheSound)
{
    struct Case { const char* name; void (*setUp) (zuno::Engine&); };
    const Case cases[] = {
        { "delay mix modulated by an LFO", [] (zuno::Engine& e) {
              e.params.modSrc[1] = zuno::srcLfo1;
              e.params.modDst[1] = zuno::dstDelayMix;
              e.params.modAmt[1] = 0.5f;
          } },
        { "distortion drive modulated by the mod wheel", [] (zuno::Engine& e) {
              e.params.modSrc[1] = zuno::srcModWheel;
              e.params.modDst[1] = zuno::dstDistDrive;
              e.params.modAmt[1] = 0.5f;
          } },
        { "sequencer running", [] (zuno::Engine& e) {
              e.params.play_mode = zuno::playSequencer;
              e.hostPlaying = true;
          } },
    };
    for (const auto& c : cases)
    {
        ztest::EngineRig rig (48000.0, dryParams());
        c.setUp (*rig.engine);
        rig.render (4 * 4096, 512);
        EXPECT_FALSE (rig.engine->voiceAsleep()) << c.name;
    }
}
