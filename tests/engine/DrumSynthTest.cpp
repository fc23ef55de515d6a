// The drum computer heard from outside: every voice of every model sounds and
// stops in time, tune moves pitch, mutes silence without stopping the voice,
// gains multiply, and the render path neither allocates nor locks.
#include "engine/DrumSynth.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 44100.0;
const char* const modelNames[] = { "808", "909", "Gabber" };

// A kit at unity drum and voice level, so a voice's own shape is what is heard.
std::unique_ptr<zuno::DrumSynth> makeKit (int model, double rate = kRate)
{
    auto kit = std::make_unique<zuno::DrumSynth>();
    kit->prepare (rate);
    kit->params.model = model;
    kit->params.level = 1.0f;
    for (auto& v : kit->params.voice)
        v.level = 1.0f;
    return kit;
}

// Renders n samples; both channels must carry the same mono kit.
std::vector<float> render (zuno::DrumSynth& kit, int n)
{
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        float l = 0.5f, r = -0.5f; // inputs are ignored
        kit.render (l, r);
        EXPECT_EQ (l, r);
        out[(size_t) i] = l;
    }
    return out;
}

int lastNonZero (const std::vector<float>& x)
{
    for (int i = (int) x.size() - 1; i >= 0; --i)
        if (x[(size_t) i] != 0.0f)
            return i;
    return -1;
}

// Seconds from the peak until the 10 ms RMS first falls 30 dB below the loudest window.
double fallTime (const std::vector<float>& x, double rate)
{
    const int w = (int) (0.01 * rate);
    std::vector<double> env;
    for (int i = 0; i + w <= (int) x.size(); i += w)
        env.push_back (ztest::rms (x.data() + i, w));
    const auto top = std::max_element (env.begin(), env.end());
    for (auto it = top; it != env.end(); ++it)
        if (*it < *top * 0.0316)
            return (double) (it - env.begin()) * w / rate;
    return (double) x.size() / rate;
}

// Frequency of the strongest region of the averaged power spectrum (Hann
// frames of 1024 by Goertzel, smoothed over 7 bins): the centre of a noise band.
double spectralPeak (const std::vector<float>& x, double rate, double lo, double hi)
{
    constexpr int n = 1024;
    const int b0 = std::max (4, (int) (lo * n / rate)), b1 = std::min (n / 2 - 4, (int) (hi * n / rate) + 1);
    std::vector<double> window (n), power ((size_t) (n / 2), 0.0);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1));
    for (int start = 0; start + n <= (int) x.size(); start += n / 2)
        for (int b = b0 - 3; b <= b1 + 3; ++b)
        {
            const double c = 2.0 * std::cos (2.0 * M_PI * b / n);
            double s1 = 0.0, s2 = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double s0 = window[(size_t) i] * x[(size_t) (start + i)] + c * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            power[(size_t) b] += s1 * s1 + s2 * s2 - c * s1 * s2;
        }
    double best = 0.0, bestHz = 0.0;
    for (int b = b0; b <= b1; ++b)
    {
        double s = 0.0;
        for (int d = -3; d <= 3; ++d)
            s += power[(size_t) (b + d)];
        if (s > best) { best = s; bestHz = b * rate / n; }
    }
    return bestHz;
}
} // namespace

TEST (DrumSynth, IdleKitIsExactlySilent)
{
    auto kit = makeKit (1);
    for (float s : render (*kit, 4096))
        ASSERT_EQ (s, 0.0f);

    // A voice that has run out leaves exact silence behind it too.
    kit->trigger (3, 1.0f);
    const auto x = render (*kit, (int) (0.5 * kRate));
    EXPECT_GT (ztest::peak (x.data(), 2000), 0.01f);
    for (float s : render (*kit, 4096))
        ASSERT_EQ (s, 0.0f);
}

// Seconds until each voice stops, for model m and decay d.
double expectedEnd (int voice, int m, double d)
{
    switch (voice)
    {
        case 0: return 5.0 * (m == 0 ? d * 1.3 + 0.12 : (m == 1 ? d * 0.55 + 0.08 : d * 0.7 + 0.12));
        case 1: return d * 1.2 + 0.4;
        case 2: return d * 1.5 + 0.6;
        case 3: return 6.0 * (d * 0.11 + 0.025);
        case 4: return 6.0 * (d * 0.7 + 0.12);
        case 5: case 6: return 6.0 * (d * 0.6 + 0.12);
        default: return d * 2.0 + 0.5;
    }
}

