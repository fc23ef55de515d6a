// A gift edition's payload (a ZIP archive) appended to a module file with the
// trailer, read as the running module reads its own file.
#include "FuzzSupport.h"
#include "media/Gift.h"
#include <cstring>
#include <cstdlib>

namespace
{
juce::MemoryBlock imageBytes (juce::ImageFileFormat& format)
{
    juce::Image image (juce::Image::RGB, 6, 4, true);
    image.setPixelAt (1, 1, juce::Colours::red);
    juce::MemoryOutputStream out;
    format.writeImageToStream (image, out);
    return out.getMemoryBlock();
}

std::string zipOf (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.second, true), 9, e.first, juce::Time (2024, 0, 1, 12, 0));
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return zfuzz::bytes (out.getMemoryBlock());
}

juce::MemoryBlock text (const char* s) { return { s, std::strlen (s) }; }
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    juce::PNGImageFormat png;
    juce::JPEGImageFormat jpeg;
    const auto gift = text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZunoVSTGift to=\"Ann\" from=\"Bo\" message=\"Happy birthday\"/>");
    const auto state = text ("<ZunoVST presetName=\"Gift\" drumSlots=\"x...|.x..\" seqSlots=\"0 12 L4\"/>");
    return { zipOf ({ { "gift.xml", gift }, { "state.xml", state }, { "background.png", imageBytes (png) } }),
             zipOf ({ { "gift.xml", gift }, { "background.jpg", imageBytes (jpeg) } }),
             zipOf ({ { "gift.xml", gift }, { "state.xml", text ("<ZunoVST><?p?>x</ZunoVST>") } }) };
}

void zfuzz::setUp() {}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeByte (0x7f); // the module's own bytes
    out.write (data, size);
    out.write ("ZUNOGIFT", 8);
    out.writeInt64 ((juce::int64) size);
    const auto file = zfuzz::scratchFile ("fuzz-gift.so");
    file.replaceWithData (out.getData(), out.getDataSize());
    const auto gift = zuno::gift::read (file);
    if (gift.background.isValid() && (gift.background.getWidth() > zuno::gift::maxImageSide || gift.background.getHeight() > zuno::gift::maxImageSide))
        std::abort();
    return 0;
}
