#pragma once
// The factory sound list: a fixed name table turned into 343 complete presets on
// first use (two templates, the hand-written sounds, the rest designed from their
// names), and the operation that writes one of them into the parameter tree.
#include <juce_audio_processors/juce_audio_processors.h>
#include <utility>
#include <vector>

namespace zuno
{
// Plain values in each parameter's own units (choices by item index), applied in
// list order, so a later entry for the same id wins.
using PresetParamList = std::vector<std::pair<juce::String, float>>;

// One row of the name table.
struct PresetName
{
    const char* category;
    const char* name;    // unique; key of the hand-written table and seed of the designer
    const char* pattern; // synth step pattern, or "" when the row has none
};

// One entry of the factory list.
struct FactoryPreset
{
    juce::String category;
    juce::String name;
    juce::String pattern; // 16 step tokens
    PresetParamList params;
};

// The 343 name rows in display order; a row's index is its program number.
const std::vector<PresetName>& presetNames();

// The complete factory list, one entry per name row in the same order.
const std::vector<FactoryPreset>& factoryPresets();

// Index of the first factory preset called `name`, or -1.
int findFactoryPreset (const juce::String& name);

// Resets every synth parameter except the sequencer steps (and, under the live
// lock, the master section) to its default, applies the preset's values and
// writes its step pattern. An index outside the list changes nothing.
void applyFactoryPreset (juce::AudioProcessorValueTreeState& state, int index);
} // namespace zuno