TEST (DrumSynth, EveryVoiceOfEveryModelSoundsAndStopsByItsEndTime)
{
    for (int model = 0; model < 3; ++model)
        for (int v = 0; v < zuno::numDrumVoices; ++v)
            for (float decay : { 0.0f, 0.5f, 1.0f })
            {
                SCOPED_TRACE (testing::Message() << modelNames[model] << " " << zuno::drumName (v) << " decay " << decay);
                auto kit = makeKit (model);
                kit->params.voice[v].decay = decay;
                kit->trigger (v, 1.0f);
                const double end = expectedEnd (v, model, decay);
                const auto x = render (*kit, (int) ((end + 0.2) * kRate));

                const float top = ztest::peak (x.data(), (int) (0.06 * kRate));
                EXPECT_GT (top, 0.05f);
                EXPECT_LT (top, 4.0f);

                // Sound reaches close to the end time and nothing follows it
                // (the running time is a float sum, so allow a few samples per second).
                const int last = lastNonZero (x);
                EXPECT_LE (last, (int) std::ceil (end * kRate * 1.003) + 1);
                EXPECT_GE (last, (int) (0.95 * end * kRate));

                // By then the envelope is far down: the last 20 ms are quiet.
                const int w = (int) (0.02 * kRate);
                EXPECT_LT (ztest::rms (x.data() + last - w, w), 0.05 * top);
                EXPECT_FALSE (kit->voices[v].active);
            }
}

TEST (DrumSynth, LongerDecayRingsLonger)
{
    for (int model = 0; model < 3; ++model)
        for (int v = 0; v < zuno::numDrumVoices; ++v)
        {
            SCOPED_TRACE (testing::Message() << modelNames[model] << " " << zuno::drumName (v));
            double t[2];
            for (int k = 0; k < 2; ++k)
            {
                auto kit = makeKit (model);
                kit->params.voice[v].decay = k == 0 ? 0.1f : 0.9f;
                kit->trigger (v, 1.0f);
                t[k] = fallTime (render (*kit, (int) (4.0 * kRate)), kRate);
            }
            EXPECT_GT (t[1], 1.5 * t[0]) << t[0] << " s vs " << t[1] << " s";
        }
}

TEST (DrumSynth, TuneMovesPitchBySemitones)
{
    struct Case { int voice, model; float tone, decay; double from, length, minHz, maxHz; };
    const Case cases[] = {
        { 0, 0, 0.0f, 1.0f, 0.15, 0.3, 20, 300 },  // 808 kick after its sweep
        { 0, 1, 0.0f, 1.0f, 0.05, 0.2, 20, 300 },  // 909 kick
        { 0, 2, 0.0f, 1.0f, 0.35, 0.3, 20, 300 },  // Gabber kick
        { 1, 0, 0.0f, 0.0f, 0.12, 0.18, 100, 1200 }, // snare body
        { 5, 1, 0.5f, 1.0f, 0.35, 0.3, 40, 600 },  // low tom
        { 6, 0, 0.5f, 1.0f, 0.35, 0.3, 60, 900 },  // hi tom
        { 7, 1, 0.5f, 1.0f, 0.1, 0.1, 1000, 6000 },  // cowbell
    };
    for (const auto& c : cases)
    {
        auto pitchAt = [&c] (float tune) {
            auto kit = makeKit (c.model);
            auto& p = kit->params.voice[c.voice];
            p.tune = tune;
            p.tone = c.tone;
            p.decay = c.decay;
            kit->trigger (c.voice, 1.0f);
            const auto x = render (*kit, (int) ((c.from + c.length) * kRate));
            const int start = (int) (c.from * kRate);
            return ztest::dominantFrequency (x.data() + start, (int) x.size() - start, kRate, c.minHz, c.maxHz);
        };
        SCOPED_TRACE (testing::Message() << zuno::drumName (c.voice) << " " << modelNames[c.model]);
        const double f0 = pitchAt (0.0f);
        for (float st : { -12.0f, -5.0f, 7.0f, 12.0f })
            EXPECT_NEAR (pitchAt (st) / f0, std::exp2 (st / 12.0), 0.01 * std::exp2 (st / 12.0)) << "tune " << st;
    }
}

