// The live performance effects heard from rendered audio: stutter loop
// lengths and contents, the tape stop's fall to silence, the gater's rhythm,
// the riser's upward sweep, and the way the four combine.
#include "TestSupport.h"
#include "engine/LiveFx.h"
#include "engine/RackParams.h"
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace
{
struct Flags
{
    bool stutter = false, tape = false, gater = false, riser = false;
};

struct Stereo
{
    std::vector<float> left, right;
};

struct Rig
{
    double rate = 48000.0;
    double bpm = 120.0;
    double startBeat = 0.0;
    zuno::FxParams params;
    zuno::LiveFx fx;

    explicit Rig (double r, double tempo = 120.0) : rate (r), bpm (tempo) { fx.prepare (rate); }

    // Renders n samples; input(i, l, r) gives the dry pair, flags(i) the pads.
    Stereo render (int n, const std::function<void (int, float&, float&)>& input,
                   const std::function<Flags (int)>& flags)
    {
        Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        for (int i = 0; i < n; ++i)
        {
            float l, r;
            input (i, l, r);
            const Flags f = flags (i);
            const double beat = startBeat + i * bpm / 60.0 / rate;
            fx.process (l, r, params, beat, bpm, f.stutter, f.tape, f.gater, f.riser);
            out.left[(size_t) i] = l;
            out.right[(size_t) i] = r;
        }
        return out;
    }
};

// A ramp that never repeats or touches zero, so every output sample names the
// input sample it came from; the right channel is its negative.
float rampValue (int i) { return 1.0f + (float) i * 1.0e-6f; }
void ramp (int i, float& l, float& r)
{
    l = rampValue (i);
    r = -l;
}

std::function<Flags (int)> heldFrom (int start, Flags f)
{
    return [start, f] (int i) { return i >= start ? f : Flags {}; };
}

// Peak of a band-limited noise spectrum, averaged over several Hann windows
// and read on a log-spaced frequency grid.
double noisePeakFrequency (const float* data, int n, double rate)
{
    const int window = 2048;
    const int frames = n / window;
    std::vector<double> freqs, power;
    for (double f = 150.0; f < 0.48 * rate; f *= 1.04)
        freqs.push_back (f);
    power.assign (freqs.size(), 0.0);
    for (int fr = 0; fr < frames; ++fr)
        for (size_t k = 0; k < freqs.size(); ++k)
        {
            std::complex<double> acc = 0.0, step = std::polar (1.0, -2.0 * M_PI * freqs[k] / rate), ph = 1.0;
            for (int i = 0; i < window; ++i)
            {
                const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * i / (window - 1));
                acc += ph * (w * data[fr * window + i]);
                ph *= step;
            }
            power[k] += std::norm (acc);
        }
    size_t best = 0;
    for (size_t k = 1; k < power.size(); ++k)
        if (power[k] > power[best])
            best = k;
    return freqs[best];
}
} // namespace

