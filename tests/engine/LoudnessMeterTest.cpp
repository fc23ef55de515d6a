// The loudness meter against the broadcast loudness reference: calibration
// tones, the K-weighting curve, the gating sequences of the metering test set,
// window fill-up, silence, reset requests and hostile samples.
#include "TestSupport.h"
#include "engine/LoudnessMeter.h"
#include <ebur128.h>
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

struct Reading
{
    float momentary, shortTerm, integrated;
};

Reading read (const zdsp::LoudnessMeter& m)
{
    return { m.momentary.load(), m.shortTerm.load(), m.integrated.load() };
}

std::unique_ptr<zdsp::LoudnessMeter> prepared (double fs)
{
    auto m = std::make_unique<zdsp::LoudnessMeter>();
    m->prepare (fs);
    return m;
}

// Feeds a sine of the given peak level (dBFS) for a time; the phase runs on
// across calls through `sampleIndex`. Returns the number of completed blocks.
struct Tone
{
    double fs, hz, dbfs;
    bool left = true, right = true;
};

int feed (zdsp::LoudnessMeter& m, const Tone& t, double seconds, long long& sampleIndex)
{
    const double a = t.dbfs <= -200.0 ? 0.0 : std::pow (10.0, t.dbfs / 20.0);
    const long long n = (long long) std::llround (seconds * t.fs);
    int blocks = 0;
    for (long long i = 0; i < n; ++i, ++sampleIndex)
    {
        const float s = (float) (a * std::sin (twoPi * t.hz * (double) sampleIndex / t.fs));
        blocks += m.process (t.left ? s : 0.0f, t.right ? s : 0.0f) ? 1 : 0;
    }
    return blocks;
}

// Magnitude in dB of the K-weighting as the recommendation tabulates it for
// 48 kHz (its published coefficients), at frequency hz.
double referenceKWeightingDb (double hz)
{
    const std::complex<double> z1 = std::polar (1.0, -twoPi * hz / 48000.0);
    const std::complex<double> z2 = z1 * z1;
    const auto h1 = (1.53512485958697 - 2.69169618940638 * z1 + 1.19839281085285 * z2)
                    / (1.0 - 1.69065929318241 * z1 + 0.73248077421585 * z2);
    const auto h2 = (1.0 - 2.0 * z1 + z2) / (1.0 - 1.99004745483398 * z1 + 0.99007225036621 * z2);
    return 20.0 * std::log10 (std::abs (h1 * h2));
}
} // namespace

TEST (LoudnessMeter, CalibrationTonesReadTheirLoudness)
{
    // 1 kHz (or 997 Hz) sines: 0 dBFS in one channel is -3.01 LUFS; in both,
    // about 0.0; the level in dBFS carries straight over to LUFS for stereo.
    struct Case { double fs, hz, dbfs; bool right; float expected; };
    const Case cases[] = {
        { 44100.0, 1000.0, 0.0, true, 0.0f },
        { 48000.0, 1000.0, 0.0, false, -3.01f },
        { 48000.0, 1000.0, -23.0, true, -23.0f },
        { 44100.0, 1000.0, -33.0, true, -33.0f },
        { 96000.0, 997.0, -20.0, true, -20.0f },
        { 44100.0, 997.0, -20.0, false, -23.01f },
        { 192000.0, 1000.0, -10.0, true, -10.0f },
    };
    for (const auto& c : cases)
    {
        auto m = prepared (c.fs);
        long long at = 0;
        Tone t { c.fs, c.hz, c.dbfs, true, c.right };
        feed (*m, t, 0.5, at);
        EXPECT_NEAR (m->momentary.load(), c.expected, 0.1f) << c.fs << " Hz, " << c.dbfs << " dBFS";
        feed (*m, t, 4.5, at);
        const auto r = read (*m);
        EXPECT_NEAR (r.momentary, c.expected, 0.1f) << c.fs << " Hz, " << c.dbfs << " dBFS";
        EXPECT_NEAR (r.shortTerm, c.expected, 0.1f) << c.fs << " Hz, " << c.dbfs << " dBFS";
        EXPECT_NEAR (r.integrated, c.expected, 0.1f) << c.fs << " Hz, " << c.dbfs << " dBFS";
    }
}

