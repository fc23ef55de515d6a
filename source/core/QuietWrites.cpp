#include "core/QuietWrites.h"
#include <algorithm>

namespace zuno
{
namespace
{
thread_local QuietWrites* openScope = nullptr;
} // namespace

QuietWrites::QuietWrites (juce::AudioProcessorValueTreeState& s) : state (s), previous (openScope)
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
    static const juce::Identifier idName ("id"), valueName ("value");
    auto child = scope->state.state.getChildWithProperty (idName, id);
    // The undo history belongs to the message thread; a host thread's program
    // change is not the user's edit to undo.
    if (child.isValid())
        child.setProperty (valueName, plain,
                           juce::MessageManager::existsAndIsCurrentThread() ? scope->state.undoManager : nullptr);

    if (param.getValue() != before)
    {
        const int index = param.getParameterIndex();
        if (std::find (scope->moved.begin(), scope->moved.end(), index) == scope->moved.end())
            scope->moved.push_back (index);
    }
}
} // namespace zuno