TEST (LiveFx, StutterLoopsTheLastDivisionOfInput)
{
    struct Case
    {
        double rate, bpm;
        int division;
        int expectedLength;
    };
    const Case cases[] = {
        { 48000.0, 120.0, 2, 6000 },    // "1/16"
        { 48000.0, 300.0, 4, 600 },     // "1/64"
        { 44100.0, 60.0, 0, 44100 },    // "1/4"
        { 48000.0, 120.0, 5, 8000 },    // "1/8T"
        { 48000.0, 120.0, 6, 4000 },    // "1/16T"
        { 48000.0, 120.0, 9, 4000 },    // beyond the list: the last entry
        { 48000.0, 120.0, -3, 24000 },  // below the list: the first entry
        { 8000.0, 999.0, 4, 32 },       // never shorter than 32 samples
        { 48000.0, 10.0, 0, 144000 },   // never longer than 3 seconds
        { 48000.0, 0.0, 2, 144000 },    // no tempo: the longest loop
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " bpm " << c.bpm << " div " << c.division);
        Rig rig (c.rate, c.bpm);
        rig.params.stutterDiv = c.division;
        const int press = (int) (4.0 * c.rate);
        const int n = press + 3 * c.expectedLength + 10;
        const Stereo out = rig.render (n, ramp, heldFrom (press, { true, false, false, false }));

        // Every pass starts from silence, so the zeros mark the loop period.
        std::vector<int> zeros;
        for (int i = press; i < n; ++i)
            if (out.left[(size_t) i] == 0.0f)
                zeros.push_back (i);
        ASSERT_GE (zeros.size(), 3u);
        EXPECT_EQ (zeros[0], press);
        EXPECT_EQ (zeros[1] - zeros[0], c.expectedLength);
        EXPECT_EQ (zeros[2] - zeros[1], c.expectedLength);

        // Away from the fades the loop plays, unchanged, the samples recorded
        // just before the press, on both channels.
        const int L = c.expectedLength;
        // The recording overwrites the loop's region n - L samples after the
        // press; until then every pass repeats it.
        const int passes = 3 * L <= (int) (6.0 * c.rate) ? 2 : 1;
        if (L >= 256)
            for (int pos : { 64, L / 2, L - 64 })
                for (int pass = 0; pass < passes; ++pass)
                {
                    const int i = press + pass * L + pos;
                    EXPECT_EQ (out.left[(size_t) i], rampValue (press - L + pos)) << "pos " << pos;
                    EXPECT_EQ (out.right[(size_t) i], -rampValue (press - L + pos)) << "pos " << pos;
                }
        else // a short loop never reaches full level: its middle is at L/2 of 64
            EXPECT_FLOAT_EQ (out.left[(size_t) (press + L / 2)], rampValue (press - L / 2) * (L / 2) / 64.0f);
    }
}

TEST (LiveFx, StutterPassesFadeInAndOutOver64Samples)
{
    Rig rig (48000.0);
    rig.params.stutterDiv = 2; // 6000 samples
    const int press = 48000;
    const Stereo out = rig.render (press + 6000, [] (int, float& l, float& r) { l = r = 0.5f; },
                                   heldFrom (press, { true, false, false, false }));
    struct Probe { int pos; float gain; };
    for (const Probe p : { Probe { 0, 0.0f }, { 16, 0.25f }, { 32, 0.5f }, { 64, 1.0f }, { 3000, 1.0f },
                           { 6000 - 32, 0.5f }, { 6000 - 1, 1.0f / 64.0f } })
        EXPECT_FLOAT_EQ (out.left[(size_t) (press + p.pos)], 0.5f * p.gain) << "pos " << p.pos;
}

TEST (LiveFx, StutterPressedAgainCapturesANewLoop)
{
    Rig rig (48000.0);
    rig.params.stutterDiv = 2; // 6000 samples
    const int first = 48000, release = 60000, second = 70000;
    const Stereo out = rig.render (second + 7000, ramp, [&] (int i) {
        Flags f;
        f.stutter = (i >= first && i < release) || i >= second;
        return f;
    });
    EXPECT_EQ (out.left[(size_t) (first + 3000)], rampValue (first - 3000));
    // Released: the dry input again, in the same sample.
    EXPECT_EQ (out.left[(size_t) release], rampValue (release));
    EXPECT_EQ (out.left[(size_t) (second + 3000)], rampValue (second - 3000));
}

TEST (LiveFx, StutterHeldPastTheBufferPlaysNewInput)
{
    // The recording keeps running under a held stutter: once the write head has
    // gone round the 6-second buffer, the loop region holds newer input.
    Rig rig (1000.0, 60.0);
    rig.params.stutterDiv = 0; // 1000 samples at 1 kHz and 60 BPM
    const int press = 3000, n = 6000;
    const Stereo out = rig.render (press + n + 1000, ramp, heldFrom (press, { true, false, false, false }));
    const int early = press + 500;
    EXPECT_EQ (out.left[(size_t) early], rampValue (press - 1000 + 500));
    // Buffer slot of loop position 500 is overwritten 5500 samples after the
    // press; the next pass through position 500 plays that newer input.
    const int late = press + 6500;
    EXPECT_EQ (out.left[(size_t) late], rampValue (press - 1000 + 500 + 6000));
}

