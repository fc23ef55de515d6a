#include "media/WebTool.h"
#include "media/ShellOpener.h"
#include "core/OutsideInput.h"

namespace zuno::webtool
{
const char* const defaultAddress = "https://vizor.zunovst.org:8444/";

juce::String address (const juce::File& productFolder)
{
    const auto file = productFolder.getChildFile ("vizor-url.txt");
    juce::String text;
    if (! readOutsideTextFile (file, text, 4096))
        return defaultAddress;
    text = text.trim();
    return text.startsWith ("http") ? text : juce::String (defaultAddress);
}

bool open (const juce::File& productFolder)
{
    return openInBrowser (address (productFolder));
}
} // namespace zuno::webtool
