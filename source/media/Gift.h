#pragma once
// A gift edition: a personal payload appended to a copy of the plug-in file.
//
// Layout of such a file: the module's own bytes (at least one), then the
// payload (a ZIP archive with gift.xml, state.xml and a background image), then
// the eight bytes "ZUNOGIFT" and the payload length as a little-endian signed
// 64-bit integer. Every running copy reads its own file once per process.
#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>
#include <memory>

namespace zuno
{
struct GiftInfo
{
    bool valid = false;
    juce::String to;
    juce::String from;
    juce::String message;
    juce::Image background;
    juce::MemoryBlock backgroundData;
    std::unique_ptr<juce::XmlElement> settings;
    std::unique_ptr<juce::XmlElement> state;
};

namespace gift
{
// The process-wide gift information of the running module, read on the first
// call (from any thread) and immutable afterwards.
const GiftInfo& get();

// Size of `file` without an appended payload; stores the payload length in
// `payloadLength` (when not null) only when the file carries one.
juce::int64 cleanSize (const juce::File& file, juce::int64* payloadLength);

// Reads the gift that `moduleFile` carries; an empty, invalid GiftInfo for
// anything that is not a well-formed gift. Writes nothing anywhere.
GiftInfo read (const juce::File& moduleFile);

// Decodes a JPEG, PNG or GIF (its first picture) held in memory, recognised by
// content; a null image for anything else, for a damaged file, and for
// pictures too large to be a background photo.
juce::Image decodeImage (const void* data, size_t size);

// The file of the running module: the shared library that holds this code, or
// the executable when the code is linked into one.
juce::File moduleFile();

// Limits that keep a hostile payload from exhausting memory or the stack.
constexpr juce::int64 maxPayloadBytes = 64 * 1024 * 1024;
constexpr size_t maxXmlBytes = 16 * 1024 * 1024;
constexpr size_t maxBackgroundBytes = 48 * 1024 * 1024;
constexpr size_t maxUnpackedBytes = 160 * 1024 * 1024; // all entries together
constexpr int maxImageSide = 16384;
constexpr juce::int64 maxImagePixels = 64 * 1024 * 1024;
constexpr int maxXmlDepth = 64;
} // namespace gift
} // namespace zuno