TEST (LiveFx, TapeStopFallsLinearlyToSilenceInTheTapeTime)
{
    struct Case { double rate; float tapeTime; int expectedSamples; };
    const Case cases[] = {
        { 48000.0, 1.0f, 48000 },
        { 44100.0, 0.25f, 11025 },
        { 48000.0, 0.01f, 2400 }, // held to 50 ms
        { 48000.0, 4.0f, 192000 },
        { 96000.0, 2.0f, 192000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << " time " << c.tapeTime);
        Rig rig (c.rate);
        rig.params.tapeTime = c.tapeTime;
        const int press = (int) c.rate; // one second of steady input before
        const int N = c.expectedSamples;
        const Stereo out = rig.render (press + N + 2000, [] (int, float& l, float& r) { l = 0.5f; r = -0.25f; },
                                       heldFrom (press, { false, true, false, false }));
        // No click at the press: the tape starts from what was just playing.
        EXPECT_NEAR (out.left[(size_t) press], 0.5f, 0.01f);
        EXPECT_NEAR (out.right[(size_t) press], -0.25f, 0.005f);
        // Speed and level fall linearly...
        EXPECT_NEAR (out.left[(size_t) (press + N / 2)], 0.25f, 0.005f);
        EXPECT_NEAR (out.left[(size_t) (press + 3 * N / 4)], 0.125f, 0.005f);
        EXPECT_GT (out.left[(size_t) (press + N - 3)], 0.0f);
        // ...reach silence after the tape time and stay silent while held.
        for (int i = press + N + 1; i < press + N + 2000; ++i)
            ASSERT_EQ (out.left[(size_t) i], 0.0f) << "sample " << i - press;
    }
}

TEST (LiveFx, TapeStopSlowsThePitchDown)
{
    Rig rig (48000.0);
    rig.params.tapeTime = 4.0f;
    const int press = 48000;
    const Stereo out = rig.render (press + 4 * 48000, [] (int i, float& l, float& r) {
        l = r = (float) std::sin (2.0 * M_PI * 2000.0 * i / 48000.0);
    }, heldFrom (press, { false, true, false, false }));
    // At a quarter of the way speed is 3/4, at half way 1/2.
    struct Probe { double seconds; double expectedHz; };
    for (const Probe p : { Probe { 1.0, 1500.0 }, { 2.0, 1000.0 } })
    {
        const int centre = press + (int) (p.seconds * 48000.0);
        const double f = ztest::dominantFrequency (out.left.data() + centre - 1024, 2048, 48000.0, 200.0, 4000.0);
        EXPECT_NEAR (f, p.expectedHz, p.expectedHz * 0.03) << "at " << p.seconds << " s";
    }
}

