// The block paths against the same effect run one sample at a time: channel
// strip, reverb, insert stage and the synth's delay, chorus and distortion
// must give the same bits (zeros of either sign aside) over sound, silence, a
// tail that sinks to rest and a poisoned sample.
#include "engine/ChannelStrip.h"
#include "engine/Chorus.h"
#include "engine/Distortion.h"
#include "engine/InsertEffects.h"
#include "engine/Reverb.h"
#include "engine/StereoDelay.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr float rate = 48000.0f;

// Noise bursts with stretches of digital silence between them, one NaN in the
// middle when asked, the second half silent so tails decay to rest.
std::vector<float> programme (int n, std::uint32_t seed, bool withNan)
{
    std::vector<float> x ((size_t) n, 0.0f);
    for (int i = 0; i < n / 2; ++i)
    {
        // A xorshift generator: the same seed gives the same noise on each run. The seed must not
        // be zero, because zero would stay zero. It also advances through the silent stretches.
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        // Two stretches of 3000 samples with noise, then one without: samples 0 to 5999 sound and
        // 6000 to 8999 are zero. The top 24 bits are scaled to 0..2, shifted to -1..1 and halved,
        // so the noise stays within 0.5 of zero.
        if ((i / 3000) % 3 != 2)
            x[(size_t) i] = ((float) (seed >> 8) / 8388608.0f - 1.0f) * 0.5f;
    }
    // For 192000 samples this is index 48000, which falls in a noisy stretch (48000 / 3000 = 16,
    // and 16 % 3 = 1), so the effect is busy when the NaN arrives.
    if (withNan)
        x[(size_t) n / 4] = std::numeric_limits<float>::quiet_NaN();
    return x;
}

