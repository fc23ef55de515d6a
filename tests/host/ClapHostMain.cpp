// The CLAP host test runs without JUCE, so it seeds its private HOME itself,
// exactly as the JUCE test main does, before the plug-in is ever loaded. It
// also starts its own virtual X display (Xvfb, unix socket only) for the
// editor tests and ends it on exit.
#include "ClapTestHost.h"
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
std::string homeDir;
pid_t xvfbPid = -1;
std::string display;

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

// Xvfb picks a free display itself and reports it on -displayfd once it
// accepts connections; that report is what we wait for.
void startVirtualDisplay()
{
    if (std::getenv ("ZUNO_TEST_NO_XVFB") != nullptr)
        return;
    int fds[2];
    if (pipe (fds) != 0)
        return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit (1);
        close (fds[0]);
        const std::string fdText = std::to_string (fds[1]);
        const int devnull = open ("/dev/null", O_WRONLY);
        if (devnull >= 0)
        {
            dup2 (devnull, 1);
            dup2 (devnull, 2);
        }
        execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-noreset",
                "-screen", "0", "3200x2400x24", (char*) nullptr);
        _exit (127);
    }
    close (fds[1]);
    if (pid < 0)
    {
        close (fds[0]);
        return;
    }
    std::string number;
    pollfd p { fds[0], POLLIN, 0 };
    while (poll (&p, 1, 20000) > 0)
    {
        char c;
        if (read (fds[0], &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    close (fds[0]);
    if (number.empty())
    {
        kill (pid, SIGTERM);
        waitpid (pid, nullptr, 0);
        return;
    }
    xvfbPid = pid;
    display = ":" + number;
    setenv ("DISPLAY", display.c_str(), 1);
    // As a host does: an X error is reported, not fatal. Xlib keeps one
    // handler per process, shared with the plug-in's connection.
    XSetErrorHandler ([] (Display*, XErrorEvent* e) {
        std::fprintf (stderr, "[X error %d, request %d]\n", (int) e->error_code, (int) e->request_code);
        return 0;
    });
}

void stopVirtualDisplay()
{
    if (xvfbPid > 0)
    {
        kill (xvfbPid, SIGTERM);
        waitpid (xvfbPid, nullptr, 0);
        xvfbPid = -1;
    }
}
} // namespace

namespace zclaptest
{
const std::string& virtualDisplay() { return display; }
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