TEST (LoudnessMeter, WeightingFollowsTheReferenceCurveAtEveryRate)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const double tones[] = { 20.0, 31.5, 50.0, 100.0, 250.0, 500.0, 2000.0, 4000.0, 8000.0, 12000.0 };
    for (double fs : rates)
        for (double hz : tones)
        {
            auto m = prepared (fs);
            long long at = 0;
            feed (*m, { fs, hz, -20.0 }, 4.0, at);
            const double expected = -20.0 - 0.691 + referenceKWeightingDb (hz);
            // Away from the top octave the re-derived filter is the reference
            // one; at 12 kHz the bilinear warp of 44.1 kHz still stays close.
            const double tolerance = hz > 10000.0 ? 0.25 : 0.05;
            EXPECT_NEAR (m->integrated.load(), expected, tolerance) << fs << " Hz rate, tone " << hz;
        }
}

TEST (LoudnessMeter, GatingSequencesReadTheProgrammeLoudness)
{
    // Stereo 1 kHz programmes. The first four are the metering test set's,
    // each expected at -23.0 LUFS integrated: quiet passages fall below the
    // relative gate (10 LU under the gated mean), near-silence below the
    // absolute one.
    struct Segment { double dbfs, seconds; };
    struct Case { const char* name; std::vector<Segment> segments; float expected; };
    const Case cases[] = {
        { "steady", { { -23.0, 20.0 } }, -23.0f },
        { "quiet ends", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0f },
        { "near-silent ends", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0f },
        { "louder middle", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0f },
        // 9 LU under stays inside the relative gate: the power mean of both halves.
        { "quieter half", { { -23.0, 20.0 }, { -32.0, 20.0 } }, -25.50f },
        // Silence must not drag the relative gate down far enough to let -36 in.
        { "long silence", { { -23.0, 10.0 }, { -36.0, 10.0 }, { -300.0, 120.0 } }, -23.0f },
    };
    for (const auto& c : cases)
    {
        auto m = prepared (48000.0);
        long long at = 0;
        ztest::RealtimeGuard guard;
        for (const auto& s : c.segments)
            feed (*m, { 48000.0, 1000.0, s.dbfs }, s.seconds, at);
        EXPECT_EQ (guard.allocations(), 0) << c.name;
        EXPECT_EQ (guard.locks(), 0) << c.name;
        EXPECT_NEAR (m->integrated.load(), c.expected, 0.1f) << c.name;
    }
}

TEST (LoudnessMeter, BlocksEndEveryTenthOfASecond)
{
    struct Case { double fs; int blockLength; };
    const Case cases[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 22050.0, 2205 }, { 96000.0, 9600 }, { 5.0, 1 } };
    for (const auto& c : cases)
    {
        auto m = prepared (c.fs);
        std::vector<int> ends;
        for (int i = 0; i < c.blockLength * 4 - 1; ++i)
            if (m->process (0.1f, -0.1f))
                ends.push_back (i + 1);
        ASSERT_EQ (ends.size(), 3u) << c.fs;
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ (ends[(size_t) b], c.blockLength * (b + 1)) << c.fs;
    }
}

TEST (LoudnessMeter, WindowsRiseWhileTheyFill)
{
    // 44.1 kHz, 1 kHz: every block holds exactly 100 cycles, so each block
    // has the steady power and only the window fill shows.
    auto m = prepared (44100.0);
    long long at = 0;
    const Tone t { 44100.0, 1000.0, -10.0 };
    const float steady = -10.0f;
    for (int block = 1; block <= 32; ++block)
    {
        ASSERT_EQ (feed (*m, t, 0.1, at), 1);
        const auto r = read (*m);
        const float momentaryDrop = block < 4 ? (float) (10.0 * std::log10 (4.0 / block)) : 0.0f;
        const float shortDrop = block < 30 ? (float) (10.0 * std::log10 (30.0 / block)) : 0.0f;
        EXPECT_NEAR (r.momentary, steady - momentaryDrop, 0.05f) << "block " << block;
        EXPECT_NEAR (r.shortTerm, steady - shortDrop, 0.05f) << "block " << block;
        // The first gating block exists once the 400 ms window is full.
        if (block < 4)
            EXPECT_EQ (r.integrated, -70.0f) << "block " << block;
        else
            EXPECT_NEAR (r.integrated, steady, 0.05f) << "block " << block;
    }
}

