#pragma once
// The main content's own controls, built and placed by the content: the top
// bar, the SYNTH and MASTER modules with their controls, the keyboard set-up,
// and the layout of the fixed 1480 x 1092 canvas.
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class ZunoContent;

namespace zui
{
// The sixteen SYNTH modules (sound modules, then the two sequencer modules
// with their step columns and buttons), setting the module index bounds.
void buildSynthModules (ZunoContent&);
// The seven MASTER modules with the meters, loudness view and graphic EQ.
void buildMasterModules (ZunoContent&);
// Adds the top bar's widgets as children in their order, with texts,
// tooltips, colours and the tempo slider's settings.
void buildTopBar (ZunoContent&);
// Range, octave numbering and colours of the on-screen keyboard.
void setUpKeyboard (ZunoContent&);

// Places the top bar, tool buttons, modules and the step sequencer's
// children; runs after the bands and areas of the content are known.
void layoutContent (ZunoContent&);

// Lays modules side by side in a row with gaps of 6: each gets its design
// width scaled to the row, the last one all that is left.
std::vector<juce::Rectangle<int>> rowSlots (juce::Rectangle<int> row, const std::vector<int>& designWidths);
} // namespace zui
