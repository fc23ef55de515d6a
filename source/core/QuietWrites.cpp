#include "core/QuietWrites.h"
#include <algorithm>

namespace zuno
{
namespace
{
thread_local QuietWrites* openScope = nullptr;

const juce::Identifier& idName()
{
    static const juce::Identifier name ("id");
    return name;
}

const juce::Identifier& valueName()
{
    static const juce::Identifier name ("value");
    return name;
}

bool mayTouchTree()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->currentThreadHasLockedMessageManager();
}
} // namespace

QuietWrites::QuietWrites (juce::AudioProcessorValueTreeState& s)
    : state (s), previous (openScope), treeWrites (mayTouchTree()),
      undoable (treeWrites && juce::MessageManager::existsAndIsCurrentThread())
{
    openScope = this;
}

QuietWrites::~QuietWrites()
{
    openScope = previous;
}

void writeParameter (juce::RangedAudioParameter& param, float normalised)
{
    auto* scope = openScope;
    const auto& id = param.getParameterID();
    if (scope == nullptr || scope->state.getParameter (id) != &param)
    {
        param.setValueNotifyingHost (normalised);
        return;
    }

    const float before = param.getValue();
    param.setValue (juce::jlimit (0.0f, 1.0f, normalised));
    const float plain = param.convertFrom0to1 (param.getValue());
    // The tree's own listener compares with the value the sound reads, so the
    // order matters: that value first, then the tree.
    if (auto* raw = scope->state.getRawParameterValue (id))
        raw->store (plain);
    if (scope->treeWrites)
    {
        // A host thread's program change is not the user's edit to undo.
        auto child = scope->state.state.getChildWithProperty (idName(), id);
        if (child.isValid())
            child.setProperty (valueName(), plain, scope->undoable ? scope->state.undoManager : nullptr);
    }

    if (param.getValue() != before)
    {
        const int index = param.getParameterIndex();
        if (std::find (scope->moved.begin(), scope->moved.end(), index) == scope->moved.end())
            scope->moved.push_back (index);
    }
}

void copyValuesToTree (juce::AudioProcessorValueTreeState& state, const std::vector<int>& indices)
{
    jassert (mayTouchTree());
    const auto& params = state.processor.getParameters();
    for (int index : indices)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        if (param == nullptr)
            continue;
        auto child = state.state.getChildWithProperty (idName(), param->getParameterID());
        if (child.isValid())
            child.setProperty (valueName(), param->convertFrom0to1 (param->getValue()), nullptr);
    }
}
} // namespace zuno