TEST (LoudnessMeter, SilenceAndSubGateMaterialReadTheFloor)
{
    struct Case { const char* name; double dbfs; };
    const Case cases[] = { { "digital silence", -300.0 }, { "-80 dBFS tone", -80.0 } };
    for (const auto& c : cases)
    {
        auto m = prepared (48000.0);
        long long at = 0;
        feed (*m, { 48000.0, 1000.0, c.dbfs }, 0.1, at);
        if (c.dbfs < -200.0)
        {
            EXPECT_EQ (m->momentary.load(), -70.0f) << c.name;
            EXPECT_EQ (m->shortTerm.load(), -70.0f) << c.name;
        }
        feed (*m, { 48000.0, 1000.0, c.dbfs }, 5.0, at);
        const auto r = read (*m);
        EXPECT_EQ (r.integrated, -70.0f) << c.name;
        EXPECT_EQ (r.shortTerm, -70.0f) << c.name;
    }

    // Once the programme has been measured, sub-gate material changes nothing.
    auto m = prepared (48000.0);
    long long at = 0;
    feed (*m, { 48000.0, 1000.0, -18.0 }, 5.0, at);
    feed (*m, { 48000.0, 1000.0, -90.0 }, 1.0, at); // the windows straddling the edge settle
    const float before = m->integrated.load();
    EXPECT_NEAR (before, -18.0f, 0.2f);
    feed (*m, { 48000.0, 1000.0, -90.0 }, 20.0, at);
    EXPECT_EQ (m->integrated.load(), before);
}

TEST (LoudnessMeter, ResetRequestRestartsAtTheNextBlock)
{
    auto m = prepared (44100.0);
    long long at = 0;
    const Tone quiet { 44100.0, 1000.0, -30.0 };
    feed (*m, { 44100.0, 1000.0, -8.0 }, 5.0, at);
    // A little of the quiet tone first, so the blocks after the reset carry
    // no tail of the loud one.
    feed (*m, quiet, 0.3, at);
    const float loud = m->integrated.load();
    ASSERT_NEAR (loud, -8.0f, 0.2f);

    m->resetRequest.store (true);
    for (int block = 1; block <= 4; ++block)
    {
        ASSERT_EQ (feed (*m, quiet, 0.1, at), 1);
        EXPECT_FALSE (m->resetRequest.load());
        if (block == 1)
        {
            // The windows restart: one block of four, one of thirty.
            EXPECT_NEAR (m->momentary.load(), -30.0f - 6.02f, 0.1f);
            EXPECT_NEAR (m->shortTerm.load(), -30.0f - 14.77f, 0.1f);
        }
        if (block < 4)
            EXPECT_EQ (m->integrated.load(), loud) << "block " << block;
        else
            EXPECT_NEAR (m->integrated.load(), -30.0f, 0.1f) << "block " << block;
    }

    // Preparing again restarts too, whatever the rate.
    m->prepare (48000.0);
    const auto r = read (*m);
    EXPECT_EQ (r.momentary, -70.0f);
    EXPECT_EQ (r.shortTerm, -70.0f);
    EXPECT_EQ (r.integrated, -70.0f);
}

TEST (LoudnessMeter, NonFiniteSamplesCountAsSilence)
{
    const float bad[] = { std::nanf (""), INFINITY, -INFINITY };
    for (float b : bad)
    {
        auto m = prepared (48000.0);
        long long at = 0;
        feed (*m, { 48000.0, 1000.0, -20.0 }, 1.0, at);
        m->process (b, 0.25f);
        m->process (0.25f, b);
        feed (*m, { 48000.0, 1000.0, -20.0 }, 4.0, at);
        const auto r = read (*m);
        EXPECT_NEAR (r.momentary, -20.0f, 0.1f) << b;
        EXPECT_NEAR (r.shortTerm, -20.0f, 0.1f) << b;
        EXPECT_NEAR (r.integrated, -20.0f, 0.1f) << b;
    }
}

