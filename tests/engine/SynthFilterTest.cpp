// The voice's five filter models, measured with white noise through the whole engine.
#include "EngineRig.h"
#include <gtest/gtest.h>

using ztest::EngineRig;

namespace
{
// Noise-only voice through the given filter; returns the averaged spectrum.
std::vector<double> noiseSpectrum (int type, float cutoff, float reso, double rate = 48000.0, int seconds = 4)
{
    auto p = ztest::cleanParams();
    p.o1_level = 0.0f;
    p.noise_level = 0.2f;
    p.f_type = type;
    p.f_cutoff = cutoff;
    p.f_reso = reso;
    EngineRig rig (rate, p);
    rig.engine->noteOn (60, 1.0f);
    rig.render (4800);
    auto x = rig.render ((int) rate * seconds);
    return ztest::powerSpectrum (x, 12);
}
} // namespace

TEST (SynthFilter, SlopesPerOctaveMatchTheirPoleCount)
{
    struct Case
    {
        const char* name;
        int type;
        float cutoff;
        double lowHz, highHz; // one octave apart
        double dbPerOctave, tolerance;
    };
    const Case cases[] = {
        { "Acid 303", 0, 400.0f, 4000.0, 8000.0, -24.0, 1.5 },
        { "Ladder 24", 1, 400.0f, 4000.0, 8000.0, -24.0, 1.5 },
        { "SVF LP", 2, 400.0f, 4000.0, 8000.0, -12.0, 1.0 },
        { "SVF HP", 4, 12000.0f, 300.0, 600.0, 12.0, 1.0 },
        { "SVF BP lower skirt", 3, 2000.0f, 100.0, 200.0, 6.0, 1.0 },
        { "SVF BP upper skirt", 3, 400.0f, 6000.0, 12000.0, -6.0, 1.0 },
        { "type 5 falls back to Acid 303", 5, 400.0f, 4000.0, 8000.0, -24.0, 1.5 },
    };
    for (const auto& c : cases)
    {
        const auto spec = noiseSpectrum (c.type, c.cutoff, 0.0f);
        const double slope = ztest::bandDb (spec, c.highHz, 48000.0) - ztest::bandDb (spec, c.lowHz, 48000.0);
        EXPECT_NEAR (slope, c.dbPerOctave, c.tolerance) << c.name;
    }
}

TEST (SynthFilter, PassbandsSitWhereTheTypeSays)
{
    // Low-pass keeps lows over highs, high-pass the reverse, band-pass peaks at its centre.
    const auto lp = noiseSpectrum (2, 1000.0f, 0.5f), hp = noiseSpectrum (4, 1000.0f, 0.5f),
               bp = noiseSpectrum (3, 1000.0f, 0.5f);
    EXPECT_GT (ztest::bandDb (lp, 200.0, 48000.0), ztest::bandDb (lp, 5000.0, 48000.0) + 20.0);
    EXPECT_GT (ztest::bandDb (hp, 5000.0, 48000.0), ztest::bandDb (hp, 200.0, 48000.0) + 20.0);
    EXPECT_GT (ztest::bandDb (bp, 1000.0, 48000.0), ztest::bandDb (bp, 200.0, 48000.0) + 10.0);
    EXPECT_GT (ztest::bandDb (bp, 1000.0, 48000.0), ztest::bandDb (bp, 5000.0, 48000.0) + 10.0);
}

TEST (SynthFilter, Ladder24AtFullResonanceSustainsABoundedOscillation)
{
    auto p = ztest::cleanParams();
    p.o1_level = 0.0f; // only the voice's faint noise floor excites the loop
    p.f_type = 1;
    p.f_cutoff = 1000.0f;
    p.f_reso = 1.0f;
    EngineRig rig (48000.0, p);
    rig.engine->noteOn (60, 1.0f);
    rig.render (48000);
    auto x = rig.render (48000);
    const double early = ztest::rms (x.data(), 24000), late = ztest::rms (x.data() + 24000, 24000);
    EXPECT_GT (late, 0.02);
    EXPECT_NEAR (late / early, 1.0, 0.1); // neither dying nor growing
    EXPECT_LT (ztest::peak (x.data(), (int) x.size()), 2.0f);
    EXPECT_NEAR (ztest::dominantFrequency (x.data(), 16384, 48000.0, 500.0, 2000.0), 1000.0, 150.0);
}

TEST (SynthFilter, FullResonanceStaysBoundedWithLoudInput)
{
    // Acid 303 at k = 3.85 rings but decays; every model must stay bounded under
    // a loud, driven input, and the SVF states never leave -8..8.
    for (int type = 0; type < 5; ++type)
    {
        auto p = ztest::cleanParams();
        p.o1_shape = 2.0f;
        p.o1_level = 1.0f;
        p.sub_level = 1.0f;
        p.f_drive = 1.0f;
        p.f_type = type;
        p.f_cutoff = 800.0f;
        p.f_reso = 1.0f;
        p.f_env = 1.0f;
        EngineRig rig (48000.0, p);
        rig.engine->noteOn (36, 1.0f);
        auto x = rig.render (96000);
        for (float v : x)
            ASSERT_TRUE (std::isfinite (v)) << type;
        EXPECT_LT (ztest::peak (x.data(), (int) x.size()), 8.0f) << type;
        EXPECT_LE (std::abs (rig.engine->svf[0]), 8.0f);
        EXPECT_LE (std::abs (rig.engine->svf[1]), 8.0f);
    }
}

TEST (SynthFilter, CutoffAboveTheLimitIsHeldBelowNyquist)
{
    // 20 kHz plus a full envelope and throw at 44.1 kHz, 2x: the filter must be
    // held at 0.42 of its rate and pass the audio band, not blow up.
    for (int type = 0; type < 5; ++type)
    {
        auto p = ztest::cleanParams();
        p.o1_level = 0.0f;
        p.noise_level = 0.2f;
        p.f_type = type;
        p.f_cutoff = 20000.0f;
        p.f_env = 1.0f;
        p.filterThrow = 1.0f;
        p.f_reso = 0.3f;
        EngineRig rig (44100.0, p);
        rig.engine->noteOn (100, 1.0f);
        auto x = rig.render (44100);
        for (float v : x)
            ASSERT_TRUE (std::isfinite (v)) << type;
        EXPECT_LT (ztest::peak (x.data(), (int) x.size()), 4.0f) << type;
        if (type != 4 && type != 3)
        {
            const auto spec = ztest::powerSpectrum (x, 12);
            // A corner at 37 kHz leaves 1 kHz and 10 kHz within a few dB.
            EXPECT_NEAR (ztest::bandDb (spec, 10000.0, 44100.0), ztest::bandDb (spec, 1000.0, 44100.0), 4.0) << type;
        }
    }
}
