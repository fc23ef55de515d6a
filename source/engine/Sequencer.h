#pragma once
// Note-length tables shared by the step clocks, LFO sync and the delays, and the
// swung step arithmetic of the synth's step clock.
#include <cstdint>

namespace zuno
{
// Step length in beats for the rate choices "1/8", "1/16", "1/32", "1/8T", "1/16T".
const float* seqRateTable();
// Length in beats of the 14 division choices, "1/32" .. "4/1".
const float* divisionTable();

inline float seqRateBeats (int index)
{
    return seqRateTable()[index < 0 ? 0 : (index > 4 ? 4 : index)];
}
inline float divisionBeats (int index)
{
    return divisionTable()[index < 0 ? 0 : (index > 13 ? 13 : index)];
}

// Where a beat position falls in a swung step grid: steps come in pairs, the
// first lasting (1 + w) L and the second (1 - w) L, with w = swing / 2.
struct SwungStep
{
    std::int64_t index; // absolute step counter, negative before beat 0
    double start;       // beat at which the step starts
    double length;      // its length in beats
};
SwungStep locateStep (double beat, double stepBeats, double swing);

// Euclidean remainder: always 0..len-1, also for negative counters.
inline int wrapStep (std::int64_t n, int len)
{
    std::int64_t s = n % len;
    return (int) (s < 0 ? s + len : s);
}
} // namespace zuno
