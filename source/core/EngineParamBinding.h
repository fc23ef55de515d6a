#pragma once
// Copies the parameter tree's raw values into the synth's parameter block once
// per audio block. Every id is looked up once in bind(); fill() is plain loads
// and stores, safe for the audio thread. Ids the tree does not hold keep the
// block's default, so a partial layout never crashes.
#include "engine/EngineParams.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <vector>

namespace zuno
{
class EngineParamBinding
{
public:
    EngineParamBinding();

    // Looks every id up in the tree (message thread, may allocate).
    void bind (juce::AudioProcessorValueTreeState& tree);

    // Fills the block from the bound values; transpose is the live transpose in
    // semitones, filterThrow the live filter throw. Leaves master.outputGain alone.
    void fill (EngineParams& block, int transpose, float filterThrow) const;

    // Number of ids that were found in the tree at the last bind().
    int boundCount() const noexcept { return found; }

    struct Slot
    {
        const std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
        float get() const noexcept { return value != nullptr ? value->load (std::memory_order_relaxed) : fallback; }
    };

private:
    std::vector<Slot> slots;
    int found = 0;
};

// Nearest whole number, halves away from zero; non-finite values give 0.
int roundParam (float v) noexcept;
} // namespace zuno
