// Test processes share one X display, and another process can go away at any
// moment. Here one asks for our clipboard and quits before the answer: the
// answer goes to a window that no longer exists, and this process must live on.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <dlfcn.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace
{
struct Xlib
{
    void* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    template <typename Fn>
    Fn get (const char* name) const { return lib != nullptr ? reinterpret_cast<Fn> (dlsym (lib, name)) : nullptr; }
    ~Xlib() { if (lib != nullptr) dlclose (lib); }
};
} // namespace

TEST (SharedDisplay, ClipboardAnswerToAProcessThatQuitIsSurvived)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    Xlib x;
    const auto openDisplay = x.get<decltype (&XOpenDisplay)> ("XOpenDisplay");
    const auto closeDisplay = x.get<decltype (&XCloseDisplay)> ("XCloseDisplay");
    const auto rootWindow = x.get<decltype (&XDefaultRootWindow)> ("XDefaultRootWindow");
    const auto createWindow = x.get<decltype (&XCreateSimpleWindow)> ("XCreateSimpleWindow");
    const auto destroyWindow = x.get<decltype (&XDestroyWindow)> ("XDestroyWindow");
    const auto internAtom = x.get<decltype (&XInternAtom)> ("XInternAtom");
    const auto convertSelection = x.get<decltype (&XConvertSelection)> ("XConvertSelection");
    const auto sync = x.get<decltype (&XSync)> ("XSync");
    ASSERT_TRUE (openDisplay && closeDisplay && rootWindow && createWindow && destroyWindow && internAtom
                 && convertSelection && sync);

    // A window of ours on the desktop, so that this process has its connection.
    juce::Component window;
    window.setSize (40, 30);
    ztest::showOnDesktop (window);

    for (int round = 0; round < 5; ++round)
    {
        juce::SystemClipboard::copyTextToClipboard ("round " + juce::String (round));
        ztest::pumpMessages (50);

        // The other process: asks for the clipboard, then is gone.
        Display* other = openDisplay (nullptr);
        ASSERT_NE (other, nullptr);
        const Window requestor = createWindow (other, rootWindow (other), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = internAtom (other, "CLIPBOARD", False);
        const Atom utf8 = internAtom (other, "UTF8_STRING", False);
        const Atom into = internAtom (other, "ZUNO_TEST_PASTE", False);
        convertSelection (other, clipboard, utf8, into, requestor, CurrentTime);
        sync (other, False);
        destroyWindow (other, requestor);
        sync (other, False);
        closeDisplay (other);

        // Our answer now meets a window that does not exist.
        ztest::pumpMessages (100);
    }
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "round 4");
}
