// A saved plug-in state as a host hands it back: the text, wrapped in the
// block the host stores, into a live processor. Every slot is then selected,
// and the state it writes must pass the same gate on the way back in.
#include "FuzzSupport.h"
#include "core/OutsideInput.h"
#include "core/PluginProcessor.h"
#include "core/SeqPattern.h"
#include <cstdlib>

namespace
{
// Lives as long as the process: nothing is torn down behind libFuzzer's exit.
ZunoVSTProcessor* processor = nullptr;
juce::MemoryBlock baseline;

juce::MemoryBlock blockOf (const void* text, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string stateText (ZunoVSTProcessor& p)
{
    return zfuzz::bytes (p.createStateXml()->toString (juce::XmlElement::TextFormat().singleLine()));
}
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    ZunoVSTProcessor p;
    std::vector<std::string> out { stateText (p) };
    p.seqSlots[2] = "0 12as . 7s L9";
    p.selectSlot (3);
    p.selectSeqSlot (2);
    out.push_back (stateText (p));
    // Inputs that once hung or crashed the host.
    out.push_back ("<ZunoVST><?p?>x</ZunoVST>");
    out.push_back ("<ZunoVST drumSlots=\";\xBB\" drumSlot=\"0\"/>");
    out.push_back ("<ZunoVST seqSlots=\";\xF1 1 L4\" seqSlot=\"1\"/>");
    out.push_back ("<ZunoVST>\xFF");
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<ZunoVST>";
    out.push_back (deep);
    return out;
}

void zfuzz::setUp()
{
    processor = new ZunoVSTProcessor();
    processor->getStateInformation (baseline);
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    auto& p = *processor;
    p.setStateInformation (baseline.getData(), (int) baseline.getSize());
    const auto block = blockOf (data, size);
    p.setStateInformation (block.getData(), (int) block.getSize());
    // Every slot text is walked; one synth slot is selected (each selection
    // writes all step parameters, which dominates the time per input).
    for (int i = 0; i < ZunoVSTProcessor::numSlots; ++i)
    {
        zuno::parseSynthSlot (p.seqSlots[(size_t) i]);
        p.selectSlot (i);
    }
    p.selectSeqSlot ((p.seqSlot + 1) % ZunoVSTProcessor::numSlots);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    if (zuno::readOutsideXmlBlock (saved.getData(), saved.getSize()) == nullptr)
        std::abort(); // a state we wrote that we would refuse to read
    return 0;
}
