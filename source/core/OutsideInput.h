#pragma once

#include <juce_core/juce_core.h>

namespace zuno
{
// Every text that comes from outside the process (a host's saved state, a file
// in the product folder, a download, an entry of a gift archive) passes this
// gate before JUCE's readers see it. JUCE's XML and JSON readers recurse once
// per nesting level, decode malformed UTF-8 by guessing (and read past the end
// of a truncated sequence), expand document-type entities and loop for ever on
// a processing instruction inside an element; the gate refuses all of that up
// front, so a refused input is never half read.
struct OutsideLimits
{
    size_t maxBytes = 16 * 1024 * 1024;
    int maxDepth = 64; // elements, or JSON arrays and objects
};

// Strict UTF-8: no overlong forms, surrogates, code points past U+10FFFF,
// truncated sequences or NUL bytes.
bool isValidUtf8 (const void* data, size_t size) noexcept;

// A single text taken from a document (a slot text, a name) before it is
// walked character by character: valid UTF-8 and at most maxBytes long.
bool isValidOutsideText (const juce::String& text, size_t maxBytes = 64 * 1024) noexcept;

// A small text file (an address, a name): refused when larger than maxBytes
// or not valid UTF-8; a leading byte order mark is dropped.
bool readOutsideTextFile (const juce::File& file, juce::String& result, size_t maxBytes);

// The XML gate on its own: true when the bytes are a document JUCE may read
// (an optional UTF-8 byte order mark, a prolog of comments and processing
// instructions, exactly one root element with matching end tags, attributes
// quoted, only the predefined and numeric character references, no document
// type, no processing instruction past the prolog, nesting within the limit).
bool isAcceptableXml (const void* data, size_t size, const OutsideLimits& limits = {}) noexcept;

// The parsed document, or nullptr when the gate refuses the bytes or JUCE
// finds an error in them.
std::unique_ptr<juce::XmlElement> readOutsideXml (const void* data, size_t size, const OutsideLimits& limits = {});
std::unique_ptr<juce::XmlElement> readOutsideXml (const juce::String& text, const OutsideLimits& limits = {});
// A plug-in state block as juce::AudioProcessor::copyXmlToBinary writes it
// (a magic number, the text's length, the text and a NUL byte).
std::unique_ptr<juce::XmlElement> readOutsideXmlBlock (const void* data, size_t size, const OutsideLimits& limits = {});
// A file is refused by its size before any of it is read.
std::unique_ptr<juce::XmlElement> readOutsideXmlFile (const juce::File& file, const OutsideLimits& limits = {});

// The same for JSON: size, UTF-8, nesting and the length of whole numbers
// (at most 18 digits) are checked before parsing.
// Returns false (and leaves result void) for refused or malformed input.
bool isAcceptableJson (const void* data, size_t size, const OutsideLimits& limits = {}) noexcept;
bool readOutsideJson (const void* data, size_t size, juce::var& result, const OutsideLimits& limits = {});
bool readOutsideJson (const juce::String& text, juce::var& result, const OutsideLimits& limits = {});
} // namespace zuno
