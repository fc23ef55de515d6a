#include "editor/OnlinePresetActions.h"
#include "core/PluginProcessor.h"
#include "media/OnlinePresets.h"

namespace zui
{
const char* const shareCategories[14] = { "Acid", "Bass", "Lead", "Pad", "Sequence", "Arp", "Drums",
                                          "FX", "80s", "90s", "Foute Muziek", "Techno", "Hard", "Other" };

juce::String sharedStateText (ZunoVSTProcessor& proc, const juce::String& typedName)
{
    auto state = proc.createStateXml();
    if (state == nullptr)
        return {};
    state->setAttribute ("presetName", typedName);
    return state->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::String applyDownloadedPreset (ZunoVSTProcessor& proc, const juce::var& answer, const juce::String& name, juce::File* stored)
{
    juce::String error = answer.getProperty ("error", juce::var()).toString();
    std::unique_ptr<juce::XmlElement> element;
    if (error.isEmpty())
    {
        element = zuno::OnlineJob::parseSharedPreset (answer.getProperty ("xml", juce::var()).toString());
        if (element == nullptr || ! proc.loadPresetXml (*element, name))
            error = "This preset could not be loaded.";
    }
    if (error.isNotEmpty())
        return error;

    const auto folder = proc.getUserPresetFolder();
    const auto base = juce::File::createLegalFileName (name + " (online)");
    auto file = folder.getChildFile (base + ".zvst");
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile (base + " " + juce::String (n) + ".zvst");

    const auto chosen = file.getFileNameWithoutExtension();
    element->setAttribute ("presetName", chosen);
    element->writeTo (file);
    proc.presetName = chosen;
    if (stored != nullptr)
        *stored = file;
    return {};
}

juce::File authorFile()
{
    return ZunoVSTProcessor::getZunoFolder().getChildFile ("author.txt");
}
} // namespace zui
