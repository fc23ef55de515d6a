#include "media/WebTool.h"
#include "media/ShellOpener.h"

namespace zuno::webtool
{
const char* const defaultAddress = "https://vizor.zunovst.org:8444/";

juce::String address (const juce::File& productFolder)
{
    const auto file = productFolder.getChildFile ("vizor-url.txt");
    const auto text = file.existsAsFile() ? file.loadFileAsString().trim() : juce::String();
    return text.startsWith ("http") ? text : juce::String (defaultAddress);
}

bool open (const juce::File& productFolder)
{
    return openInBrowser (address (productFolder));
}
} // namespace zuno::webtool
