// The HTTP library is in the process only from the first request on.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "media/NetworkLibrary.h"
#include <gtest/gtest.h>
#include <fstream>
#include <string>

namespace
{
// Looks for the name in the list of files mapped into this process, which Linux provides. Where
// that file cannot be opened the answer is false.
bool mapped (const char* library)
{
    std::ifstream maps ("/proc/self/maps");
    std::string line;
    while (std::getline (maps, line))
        if (line.find (library) != std::string::npos)
            return true;
    return false;
}
} // namespace

TEST (NetworkLibrary, OpenedByTheFirstRequestOnly)
{
    // A library loaded by an earlier test stays mapped, so the check below would say nothing about
    // this instance.
    if (mapped ("libcurl"))
        GTEST_SKIP() << "an earlier test of this process went online";
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buf (2, 512);
        juce::MidiBuffer midi;
        p.processBlock (buf, midi);
    }
    EXPECT_FALSE (mapped ("libcurl")) << "an instance that never went online holds it";
    ASSERT_TRUE (zuno::openNetworkLibrary());
    EXPECT_TRUE (mapped ("libcurl"));
    // A repeated call must succeed too, with the library already open.
    EXPECT_TRUE (zuno::openNetworkLibrary());
}
