// The master chain measured from rendered audio: neutral settings, EQ and
// graphic-EQ gains, the low-cut slope, the compressor's static curve and
// timing, tape stage, width, limiter ceiling and look-ahead, loudness auto
// gain, meter followers and recovery from non-finite input.
#include "TestSupport.h"
#include "engine/CompressorGain.h"
#include "engine/MasterBus.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include <xmmintrin.h>

namespace
{
constexpr double twoPi = 6.283185307179586;

// The channels are parallel arrays: render gives both the same length, and index i in each is the
// same moment, which lets the checks walk them together using one size.
struct Stereo
{
    std::vector<float> left, right;
};

// Every stage out of the path (the block defaults have the EQ and the limiter on).
zdsp::MasterParams bare()
{
    // Turning the limiter off also takes its look-ahead delay out of the path. That lets the
    // bit-exact and width tests compare output sample i directly with input sample i, without an
    // offset.
    zdsp::MasterParams p;
    p.eqOn = false;
    p.limOn = false;
    return p;
}

// The settings are in place before the first sample runs, so a test measures only the chain it
// asked for. Tests that change settings halfway call setParams on the same bus instead, which
// keeps detector, gain and meter state running on.
std::unique_ptr<zdsp::MasterBus> makeBus (float fs, const zdsp::MasterParams& p)
{
    auto b = std::make_unique<zdsp::MasterBus>();
    b->prepare (fs);
    b->setParams (p);
    return b;
}

using Input = std::function<void (int, float&, float&)>;

// The bus keeps its state between calls but the index restarts at 0 each time. Two render calls in
// a row therefore continue the same filters and followers, while an index-based source such as
// sine starts its phase again. The input callback must write both l and r, because they arrive
// uninitialised, and process then overwrites them in place with the output.
Stereo render (zdsp::MasterBus& bus, int n, const Input& input)
{
    Stereo out { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
    for (int i = 0; i < n; ++i)
    {
        float l, r;
        input (i, l, r);
        bus.process (l, r);
        out.left[(size_t) i] = l;
        out.right[(size_t) i] = r;
    }
    return out;
}

// The phase is computed in double from the index rather than accumulated, so a long tone does not
// drift. Both channels get the same sample, which makes the signal pure mid with no side
// component.
Input sine (double fs, double hz, float amplitude)
{
    return [=] (int i, float& l, float& r) { l = r = amplitude * (float) std::sin (twoPi * hz * i / fs); };
}

Input noise (std::uint32_t seed, float amplitude)
{
    // The generator state sits behind a shared pointer, so copies of the returned callable draw
    // from one running sequence, and calling one advances them all. The seed must not be zero,
    // since a xorshift state of zero stays at zero forever.
    auto state = std::make_shared<std::uint32_t> (seed);
    return [=] (int, float& l, float& r) {
        auto next = [&] {
            auto& x = *state;
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The shift leaves 24 bits, which a float holds exactly, so dividing by 2^23 and
            // subtracting 1 gives evenly spaced values from -1 up to just below +1 before scaling.
            // An amplitude of 1.0 therefore never exceeds full scale.
            return ((float) (x >> 8) / 8388608.0f - 1.0f) * amplitude;
        };
        l = next();
        r = next();
    };
}

// RMS over the last whole cycles of a steady tone that fit in `seconds`.
double toneRms (const std::vector<float>& x, double fs, double hz, double seconds)
{
    // Measuring whole cycles keeps a partial cycle from biasing the RMS. For 100 Hz at 48 kHz and
    // 0.5 s this is 50 cycles and 24000 samples, counted back from the end. At least one cycle is
    // taken even when `seconds` is shorter, so x must hold that many samples.
    const int cycles = std::max (1, (int) (seconds * hz));
    const int n = (int) std::lround (cycles * fs / hz);
    return ztest::rms (x.data() + x.size() - (size_t) n, n);
}

// Takes an amplitude ratio, not a power ratio: 0.5 gives -6.02 dB. A ratio of zero gives minus
// infinity, so callers pass non-zero levels.
double db (double ratio) { return 20.0 * std::log10 (ratio); }

// Gain in dB of a steady sine through a bus with the given settings.
double sineGainDb (float fs, const zdsp::MasterParams& p, double hz)
{
    auto bus = makeBus (fs, p);
    // Low tones need longer, because filters with low corners ring for many cycles. At 25 Hz this
    // settles for 1.6 s (40 cycles) and measures 0.8 s (20 cycles); from 80 Hz upwards the
    // half-second minimum decides the settling time.
    const double settle = std::max (0.5, 40.0 / hz);
    const double measure = std::max (0.5, 20.0 / hz);
    const int n = (int) ((settle + measure) * fs);
    const float a = 0.1f;
    const auto out = render (*bus, n, sine (fs, hz, a));
    // A sine of peak a has an RMS of a / sqrt(2), so unity gain comes out as 0 dB. Only the tail
    // of the left channel is read; the start-up transient is left out and the right channel
    // carries the same input.
    return db (toneRms (out.left, fs, hz, measure) / (a / std::sqrt (2.0)));
}

// Both channels are indexed by the length of the left one, which holds for anything render
// returns. An empty pair counts as finite.
bool allFinite (const Stereo& s)
{
    for (size_t i = 0; i < s.left.size(); ++i)
        if (! std::isfinite (s.left[i]) || ! std::isfinite (s.right[i]))
            return false;
    return true;
}
} // namespace

// Neutral here means identical bits, not merely inaudible change, so a stage that recomputes the
// signal with rounding would fail. The compressor and tape cases use strong settings on purpose:
// any leak of the wet path at mix 0 would show at once. The low cut counts as out of the path at
// 20 Hz, while the Butterworth test below finds it filtering at 21 Hz.
TEST (MasterBus, NeutralSettingsPassBitExact)
{
    struct Case { const char* name; std::function<void (zdsp::MasterParams&)> set; };
    const Case cases[] = {
        { "all stages off", [] (zdsp::MasterParams&) {} },
        { "EQ on at 0 dB", [] (zdsp::MasterParams& p) { p.eqOn = true; } },
        { "graphic EQ on, every band at 0 dB", [] (zdsp::MasterParams& p) { p.geqOn = true; } },
        { "low cut at its minimum", [] (zdsp::MasterParams& p) { p.lowCut = 20.0f; } },
        { "compressor at mix 0", [] (zdsp::MasterParams& p) { p.compOn = true; p.compThreshold = -40.0f; p.compRatio = 20.0f; p.compMix = 0.0f; } },
        { "tape at mix 0", [] (zdsp::MasterParams& p) { p.satOn = true; p.satDrive = 1.0f; p.satMix = 0.0f; } },
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        c.set (p);
        auto bus = makeBus (48000.0f, p);
        const int n = 24000;
        Stereo in { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
        // The noise source moves on with every call, so its samples are stored first and render
        // replays them by index. Drawing again for the comparison would give different numbers.
        auto src = noise (0x1234567u, 0.9f);
        for (int i = 0; i < n; ++i)
            src (i, in.left[(size_t) i], in.right[(size_t) i]);
        const auto out = render (*bus, n, [&] (int i, float& l, float& r) { l = in.left[(size_t) i]; r = in.right[(size_t) i]; });
        int differing = 0;
        // Frames are counted rather than asserted one by one, so a broken case yields a single
        // message with its extent. A NaN in the output also counts, as it is unequal to
        // everything.
        for (int i = 0; i < n; ++i)
            differing += (out.left[(size_t) i] != in.left[(size_t) i] || out.right[(size_t) i] != in.right[(size_t) i]) ? 1 : 0;
        EXPECT_EQ (differing, 0) << c.name;
    }
}

TEST (MasterBus, EqualiserGainsAtTheirFrequencies)
{
    struct Case { const char* name; float fs; std::function<void (zdsp::MasterParams&)> set; double hz, expectedDb, tolerance; };
    // A shelf has half its gain in dB at its corner frequency: +6 dB reads 3.0 at 120 Hz and -9 dB
    // reads -4.5 at 6 kHz, with the full gain only well past the corner. The case held to 0.45 fs
    // asks for 8000 Hz at a 16 kHz rate and finds the peak at 0.45 * 16000 = 7200 Hz. The cases
    // with a stage switched off check that its stored gains have no effect.
    const Case cases[] = {
        { "low shelf plateau", 48000.0f, [] (auto& p) { p.eqOn = true; p.eqLowFreq = 120.0f; p.eqLowGain = 6.0f; }, 12.0, 6.0, 0.15 },
        { "low shelf corner", 48000.0f, [] (auto& p) { p.eqOn = true; p.eqLowFreq = 120.0f; p.eqLowGain = 6.0f; }, 120.0, 3.0, 0.05 },
        { "mid peak", 44100.0f, [] (auto& p) { p.eqOn = true; p.eqMidFreq = 1000.0f; p.eqMidGain = 9.0f; p.eqMidQ = 0.8f; }, 1000.0, 9.0, 0.05 },
        { "narrow mid cut", 48000.0f, [] (auto& p) { p.eqOn = true; p.eqMidFreq = 2500.0f; p.eqMidGain = -12.0f; p.eqMidQ = 4.0f; }, 2500.0, -12.0, 0.05 },
        { "mid held to 0.45 fs", 16000.0f, [] (auto& p) { p.eqOn = true; p.eqMidFreq = 8000.0f; p.eqMidGain = 6.0f; p.eqMidQ = 2.0f; }, 7200.0, 6.0, 0.05 },
        { "high shelf corner", 48000.0f, [] (auto& p) { p.eqOn = true; p.eqHighFreq = 6000.0f; p.eqHighGain = -9.0f; }, 6000.0, -4.5, 0.05 },
        { "high shelf plateau", 48000.0f, [] (auto& p) { p.eqOn = true; p.eqHighFreq = 6000.0f; p.eqHighGain = -9.0f; }, 20000.0, -9.0, 0.2 },
        { "EQ off ignores its gains", 48000.0f, [] (auto& p) { p.eqOn = false; p.eqMidGain = 12.0f; }, 1000.0, 0.0, 1.0e-4 },
        { "GEQ 25 Hz band", 48000.0f, [] (auto& p) { p.geqOn = true; p.geq[0] = 12.0f; }, 25.0, 12.0, 0.05 },
        { "GEQ 270 Hz band", 48000.0f, [] (auto& p) { p.geqOn = true; p.geq[7] = -12.0f; }, zdsp::geqBandFrequency (7), -12.0, 0.05 },
        { "GEQ 2.1k band", 44100.0f, [] (auto& p) { p.geqOn = true; p.geq[13] = 6.5f; }, zdsp::geqBandFrequency (13), 6.5, 0.05 },
        { "GEQ 16k band", 48000.0f, [] (auto& p) { p.geqOn = true; p.geq[19] = 12.0f; }, 16000.0, 12.0, 0.05 },
        { "GEQ off ignores its bands", 48000.0f, [] (auto& p) { p.geqOn = false; p.geq[10] = 12.0f; }, zdsp::geqBandFrequency (10), 0.0, 1.0e-4 },
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        c.set (p);
        EXPECT_NEAR (sineGainDb (c.fs, p, c.hz), c.expectedDb, c.tolerance) << c.name;
    }
}

// Bands 3, 10 and 16 keep both neighbours inside the valid indexes 0 to 19; the lowest one probed
// is 1 and the highest 18. Each measurement builds its own bus, so no filter state carries over
// from one tone to the next.
TEST (MasterBus, GraphicBandsStayNarrow)
{
    // A band at +12 dB leaves the centres two bands away (about an octave) far less lifted.
    for (int band : { 3, 10, 16 })
    {
        auto p = bare();
        p.geqOn = true;
        p.geq[band] = 12.0f;
        EXPECT_NEAR (sineGainDb (48000.0f, p, zdsp::geqBandFrequency (band)), 12.0, 0.05) << band;
        EXPECT_LT (sineGainDb (48000.0f, p, zdsp::geqBandFrequency (band - 2)), 3.0) << band;
        EXPECT_LT (sineGainDb (48000.0f, p, zdsp::geqBandFrequency (band + 2)), 3.0) << band;
    }
}

TEST (MasterBus, LowCutIsAFourthOrderButterworth)
{
    // |H| = 1 / sqrt(1 + (fc / f)^8): -3 dB at the corner, 24 dB per octave below.
    struct Case { float fs; float cut; double hz; double tolerance; };
    // The cases at 21 Hz sit just above the 20 Hz setting that leaves the signal untouched, so
    // they show the filter already has its full slope there. Tolerances widen further below the
    // corner, where the remaining tone is weak.
    const Case cases[] = {
        { 48000.0f, 100.0f, 100.0, 0.05 }, { 48000.0f, 100.0f, 50.0, 0.1 }, { 48000.0f, 100.0f, 25.0, 0.2 },
        { 48000.0f, 100.0f, 1000.0, 0.01 }, { 44100.0f, 21.0f, 10.5, 0.2 }, { 44100.0f, 21.0f, 42.0, 0.05 },
        { 96000.0f, 300.0f, 150.0, 0.1 }, { 96000.0f, 300.0f, 600.0, 0.05 },
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        p.lowCut = c.cut;
        // This is 20 log10 of the magnitude above. One octave below the corner the ratio is 2, so
        // 2^8 = 256 and the result is -10 log10(257) = -24.1 dB; two octaves below gives 4^8 =
        // 65536 and -48.2 dB.
        const double expected = -10.0 * std::log10 (1.0 + std::pow (c.cut / c.hz, 8.0));
        EXPECT_NEAR (sineGainDb (c.fs, p, c.hz), expected, c.tolerance) << c.cut << " Hz cut at " << c.hz;
    }
}

TEST (MasterBus, CompressorFollowsItsStaticCurve)
{
    // A DC step settles the detector on its level; the gain then follows the
    // 6 dB soft-knee curve, makeup and parallel mix.
    struct Case { float threshold, ratio, levelDb, makeup, mix, expectedGr; };
    // With ratio 3 the slope is 1 - 1/3 = 2/3, so 12 dB over the threshold gives 8 dB of
    // reduction. Inside the knee, from 3 dB below to 3 dB above the threshold, it is slope * (over
    // + 3)^2 / 12: at the centre 2/3 * 9 / 12 = 0.5 dB. The two cases at -14.99 and -15.01
    // straddle the upper knee edge, where both formulas must meet near 2 dB.
    const Case cases[] = {
        { -18.0f, 3.0f, -6.0f, 0.0f, 1.0f, 8.0f },        // over 12 dB
        { -20.0f, 4.0f, -12.0f, 0.0f, 1.0f, 6.0f },       // over 8 dB
        { -18.0f, 3.0f, -14.99f, 0.0f, 1.0f, 2.0067f },   // just above the knee
        { -18.0f, 3.0f, -15.01f, 0.0f, 1.0f, 1.9933f },   // just inside it: continuous
        { -18.0f, 3.0f, -18.0f, 0.0f, 1.0f, 0.5f },       // knee centre
        { -18.0f, 3.0f, -21.5f, 0.0f, 1.0f, 0.0f },       // below the knee
        { -18.0f, 3.0f, -6.0f, 6.0f, 1.0f, 8.0f },        // makeup
        { -18.0f, 3.0f, -6.0f, 0.0f, 0.5f, 8.0f },        // half parallel
        { -30.0f, 1.0f, -6.0f, 3.0f, 1.0f, 0.0f },        // ratio 1 only adds makeup
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        p.compOn = true;
        p.compThreshold = c.threshold;
        p.compRatio = c.ratio;
        p.compMakeup = c.makeup;
        p.compMix = c.mix;
        auto bus = makeBus (48000.0f, p);
        const float x = std::pow (10.0f, c.levelDb / 20.0f);
        // The right channel is quieter and inverted. The reduction must follow the louder left
        // level alone, and the same gain must reach both sides, which keeps the ratio at -0.5. One
        // second of DC is far longer than the detector needs to settle.
        const auto out = render (*bus, 48000, [x] (int, float& l, float& r) { l = x; r = -0.5f * x; });
        // The reported reduction is positive dB and leaves out makeup and mix: the makeup and
        // half-parallel cases still expect 8.
        EXPECT_NEAR (bus->compGrNow, c.expectedGr, 0.01f) << c.levelDb;
        const double g = std::pow (10.0, (c.makeup - c.expectedGr) / 20.0);
        // The parallel blend x * (1 - mix) + x * g * mix equals x * (1 + (g - 1) * mix). In the
        // half-parallel case g is 0.398 for 8 dB of reduction, so the output is 0.699 of the
        // input, or -3.1 dB rather than -4 dB.
        EXPECT_NEAR (db (out.left.back() / x), db (1.0 + (g - 1.0) * c.mix), 0.01) << c.levelDb;
        EXPECT_NEAR (out.right.back() / out.left.back(), -0.5f, 1.0e-5f) << "stereo-linked gain";
    }
}

TEST (MasterBus, CompressorAttackAndReleaseTimes)
{
    // The detector covers 1 - exp(-t / time) of a step: after one time
    // constant it is 3.98 dB short of the new level on the way up and 8.69 dB
    // below the old one on the way down.
    struct Case { float attackMs, releaseMs; bool rising; float heldMs; };
    // The held time equals the time constant under test, except in the last case. That one asks
    // for 0.01 ms but is expected to behave as 0.05 ms, so its hold time is the limited value.
    const Case cases[] = { { 1.0f, 120.0f, true, 1.0f }, { 10.0f, 120.0f, true, 10.0f }, { 50.0f, 500.0f, true, 50.0f },
                           { 10.0f, 120.0f, false, 120.0f }, { 10.0f, 500.0f, false, 500.0f },
                           { 0.01f, 120.0f, true, 0.05f } }; // attack held to 0.05 ms
    const float fs = 48000.0f;
    for (const auto& c : cases)
    {
        auto p = bare();
        p.compOn = true;
        p.compThreshold = -30.0f;
        p.compRatio = 3.0f;
        p.compAttack = c.attackMs;
        p.compRelease = c.releaseMs;
        auto bus = makeBus (fs, p);
        const float level = 0.5f; // -6 dBFS, 24 dB over
        const float overFinal = 20.0f * std::log10 (level) + 30.0f;
        // The right channel is silent, yet the full level of the left is expected in the detector.
        // A detector that averaged the channels would read lower and fail here.
        const auto hold = [level] (int, float& l, float& r) { l = level; r = 0.0f; };
        const int n = std::max (1, (int) std::lround (c.heldMs * 0.001f * fs));
        // The fraction comes from the rounded sample count, not from an assumed e^-1. For 0.05 ms
        // at 48 kHz the ideal is 2.4 samples but n is 2, so the fraction is exp(-2 / 2.4) = 0.435
        // and the rising detector stands 4.95 dB short instead of 3.98.
        const double fraction = std::exp (-n / (c.heldMs * 0.001 * fs));
        float expectedOver;
        if (c.rising)
        {
            render (*bus, n, hold);
            expectedOver = overFinal + (float) db (1.0 - fraction);
        }
        else
        {
            // The detector must first settle on the full level, so a whole second is held before
            // the input drops to silence and the release is timed from a known start.
            render (*bus, (int) fs, hold);
            render (*bus, n, [] (int, float& l, float& r) { l = r = 0.0f; });
            expectedOver = overFinal + (float) db (fraction);
        }
        // The factor 2/3 is the slope of ratio 3 and holds only above the knee, so the threshold
        // is set low enough to keep every expected level more than 3 dB over it. After one attack
        // constant that is (23.98 - 3.98) * 2/3 = 13.3 dB; after one release constant it is (23.98
        // - 8.69) * 2/3 = 10.2 dB.
        EXPECT_NEAR (bus->compGrNow, expectedOver * (2.0f / 3.0f), 0.05f) << c.attackMs << " / " << c.releaseMs;
    }
}

// Silence must come out as exact zero at every drive, even though the curve is biased, because an
// offset left over from the bias would put DC on a silent output.
TEST (MasterBus, TapeStageKeepsSilenceAndHalfScale)
{
    for (float drive : { 0.0f, 0.3f, 0.6f, 1.0f })
    {
        auto p = bare();
        p.satOn = true;
        p.satDrive = drive;
        auto bus = makeBus (48000.0f, p);
        float l = 0.0f, r = 0.0f;
        bus->process (l, r);
        EXPECT_EQ (l, 0.0f) << drive;
        EXPECT_EQ (r, 0.0f) << drive;
        l = 0.5f;
        r = -0.5f;
        bus->process (l, r);
        EXPECT_NEAR (l, 0.5f, 0.03f) << drive;
        EXPECT_NEAR (r, -0.5f, 0.03f) << drive;
        // The bias makes the curve lopsided as soon as there is drive.
        if (drive > 0.0f)
            EXPECT_GT (std::abs (l + r), 0.005f) << drive;
        else
            EXPECT_EQ (l + r, 0.0f);

        // Mix blends the dry signal back in.
        p.satMix = 0.5f;
        bus->setParams (p);
        float l2 = 0.5f, r2 = 0.5f;
        bus->process (l2, r2);
        // Here l still holds the fully wet result for an input of 0.5 from the earlier call, so
        // the half mix must be the mean of 0.5 and l. This relies on the stage giving the same
        // output for the same input regardless of what came before.
        EXPECT_NEAR (l2, 0.5f * (0.5f + l), 1.0e-6f) << drive;
    }
}

// Width multiplies L - R and leaves L + R alone. With L = 0.6, R = 0.2 and width 2 the outputs are
// 0.8 and 0.0: the sum stays 0.8 and the difference doubles from 0.4 to 0.8.
TEST (MasterBus, WidthScalesTheSideSignal)
{
    for (float width : { 0.0f, 0.5f, 1.5f, 2.0f })
    {
        auto p = bare();
        p.width = width;
        auto bus = makeBus (44100.0f, p);
        auto src = noise (99u, 0.7f);
        for (int i = 0; i < 2000; ++i)
        {
            float inL, inR;
            src (i, inL, inR);
            float l = inL, r = inR;
            bus->process (l, r);
            if (width == 0.0f)
            {
                // At width 0 the result must be exact mono, equal in both channels bit for bit, so
                // this check has no tolerance, unlike the two below.
                ASSERT_EQ (l, r) << i;
                ASSERT_EQ (l, (inL + inR) * 0.5f) << i;
            }
            ASSERT_NEAR (l + r, inL + inR, 1.0e-6f) << width;
            ASSERT_NEAR (l - r, (inL - inR) * width, 1.0e-6f) << width;
        }
    }
}

TEST (MasterBus, LookAheadDelayFollowsTheRate)
{
    struct Case { float fs; int lookahead; };
    // The delay is 1.5 ms within limits: 44100 * 0.0015 = 66.15 gives 66 samples and 48 kHz gives
    // 72. At 384 kHz the formula would ask for 576, but the length is held to 512.
    const Case cases[] = { { 44100.0f, 66 }, { 48000.0f, 72 }, { 192000.0f, 288 }, { 384000.0f, 512 },
                           { 768000.0f, 512 }, { 6000.0f, 9 }, { 5000.0f, 8 } };
    for (const auto& c : cases)
    {
        auto p = bare();
        p.limOn = true;
        auto bus = makeBus (c.fs, p);
        EXPECT_EQ (bus->lookahead, c.lookahead) << c.fs;
        // A pulse below the ceiling leaves untouched, exactly look-ahead samples late.
        const auto out = render (*bus, 600, [] (int i, float& l, float& r) { l = i == 3 ? 0.25f : 0.0f; r = i == 3 ? -0.125f : 0.0f; });
        // The 600 samples rendered are enough for the longest delay, where the pulse leaves at 3 +
        // 512 = 515. Exact equality also shows that the limiter gain is precisely 1 below the
        // ceiling.
        for (int i = 0; i < 600; ++i)
        {
            EXPECT_EQ (out.left[(size_t) i], i == 3 + c.lookahead ? 0.25f : 0.0f) << c.fs << " at " << i;
            EXPECT_EQ (out.right[(size_t) i], i == 3 + c.lookahead ? -0.125f : 0.0f) << c.fs << " at " << i;
        }
    }
}

TEST (MasterBus, LimiterHoldsTheCeiling)
{
    struct Case { const char* name; float fs, ceilingDb, gainDb; Input input; };
    // Clicks, dense noise, square bursts and a steady tone load the limiter differently: some give
    // it a single sample to react to, others keep it working without a pause. The click repeats
    // every 9000 samples, starting at index 100, so the gain has time to recover in between.
    const Case cases[] = {
        { "full-scale click", 44100.0f, -0.3f, 0.0f, [] (int i, float& l, float& r) { l = i % 9000 == 100 ? 1.0f : 0.0f; r = -l; } },
        { "click into -6 dB", 48000.0f, -6.0f, 0.0f, [] (int i, float& l, float& r) { l = i % 9000 == 100 ? -1.0f : 0.0f; r = 0.0f; } },
        { "loud noise pushed 18 dB", 48000.0f, -1.0f, 18.0f, noise (7u, 1.0f) },
        { "square bursts into -12 dB", 96000.0f, -12.0f, 6.0f,
          [] (int i, float& l, float& r) { l = (i / 37) % 5 == 0 ? ((i / 3) % 2 ? 1.0f : -1.0f) : 0.05f; r = 0.7f * l; } },
        { "hot sine", 44100.0f, -0.3f, 12.0f, sine (44100.0, 997.0, 0.9f) },
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        p.limOn = true;
        p.limCeiling = c.ceilingDb;
        p.limGain = c.gainDb;
        auto bus = makeBus (c.fs, p);
        const auto out = render (*bus, (int) c.fs, c.input);
        // Computed in float, as the peaks below are compared with no tolerance: a single sample
        // one rounding step above the ceiling fails the case. Only the left channel must also
        // reach 80 % of it, because the right one is silent in the second case.
        const float ceiling = std::pow (10.0f, c.ceilingDb / 20.0f);
        EXPECT_LE (ztest::peak (out.left.data(), (int) out.left.size()), ceiling) << c.name;
        EXPECT_LE (ztest::peak (out.right.data(), (int) out.right.size()), ceiling) << c.name;
        // Limiting, not muting: the loudest moments still reach the ceiling.
        EXPECT_GT (ztest::peak (out.left.data(), (int) out.left.size()), 0.8f * ceiling) << c.name;
    }
}

TEST (MasterBus, LimiterGainIsReachedBeforeTheTransientLeaves)
{
    // The look-ahead envelope does the work: by the time the click leaves, the
    // gain is within 0.2 dB of the ceiling and the hard clip trims the rest.
    auto p = bare();
    p.limOn = true;
    p.limCeiling = -6.0f;
    auto bus = makeBus (48000.0f, p);
    const float ceiling = std::pow (10.0f, -6.0f / 20.0f);
    // Starts at -1 so that the assertion after the loop can tell whether the click was ever seen
    // leaving; otherwise the later checks would judge the initial zeros.
    int at = -1;
    float leaving = 0.0f, grThen = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        float l = i == 1000 ? 1.0f : 0.0f, r = 0.0f;
        bus->process (l, r);
        // With 72 samples of look-ahead at 48 kHz the click enters at 1000 and leaves at 1072. Its
        // output and the reduction are read at that very sample, before the held value has begun
        // to fall.
        if (i == 1000 + bus->lookahead)
        {
            at = i;
            leaving = l;
            grThen = bus->limitGrHold;
        }
        else
            EXPECT_EQ (l, 0.0f) << i;
    }
    ASSERT_GE (at, 0);
    // The reduction needed for a full-scale click is 6 dB, but the envelope has reached only
    // between 5.8 and 6 dB. The gain alone would leave the sample slightly too high, so exact
    // equality with the ceiling proves the final clip acted.
    EXPECT_EQ (leaving, ceiling);
    EXPECT_GT (grThen, 5.8f);
    EXPECT_LT (grThen, 6.0f);
}

TEST (MasterBus, MeterFollowersDecayOverThreeHundredMilliseconds)
{
    auto p = bare();
    p.limOn = true;
    p.limCeiling = -6.0f;
    const float fs = 48000.0f;
    auto bus = makeBus (fs, p);
    // Up to the sample where the click leaves the look-ahead line.
    render (*bus, bus->lookahead + 1, [] (int i, float& l, float& r) { l = i == 0 ? 1.0f : 0.0f; r = i == 0 ? 0.3f : 0.0f; });
    const float peakL = bus->peakHoldL, peakR = bus->peakHoldR, gr = bus->limitGrHold;
    EXPECT_NEAR (peakL, std::pow (10.0f, -6.0f / 20.0f), 1.0e-6f);
    // The right channel stays below the ceiling and is not clipped, so it shows the bare limiter
    // gain: a factor of 0.509 is about 5.9 dB of reduction, just short of the 6 dB the left
    // channel calls for.
    EXPECT_NEAR (peakR, 0.3f * 0.509f, 0.01f);
    EXPECT_GT (gr, 5.5f);
    // 0.3 s of silence is one time constant, so each follower should have fallen to e^-1, or 0.368
    // of its starting value. Peaks and gain reduction are compared as ratios to the values read
    // just before.
    render (*bus, (int) (0.3f * fs), [] (int, float& l, float& r) { l = r = 0.0f; });
    EXPECT_NEAR (bus->peakHoldL / peakL, std::exp (-1.0f), 0.005f);
    EXPECT_NEAR (bus->peakHoldR / peakR, std::exp (-1.0f), 0.005f);
    EXPECT_NEAR (bus->limitGrHold / gr, std::exp (-1.0f), 0.01f);
}

TEST (MasterBus, AutoGainMovesTowardsTheTarget)
{
    const float fs = 44100.0f;
    // A -28 dBFS stereo 1 kHz tone reads -28 LUFS, far below a -14 target:
    // the gain climbs by its limit of 0.4 dB every 100 ms.
    struct Case { const char* name; bool limOn, lufsAuto; float amplitude, target, seconds, expected; };
    // The gain moves 0.4 dB per 100 ms block, so one second is 10 steps and 4 dB. The long cases
    // would travel 48 dB in 12 s and stop at the limits instead: from -28 to -8 LUFS needs 20 dB,
    // more than the 18 allowed. An amplitude of 0.003 is about -50.5 dBFS, under the -45 LUFS at
    // which the gain starts to move.
    const Case cases[] = {
        { "climbs at 4 dB per second", true, true, 0.0398f, -14.0f, 1.0f, 4.0f },
        { "falls at 4 dB per second", true, true, 0.7f, -30.0f, 1.0f, -4.0f },
        { "held at +18 dB", true, true, 0.0398f, -8.0f, 12.0f, 18.0f },
        { "held at -12 dB", true, true, 0.7f, -30.0f, 12.0f, -12.0f },
        { "below -45 LUFS it waits", true, true, 0.003f, -14.0f, 3.0f, 0.0f },
        { "limiter off: no movement", false, true, 0.0398f, -14.0f, 2.0f, 0.0f },
        { "auto off: no movement", true, false, 0.0398f, -14.0f, 2.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto p = bare();
        p.limOn = c.limOn;
        p.lufsAuto = c.lufsAuto;
        p.lufsTarget = c.target;
        auto bus = makeBus (fs, p);
        // The last step falls on the final sample of its 100 ms block, so a render one sample
        // short would lose 0.4 dB. The length is therefore rounded, not truncated.
        render (*bus, (int) std::lround (c.seconds * fs), sine (fs, 1000.0, c.amplitude));
        EXPECT_NEAR (bus->autoGain, c.expected, 1.0e-3f) << c.name;
        // The published value drops to 0 when auto gain is off, although the internal gain may
        // hold something else; with only the limiter off it still follows the internal gain.
        EXPECT_NEAR (bus->autoGainDb.load(), c.lufsAuto ? c.expected : 0.0f, 1.0e-3f) << c.name;
    }
}

TEST (MasterBus, AutoGainIsKeptWhileSwitchedOff)
{
    const float fs = 44100.0f;
    auto p = bare();
    p.limOn = true;
    p.lufsAuto = true;
    p.lufsTarget = -14.0f;
    auto bus = makeBus (fs, p);
    const auto quietTone = sine (fs, 1000.0, 0.0398f);
    render (*bus, (int) fs, quietTone);
    ASSERT_NEAR (bus->autoGain, 4.0f, 1.0e-3f);

    struct Step { const char* name; bool limOn, lufsAuto; float autoGain, published; };
    // The steps run in order on one bus, each starting from the gain the last one left. The first
    // two freeze it at 4 dB, and the third climbs on by another 4 dB to 8 rather than starting
    // again from zero.
    const Step steps[] = {
        { "limiter off", false, true, 4.0f, 4.0f },
        { "auto off", true, false, 4.0f, 0.0f },
        { "both back on", true, true, 8.0f, 8.0f },
    };
    for (const auto& s : steps)
    {
        p.limOn = s.limOn;
        p.lufsAuto = s.lufsAuto;
        bus->setParams (p);
        // Each render restarts the tone at index 0, but one second holds exactly 1000 cycles, so
        // the phase joins up and no click disturbs the loudness between steps.
        render (*bus, (int) fs, quietTone);
        EXPECT_NEAR (bus->autoGain, s.autoGain, 1.0e-3f) << s.name;
        EXPECT_NEAR (bus->autoGainDb.load(), s.published, 1.0e-3f) << s.name;
    }
    // Neither reset nor preparing again forgets it.
    bus->reset();
    bus->prepare (48000.0f);
    EXPECT_NEAR (bus->autoGain, 8.0f, 1.0e-3f);
}

TEST (MasterBus, AutoGainSettlesTheOutputOnTheTarget)
{
    const float fs = 48000.0f;
    for (float target : { -14.0f, -16.0f, -23.0f })
    {
        auto p = bare();
        p.limOn = true;
        p.lufsAuto = true;
        p.lufsTarget = target;
        auto bus = makeBus (fs, p);
        // Even the full 18 dB of gain takes only 4.5 s at 4 dB per second, so after 40 s the 3 s
        // short-term window holds nothing but settled output.
        render (*bus, (int) (40.0f * fs), noise (5u, 0.05f));
        EXPECT_NEAR (bus->meter.shortTerm.load(), target, 0.5f) << target;
    }
}

// Every stage with memory is switched on, because a NaN that enters a recursive filter, detector
// or gain follower would otherwise circulate forever. The bad sample comes after one second, when
// the chain has settled.
TEST (MasterBus, NonFiniteInputNeverSticks)
{
    auto p = zdsp::MasterParams {};
    p.lowCut = 40.0f;
    p.eqLowGain = 4.0f;
    p.eqMidGain = -3.0f;
    p.eqHighGain = 2.0f;
    p.geqOn = true;
    p.geq[4] = 6.0f;
    p.geq[15] = -6.0f;
    p.compOn = true;
    p.compThreshold = -30.0f;
    p.satOn = true;
    p.width = 1.5f;
    p.limOn = true;
    p.limGain = 6.0f;

    struct Case { const char* name; float left, right; bool levelReturns; };
    // The huge spike is a finite number, so it is not replaced as a NaN would be and may upset the
    // gains for longer. Its case demands finite output and meters only, not a return to the
    // earlier level.
    const Case cases[] = {
        { "NaN on the left", std::nanf (""), 0.1f, true },
        { "+Inf on the right", 0.1f, INFINITY, true },
        { "-Inf on both", -INFINITY, -INFINITY, true },
        { "huge finite spike", 1.0e30f, -1.0e30f, false },
    };
    const float fs = 48000.0f;
    for (const auto& c : cases)
    {
        auto bus = makeBus (fs, p);
        const int n = (int) (3.0f * fs), bad = (int) fs;
        const auto tone = sine (fs, 440.0, 0.2f);
        const auto out = render (*bus, n, [&] (int i, float& l, float& r) {
            tone (i, l, r);
            if (i == bad)
            {
                l = c.left;
                r = c.right;
            }
        });
        EXPECT_TRUE (allFinite (out)) << c.name;
        EXPECT_TRUE (std::isfinite (bus->meter.momentary.load()) && std::isfinite (bus->meter.integrated.load())) << c.name;
        EXPECT_TRUE (std::isfinite (bus->peakHoldL) && std::isfinite (bus->limitGrHold)) << c.name;
        if (c.levelReturns)
        {
            // A quarter of a second holds 110 whole cycles of 440 Hz, so both RMS windows weigh
            // the tone equally. One ends just before the bad sample and the other at the end of
            // the render, 1.75 s after it.
            const int w = (int) (0.25f * fs);
            const double before = ztest::rms (out.left.data() + bad - w, w);
            const double after = ztest::rms (out.left.data() + n - w, w);
            EXPECT_NEAR (db (after / before), 0.0, 0.1) << c.name;
            EXPECT_NEAR (bus->meter.momentary.load(), bus->meter.integrated.load(), 0.3f) << c.name;
        }
    }
}

// Blocks of any length give exactly what the chain gives one sample at a
// time: through silent gaps where it comes to rest, an overflowing spike, a
// NaN and the auto gain's steps.
TEST (MasterBus, BlocksOfAnyLengthMatchSampleBySample)
{
    // Bits 15 and 6 of the MXCSR register make SSE flush denormal results to zero and read
    // denormal inputs as zero. Both runs must share this mode, as the last bits could differ
    // otherwise. The register belongs to the thread, so the destructor restores it on every way
    // out of the test.
    struct FlushDenormals // as the audio thread runs
    {
        unsigned int saved = _mm_getcsr();
        FlushDenormals() { _mm_setcsr (saved | 0x8040u); }
        ~FlushDenormals() { _mm_setcsr (saved); }
    } flush;

    struct Case { const char* name; std::function<void (zdsp::MasterParams&)> set; };
    const Case cases[] = {
        { "defaults", [] (zdsp::MasterParams&) {} },
        { "every stage, limiter driven, auto gain", [] (zdsp::MasterParams& p) {
              p.lowCut = 45.0f;
              p.eqLowGain = 5.0f;
              p.eqHighGain = -4.0f;
              p.geqOn = true;
              for (int b : { 1, 4, 9, 12, 15, 17, 19 })
                  p.geq[b] = b % 2 == 0 ? 6.0f : -5.0f;
              p.compOn = p.satOn = p.lufsAuto = true;
              p.compThreshold = -30.0f;
              p.compMakeup = 4.0f;
              p.compMix = 0.7f;
              p.satMix = 0.6f;
              p.width = 1.4f;
              p.limGain = 12.0f;
              p.outputGain = 0.8f;
          } },
        { "twenty graphic bands, limiter off", [] (zdsp::MasterParams& p) {
              p.geqOn = true;
              for (int b = 0; b < 20; ++b)
                  p.geq[b] = b % 3 == 0 ? 3.0f : -2.5f;
              p.limOn = false;
          } },
        { "compressor into a quiet limiter", [] (zdsp::MasterParams& p) {
              p.eqMidGain = 3.0f;
              p.compOn = true;
              p.compThreshold = -12.0f;
              p.compRatio = 8.0f;
              p.limCeiling = -12.0f;
          } },
    };
    const float fs = 48000.0f;
    const int n = (int) (2.5f * fs);
    // Bursts of tone and noise with silent gaps, a NaN and a huge spike.
    std::vector<float> inL ((size_t) n), inR ((size_t) n);
    auto src = noise (11u, 0.3f);
    for (int i = 0; i < n; ++i)
    {
        float l, r;
        src (i, l, r);
        const float tone = 0.6f * (float) std::sin (twoPi * 220.0 * i / fs);
        // Every third stretch of 9000 samples is silent, starting with 18000 to 26999. The NaN at
        // 40000 and the spike at 70001 both land in sounding stretches. The tone is inverted
        // between the channels, so the width stage has a side signal to work on.
        const bool gap = (i / 9000) % 3 == 2;
        inL[(size_t) i] = gap ? 0.0f : l + tone;
        inR[(size_t) i] = gap ? 0.0f : r - tone;
    }
    inL[40000] = std::nanf ("");
    inR[70001] = 3.0e30f;

    for (const auto& c : cases)
    {
        auto p = zdsp::MasterParams {};
        c.set (p);
        auto one = makeBus (fs, p), blocks = makeBus (fs, p);
        std::vector<float> aL = inL, aR = inR, bL = inL, bR = inR;
        for (int i = 0; i < n; ++i)
        {
            one->process (aL[(size_t) i], aR[(size_t) i]);
            // Adding the channels tests both at once: a NaN or infinity in either survives the
            // sum, and opposite infinities give NaN. The reset and the zeroed frame spell out, one
            // sample at a time, the recovery that processBlock must reproduce at the same sample.
            if (! std::isfinite (aL[(size_t) i] + aR[(size_t) i]))
            {
                one->reset();
                aL[(size_t) i] = aR[(size_t) i] = 0.0f;
            }
        }
        // The lengths add up to 5785, which does not match the meter's 4800-sample blocks or the
        // 9000-sample gaps, so block edges keep falling at new places. The last block is cut to
        // the samples that remain.
        const int lengths[] = { 1, 37, 256, 300, 5, 1024, 64, 4096, 2 };
        for (int i = 0, k = 0; i < n; ++k)
        {
            const int len = std::min (lengths[k % 9], n - i);
            blocks->processBlock (bL.data() + i, bR.data() + i, len);
            i += len;
        }
        EXPECT_EQ (ztest::firstDifference (aL, aR, bL, bR, n), -1) << c.name;
        // Equal audio is not enough: the followers, gains and loudness must match to the bit too,
        // or the two paths would drift apart on later input.
        EXPECT_EQ (one->peakHoldL, blocks->peakHoldL) << c.name;
        EXPECT_EQ (one->peakHoldR, blocks->peakHoldR) << c.name;
        EXPECT_EQ (one->limitGrHold, blocks->limitGrHold) << c.name;
        EXPECT_EQ (one->compGrNow, blocks->compGrNow) << c.name;
        EXPECT_EQ (one->autoGain, blocks->autoGain) << c.name;
        EXPECT_EQ (one->meter.momentary.load(), blocks->meter.momentary.load()) << c.name;
        EXPECT_EQ (one->meter.integrated.load(), blocks->meter.integrated.load()) << c.name;
    }
}

// The compressors' fast gain computer against the library's conversions,
// over every level and reduction they meet.
TEST (MasterBus, CompressorGainComputerMatchesTheExactCurve)
{
    struct Case { float threshold, ratio, makeup; };
    const Case cases[] = { { -18.0f, 3.0f, 0.0f }, { -40.0f, 20.0f, 12.0f }, { -6.0f, 1.5f, 24.0f } };
    for (const auto& c : cases)
    {
        const float slope = 1.0f - 1.0f / c.ratio, makeupGain = std::pow (10.0f, c.makeup / 20.0f);
        double worstGr = 0.0, worstGain = 0.0;
        // The sweep runs geometrically from -120 dB to about +29.5 dB in steps of 0.0026 dB. That
        // puts over two thousand points inside the 6 dB knee, where the curve bends and an
        // approximation is most strained.
        for (float level = 1.0e-6f; level < 30.0f; level *= 1.0003f)
        {
            float gr = 0.0f, g = 0.0f;
            zdsp::compressor::softKneeGain (level, c.threshold, slope, c.makeup, makeupGain, gr, g);
            const double over = 20.0 * std::log10 ((double) level) - c.threshold;
            // The reference curve is continuous: at 3 dB over, the knee gives slope * 36 / 12 = 3
            // * slope, the same as the straight part, and at 3 dB under it reaches zero.
            const double exact = over > 3.0 ? over * slope : (over > -3.0 ? slope * (over + 3.0) * (over + 3.0) / 12.0 : 0.0);
            worstGr = std::max (worstGr, std::abs (gr - exact));
            // The gain error is relative while the reduction error above is in dB, so large makeup
            // does not loosen the check.
            worstGain = std::max (worstGain, std::abs (g / std::pow (10.0, (c.makeup - exact) / 20.0) - 1.0));
            if (exact == 0.0)
            {
                // Below the knee the result must be the makeup factor passed in, bit for bit, with
                // no round trip through dB. Without makeup that keeps quiet signals at a gain of
                // exactly 1.
                ASSERT_EQ (g, makeupGain) << level;
            }
        }
        EXPECT_LT (worstGr, 2.0e-5) << c.threshold;
        EXPECT_LT (worstGain, 2.0e-6) << c.threshold;
    }
}

TEST (MasterBus, ProcessAllocatesAndLocksNothing)
{
    auto bus = std::make_unique<zdsp::MasterBus>();
    bus->prepare (48000.0f);
    auto p = zdsp::MasterParams {};
    p.geqOn = p.compOn = p.satOn = p.lufsAuto = true;
    auto src = noise (3u, 0.5f);
    // The guard starts counting only now, after the bus, the settings and the noise generator have
    // made their allocations. Inside its scope setParams is held to the same rule as process.
    ztest::RealtimeGuard guard;
    for (int block = 0; block < 200; ++block)
    {
        // Moving settings make every coefficient set recompute.
        p.lowCut = 30.0f + (float) (block % 7);
        // The remainders change from each block to the next, so no setParams call repeats the
        // previous settings. All 20 graphic bands are visited ten times, and 200 * 256 = 51200
        // samples span ten full meter blocks, which brings the auto gain's steps under the guard
        // as well.
        p.eqMidGain = (float) (block % 5) - 2.0f;
        p.geq[block % 20] = (float) (block % 9) - 4.0f;
        p.width = 0.5f + 0.01f * (float) (block % 50);
        bus->setParams (p);
        for (int i = 0; i < 256; ++i)
        {
            float l, r;
            src (i, l, r);
            bus->process (l, r);
        }
    }
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.locks(), 0);
}
