// Every test process runs against a fresh private HOME: the product folder is
// seeded so that nothing can reach the network but loopback (the switcher
// address is cleared, every online service points at 127.0.0.1).
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace
{
std::string makeTempHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string templ = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zunotest-home-XXXXXX";
    std::string buf (templ);
    if (mkdtemp (buf.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }
    return buf;
}

struct HomeCleaner
{
    std::string path;
    ~HomeCleaner()
    {
        if (! path.empty() && std::getenv ("ZUNO_KEEP_TEST_HOME") == nullptr)
            juce::File (path).deleteRecursively();
    }
};
} // namespace

int main (int argc, char** argv)
{
    static HomeCleaner cleaner;
    cleaner.path = makeTempHome();
    setenv ("HOME", cleaner.path.c_str(), 1);
    for (auto* v : { "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (v);
    ztest::seedProductFolder();

    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    const int rc = RUN_ALL_TESTS();
    return rc;
}
