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

// The same for a gift's background photo, which the builder never makes wider
// than maxPhotoWidth: a picture whose header claims more is refused before
// any of it is decoded (a few hundred bytes of PNG can claim 64 million
// pixels of one colour).
juce::Image decodePhoto (const void* data, size_t size);

// The file of the running module: the shared library that holds this code, or
// the executable when the code is linked into one.
juce::File moduleFile();

//==============================================================================
// Building gift editions.

// What the gift dialog asks for; the request owns its two elements.
struct Request
{
    juce::String to;
    juce::String from;
    juce::String message;
    juce::File photo;
    std::unique_ptr<juce::XmlElement> settings; // ZunoVSTSettings: bgDim, panelAlpha, theme, scale
    std::unique_ptr<juce::XmlElement> state;    // the processor's state element
};

// The module files a gift is made of. `plugin` is the VST3 module (inside its
// ZunoVST.vst3 bundle, whose other files travel along), `clap` the CLAP file,
// `app` the stand-alone executable. Missing files are left out of the gift.
struct ModuleFiles
{
    juce::File plugin;
    juce::File clap;
    juce::File app;
};

// Where this user's copies are: the running module itself (found through its
// own code) for the format it was loaded as, the user's plug-in folders
// (~/.vst3, ~/.clap) for the others, and the stand-alone app in the product
// folder, or the running executable when this is the stand-alone app.
ModuleFiles installedModuleFiles();

// The largest photo file that is read.
constexpr juce::int64 maxPhotoFileBytes = 256 * 1024 * 1024;
// Photos wider than this are scaled down to it.
constexpr int maxPhotoWidth = 2400;

// Writes `target` as the clean part of `source` (without an old payload),
// then `payload`, the marker and the payload length. The file is written
// under a temporary name next to `target` and renamed into place, so
// `target` is either the complete new file or untouched. False when
// `source` cannot be read or `target` cannot be written.
bool writeWithPayload (const juce::File& source, const juce::File& target, const juce::MemoryBlock& payload);

// Builds a gift edition as a ZIP file in the product folder's Gifts folder
// and sets `zipFile` to it (also when writing it then fails). The result
// carries the message for the user on failure. Nothing is left behind on
// failure: the private staging folder is removed and the ZIP only appears
// once it is complete.
juce::Result build (const Request& request, const ModuleFiles& modules, const juce::File& manual, juce::File& zipFile);

// The same with the plug-in and app files alone (no CLAP file).
juce::Result build (const Request& request, const juce::File& pluginFile, const juce::File& appFile,
                    const juce::File& manual, juce::File& zipFile);

// The payload archive of a request (gift.xml, state.xml, background.jpg);
// fails with the message for the user when the photo cannot be used.
juce::Result makePayload (const Request& request, juce::MemoryBlock& payload);

// The read-me of a gift, with CR LF line ends.
juce::String readMeText (const Request& request);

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
