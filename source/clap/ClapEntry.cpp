// The module's one export: the CLAP entry with its plug-in factory.
#include "clap/ClapPlugin.h"
#include "clap/ClapPresets.h"
#include <cstring>
#include <mutex>

namespace
{
// Guards entryCount and keeps JUCE's start and shutdown from overlapping when hosts call from
// several threads.
std::mutex entryMutex;
int entryCount = 0;

bool entryInit (const char*)
{
    // Hosts may call init more than once; JUCE comes up on the first call
    // and goes down with the matching last deinit.
    std::lock_guard<std::mutex> lock (entryMutex);
    if (entryCount++ == 0)
        juce::initialiseJuce_GUI();
    return true;
}

void entryDeinit()
{
    std::lock_guard<std::mutex> lock (entryMutex);
    // The first test keeps a surplus deinit from driving the count below zero, after which the
    // next init would not start JUCE.
    if (entryCount > 0 && --entryCount == 0)
        juce::shutdownJuce_GUI();
}

// The lambdas fill the struct by position, so their order must follow clap_plugin_factory.
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> std::uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, std::uint32_t index) -> const clap_plugin_descriptor_t* {
        return index == 0 ? &zuno::clap::descriptor : nullptr;
    },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t* {
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, zuno::clap::descriptor.id) != 0)
            return nullptr;
        {
            // Refuses to build a plug-in before JUCE is up; the inner scope releases the lock
            // before the constructor runs.
            std::lock_guard<std::mutex> lock (entryMutex);
            if (entryCount == 0)
                return nullptr;
        }
        return (new zuno::clap::ClapPlugin (host))->clapPlugin();
    },
};

const void* entryGetFactory (const char* id)
{
    if (id == nullptr)
        return nullptr;
    if (std::strcmp (id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &factory;
    // Both id strings lead to one factory.
    if (std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 || std::strcmp (id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return zuno::clap::presetDiscoveryFactory();
    return nullptr;
}
} // namespace

// A namespace-scope const is normally internal in C++; extern "C" gives it the external, unmangled
// name hosts look up.
extern "C" __attribute__ ((visibility ("default"))) const clap_plugin_entry_t clap_entry {
    { 1, 2, 10 },
    entryInit,
    entryDeinit,
    entryGetFactory,
};
