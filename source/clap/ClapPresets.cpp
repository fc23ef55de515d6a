#include "clap/ClapPresets.h"
#include "clap/ClapPlugin.h"
#include <cstring>

namespace zuno::clap
{
const char* const factoryLocationName = "ZunoVST Factory";

namespace
{
const clap_preset_discovery_provider_descriptor_t providerDescriptor {
    { 1, 2, 0 },
    "org.zunovst.zunovst.factory-presets",
    "ZunoVST factory presets",
    "ZunoVST",
};

struct Provider
{
    clap_preset_discovery_provider_t clap {};
    const clap_preset_discovery_indexer_t* indexer = nullptr;
};

Provider& providerOf (const clap_preset_discovery_provider_t* p) { return *static_cast<Provider*> (p->provider_data); }

bool providerInit (const clap_preset_discovery_provider_t* p)
{
    auto& self = providerOf (p);
    if (self.indexer == nullptr || self.indexer->declare_location == nullptr)
        return false;
    const clap_preset_discovery_location_t location {
        CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, factoryLocationName, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
    };
    return self.indexer->declare_location (self.indexer, &location);
}

void providerDestroy (const clap_preset_discovery_provider_t* p)
{
    delete &providerOf (p);
}

bool providerMetadata (const clap_preset_discovery_provider_t*, std::uint32_t kind, const char*,
                       const clap_preset_discovery_metadata_receiver_t* receiver)
{
    if (receiver == nullptr || receiver->begin_preset == nullptr || kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
        return false;
    const clap_universal_plugin_id_t pluginId { "clap", descriptor.id };
    for (const auto& program : pluginPrograms())
    {
        const auto name = program.name.toStdString();
        if (! receiver->begin_preset (receiver, name.c_str(), name.c_str()))
            break;
        if (receiver->add_plugin_id != nullptr)
            receiver->add_plugin_id (receiver, &pluginId);
        if (receiver->set_flags != nullptr)
            receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        if (receiver->add_feature != nullptr)
        {
            receiver->add_feature (receiver, "instrument");
            if (program.category.isNotEmpty())
                receiver->add_feature (receiver, program.category.toRawUTF8());
        }
        if (receiver->add_extra_info != nullptr && program.category.isNotEmpty())
            receiver->add_extra_info (receiver, "category", program.category.toRawUTF8());
    }
    return true;
}

const clap_preset_discovery_factory_t factory {
    [] (const clap_preset_discovery_factory_t*) -> std::uint32_t { return 1; },
    [] (const clap_preset_discovery_factory_t*, std::uint32_t index) -> const clap_preset_discovery_provider_descriptor_t* {
        return index == 0 ? &providerDescriptor : nullptr;
    },
    [] (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
        const char* id) -> const clap_preset_discovery_provider_t* {
        if (indexer == nullptr || id == nullptr || std::strcmp (id, providerDescriptor.id) != 0)
            return nullptr;
        auto* provider = new Provider();
        provider->indexer = indexer;
        provider->clap.desc = &providerDescriptor;
        provider->clap.provider_data = provider;
        provider->clap.init = providerInit;
        provider->clap.destroy = providerDestroy;
        provider->clap.get_metadata = providerMetadata;
        provider->clap.get_extension = [] (const clap_preset_discovery_provider_t*, const char*) -> const void* { return nullptr; };
        return &provider->clap;
    },
};
} // namespace

const clap_preset_discovery_factory_t* presetDiscoveryFactory() noexcept
{
    return &factory;
}
} // namespace zuno::clap
