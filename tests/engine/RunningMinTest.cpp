// The look-ahead window minimum against the plain scan it replaces: the last
// `length` values of a ring that starts full of the initial value.
#include "engine/RunningMin.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <random>
#include <vector>

TEST (RunningMin, EqualsTheScanOfTheWindowForEveryLength)
{
    struct Case { int length; float initial; int resetAt; };
    const Case cases[] = {
        { 1, 1.0f, -1 }, { 2, 1.0f, -1 }, { 8, 1.0f, 300 }, { 72, 1.0f, 1000 }, { 64, 0.5f, -1 }, { 64, 1.0f, 5 },
    };
    for (const auto& c : cases)
    {
        zdsp::RunningMin<64> fast;
        const int length = std::min (c.length, 64); // longer windows are clamped to the capacity
        fast.reset (c.length, c.initial);
        EXPECT_EQ (fast.windowLength(), length);
        std::vector<float> ring ((size_t) length, c.initial);
        std::mt19937 rng (7u + (unsigned) c.length);
        std::uniform_real_distribution<float> gain (0.0f, 1.0f);
        int w = 0;
        for (int i = 0; i < 5000; ++i)
        {
            if (i == c.resetAt)
            {
                fast.reset (c.length, c.initial);
                std::fill (ring.begin(), ring.end(), c.initial);
                w = 0;
            }
            // Long plateaus of 1 and repeated values, as the limiter sees them.
            const float v = (i / 200) % 2 == 0 ? 1.0f : (i % 7 == 0 ? 0.25f : gain (rng));
            ring[(size_t) w] = v;
            w = (w + 1) % length;
            const float expect = *std::min_element (ring.begin(), ring.end());
            ASSERT_EQ (fast.push (v), expect) << "length " << c.length << " at " << i;
        }
    }
}
