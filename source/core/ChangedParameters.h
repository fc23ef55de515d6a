#pragma once
// Which parameters moved since the audio thread last looked. Every change of
// a parameter's real-unit value (host, editor, state, preset, MIDI learn) sets
// the bit of its host index, on whatever thread it happens; the audio thread
// takes the whole set at a block start in one pass over a few words, so a
// block in which nothing moved reads no parameter at all. Code that stores a
// parameter's raw value without the tree hearing of it (quiet program writes,
// song lanes) marks the index itself. Atomics only: marking and taking never
// lock or allocate.
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zuno
{
class ChangedParameters
{
public:
    static constexpr int capacity = 512; // host indices 0..capacity-1

    ChangedParameters() noexcept;
    ~ChangedParameters();

    // Hears every parameter of the tree from now on, with every bit set so
    // that the first take reads them all (message thread, allocates).
    void attach (juce::AudioProcessorValueTreeState& tree);

    // Any thread.
    void mark (int index) noexcept
    {
        if (index < 0 || index >= capacity)
            return;
        words[(size_t) (index >> 6)].fetch_or (std::uint64_t { 1 } << (index & 63), std::memory_order_release);
        any.store (true, std::memory_order_release);
    }
    void markAll() noexcept;

    // True when some index may be marked (a take would find it).
    bool pending() const noexcept { return any.load (std::memory_order_relaxed); }

    // The consumer (the audio thread, or prepareToPlay while no block runs):
    // calls fn (index) once for every index marked since the last take, in
    // ascending order, and clears them. A value that moves during the take is
    // either read by it or marked again for the next one.
    template <typename Fn>
    void take (Fn&& fn) noexcept
    {
        if (! any.exchange (false, std::memory_order_acquire))
            return;
        for (int w = 0; w < numWords; ++w)
        {
            if (words[(size_t) w].load (std::memory_order_relaxed) == 0)
                continue;
            for (auto bits = words[(size_t) w].exchange (0, std::memory_order_acquire); bits != 0; bits &= bits - 1)
                fn (w * 64 + countTrailingZeros (bits));
        }
    }

private:
    static constexpr int numWords = capacity / 64;
    static int countTrailingZeros (std::uint64_t v) noexcept { return __builtin_ctzll (v); }

    struct Hook;
    std::array<std::atomic<std::uint64_t>, numWords> words;
    std::atomic<bool> any { false };
    juce::AudioProcessorValueTreeState* attached = nullptr;
    int count = 0; // parameters of the attached tree
    std::vector<std::unique_ptr<Hook>> hooks;

    JUCE_DECLARE_NON_COPYABLE (ChangedParameters)
};
} // namespace zuno
