#pragma once
// What the editor does around the online preset service: the state text that
// a share sends, and a downloaded preset applied and kept as a user preset.
#include <juce_core/juce_core.h>

class ZunoVSTProcessor;

namespace zui
{
// The 14 categories a shared preset can be filed under, in the dialog's order.
extern const char* const shareCategories[14];

// The processor's state as one line of XML without a declaration, its
// presetName set to the name typed for the share; empty without a state.
juce::String sharedStateText (ZunoVSTProcessor&, const juce::String& typedName);

// Applies the answer of a download ({"error", "xml"}) under `name` and stores
// it in the user preset folder as name + " (online)" (numbered when taken).
// Returns the error to show, empty on success; `stored` gets the file.
juce::String applyDownloadedPreset (ZunoVSTProcessor&, const juce::var& answer, const juce::String& name, juce::File* stored = nullptr);

// author.txt in the product folder: the author of the last share.
juce::File authorFile();
} // namespace zui
