// The reverb and the delay stop working on silence once their tail is below
// -120 dBFS: the tail is never cut while it is louder, and a sleeping effect
// answers new sound exactly as a fresh one does.
#include "engine/Reverb.h"
#include "engine/StereoDelay.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr float rate = 48000.0f;

struct Effect
{
    const char* name;
    std::function<void (float&, float&)> process;
    std::function<bool()> sleeping;
};

float burst (int i) { return i < 400 ? 0.8f * std::sin (0.05f * (float) i) : 0.0f; }
} // namespace

TEST (SilentTail, SleepsOnlyBelowTheThresholdAndWakesLikeAFreshEffect)
{
    struct Case { const char* name; float size; float feedback; bool pingPong; };
    const Case cases[] = { { "reverb small", 0.2f, 0.0f, false }, { "reverb large", 1.0f, 0.0f, false },
                           { "delay", 0.0f, 0.5f, false }, { "delay ping-pong", 0.0f, 0.9f, true } };
    for (const auto& c : cases)
    {
        const bool isReverb = c.name[0] == 'r';
        auto make = [&] (zdsp::Reverb& rv, zdsp::StereoDelay& dl) -> Effect {
            rv.prepare (rate);
            dl.prepare (rate, (int) (rate * 4.1f) + 4);
            if (isReverb)
                return { c.name, [&rv, c] (float& l, float& r) { rv.process (l, r, c.size, 0.3f, 1.0f, 1.0f); },
                         [&rv] { return rv.sleeping(); } };
            return { c.name, [&dl, c] (float& l, float& r) { dl.process (l, r, 0.25f, c.feedback, 0.3f, c.pingPong, 1.0f); },
                     [&dl] { return dl.sleeping(); } };
        };
        zdsp::Reverb rv, freshRv;
        zdsp::StereoDelay dl, freshDl;
        auto fx = make (rv, dl);
        auto fresh = make (freshRv, freshDl);
        EXPECT_TRUE (fx.sleeping()) << c.name << ": a prepared effect holds nothing";

        // A burst, then silence until the effect sleeps (at most a minute).
        float lastAudible = 0.0f;
        int i = 0, sleptAt = -1;
        for (; i < 60 * (int) rate && sleptAt < 0; ++i)
        {
            float l = burst (i), r = 0.5f * burst (i);
            fx.process (l, r);
            if (std::abs (l) >= 1.0e-6f || std::abs (r) >= 1.0e-6f)
                lastAudible = (float) i;
            if (i > 0 && fx.sleeping())
                sleptAt = i;
        }
        ASSERT_GT (sleptAt, 0) << c.name << ": never sleeps on silence";
        EXPECT_GT (lastAudible, 400.0f) << c.name << ": the tail rang on after the burst";
        EXPECT_GT ((float) sleptAt, lastAudible) << c.name;

        // New sound: sample for sample what a fresh effect plays.
        for (int k = 0; k < 20000; ++k)
        {
            float l = burst (k), r = -burst (k), fl = l, fr = r;
            fx.process (l, r);
            fresh.process (fl, fr);
            ASSERT_EQ (l, fl) << c.name << " at " << k;
            ASSERT_EQ (r, fr) << c.name << " at " << k;
            if (k == 500)
            {
                EXPECT_FALSE (fx.sleeping()) << c.name;
            }
        }
    }
}