TEST (LiveFx, GaterChopsEachDivisionByDutyAndDepth)
{
    struct Case
    {
        int division;
        float duty, depth;
        double periodBeats;
        double startBeat;
    };
    const Case cases[] = {
        { 1, 0.5f, 1.0f, 0.5, 0.0 },      // "1/8": the second half of every eighth muted
        { 0, 0.25f, 0.5f, 1.0, 0.0 },     // "1/4": a quarter open, the rest at half level
        { 4, 0.5f, 1.0f, 1.0 / 3.0, 0.0 },// "1/8T"
        { 3, 0.75f, 0.8f, 0.125, 0.0 },   // "1/32"
        { 1, 0.5f, 1.0f, 0.5, -2.0 },     // before the first beat it chops the same way
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "div " << c.division << " duty " << c.duty << " start " << c.startBeat);
        Rig rig (48000.0, 120.0);
        rig.params.gateDiv = c.division;
        rig.params.gateDuty = c.duty;
        rig.params.gateDepth = c.depth;
        rig.startBeat = c.startBeat;
        const int period = (int) std::lround (c.periodBeats * 0.5 * 48000.0); // 120 BPM: 0.5 s per beat
        const int n = 8 * period;
        const Stereo out = rig.render (n, [] (int, float& l, float& r) { l = 1.0f; r = -1.0f; },
                                       [] (int) { return Flags { false, false, true, false }; });
        for (int k = 1; k < 7; ++k)
        {
            const int open = k * period + (int) (c.duty * period) - 2;
            const int closed = (k + 1) * period - 2;
            EXPECT_NEAR (out.left[(size_t) open], 1.0f, 1e-3f) << "period " << k;
            EXPECT_NEAR (out.left[(size_t) closed], 1.0f - c.depth, 1e-3f) << "period " << k;
            EXPECT_FLOAT_EQ (out.right[(size_t) closed], -out.left[(size_t) closed]);
        }
        // The change of level glides by 2 % of the distance per sample.
        const int nominal = 2 * period + (int) std::lround (c.duty * period);
        int edge = nominal - 3;
        while (edge < nominal + 3 && ! (out.left[(size_t) edge] < out.left[(size_t) edge - 1] - 1e-6f))
            ++edge;
        EXPECT_LE (std::abs (edge - nominal), 1);
        const float before = out.left[(size_t) edge - 1];
        const float target = 1.0f - c.depth;
        EXPECT_NEAR (out.left[(size_t) edge], before + (target - before) * 0.02f, 1e-4f);
    }
}

TEST (LiveFx, ReleasingTheGaterRestoresFullLevelAtOnce)
{
    Rig rig (48000.0, 120.0);
    rig.params.gateDiv = 1;
    rig.params.gateDepth = 1.0f;
    const int release = 12000 - 10; // deep in a muted half
    const Stereo out = rig.render (release + 10, [] (int, float& l, float& r) { l = 0.7f; r = 0.7f; }, [&] (int i) {
        Flags f;
        f.gater = i < release;
        return f;
    });
    EXPECT_LT (out.left[(size_t) release - 1], 0.01f);
    EXPECT_EQ (out.left[(size_t) release], 0.7f);
}

TEST (LiveFx, RiserSweepsNoiseFrom300HzTo12kHz)
{
    Rig rig (48000.0);
    rig.params.riserTime = 20.0f;
    const int n = 24 * 48000;
    const Stereo out = rig.render (n, [] (int, float& l, float& r) { l = r = 0.0f; },
                                   [] (int) { return Flags { false, false, false, true }; });
    struct Probe { double seconds; double expectedHz; };
    const Probe probes[] = {
        { 5.0, 300.0 * std::pow (40.0, 0.25) },
        { 10.0, 300.0 * std::pow (40.0, 0.5) },
        { 15.0, 300.0 * std::pow (40.0, 0.75) },
        { 22.0, 12000.0 }, // held at the top after the riser time
    };
    double lastLevel = 0.0;
    for (const auto& p : probes)
    {
        const int start = (int) (p.seconds * 48000.0) - 8192;
        for (const auto* channel : { &out.left, &out.right })
        {
            const double f = noisePeakFrequency (channel->data() + start, 16384, 48000.0);
            EXPECT_NEAR (f / p.expectedHz, 1.0, 0.2) << "at " << p.seconds << " s";
        }
        const double level = ztest::rms (out.left.data() + start, 16384);
        EXPECT_GT (level, lastLevel) << "at " << p.seconds << " s";
        lastLevel = level;
    }
    EXPECT_LT (ztest::rms (out.left.data(), 480), 0.01 * lastLevel); // rises from silence
    // The two sides draw separate noise.
    double corr = 0, el = 0, er = 0;
    for (int i = 20 * 48000; i < 21 * 48000; ++i)
    {
        corr += (double) out.left[(size_t) i] * out.right[(size_t) i];
        el += (double) out.left[(size_t) i] * out.left[(size_t) i];
        er += (double) out.right[(size_t) i] * out.right[(size_t) i];
    }
    EXPECT_LT (std::fabs (corr) / std::sqrt (el * er), 0.2);
}

