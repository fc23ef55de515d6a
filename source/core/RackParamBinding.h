#pragma once
// Copies the parameter tree's raw values into the rack's parameter blocks once
// per audio block. Every id is looked up once in bind(); the fill functions are
// plain loads and stores, safe for the audio thread. Ids the tree does not hold
// give the block's default, so a partial layout never crashes.
// Bools read as (raw > 0.5), ints as the nearest whole number, floats as is.
#include "core/RackParams.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <vector>

namespace zuno
{
class RackParamBinding
{
public:
    RackParamBinding();

    // Looks every rack id up in the tree (message thread, may allocate).
    void bind (juce::AudioProcessorValueTreeState& tree);

    void fillDrums (DrumParams& block) const noexcept;
    void fillSynthChannel (ChannelParams& block) const noexcept; // mx1_
    void fillDrumChannel (ChannelParams& block) const noexcept;  // mx2_
    void fillMix (MixParams& block) const noexcept;
    void fillFx (FxParams& block) const noexcept;
    void fillRec (RecParams& block) const noexcept;

    // Number of ids found in the tree at the last bind().
    int boundCount() const noexcept { return found; }

private:
    struct Slot
    {
        const std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
        float get() const noexcept { return value != nullptr ? value->load (std::memory_order_relaxed) : fallback; }
    };

    void fillChannel (int channel, ChannelParams& block) const noexcept;

    std::vector<Slot> slots;
    int found = 0;
};
} // namespace zuno
