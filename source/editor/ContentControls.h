#pragma once
// Tables of module controls and the helper that makes them, shared by the
// SYNTH and MASTER modules of the content.
#include "editor/Module.h"
#include "editor/Theme.h"
#include <initializer_list>

class ZunoContent;

namespace zui::controls
{
struct Control
{
    enum Kind
    {
        knob,
        bipolarKnob,
        toggle,
        choice,
        segmented
    };
    Kind kind;
    const char* id;
    const char* label; // the items, separated by '|', for a segmented control
    const juce::Colour* colour;
    int column, row, columnSpan, rowSpan;
};

// Makes each control (owned by the content's widgets) and puts it into its cell.
void add (ZunoContent&, Module&, std::initializer_list<Control>);
juce::Component& make (ZunoContent&, const Control&);

// Palette entries by name, read when a control is made.
namespace palette
{
inline const juce::Colour *const osc = &Colours::osc, *const filter = &Colours::filter, *const env = &Colours::env,
                                 *const voice = &Colours::voice, *const mod = &Colours::mod, *const fx = &Colours::fx,
                                 *const seq = &Colours::seq, *const live = &Colours::live;
} // namespace palette
} // namespace zui::controls
