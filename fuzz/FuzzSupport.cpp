#include "FuzzSupport.h"
#include "TestSupport.h"
#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstdlib>

namespace zfuzz
{
std::string bytes (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

std::string bytes (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::File scratchFile (const juce::String& name)
{
    // Inside the private HOME, so that runs side by side never share a file.
    const auto dir = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("fuzz-scratch");
    dir.createDirectory();
    return dir.getChildFile (name);
}
} // namespace zfuzz

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    ztest::useFreshHome();
    // Never shut down: libFuzzer ends the process with exit(), and JUCE's
    // shutdown would then run after the statics it needs are gone.
    juce::initialiseJuce_GUI();
    if (const char* dir = std::getenv ("ZUNO_FUZZ_WRITE_SEEDS"))
    {
        const juce::File out (juce::File::getCurrentWorkingDirectory().getChildFile (dir));
        // Only the built seeds are rewritten: the inputs that runs found and
        // kept beside them stay.
        for (const auto& old : out.findChildFiles (juce::File::findFiles, false, "seed-*"))
            old.deleteFile();
        out.createDirectory();
        int n = 0;
        for (const auto& s : zfuzz::seeds())
        {
            const auto file = out.getChildFile ("seed-" + juce::String (++n).paddedLeft ('0', 2));
            if (! file.replaceWithData (s.data(), s.size()))
            {
                std::fprintf (stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                std::exit (1);
            }
        }
        std::printf ("%d seeds written to %s\n", n, out.getFullPathName().toRawUTF8());
        std::fflush (stdout);
        // Skips the exit handlers (see above), so the private HOME goes here.
        juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {})).deleteRecursively();
        std::_Exit (0);
    }
    zfuzz::setUp();
    return 0;
}