// An independent meter library measures the same signals; the programme
// loudness must agree within 0.05 LU, including over more than an hour (the
// signal turns louder after the hour, so a measurement that stops there shows).
namespace
{
struct Reference
{
    ebur128_state* state = nullptr;
    explicit Reference (double fs) : state (ebur128_init (2, (unsigned long) fs, EBUR128_MODE_I)) {}
    ~Reference() { ebur128_destroy (&state); }
    double integrated()
    {
        double v = 0.0;
        return ebur128_loudness_global (state, &v) == EBUR128_SUCCESS ? v : -1000.0;
    }
};

// Noise through a one-pole low-pass with a slow level wobble; a stereo
// programme with some life in it, cheap enough to make for an hour and more.
struct Programme
{
    double fs;
    std::uint32_t rng = 12345u;
    double lpL = 0.0, lpR = 0.0;
    long long index = 0;

    float noise() noexcept
    {
        rng = rng * 1664525u + 1013904223u;
        return (float) ((double) (rng >> 8) / 8388608.0 - 1.0);
    }

    // Fills n interleaved frames at the given base level (dBFS).
    void fill (std::vector<float>& out, int n, double dbfs)
    {
        out.resize ((size_t) n * 2);
        const double gain = std::pow (10.0, dbfs / 20.0);
        double wobble = 1.0;
        for (int i = 0; i < n; ++i, ++index)
        {
            if (index % 64 == 0)
                wobble = 1.0 + 0.5 * std::sin (twoPi * 0.07 * (double) index / fs);
            lpL += 0.2 * (noise() - lpL);
            lpR += 0.2 * (noise() - lpR);
            out[(size_t) (2 * i)] = (float) (gain * wobble * lpL);
            out[(size_t) (2 * i + 1)] = (float) (gain * wobble * lpR);
        }
    }
};
} // namespace

TEST (LoudnessMeter, AgreesWithAnIndependentMeterForAnyDuration)
{
    struct Segment { double dbfs, seconds; };
    struct Case { const char* name; double fs; std::vector<Segment> segments; };
    const Case cases[] = {
        { "steady noise", 48000.0, { { -20.0, 30.0 } } },
        { "quiet passages under the gate", 44100.0, { { -18.0, 20.0 }, { -40.0, 15.0 }, { -18.0, 20.0 }, { -80.0, 10.0 } } },
        { "a set with a build-up", 48000.0, { { -30.0, 40.0 }, { -22.0, 40.0 }, { -14.0, 40.0 }, { -26.0, 30.0 } } },
        { "past the hour", 22050.0, { { -28.0, 3600.0 }, { -12.0, 1200.0 } } },
    };
    for (const auto& c : cases)
    {
        auto m = prepared (c.fs);
        Reference ref (c.fs);
        ASSERT_NE (ref.state, nullptr);
        Programme prog { c.fs };
        std::vector<float> chunk;
        const int chunkFrames = (int) c.fs; // a second at a time
        for (const auto& s : c.segments)
            for (long long left = (long long) std::llround (s.seconds * c.fs); left > 0; left -= chunkFrames)
            {
                const int n = (int) std::min<long long> (left, chunkFrames);
                prog.fill (chunk, n, s.dbfs);
                for (int i = 0; i < n; ++i)
                    m->process (chunk[(size_t) (2 * i)], chunk[(size_t) (2 * i + 1)]);
                ASSERT_EQ (ebur128_add_frames_float (ref.state, chunk.data(), (size_t) n), EBUR128_SUCCESS);
            }
        const double expected = ref.integrated();
        EXPECT_NEAR (m->integrated.load(), expected, 0.05) << c.name;
        std::printf ("%s: %.3f LUFS, reference %.3f LUFS\n", c.name, (double) m->integrated.load(), expected);
    }
}
