#include "core/PluginProcessor.h"
#include "core/Parameters.h"
#include "editor/PluginEditor.h"

juce::AudioProcessor::BusesProperties ZunoVSTProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Out 2", juce::AudioChannelSet::stereo(), false);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZunoVSTProcessor();
}

ZunoVSTProcessor::ZunoVSTProcessor()
    : juce::AudioProcessor (makeBuses()),
      scopeBuffer (32768, 0.0f),
      stereoBuffer (65536, 0.0f),
      apvts (*this, &undoManager, "ZunoVST", zuno::createLayout())
{
    for (auto& a : learnMap)
        a.store (-1);
    for (auto& r : livePattern)
        r.store (0);
    for (auto& c : channelPeak)
        c.store (0.0f);

    // A fresh instance starts in Keys mode with the drum machine stopped.
    if (auto* p = apvts.getParameter ("play_mode"))
        p->setValueNotifyingHost (p->convertTo0to1 (0.0f));
    if (auto* p = apvts.getParameter ("dm_play"))
        p->setValueNotifyingHost (0.0f);
    presetName = "Init";

    undoManager.clearUndoHistory();
}

ZunoVSTProcessor::~ZunoVSTProcessor() = default;

juce::File ZunoVSTProcessor::getZunoFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST");
    dir.createDirectory();
    return dir;
}

bool ZunoVSTProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty())
        return false;
    const auto& main = layouts.outputBuses.getReference (0);
    if (main != juce::AudioChannelSet::stereo() && main != juce::AudioChannelSet::mono())
        return false;
    if (layouts.outputBuses.size() > 1)
    {
        const auto& second = layouts.outputBuses.getReference (1);
        if (! second.isDisabled() && second != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

void ZunoVSTProcessor::prepareToPlay (double sampleRate, int blockSize)
{
    loadMeasurer.reset (sampleRate, blockSize);
    const auto scratch = (size_t) (2 * std::max (512, blockSize));
    scratchL.assign (scratch, 0.0f);
    scratchR.assign (scratch, 0.0f);
    monoRight.assign (scratch, 0.0f);
    if (pendingDrums.capacity() < 256)
        pendingDrums.reserve (256);
}

int ZunoVSTProcessor::drumVoiceForNote (int note) noexcept
{
    const int k = note - 35;
    if (k < 0 || k >= (int) gmDrumVoice.size() || ((gmDrumMask >> k) & 1u) == 0)
        return -1;
    return gmDrumVoice[(size_t) k];
}

void ZunoVSTProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    midi.clear();
}

void ZunoVSTProcessor::panic()
{
    clockRunning = false;
    rollDrum = -1;
    fxFill = false;
    fxStutter = false;
    fxTapeStop = false;
    fxGater = false;
    fxRiser = false;
    filterThrow = 0.0f;
    delayThrow = 0.0f;
    reverbThrow = 0.0f;
    transpose = 0;
    for (int ch = 1; ch <= 16; ++ch)
        keyboardState.allNotesOff (ch);
    panicRequest = true;
}

juce::AudioProcessorEditor* ZunoVSTProcessor::createEditor()
{
    return new ZunoVSTEditor (*this);
}

int ZunoVSTProcessor::getNumPrograms() { return 1; }
int ZunoVSTProcessor::getCurrentProgram() { return currentProgram; }
void ZunoVSTProcessor::setCurrentProgram (int) {}
const juce::String ZunoVSTProcessor::getProgramName (int) { return "Init"; }

std::unique_ptr<juce::XmlElement> ZunoVSTProcessor::createStateXml()
{
    auto state = apvts.copyState();
    state.setProperty ("presetName", presetName, nullptr);
    state.setProperty ("bpm", juce::String ((double) internalTempo.load(), 1), nullptr);
    return state.createXml();
}

void ZunoVSTProcessor::applyStateXml (const juce::XmlElement& xml)
{
    if (! xml.hasTagName (apvts.state.getType()))
        return;
    auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return;
    presetName = tree.getProperty ("presetName", "Custom").toString();
    if (tree.hasProperty ("bpm"))
        internalTempo = (float) (double) tree.getProperty ("bpm");
    if (auto song = tree.getChildWithName ("Song"); song.isValid())
        tree.removeChild (song, nullptr);
    apvts.replaceState (tree);
}

void ZunoVSTProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    const juce::ScopedLock sl (stateLock);
    if (auto xml = createStateXml())
        copyXmlToBinary (*xml, dest);
}

void ZunoVSTProcessor::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    const juce::ScopedLock sl (stateLock);
    if (auto xml = getXmlFromBinary (data, size))
        applyStateXml (*xml);
}
