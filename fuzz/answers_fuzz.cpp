// Answers of the update check and of the preset service: JSON through the
// gate with each caller's limits, then read the way the callers read them.
#include "FuzzSupport.h"
#include "core/OutsideInput.h"

std::vector<std::string> zfuzz::seeds()
{
    return { "{\"version\":\"2.10.0\",\"url\":\"https://downloads.invalid/zunovst\",\"notes\":[1,2]}",
             "{\"presets\":[{\"id\":7,\"name\":\"Acid \\u00e9\",\"author\":\"x\",\"category\":\"Bass\"}]}",
             "{\"ok\":false,\"error\":\"Too many uploads\"}",
             std::string (300, '['),
             // Once overflowed JUCE's whole-number reader.
             "[[[[2,-.444000000002060862008,[[008,[[[2,1.,." };
}

void zfuzz::setUp() {}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    for (const zuno::OutsideLimits limits : { zuno::OutsideLimits { 64 * 1024, 16 }, zuno::OutsideLimits { 4 * 1024 * 1024, 32 } })
    {
        juce::var answer;
        if (! zuno::readOutsideJson (data, size, answer, limits))
            continue;
        answer.getProperty ("version", {}).toString().trim();
        answer.getProperty ("error", {}).toString();
        const auto list = answer.getProperty ("presets", {});
        if (auto* items = list.getArray())
            for (const auto& item : *items)
                item.getProperty ("name", {}).toString();
        juce::JSON::toString (answer, true);
    }
    return 0;
}
