// A preset from outside: a download from the preset service (checked and
// parsed as the client does) and the same bytes as a user preset file, each
// loaded into a live processor.
#include "FuzzSupport.h"
#include "core/OutsideInput.h"
#include "core/PluginProcessor.h"
#include "media/OnlinePresets.h"

namespace
{
// Lives as long as the process: nothing is torn down behind libFuzzer's exit.
ZunoVSTProcessor* processor = nullptr;
juce::MemoryBlock baseline;
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    ZunoVSTProcessor p;
    p.selectSlot (2);
    return { zfuzz::bytes (p.createStateXml()->toString()),
             "<?xml version=\"1.0\"?><ZunoVST presetName=\"A &amp; B\"><PARAM id=\"f_cutoff\" value=\"0.5\"/></ZunoVST>",
             "<ZunoVST><?p?>x</ZunoVST>",
             "<!DOCTYPE z [<!ENTITY a \"aaaa\">]><ZunoVST presetName=\"&a;\"/>" };
}

void zfuzz::setUp()
{
    processor = new ZunoVSTProcessor();
    processor->getStateInformation (baseline);
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = *processor;
    p.setStateInformation (baseline.getData(), (int) baseline.getSize());
    if (zuno::isValidUtf8 (data, size))
        if (auto xml = zuno::OnlineJob::parseSharedPreset (juce::String::fromUTF8 ((const char*) data, (int) size)))
            p.loadPresetXml (*xml, "Download");

    const auto file = zfuzz::scratchFile ("fuzz.zvst");
    file.replaceWithData (data, size);
    p.loadUserPreset (file);
    return 0;
}
