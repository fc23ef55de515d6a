#include "core/ChangedParameters.h"
#include <algorithm>

namespace zuno
{
// The tree calls its listeners after it has stored the new raw value, and
// only when the value differs, so a mark always follows the store it reports.
struct ChangedParameters::Hook : juce::AudioProcessorValueTreeState::Listener
{
    Hook (ChangedParameters& o, const juce::String& i, int n) : owner (o), id (i), index (n) {}
    void parameterChanged (const juce::String&, float) override { owner.mark (index); }

    ChangedParameters& owner;
    juce::String id;
    int index;
};

ChangedParameters::ChangedParameters() noexcept
{
    for (auto& w : words)
        w.store (0, std::memory_order_relaxed);
}

ChangedParameters::~ChangedParameters()
{
    if (attached != nullptr)
        for (auto& h : hooks)
            attached->removeParameterListener (h->id, h.get());
}

void ChangedParameters::attach (juce::AudioProcessorValueTreeState& tree)
{
    jassert (attached == nullptr);
    attached = &tree;
    count = std::min (tree.processor.getParameters().size(), capacity);
    for (auto* p : tree.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const int index = ranged->getParameterIndex();
            jassert (index < capacity);
            if (index < 0 || index >= capacity || tree.getParameter (ranged->paramID) != ranged)
                continue;
            hooks.push_back (std::make_unique<Hook> (*this, ranged->paramID, index));
            tree.addParameterListener (ranged->paramID, hooks.back().get());
        }
    markAll();
}

void ChangedParameters::markAll() noexcept
{
    // Every index of the tree it hears (all of them before it hears one).
    const int n = attached != nullptr ? count : capacity;
    for (int w = 0; w < numWords; ++w)
    {
        const int bits = std::clamp (n - 64 * w, 0, 64);
        words[(size_t) w].fetch_or (bits == 64 ? ~std::uint64_t { 0 } : (std::uint64_t { 1 } << bits) - 1,
                                    std::memory_order_release);
    }
    any.store (true, std::memory_order_release);
}
} // namespace zuno
