// User presets (.zvst files in the product folder) and the A/B compare.
#include "core/PluginProcessor.h"
#include "core/OutsideInput.h"
#include "core/OutsideValues.h"
#include "core/Parameters.h"
#include <cmath>

namespace
{
// Preset files are small; anything far larger is not one of ours.
constexpr juce::int64 maxPresetFileBytes = 16 * 1024 * 1024;
} // namespace

juce::File ZunoVSTProcessor::getUserPresetFolder()
{
    auto dir = getZunoFolder().getChildFile ("Presets");
    if (! dir.isDirectory())
        dir.createDirectory();
    return dir;
}

bool ZunoVSTProcessor::saveUserPreset (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.trim());
    if (legal.isEmpty())
    {
        presetError = "Give the preset a name.";
        return false;
    }
    const juce::ScopedLock sl (stateLock);
    takePendingProgram();
    const auto previousName = presetName;
    presetName = legal;
    auto xml = createStateXml();
    const auto file = getUserPresetFolder().getChildFile (legal + ".zvst");
    if (xml == nullptr || ! xml->writeTo (file))
    {
        // The instance keeps the name of the preset it still holds.
        presetName = previousName;
        presetError = "Could not write the preset file " + file.getFullPathName() + ".";
        return false;
    }
    presetError.clear();
    return true;
}

bool ZunoVSTProcessor::loadUserPreset (const juce::File& file)
{
    auto xml = zuno::readOutsideXmlFile (file, { (size_t) maxPresetFileBytes, 64 });
    if (xml == nullptr)
    {
        presetError = "The file " + file.getFileName() + " is not a readable preset.";
        return false;
    }
    return loadPresetXml (*xml, file.getFileNameWithoutExtension());
}

bool ZunoVSTProcessor::loadPresetXml (const juce::XmlElement& element, const juce::String& name)
{
    if (! element.hasTagName (apvts.state.getType().toString()))
    {
        presetError = "This is not a ZunoVST preset.";
        return false;
    }
    const juce::ScopedLock sl (stateLock);
    takePendingProgram();
    auto tree = juce::ValueTree::fromXml (element);

    // Decided once, from the value before the preset can switch it.
    const auto* lockRaw = apvts.getRawParameterValue ("live_lock");
    const bool masterLocked = lockRaw != nullptr && lockRaw->load() > 0.5f;

    for (auto* base : getParameters())
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (base);
        if (param == nullptr)
            continue;
        const auto id = param->getParameterID();
        if (id == "os_quality" || (masterLocked && zuno::isMasterParam (id)))
            continue;
        const auto child = tree.getChildWithProperty ("id", id);
        if (! child.isValid() || ! child.hasProperty ("value"))
            continue;
        // Damaged numbers fall back to the default, others are clamped to the range.
        zuno::setOutsideValue (*param, zuno::checkedPlainValue (*param, child.getProperty ("value")));
    }

    restoreDrumSlots (tree);
    restoreSeqSlots (tree);

    if (auto* songXml = element.getChildByName ("Song"))
        song.fromXml (songXml, apvts);

    presetName = name;
    presetError.clear();
    return true;
}

void ZunoVSTProcessor::selectAB (int n)
{
    const int target = n > 0 ? 1 : 0;
    if (target == abIndex)
        return;
    abSnapshots[(size_t) abIndex] = createStateXml();
    abIndex = target;
    auto& slot = abSnapshots[(size_t) target];
    if (slot != nullptr)
    {
        undoManager.beginNewTransaction();
        applyStateXml (*slot);
    }
    else
        slot = createStateXml();
}

void ZunoVSTProcessor::copyABToOther()
{
    abSnapshots[(size_t) (1 - abIndex)] = createStateXml();
}
