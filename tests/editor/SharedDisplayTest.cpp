// Windows on a display shared with other processes: another client's windows
// take the input focus and vanish, or ask for our clipboard and quit before
// the answer, while ours are open. None of that may end this process; an X
// error about a window of our own still does.
#include "EditorTestSupport.h"
#include "PrivateDisplay.h"
#include <gtest/gtest.h>
#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
// Xlib last: its macros clash with the framework's names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace
{
bool hasDisplay() { return std::getenv ("DISPLAY") != nullptr; }

// A top-level window of a connection of its own, created and destroyed again.
Window vanishedWindowOf (Display* d)
{
    const Window w = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, 20, 20, 0, 0, 0);
    XSync (d, False);
    XDestroyWindow (d, w);
    XSync (d, False);
    return w;
}

// Asks for the parent chain of a window, as the framework does when the
// focus moves to it, and waits for the server's answer.
bool queryTree (Display* d, Window w)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    const bool ok = XQueryTree (d, w, &root, &parent, &children, &n) != 0;
    if (children != nullptr)
        XFree (children);
    XSync (d, False);
    return ok;
}
} // namespace

TEST (SharedDisplay, ErrorsAboutAnotherClientsVanishedWindowAreNotFatal)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    Display* ours = XOpenDisplay (nullptr);
    Display* other = XOpenDisplay (nullptr);
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (other, nullptr);
    EXPECT_FALSE (queryTree (ours, vanishedWindowOf (other))) << "the window is gone";
    EXPECT_TRUE (queryTree (ours, DefaultRootWindow (ours))) << "the connection still works";
    XCloseDisplay (other);
    XCloseDisplay (ours);
}

TEST (SharedDisplay, ClipboardAnswerToAProcessThatQuitIsSurvived)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    // A window of ours on the desktop, so that this process has its connection.
    juce::Component window;
    window.setSize (40, 30);
    ztest::showOnDesktop (window);

    for (int round = 0; round < 5; ++round)
    {
        juce::SystemClipboard::copyTextToClipboard ("round " + juce::String (round));
        ztest::pumpMessages (50);

        // The other process: asks for the clipboard, then is gone.
        Display* other = XOpenDisplay (nullptr);
        ASSERT_NE (other, nullptr);
        const Window requestor = XCreateSimpleWindow (other, DefaultRootWindow (other), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom (other, "CLIPBOARD", False);
        const Atom utf8 = XInternAtom (other, "UTF8_STRING", False);
        const Atom into = XInternAtom (other, "ZUNO_TEST_PASTE", False);
        XConvertSelection (other, clipboard, utf8, into, requestor, CurrentTime);
        XSync (other, False);
        XDestroyWindow (other, requestor);
        XSync (other, False);
        XCloseDisplay (other);

        // Our answer now meets a window that does not exist.
        ztest::pumpMessages (100);
    }
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "round 4");
}

TEST (SharedDisplay, AnErrorAboutAWindowOfOurOwnStillEndsTheProcess)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            Display* ours = XOpenDisplay (nullptr);
            queryTree (ours, vanishedWindowOf (ours));
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (1), "BadWindow");
}

// The race itself: a window of ours keeps taking the focus back while
// another process gives it to new windows and destroys them at once. Every
// focus change makes the framework ask for the parent chain of a window that
// may be gone by the time the request arrives. It runs in a process of its
// own on a display of its own: the focus moving hundreds of times a second
// would disturb the window tests of other processes on the shared one.
TEST (SharedDisplay, WindowOutlivesAnotherProcessClosingFocusedWindows)
{
    ztest::PrivateDisplay display;
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb";
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const juce::TemporaryFile log;
    const auto logPath = log.getFile().getFullPathName().toStdString();
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        setenv ("DISPLAY", display.name().c_str(), 1);
        const int out = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
        {
            dup2 (out, 1);
            dup2 (out, 2);
        }
        execl (self.c_str(), self.c_str(), "--gtest_filter=SharedDisplay.DISABLED_FocusRace", "--gtest_also_run_disabled_tests",
               (char*) nullptr);
        _exit (127);
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << log.getFile().loadFileAsString();
}

// Run by the test above in a process of its own.
TEST (SharedDisplay, DISABLED_FocusRace)
{
    if (! hasDisplay())
        GTEST_SKIP() << "no display";
    const auto runFor = std::chrono::milliseconds (1500);
    const pid_t churn = fork();
    ASSERT_GE (churn, 0);
    if (churn == 0)
    {
        Display* d = XOpenDisplay (nullptr);
        if (d == nullptr)
            _exit (2);
        XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
        const auto end = std::chrono::steady_clock::now() + runFor;
        while (std::chrono::steady_clock::now() < end)
        {
            const Window w = XCreateSimpleWindow (d, DefaultRootWindow (d), 10, 10, 40, 40, 0, 0, 0);
            XMapWindow (d, w);
            XSync (d, False);
            XSetInputFocus (d, w, RevertToPointerRoot, CurrentTime);
            XSync (d, False);
            XDestroyWindow (d, w);
            XSync (d, False);
        }
        _exit (0);
    }

    juce::Component window;
    window.setSize (200, 120);
    window.setWantsKeyboardFocus (true);
    ztest::showOnDesktop (window);
    int focusChanges = 0;
    const auto end = std::chrono::steady_clock::now() + runFor;
    while (std::chrono::steady_clock::now() < end)
    {
        window.toFront (true);
        ztest::pumpMessages (2);
        ++focusChanges;
    }
    int status = 0;
    ASSERT_EQ (waitpid (churn, &status, 0), churn);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the other process ran";
    EXPECT_GT (focusChanges, 10);
    EXPECT_NE (window.getPeer(), nullptr);
    window.removeFromDesktop();
}
