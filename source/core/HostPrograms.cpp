// The host program list as the CLAP adapter indexes it: the factory presets
// with their categories, in program-number order.
#include "clap/ClapPresets.h"
#include "core/FactoryPresets.h"

std::vector<zuno::clap::ProgramEntry> zuno::clap::pluginPrograms()
{
    std::vector<ProgramEntry> list;
    const auto& presets = zuno::factoryPresets();
    list.reserve (presets.size());
    for (const auto& p : presets)
        list.push_back ({ p.name, p.category });
    return list;
}