TEST (DrumSynth, ClapBandFollowsTune)
{
    // Many claps back to back give a steady average spectrum of its noise band.
    auto bandCentre = [] (float tune) {
        auto kit = makeKit (1);
        kit->params.voice[2].tune = tune;
        kit->params.voice[2].decay = 1.0f;
        std::vector<float> all;
        for (int hit = 0; hit < 6; ++hit)
        {
            kit->trigger (2, 1.0f);
            const auto x = render (*kit, (int) (0.5 * kRate));
            all.insert (all.end(), x.begin(), x.end());
        }
        return spectralPeak (all, kRate, 200.0, 6000.0);
    };
    const double centre = bandCentre (0.0f);
    EXPECT_NEAR (centre, 1100.0, 150.0);
    EXPECT_NEAR (bandCentre (12.0f) / centre, 2.0, 0.25);
    EXPECT_NEAR (bandCentre (-12.0f) / centre, 0.5, 0.07);
}

TEST (DrumSynth, BandPassCentreIsHeldToAFifthOfTheRate)
{
    // The hats' band sits at 9 to 13 kHz; at 44.1 kHz all of that lies above
    // 0.2 fs, so their tone knob changes nothing there, while at 96 kHz it does.
    for (double rate : { 44100.0, 96000.0 })
    {
        std::vector<float> x[2];
        for (int k = 0; k < 2; ++k)
        {
            auto kit = makeKit (1, rate);
            kit->params.voice[4].tone = k == 0 ? 0.0f : 1.0f;
            kit->trigger (4, 1.0f);
            x[k] = render (*kit, (int) (0.2 * rate));
        }
        if (rate < 50000.0)
            EXPECT_EQ (x[0], x[1]);
        else
            EXPECT_NE (x[0], x[1]);
    }
}

TEST (DrumSynth, MutedVoiceKeepsRunningAndItsTailReturns)
{
    for (bool byMask : { false, true })
        for (int v = 0; v < zuno::numDrumVoices; ++v)
        {
            SCOPED_TRACE (testing::Message() << zuno::drumName (v) << (byMask ? " mask" : " parameter"));
            auto open = makeKit (1);
            auto muted = makeKit (1);
            open->trigger (v, 1.0f);
            muted->trigger (v, 1.0f);
            if (byMask)
                muted->muteMask = 1 << v;
            else
                muted->params.voice[v].mute = true;

            const int during = (int) (0.3 * expectedEnd (v, 1, 0.5) * kRate);
            const auto a = render (*open, during);
            for (float s : render (*muted, during))
                ASSERT_EQ (s, 0.0f);
            EXPECT_GT (ztest::peak (a.data(), during), 0.01f);

            muted->muteMask = 0;
            muted->params.voice[v].mute = false;
            const auto tailOpen = render (*open, 8192);
            const auto tailMuted = render (*muted, 8192);
            EXPECT_EQ (tailOpen, tailMuted);
            EXPECT_GT (ztest::peak (tailMuted.data(), 8192), 0.0f);
        }
}

TEST (DrumSynth, MuteOfOneVoiceLeavesTheOthers)
{
    auto full = makeKit (0);
    auto partial = makeKit (0);
    for (auto* kit : { full.get(), partial.get() })
    {
        kit->trigger (0, 1.0f);
        kit->trigger (5, 1.0f);
    }
    partial->muteMask = 1 << 0;
    auto tomOnly = makeKit (0);
    tomOnly->trigger (5, 1.0f);
    const auto a = render (*partial, 4096);
    EXPECT_EQ (a, render (*tomOnly, 4096));
    EXPECT_NE (a, render (*full, 4096));
}

