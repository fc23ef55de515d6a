#pragma once
// Where everything the system keeps for its user lives: settings, presets,
// recordings, the logs and the services' own files.
#include <juce_core/juce_core.h>

namespace zuno
{
// Documents/ZunoVST, created when missing.
juce::File productFolder();
} // namespace zuno
