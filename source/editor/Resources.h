#pragma once
// What the module carries inside it: the default background photo and the
// manual, written out into the product folder when it is shown or packed.
#include <juce_gui_basics/juce_gui_basics.h>

// Handleiding.html in the product folder, holding the full or the public
// manual. A file that already has the chosen variant's size is left as it is.
juce::File manualFile (bool full);

// The full manual's address, at its change list when asked.
juce::URL manualUrl (bool changes);

namespace zui
{
// The embedded default photo, decoded once per process and shared.
juce::Image defaultBackground();
} // namespace zui
