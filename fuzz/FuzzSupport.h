#pragma once
// What every fuzz target shares: a private, loopback-only HOME made before any
// processor exists, JUCE's message manager, and the seed inputs each target
// builds with its own code (written out as seed-NN with
// ZUNO_FUZZ_WRITE_SEEDS=dir, which is how fuzz/corpus/ begins; the inputs
// that runs find are kept beside them).
#include <juce_core/juce_core.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libFuzzer's entry points, defined by FuzzSupport.cpp and by each target.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size);

namespace zfuzz
{
// Defined by each target: its seed inputs.
std::vector<std::string> seeds();

// Defined by each target: called once after the process is prepared.
void setUp();

std::string bytes (const juce::MemoryBlock& block);
std::string bytes (const juce::String& text);

// A scratch file in the private HOME, rewritten for each input.
juce::File scratchFile (const juce::String& name);
} // namespace zfuzz