TEST (DrumSynth, TriggerGainVoiceLevelAndDrumLevelMultiply)
{
    // An accented step (0.85 x 1.35 at accent 0.5) is louder by exactly 1.35.
    struct Case { float gain, voiceLevel, drumLevel; };
    const Case cases[] = { { 0.85f * 1.35f, 1.0f, 1.0f }, { 0.05f, 1.0f, 1.0f }, { 1.0f, 0.5f, 1.0f }, { 1.0f, 1.0f, 0.6f },
                           { 0.85f, 0.7f, 0.8f } };
    for (int v = 0; v < zuno::numDrumVoices; ++v)
    {
        auto ref = makeKit (1);
        ref->trigger (v, 0.85f);
        const auto base = render (*ref, 6000);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << zuno::drumName (v) << " gain " << c.gain << " level " << c.voiceLevel
                                             << " drum level " << c.drumLevel);
            auto kit = makeKit (1);
            kit->params.voice[v].level = c.voiceLevel;
            kit->params.level = c.drumLevel;
            kit->trigger (v, c.gain);
            const auto x = render (*kit, 6000);
            const double ratio = c.gain * c.voiceLevel * c.drumLevel / 0.85;
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR (x[i], base[i] * ratio, 1e-5 + 1e-5 * std::abs (base[i])) << "sample " << i;
        }
    }
}

TEST (DrumSynth, HitLevelFlashesOnlyTheTriggeredVoice)
{
    auto kit = makeKit (0);
    for (auto& h : kit->hitLevel)
        h = 0.25f; // as the editor leaves them while decaying
    kit->trigger (6, 0.4f);
    for (int v = 0; v < zuno::numDrumVoices; ++v)
        EXPECT_EQ (kit->hitLevel[(size_t) v].load(), v == 6 ? 1.0f : 0.25f) << v;

    for (int bad : { -1, 8, 1000 })
        kit->trigger (bad, 1.0f);
    for (int v = 0; v < zuno::numDrumVoices; ++v)
        EXPECT_EQ (kit->hitLevel[(size_t) v].load(), v == 6 ? 1.0f : 0.25f) << v;
}

TEST (DrumSynth, RetriggerRestartsEnvelopeButFilterStatesCarryOver)
{
    // Kick: no filter, so a retrigger sounds exactly like a fresh hit.
    // Open hat: its band-pass still rings from the first hit.
    for (int v : { 0, 4 })
    {
        SCOPED_TRACE (zuno::drumName (v));
        auto kit = makeKit (0);
        kit->params.voice[v].decay = 0.0f;
        kit->trigger (v, 1.0f);
        render (*kit, 3000);
        kit->trigger (v, 1.0f);
        auto fresh = makeKit (0);
        fresh->params.voice[v].decay = 0.0f;
        fresh->rng = kit->rng;
        fresh->trigger (v, 1.0f);
        const auto again = render (*kit, 2000);
        const auto first = render (*fresh, 2000);
        if (v == 0)
            EXPECT_EQ (again, first);
        else
        {
            EXPECT_NE (again[0], first[0]);
            // The carried state fades; the envelope is back at the top, where
            // the first hit alone would by now have fallen to about half.
            EXPECT_NEAR (ztest::rms (again.data() + 1000, 1000), ztest::rms (first.data() + 1000, 1000),
                         0.2 * ztest::rms (first.data() + 1000, 1000));
        }
    }
}

TEST (DrumSynth, ClosedHatChokesTheOpenHat)
{
    auto both = makeKit (0);
    both->params.voice[4].decay = 1.0f;
    both->trigger (4, 1.0f);
    render (*both, 2000);
    both->trigger (3, 1.0f);
    auto closedOnly = makeKit (0);
    closedOnly->rng = both->rng;
    closedOnly->trigger (3, 1.0f);
    EXPECT_EQ (render (*both, 4000), render (*closedOnly, 4000));

    // An open hat struck after the closed hat on the same step does sound.
    auto step = makeKit (0);
    step->trigger (3, 1.0f);
    step->trigger (4, 1.0f);
    const auto x = render (*step, (int) (0.5 * kRate));
    EXPECT_TRUE (step->voices[4].active);
    EXPECT_GT (ztest::rms (x.data() + (int) (0.3 * kRate), 4000), 0.001); // after the closed hat has ended
}

