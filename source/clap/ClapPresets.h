#pragma once
// The plug-in's host programs offered to CLAP hosts: a preset discovery
// factory for indexing without an instance, and the load of one preset by
// its key into an instance.
#include "clap/ClapAbi.h"
#include <juce_core/juce_core.h>
#include <vector>

namespace zuno::clap
{
// One host program as indexed: its name (also its load key) and category.
struct ProgramEntry
{
    juce::String name, category;
};

// Defined by the plug-in beside createPluginFilter: its host programs in
// program-number order, the same list getProgramName walks. Any thread.
std::vector<ProgramEntry> pluginPrograms();

// The factory returned for CLAP_PRESET_DISCOVERY_FACTORY_ID (and its draft id).
const clap_preset_discovery_factory_t* presetDiscoveryFactory() noexcept;

// The location presets of the plug-in itself are declared at (kind PLUGIN).
extern const char* const factoryLocationName;
} // namespace zuno::clap
