// Files in the product folder that anyone may edit: the switcher's atem.xml
// read into its settings, and the same bytes as each one-line address file.
#include "FuzzSupport.h"
#include "TestSupport.h"
#include "core/OutsideInput.h"
#include "media/Atem.h"
#include "media/OnlinePresets.h"
#include "media/UpdateCheck.h"
#include "media/WebTool.h"
#include <algorithm>
#include <cstdlib>

namespace
{
// Set once by setUp and reused for each input, so the address files are overwritten in place.
juce::File folder;
}

std::vector<std::string> zfuzz::seeds()
{
    // The first seed is the default settings' own XML; in the second, 1e309 lies beyond the
    // largest double (about 1.8e308), so bpm meets overflow.
    return { zfuzz::bytes (zatem::AtemSettings().toXml()->toString()),
             "<ZunoVSTAtem ip=\"127.0.0.1\" bars=\"999999999\" rnd=\"1\" rmin=\"2\" rmax=\"8\" bpm=\"1e309\"/>",
             "<ZunoVSTAtem ip=\"127.0.0.5\"><?p?>x</ZunoVSTAtem>",
             "https://127.0.0.1/zunovst/presets.php\n" };
}

void zfuzz::setUp()
{
    folder = ztest::productFolder().getChildFile ("fuzz");
    folder.createDirectory();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (auto xml = zuno::readOutsideXml (data, size))
    {
        const auto s = zatem::AtemSettings::fromXml (*xml);
        const auto& choices = zatem::AtemSettings::beatChoices();
        // Whatever the XML says, the beats value must come out as one of the offered choices;
        // abort turns a breach into a crash libFuzzer records.
        if (std::find (choices.begin(), choices.end(), s.beats) == choices.end())
            std::abort();
    }
    // Written even when the bytes were not XML, so the address readers below meet each input.
    for (auto* name : { "presets-url.txt", "update-url.txt", "vizor-url.txt" })
        folder.getChildFile (name).replaceWithData (data, size);
    zuno::onlinePresetsUrl (folder);
    zuno::UpdateInfo::versionFileAddress (folder);
    zuno::webtool::address (folder);
    return 0;
}