bool same (float a, float b)
{
    // +0 and -0 have different bits but compare equal, so they are settled here before the bits
    // are looked at.
    if (a == 0.0f && b == 0.0f)
        return true;
    // Compares bits because a NaN is unequal even to itself: two paths that both give the same NaN
    // should count as agreeing.
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// Runs the same input through `perSample` and, in blocks of changing length, through `block`.
void expectSameOutput (const char* what, const std::function<void (float&, float&)>& perSample,
                       const std::function<void (float*, float*, int)>& block, bool withNan)
{
    // 192000 samples are 4 s at 48 kHz: 2 s of programme, then 2 s of silence for the tails.
    const int n = 4 * 48000;
    // Different seeds make the channels independent, so swapped or mixed-up channels would show.
    // Only the left one can carry the NaN.
    const auto inL = programme (n, 0x2545F491u, withNan), inR = programme (n, 0x9E3779B9u, false);
    std::vector<float> aL = inL, aR = inR, bL = inL, bR = inR;
    // The whole input goes through the per-sample path before the block path starts. The two
    // callbacks therefore need separate effects and separate counters.
    for (int i = 0; i < n; ++i)
        perSample (aL[(size_t) i], aR[(size_t) i]);
    // The lengths mix single samples, odd sizes and powers of two. The longest is 256, and the
    // callers size their per-block arrays to that, so raise those if a longer one is added.
    const int lengths[] = { 1, 256, 37, 64, 3, 200, 65, 128 };
    for (int done = 0, k = 0; done < n; ++k)
    {
        // Shortens the last block to what is left: 254 full cycles of 754 leave 484 samples, so
        // the run ends with 123 samples in place of 200.
        const int len = std::min (lengths[k % 8], n - done);
        block (bL.data() + done, bR.data() + done, len);
        done += len;
    }
    // Counts the differences and reports them once, with the first index, instead of one failure
    // per sample.
    int differing = 0, first = -1;
    for (int i = 0; i < n; ++i)
        if (! same (aL[(size_t) i], bL[(size_t) i]) || ! same (aR[(size_t) i], bR[(size_t) i]))
        {
            if (first < 0)
                first = i;
            ++differing;
        }
    EXPECT_EQ (differing, 0) << what << ": first at sample " << first;
}

// True only if each sample of both channels is zero. A NaN is unequal to zero, so a poisoned block
// does not pass as silent. The channel strip is given this answer with each block.
bool silent (const float* l, const float* r, int n)
{
    for (int i = 0; i < n; ++i)
        if (l[i] != 0.0f || r[i] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST (BlockPaths, ChannelStripMatchesSampleBySample)
{
    struct Case { const char* name; std::function<void (zuno::ChannelParams&)> set; bool nan; };
    const Case cases[] = {
        { "neutral", [] (zuno::ChannelParams&) {}, false },
        { "every band, high-pass, gain, pan", [] (zuno::ChannelParams& p) {
              p.hpf = true; p.lo = 4.0f; p.mid = -6.0f; p.midFreq = 700.0f; p.hi = 3.0f; p.gain = 6.0f; p.pan = -0.4f; p.level = 0.7f;
          }, false },
        { "DJ low-pass", [] (zuno::ChannelParams& p) { p.filter = -0.6f; p.lo = -3.0f; }, false },
        { "DJ high-pass with a poisoned sample", [] (zuno::ChannelParams& p) { p.filter = 0.5f; p.mid = 2.0f; p.hpf = true; }, true },
    };
    for (const auto& c : cases)
    {
        zuno::ChannelParams p;
        c.set (p);
        zuno::ChannelStrip one, many;
        // Both strips get the same preparation and settings, so a difference in output can come
        // only from the way the samples are run.
        for (auto* s : { &one, &many })
        {
            s->prepare (rate);
            s->update (p);
        }
        expectSameOutput (
            c.name,
            [&] (float& l, float& r) {
                one.process (l, r, p);
                // The sum is not finite if either channel is NaN or infinite. The reference then
                // resets and puts out zeros for that sample, and processBlock has to arrive at the
                // same result from inside a block.
                if (! std::isfinite (l + r))
                {
                    one.reset();
                    l = r = 0.0f;
                }
            },
            [&] (float* l, float* r, int n) { many.processBlock (l, r, n, p, silent (l, r, n)); }, c.nan);
        // The meter's peak is a result of its own, not visible in the audio, so it is compared as
        // well, and exactly.
        EXPECT_EQ (one.peak, many.peak) << c.name;
    }
}

TEST (BlockPaths, ReverbMatchesSampleBySampleThroughItsTailAndSleep)
{
    struct Case { float size, damp, width, mix; };
    // Counts the cases that end asleep. Equal sleeping() flags alone would also pass if no reverb
    // slept, and then that path would not be covered.
    int dropped = 0;
    // The second and third cases put size and damping at opposite ends of 0..1, with the second
    // fully wet and the third at zero width.
    for (const Case c : { Case { 0.7f, 0.5f, 1.0f, 0.25f }, Case { 0.0f, 1.0f, 0.3f, 1.0f }, Case { 1.0f, 0.0f, 0.0f, 0.6f } })
    {
        zdsp::Reverb one, many;
        one.prepare (rate);
        many.prepare (rate);
        expectSameOutput (
            "reverb", [&] (float& l, float& r) { one.process (l, r, c.size, c.damp, c.width, c.mix); },
            [&] (float* l, float* r, int n) { many.processBlock (l, r, n, c.size, c.damp, c.width, c.mix); }, false);
        EXPECT_EQ (one.sleeping(), many.sleeping()) << "size " << c.size;
        dropped += many.sleeping() ? 1 : 0;
    }
    EXPECT_GE (dropped, 1); // a short tail was dropped within the silent second half
}

TEST (BlockPaths, InsertStageMatchesSampleBySample)
{
    // Effects are routed by target, and the stage under test is run as stage 0. The first case
    // switches a reverb on for target 1, so it is enabled but not meant for this stage.
    struct Case { const char* name; std::function<void (zuno::FxParams&)> set; bool nan; };
    const Case cases[] = {
        { "nothing on this stage", [] (zuno::FxParams& f) { f.reverbOn = true; f.reverbTarget = 1; }, false },
        { "filter, ring, crusher, phaser", [] (zuno::FxParams& f) {
              f.filterOn = f.ringOn = f.crushOn = f.phaserOn = true;
              f.filterTarget = f.ringTarget = f.crushTarget = f.phaserTarget = 0;
              f.filterFreq = -0.4f;
          }, false },
        { "flanger, delay, reverb", [] (zuno::FxParams& f) {
              f.flangerOn = f.delayOn = f.reverbOn = true;
              f.flangerTarget = f.delayTarget = f.reverbTarget = 0;
              f.reverbMix = 0.5f;
          }, false },
        { "everything with a poisoned sample", [] (zuno::FxParams& f) {
              f.filterOn = f.ringOn = f.crushOn = f.phaserOn = f.flangerOn = f.delayOn = f.reverbOn = true;
              f.filterTarget = f.ringTarget = f.crushTarget = f.phaserTarget = f.flangerTarget = f.delayTarget = f.reverbTarget = 0;
              f.filterFreq = 0.3f;
          }, true },
    };
    for (const auto& c : cases)
    {
        zuno::FxParams fx;
        c.set (fx);
        auto one = std::make_unique<zuno::InsertStage>(), many = std::make_unique<zuno::InsertStage>();
        one->prepare (rate);
        many->prepare (rate);
        float phase = 0.0f;
        // One phase per sample, with room for the longest block that expectSameOutput sends.
        std::vector<float> phases (256);
        float blockPhase = 0.0f;
        expectSameOutput (
            c.name,
            [&] (float& l, float& r) {
                phase += 0.01f;
                if (phase >= 1.0f)
                    phase -= 1.0f;
                one->process (l, r, fx, 0, phase, 0.25f);
                // The same rule as for the channel strip: a non-finite sample resets the reference
                // stage and leaves zeros.
                if (! std::isfinite (l + r))
                {
                    one->reset();
                    l = r = 0.0f;
                }
            },
            [&] (float* l, float* r, int n) {
                // Repeats the reference's additions one by one, stepping before use, so the first
                // phase is 0.01 in both. Working it out as a multiple of 0.01 could round
                // differently and break the bitwise match.
                for (int i = 0; i < n; ++i)
                {
                    blockPhase += 0.01f;
                    if (blockPhase >= 1.0f)
                        blockPhase -= 1.0f;
                    phases[(size_t) i] = blockPhase;
                }
                many->processBlock (l, r, n, fx, 0, phases.data(), 0.25f);
            },
            c.nan);
    }
}

TEST (BlockPaths, SynthDelayChorusAndDistortionMatchSampleBySample)
{
    // A mix that moves per sample and sits at zero for a while, as the
    // modulation matrix can drive the delay's; a drive that moves likewise.
    auto mixAt = [] (int i) { return (i / 5000) % 4 == 1 ? 0.0f : 0.5f + 0.4f * std::sin ((float) i * 0.001f); };
    // Swings between 0 and 1, with a period of roughly 21000 samples, so it changes within each
    // block longer than one sample.
    auto driveAt = [] (int i) { return 0.5f + 0.5f * std::sin ((float) i * 0.0003f); };
    // The time changes at a sample where a block starts (the lengths cycle every 754 samples).
    auto secondsAt = [] (int i) { return i < 754 * 40 ? 0.25f : 0.1f; };

    struct DelayCase { bool pingPong; float feedback; bool nan; };
    int slept = 0;
    for (const DelayCase c : { DelayCase { false, 0.3f, false }, DelayCase { true, 0.4f, false }, DelayCase { false, 0.9f, true } })
    {
        zdsp::StereoDelay one, many;
        // Allows for 0.3 s, 14404 samples, which covers the longest time used here: 0.25 s is
        // 12000 samples.
        one.prepare (rate, (int) (rate * 0.3f) + 4);
        many.prepare (rate, (int) (rate * 0.3f) + 4);
        // Separate sample positions for the two paths, because they run one after the other. Each
        // starts at 0, so both see the same mix and time at the same sample.
        int a = 0, b = 0;
        std::vector<float> mix (256);
        expectSameOutput (
            "delay",
            [&] (float& l, float& r) {
                one.process (l, r, secondsAt (a), c.feedback, 0.3f, c.pingPong, mixAt (a));
                ++a;
            },
            [&] (float* l, float* r, int n) {
                for (int k = 0; k < n; ++k)
                    mix[(size_t) k] = mixAt (b + k);
                // The mix goes in per sample, but the time is read once, at the block's first
                // sample.
                many.processBlock (l, r, n, secondsAt (b), c.feedback, 0.3f, c.pingPong, mix.data());
                b += n;
            },
            c.nan);
        EXPECT_EQ (one.sleeping(), many.sleeping()) << "ping-pong " << c.pingPong;
        slept += many.sleeping() ? 1 : 0;
    }
    // The silent half holds 20 repeats of 0.1 s. A feedback of 0.4 leaves about 0.00000001 of the
    // level by then, while 0.9 still leaves about 0.12, so only the first two cases are expected
    // to rest.
    EXPECT_GE (slept, 2); // the clean tails went to rest within the silent second half

    zdsp::Chorus oneChorus, manyChorus;
    oneChorus.prepare (rate, (int) (rate * 0.05f) + 4);
    manyChorus.prepare (rate, (int) (rate * 0.05f) + 4);
    expectSameOutput (
        "chorus", [&] (float& l, float& r) { oneChorus.process (l, r, 0.7f, 0.6f, 0.8f); },
        [&] (float* l, float* r, int n) { manyChorus.processBlock (l, r, n, 0.7f, 0.6f, 0.8f); }, false);

    // Walks the enum from tube to crush, so a type placed outside these two would not be tested.
    for (int type = zdsp::Distortion::tube; type <= zdsp::Distortion::crush; ++type)
    {
        zdsp::Distortion one, many;
        int a = 0, b = 0;
        std::vector<float> drive (256);
        expectSameOutput (
            "distortion",
            [&] (float& l, float& r) {
                // The distortion works on one channel. Its result is copied to the right, as the
                // block path does below, so that the comparison of both channels holds.
                l = one.process (l, type, driveAt (a), 0.4f, 0.7f);
                r = l;
                ++a;
            },
            [&] (float* l, float* r, int n) {
                for (int k = 0; k < n; ++k)
                    drive[(size_t) k] = driveAt (b + k);
                many.processBlock (l, n, type, drive.data(), 0.4f, 0.7f);
                std::copy (l, l + n, r);
                b += n;
            },
            false);
    }
}