TEST (LiveFx, RiserStartsAfreshOnEachPress)
{
    Rig rig (48000.0);
    rig.params.riserTime = 1.0f;
    const int release = 96000, again = 100000;
    const Stereo out = rig.render (again + 4800, [] (int, float& l, float& r) { l = r = 0.0f; }, [&] (int i) {
        Flags f;
        f.riser = i < release || i >= again;
        return f;
    });
    for (int i = release; i < again; ++i)
        ASSERT_EQ (out.left[(size_t) i], 0.0f);
    // 50 ms into a new press the riser is at 5 % level again, not at full level.
    const double early = ztest::rms (out.left.data() + again, 4800);
    const double full = ztest::rms (out.left.data() + release - 48000, 48000);
    EXPECT_LT (early, 0.15 * full);
}

TEST (LiveFx, IdleOrUnpreparedPassesInputBitExact)
{
    // Prepared with no pad held, or never prepared (nothing to play from)
    // with every pad held: the input comes out untouched.
    struct Case { bool prepared; Flags flags; };
    for (const Case c : { Case { true, {} }, Case { false, { true, true, true, true } } })
    {
        SCOPED_TRACE (c.prepared ? "prepared" : "unprepared");
        zuno::LiveFx fx;
        if (c.prepared)
            fx.prepare (44100.0);
        zuno::FxParams p;
        std::uint32_t seed = 1234;
        for (int i = 0; i < 20000; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float inL = (float) (seed >> 8) / 8388608.0f - 1.0f;
            const float inR = -0.5f * inL;
            float l = inL, r = inR;
            fx.process (l, r, p, i * 0.001, 120.0, c.flags.stutter, c.flags.tape, c.flags.gater, c.flags.riser);
            ASSERT_EQ (l, inL) << i;
            ASSERT_EQ (r, inR) << i;
        }
    }
}

TEST (LiveFx, TapeStopWinsOverStutterAndGaterAndRiserApplyOnTop)
{
    // Two instances see the same input; one also holds the stutter. Their
    // outputs must match sample for sample.
    Rig withStutter (48000.0), without (48000.0);
    for (auto* r : { &withStutter, &without })
    {
        r->params.tapeTime = 2.0f;
        r->params.gateDiv = 1; // "1/8"
    }
    const int press = 48000, n = press + 48000;
    auto input = [] (int i, float& l, float& r) {
        l = (float) std::sin (0.01 * i);
        r = (float) std::cos (0.013 * i);
    };
    const Stereo a = withStutter.render (n, input, heldFrom (press, { true, true, true, true }));
    const Stereo b = without.render (n, input, heldFrom (press, { false, true, true, true }));
    for (int i = 0; i < n; ++i)
    {
        ASSERT_EQ (a.left[(size_t) i], b.left[(size_t) i]) << i;
        ASSERT_EQ (a.right[(size_t) i], b.right[(size_t) i]) << i;
    }
    // The gater does chop the tape output.
    Rig tapeOnly (48000.0);
    tapeOnly.params.tapeTime = 2.0f;
    const Stereo t = tapeOnly.render (n, input, heldFrom (press, { false, true, false, false }));
    // Late in the muted half of an eighth note at 120 BPM (the riser is still faint).
    const int from = press + 6500, count = 5500;
    const double tapeLevel = ztest::rms (t.left.data() + from, count);
    EXPECT_GT (tapeLevel, 0.3);
    EXPECT_LT (ztest::rms (b.left.data() + from, count), 0.1 * tapeLevel);
}

TEST (LiveFx, ProcessNeitherAllocatesNorLocks)
{
    zuno::LiveFx fx;
    fx.prepare (48000.0);
    zuno::FxParams p;
    ztest::RealtimeGuard guard;
    for (int i = 0; i < 5 * 48000; ++i)
    {
        float l = (float) std::sin (0.01 * i), r = l;
        const int phase = i / 24000;
        fx.process (l, r, p, i / 24000.0, 120.0, phase % 2 == 1, phase % 3 == 1, phase % 4 >= 2, phase >= 4);
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
