#pragma once
// Address of the maker's web tool, which the VIZOR button opens in the browser.
#include <juce_core/juce_core.h>

namespace zuno::webtool
{
// Built-in address of the web tool; a setting of the system.
extern const char* const defaultAddress;

// The web tool's address: the trimmed whole content of vizor-url.txt in
// `productFolder` when it begins with "http", the built-in address otherwise.
// The file is read on every call and never written.
juce::String address (const juce::File& productFolder);

// Opens address (productFolder) in the default browser (see openInBrowser).
bool open (const juce::File& productFolder);
} // namespace zuno::webtool
