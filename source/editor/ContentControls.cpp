/*
 * Turns table rows into widgets tied to the processor's parameters: add has make build each one,
 * then seats it in the module's grid. The content's widget list is the owner; the module is handed
 * a reference.
 */
#include "editor/ContentControls.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Widgets.h"

namespace zui
{
namespace controls
{
juce::Component& make (ZunoContent& c, const Control& k)
{
    auto& tree = c.proc.apvts;
    std::unique_ptr<juce::Component> w;
    // A new Kind needs a case here, or w stays null and the final dereference fails.
    switch (k.kind)
    {
        case Control::knob:
        case Control::bipolarKnob:
            w = std::make_unique<Knob> (tree, k.id, k.label, *k.colour, k.kind == Control::bipolarKnob);
            break;
        case Control::toggle: w = std::make_unique<Toggle> (tree, k.id, k.label, *k.colour); break;
        case Control::choice: w = std::make_unique<Choice> (tree, k.id, k.label, *k.colour); break;
        case Control::segmented:
            w = std::make_unique<Segmented> (tree, k.id, juce::StringArray::fromTokens (k.label, "|", ""), *k.colour);
            break;
    }
    c.widgets.push_back (std::move (w));
    return *c.widgets.back();
}

void add (ZunoContent& c, Module& m, std::initializer_list<Control> list)
{
    for (const auto& k : list)
        m.add (make (c, k), k.column, k.row, k.columnSpan, k.rowSpan);
}
} // namespace controls
} // namespace zui
