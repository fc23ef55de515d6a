#pragma once
// Designs a factory sound from nothing but its category and name: keywords pick a
// sound type and its fixed values, a generator seeded from the name fills in the
// rest, so every sound differs from its neighbours yet is the same on every build.
#include "core/FactoryPresets.h"
#include <initializer_list>

namespace zuno::pdesign
{
enum class SoundType { Kick, Percussion, Pad, Effect, Arp, Lead, Acid, Stab, BassLine };

// True when `text` contains any of `words`, ignoring case; false for an empty list.
bool has (const juce::String& text, std::initializer_list<const char*> words);

// The sound type the name (and, for arp and acid, the category) selects.
SoundType soundType (const juce::String& category, const juce::String& name);

// The preset's parameter list. A stab ends with the reserved entry "__pattern",
// which asks the list builder for a stab rhythm.
PresetParamList design (const juce::String& category, const juce::String& name, unsigned int seed);

// Step pattern of a designed preset whose name row carries none.
juce::String defaultPattern (const juce::String& category, const juce::String& name, unsigned int seed);
} // namespace zuno::pdesign
