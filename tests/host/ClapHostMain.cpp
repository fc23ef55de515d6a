// The CLAP host test runs without JUCE, so it seeds its private HOME itself,
// exactly as the JUCE test main does, before the plug-in is ever loaded. It
// also starts its own virtual X display (Xvfb, unix socket only) for the
// editor tests and ends it on exit.
#include "ClapTestHost.h"
#include "../PrivateDisplay.h"
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string homeDir;
std::unique_ptr<ztest::PrivateDisplay> xvfb;

void writeFile (const std::string& path, const std::string& text)
{
    std::ofstream f (path, std::ios::binary | std::ios::trunc);
    f << text;
}

void seedHome()
{
    const char* tmp = std::getenv ("TMPDIR");
    std::string templ = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zunotest-home-XXXXXX";
    if (mkdtemp (templ.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }
    homeDir = templ;
    setenv ("HOME", homeDir.c_str(), 1);
    for (auto* v : { "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (v);

    // Loopback-only seed of the product folder: switcher address cleared,
    // every online address on 127.0.0.1.
    const std::string docs = homeDir + "/Documents", product = docs + "/ZunoVST";
    mkdir (docs.c_str(), 0700);
    mkdir (product.c_str(), 0700);
    writeFile (product + "/atem.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<ZunoVSTAtem ip=\"\"/>\n");
    writeFile (product + "/presets-url.txt", "http://127.0.0.1:9/zunovst/presets.php");
    writeFile (product + "/update-url.txt", "http://127.0.0.1:9/zunovst/version.json");
    writeFile (product + "/vizor-url.txt", "http://127.0.0.1:9/");
}

void removeHome()
{
    if (homeDir.empty() || std::getenv ("ZUNO_KEEP_TEST_HOME") != nullptr)
        return;
    nftw (homeDir.c_str(), [] (const char* p, const struct stat*, int, struct FTW*) { return std::remove (p); }, 16,
          FTW_DEPTH | FTW_PHYS);
}

void startVirtualDisplay()
{
    if (std::getenv ("ZUNO_TEST_NO_XVFB") != nullptr)
        return;
    xvfb = std::make_unique<ztest::PrivateDisplay> ("3200x2400x24");
    if (xvfb->name().empty())
    {
        xvfb.reset();
        return;
    }
    setenv ("DISPLAY", xvfb->name().c_str(), 1);
    // As a host does: an X error is reported, not fatal. Xlib keeps one
    // handler per process, shared with the plug-in's connection.
    XSetErrorHandler ([] (Display*, XErrorEvent* e) {
        std::fprintf (stderr, "[X error %d, request %d]\n", (int) e->error_code, (int) e->request_code);
        return 0;
    });
}

void stopVirtualDisplay() { xvfb.reset(); }
} // namespace

namespace zclaptest
{
const std::string& virtualDisplay()
{
    static const std::string none;
    return xvfb != nullptr ? xvfb->name() : none;
}
} // namespace zclaptest

#if defined(__SANITIZE_ADDRESS__)
// The plug-in's web requests (the update check of an open editor) start
// libcurl, whose SSH layer initialises OpenSSL once per process; OpenSSL keeps
// a thread's error-state block past the end of a thread that finished its
// request. That block is the library's, not ours (and its stack ends inside
// libcrypto, which has no frame pointers, so only the library can name it).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libcrypto.so\n";
}
#endif

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    if (testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    seedHome();
    unsetenv ("DISPLAY");
    startVirtualDisplay();

    const int rc = RUN_ALL_TESTS();

    if (auto* e = zclaptest::entry())
        e->deinit();
    stopVirtualDisplay();
    removeHome();
    return rc;
}
