#include "core/BoundValues.h"

namespace zuno
{
void BoundValues::detachAll() noexcept
{
    for (auto& s : slots)
        s.value = nullptr;
    slotOfIndex.clear();
    foundCount = 0;
}

void BoundValues::attach (juce::AudioProcessorValueTreeState& tree, int slot, const juce::String& id)
{
    auto* v = tree.getRawParameterValue (id);
    slots[(size_t) slot].value = v;
    if (v == nullptr)
        return;
    ++foundCount;
    if (auto* param = tree.getParameter (id); param != nullptr && param->getParameterIndex() >= 0)
    {
        const auto index = (size_t) param->getParameterIndex();
        if (slotOfIndex.size() <= index)
            slotOfIndex.resize (index + 1, -1);
        slotOfIndex[index] = (std::int16_t) slot;
    }
}
} // namespace zuno
