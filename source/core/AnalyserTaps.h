#pragma once
// The analyser's taps on the output: a queue of the mono mix and a queue of
// left/right pairs, which the editor's analyser views drain. The audio thread
// writes them once a block; what does not fit while the views lag is
// dropped, never waited for.
#include <juce_core/juce_core.h>
#include <algorithm>
#include <vector>

namespace zuno
{
struct AnalyserTaps
{
    static constexpr int capacity = 32768;

    juce::AbstractFifo scopeFifo { capacity };
    std::vector<float> scopeBuffer = std::vector<float> ((size_t) capacity, 0.0f);
    juce::AbstractFifo stereoFifo { capacity }; // one index holds one pair
    std::vector<float> stereoBuffer = std::vector<float> ((size_t) (2 * capacity), 0.0f);

    // The mid signal (L + R) / 2 of the block, as far as the queue has room.
    void feedScope (const float* left, const float* right, int n) noexcept
    {
        if (const int k = std::min (scopeFifo.getFreeSpace(), n); k > 0)
        {
            int s1, n1, s2, n2;
            scopeFifo.prepareToWrite (k, s1, n1, s2, n2);
            for (int i = 0; i < n1; ++i)
                scopeBuffer[(size_t) (s1 + i)] = (left[i] + right[i]) * 0.5f;
            for (int i = 0; i < n2; ++i)
                scopeBuffer[(size_t) (s2 + i)] = (left[n1 + i] + right[n1 + i]) * 0.5f;
            scopeFifo.finishedWrite (n1 + n2);
        }
    }

    // The block's left/right pairs, as far as the queue has room.
    void feedStereo (const float* left, const float* right, int n) noexcept
    {
        if (const int k = std::min (stereoFifo.getFreeSpace(), n); k > 0)
        {
            int s1, n1, s2, n2;
            stereoFifo.prepareToWrite (k, s1, n1, s2, n2);
            for (int i = 0; i < n1; ++i)
            {
                stereoBuffer[(size_t) (2 * (s1 + i))] = left[i];
                stereoBuffer[(size_t) (2 * (s1 + i) + 1)] = right[i];
            }
            for (int i = 0; i < n2; ++i)
            {
                stereoBuffer[(size_t) (2 * (s2 + i))] = left[n1 + i];
                stereoBuffer[(size_t) (2 * (s2 + i) + 1)] = right[n1 + i];
            }
            stereoFifo.finishedWrite (n1 + n2);
        }
    }
};
} // namespace zuno
