#pragma once
// The raw values a parameter binding reads: each slot reads one parameter of
// the tree, or its fallback while the tree holds no such id, and each host
// index knows its slot. Lookups happen in attach (message thread); get and
// slotOf are plain loads, safe for the audio thread.
#include <juce_audio_processors/juce_audio_processors.h>
#include <atomic>
#include <cstdint>
#include <vector>

namespace zuno
{
class BoundValues
{
public:
    explicit BoundValues (int count) : slots ((size_t) count) {}

    void setFallback (int slot, float v) noexcept { slots[(size_t) slot].fallback = v; }
    // Forgets every lookup; attach then binds the slots anew.
    void detachAll() noexcept;
    void attach (juce::AudioProcessorValueTreeState& tree, int slot, const juce::String& id);

    float get (int slot) const noexcept
    {
        const auto& s = slots[(size_t) slot];
        return s.value != nullptr ? s.value->load (std::memory_order_relaxed) : s.fallback;
    }
    // The slot that reads the parameter of this host index, or -1.
    int slotOf (int parameterIndex) const noexcept
    {
        return parameterIndex >= 0 && parameterIndex < (int) slotOfIndex.size() ? slotOfIndex[(size_t) parameterIndex] : -1;
    }
    int found() const noexcept { return foundCount; }

private:
    struct Slot
    {
        const std::atomic<float>* value = nullptr;
        float fallback = 0.0f;
    };
    std::vector<Slot> slots;
    std::vector<std::int16_t> slotOfIndex;
    int foundCount = 0;
};
} // namespace zuno
