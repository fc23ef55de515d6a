// Slot and pattern texts as the readers meet them: bytes copied into a String
// unchecked (as String::fromUTF8 with a length does) and, when they are
// UTF-8, as a clean String; each through the synth slot parser, the step
// pattern writer and the drum pattern reader.
#include "FuzzSupport.h"
#include "core/DrumPattern.h"
#include "core/PluginProcessor.h"
#include "core/SeqPattern.h"

namespace
{
// Lives as long as the process: nothing is torn down behind libFuzzer's exit.
ZunoVSTProcessor* processor = nullptr;

void readAll (const juce::String& text)
{
    zuno::parseSynthSlot (text);
    zuno::applySlot (processor->apvts, text);
    zuno::applyPattern (processor->apvts, text);
    zuno::DrumPattern drums;
    drums.fromString (text);
}
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    return { "0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 . L16", "  0   12as -5 .  .a 7s  L9 ", "x...x...x...x...|..x...x.",
             ";\xF1 1 L4", ";\xBB", "99999999999999999999 L99999999999" };
}

void zfuzz::setUp()
{
    processor = new ZunoVSTProcessor();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    const auto text = juce::String::fromUTF8 ((const char*) data, (int) size);
    readAll (text);
    return 0;
}
