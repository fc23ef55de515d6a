#pragma once
// Minimum of the last `length` values pushed, in constant time per value (a
// monotonic queue): the look-ahead limiters' gain over their window. Before
// `length` values have been pushed, the missing ones count as `initial`.
#include <cstddef>
#include <cstdint>

namespace zdsp
{
template <int Capacity>
class RunningMin
{
    static_assert (Capacity > 0 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    RunningMin() noexcept { reset (1, 0.0f); }

    void reset (int windowLength, float initial) noexcept
    {
        length = (std::uint32_t) (windowLength < 1 ? 1 : (windowLength > Capacity ? Capacity : windowLength));
        head = 0;
        count = 1;
        values[0] = initial;
        stamps[0] = now - 1u; // the newest of the initial values is the one that matters
    }

    // Pushes v and returns the minimum of the window that ends with it.
    float push (float v) noexcept
    {
        while (count > 0 && now - stamps[head] >= length)
        {
            head = (head + 1) & mask;
            --count;
        }
        while (count > 0 && values[(head + count - 1) & mask] >= v)
            --count;
        const std::uint32_t at = (head + count) & mask;
        values[at] = v;
        stamps[at] = now;
        ++count;
        ++now;
        return values[head];
    }

    // True when `v` is the newest value and none in the window is below it.
    bool holdsOnly (float v) const noexcept { return count == 1 && values[head] == v; }

    // The same as k pushes of the value that holdsOnly was true for; each of
    // them would return that value.
    void pushSame (int k) noexcept
    {
        stamps[head] = now + (std::uint32_t) k - 1u;
        now += (std::uint32_t) k;
    }

    int windowLength() const noexcept { return (int) length; }

private:
    static constexpr std::uint32_t mask = (std::uint32_t) Capacity - 1u;
    float values[(std::size_t) Capacity];
    std::uint32_t stamps[(std::size_t) Capacity];
    std::uint32_t head = 0, count = 0, length = 1, now = 0;
};
} // namespace zdsp