TEST (DrumSynth, GabberChangesOnlyTheKick)
{
    for (int v = 0; v < zuno::numDrumVoices; ++v)
    {
        auto hard = makeKit (1);
        auto gabber = makeKit (2);
        hard->trigger (v, 1.0f);
        gabber->trigger (v, 1.0f);
        const auto a = render (*hard, 8000);
        const auto b = render (*gabber, 8000);
        if (v == 0)
            EXPECT_NE (a, b);
        else
            EXPECT_EQ (a, b) << zuno::drumName (v);
    }
}

TEST (DrumSynth, KickClickIsFourMillisecondsOfNoiseScaledByTone)
{
    // Two kits with different noise seeds differ exactly where noise is heard.
    struct Case { int model; float tone; bool click; };
    const Case cases[] = { { 1, 0.5f, true }, { 1, 1.0f, true }, { 1, 0.0f, false }, { 0, 1.0f, false } };
    const int clickEnd = (int) std::ceil (0.004 * kRate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << modelNames[c.model] << " tone " << c.tone);
        auto a = makeKit (c.model);
        auto b = makeKit (c.model);
        b->rng = 0x12345678u;
        for (auto* kit : { a.get(), b.get() })
        {
            kit->params.voice[0].tone = c.tone;
            kit->trigger (0, 1.0f);
        }
        const auto x = render (*a, 4000);
        const auto y = render (*b, 4000);
        int lastDiff = -1;
        double diffEnergy = 0.0;
        for (int i = 0; i < 4000; ++i)
            if (x[(size_t) i] != y[(size_t) i])
            {
                lastDiff = i;
                diffEnergy += std::pow (x[(size_t) i] - y[(size_t) i], 2.0);
            }
        if (c.click)
        {
            EXPECT_GE (lastDiff, clickEnd - 10);
            EXPECT_LE (lastDiff, clickEnd);
            EXPECT_GT (diffEnergy, 1e-3);
        }
        else
            EXPECT_EQ (lastDiff, -1);
    }
}

TEST (DrumSynth, GabberKickStaysWithinItsClipLevel)
{
    for (float tone : { 0.0f, 0.5f, 1.0f })
        for (float decay : { 0.0f, 1.0f })
            for (float tune : { -12.0f, 0.0f, 12.0f })
            {
                auto kit = makeKit (2);
                auto& p = kit->params.voice[0];
                p.tone = tone;
                p.decay = decay;
                p.tune = tune;
                kit->trigger (0, 1.0f);
                const auto x = render (*kit, (int) (0.5 * kRate));
                const float top = ztest::peak (x.data(), (int) x.size());
                EXPECT_LE (top, 0.92f) << tone << " " << decay << " " << tune;
                EXPECT_GT (top, 0.3f);
            }
}

TEST (DrumSynth, ExtremeSettingsStayFiniteAtEveryRate)
{
    for (double rate : { 22050.0, 44100.0, 96000.0, 192000.0 })
        for (int model = 0; model < 3; ++model)
            for (float tune : { -12.0f, 12.0f })
                for (float tone : { 0.0f, 1.0f })
                    for (float decay : { 0.0f, 1.0f })
                    {
                        auto kit = makeKit (model, rate);
                        for (int v = 0; v < zuno::numDrumVoices; ++v)
                        {
                            kit->params.voice[v] = { 1.0f, tune, decay, tone, false };
                            kit->trigger (v, 1.0f);
                        }
                        const auto x = render (*kit, (int) (0.3 * rate));
                        bool finite = true;
                        for (float s : x)
                            finite = finite && std::isfinite (s);
                        ASSERT_TRUE (finite) << rate << " " << model << " " << tune << " " << tone << " " << decay;
                        EXPECT_LT (ztest::peak (x.data(), (int) x.size()), 8.0f);
                    }
}

TEST (DrumSynth, PrepareSilencesSoundingVoices)
{
    auto kit = makeKit (0);
    for (int v = 0; v < zuno::numDrumVoices; ++v)
        kit->trigger (v, 1.0f);
    render (*kit, 500);
    kit->prepare (48000.0);
    for (float s : render (*kit, 1000))
        ASSERT_EQ (s, 0.0f);

    // A host that reports no rate still gets a working kit.
    kit->prepare (0.0);
    kit->trigger (0, 1.0f);
    const auto x = render (*kit, 4410);
    EXPECT_TRUE (std::isfinite (ztest::rms (x.data(), 4410)));
    EXPECT_GT (ztest::peak (x.data(), 4410), 0.1f);
}

