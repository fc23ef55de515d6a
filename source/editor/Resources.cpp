#include "editor/Resources.h"
#include "core/PluginProcessor.h"
#include <BinaryData.h>

juce::File manualFile (bool full)
{
    const char* data = full ? BinaryData::Handleiding_html : BinaryData::HandleidingPublic_html;
    const int size = full ? BinaryData::Handleiding_htmlSize : BinaryData::HandleidingPublic_htmlSize;
    auto file = ZunoVSTProcessor::getZunoFolder().getChildFile ("Handleiding.html");
    if (file.existsAsFile() && file.getSize() == (juce::int64) size)
        return file;
    file.replaceWithData (data, (size_t) size);
    return file;
}

juce::URL manualUrl (bool changes)
{
    juce::URL url (manualFile (true));
    return changes ? url.withAnchor ("wijzigingen") : url;
}

namespace zui
{
juce::Image defaultBackground()
{
    static const juce::Image image = juce::ImageFileFormat::loadFrom (BinaryData::default_bg_jpg, (size_t) BinaryData::default_bg_jpgSize);
    return image;
}
} // namespace zui