TEST (DrumSynth, RenderNeitherAllocatesNorLocks)
{
    auto kit = makeKit (2);
    kit->params.lofiOn = true;
    std::int64_t allocations = 0, locks = 0;
    {
        ztest::RealtimeGuard guard;
        float l = 0.0f, r = 0.0f, sum = 0.0f;
        for (int i = 0; i < (int) (2.0 * kRate); ++i)
        {
            if (i % 5000 == 0)
                for (int v = 0; v < zuno::numDrumVoices; ++v)
                    kit->trigger (v, 0.9f);
            kit->render (l, r);
            sum += l;
        }
        allocations = guard.allocations();
        locks = guard.locks();
        EXPECT_TRUE (std::isfinite (sum));
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}

// The kit rendered in runs between its hits (as the rack drives it) must be
// the very same samples as one sample at a time: the voices share one noise
// generator, so a run that took its draws out of order, ended a voice late or
// let a hit into the samples before it would show up here.
TEST (DrumSynth, RunsBetweenHitsEqualSampleBySample)
{
    struct Hit
    {
        int at, voice;
    };
    const Hit hits[] = { { 0, 0 }, { 3, 1 }, { 3, 2 }, { 130, 3 }, { 131, 5 }, { 700, 6 }, { 701, 7 },
                         { 2000, 4 }, { 2600, 3 }, { 9000, 0 }, { 9001, 1 } };
    for (int model = 0; model < 3; ++model)
        for (const int block : { 1, 61, 512, 4096 })
        {
            SCOPED_TRACE (std::string (modelNames[model]) + ", blocks of " + std::to_string (block));
            auto single = makeKit (model), runs = makeKit (model);
            for (auto* kit : { single.get(), runs.get() })
                for (int v = 0; v < zuno::numDrumVoices; ++v)
                {
                    kit->params.voice[v].decay = 0.15f * (float) v;
                    kit->params.voice[v].tune = (float) (v - 3);
                    kit->params.voice[v].tone = 0.1f * (float) v;
                }
            const int total = 16000;
            std::vector<float> a ((size_t) total), b ((size_t) total), right ((size_t) total);
            size_t next = 0;
            for (int i = 0; i < total; ++i)
            {
                for (const auto& h : hits)
                    if (h.at == i)
                        single->trigger (h.voice, 0.8f);
                float r = 0.0f;
                single->render (a[(size_t) i], r);
            }
            for (int start = 0; start < total; start += block)
            {
                const int n = std::min (block, total - start);
                runs->beginRun (b.data() + start, right.data() + start);
                for (int i = start; i < start + n; ++i)
                {
                    while (next < std::size (hits) && hits[next].at == i)
                        runs->trigger (hits[next++].voice, 0.8f);
                    runs->pend();
                }
                runs->endRun();
            }
            int differ = 0;
            for (size_t i = 0; i < a.size(); ++i)
                differ += a[i] == b[i] && b[i] == right[i] ? 0 : 1;
            EXPECT_EQ (differ, 0);
            EXPECT_GT (ztest::peak (b.data(), total), 0.1f);
        }
}

// A voice state poisoned in the middle of a run: that sample is 0 and the kit
// goes on from silence, as it would one sample at a time.
TEST (DrumSynth, PoisonedRunStartsOverFromSilence)
{
    auto kit = makeKit (0);
    kit->trigger (2, 1.0f);
    std::vector<float> l (600), r (600);
    kit->renderBlock (l.data(), r.data(), 100);
    kit->voices[2].gain = std::numeric_limits<float>::quiet_NaN();
    kit->renderBlock (l.data() + 100, r.data() + 100, 500);
    EXPECT_GT (ztest::peak (l.data(), 100), 0.0f);
    for (size_t i = 100; i < l.size(); ++i)
        ASSERT_EQ (l[i], 0.0f) << i;
    kit->trigger (2, 1.0f);
    kit->renderBlock (l.data(), r.data(), 600);
    EXPECT_GT (ztest::peak (l.data(), 600), 0.1f);
    EXPECT_TRUE (std::isfinite (ztest::rms (l.data(), 600)));
}
