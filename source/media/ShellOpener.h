#pragma once
// Hands an address to the desktop so that the user's default browser shows it.
#include <juce_core/juce_core.h>
#include <memory>
#include <mutex>

namespace zuno
{
class ShellOpener
{
public:
    virtual ~ShellOpener() = default;
    // Asks the desktop to open `target`; true when the request was handed over.
    virtual bool open (const juce::String& target) = 0;
};

// Runs the desktop's opener program (xdg-open) with the address as its one
// argument, by argument vector: no shell ever sees the text, so quotes,
// semicolons or $() in an override file stay plain characters.
class XdgShellOpener : public ShellOpener
{
public:
    explicit XdgShellOpener (juce::String program = "xdg-open");
    ~XdgShellOpener() override;
    bool open (const juce::String& target) override;
    // Waits until every started opener program has exited; false on time-out.
    bool waitForChildren (int timeoutMs);

private:
    void reapFinished();

    const juce::String program;
    std::mutex lock;
    juce::OwnedArray<juce::ChildProcess> children; // kept until they exit, so none stays a zombie
};

// Keeps what it was asked to open and opens nothing.
class RecordingShellOpener : public ShellOpener
{
public:
    bool open (const juce::String& target) override
    {
        const std::lock_guard<std::mutex> g (lock);
        opened.add (target);
        return true;
    }
    juce::StringArray openedTargets()
    {
        const std::lock_guard<std::mutex> g (lock);
        return opened;
    }

private:
    std::mutex lock;
    juce::StringArray opened;
};

// The opener the system uses; xdg-open unless a test put another in place.
ShellOpener& shellOpener();
// Replaces the process-wide opener (null restores xdg-open); the caller keeps
// ownership and must restore before the replacement is destroyed.
void setShellOpener (ShellOpener* replacement);

// True for an address that may go to the browser: "http://" or "https://"
// followed by at least one character, and no white space or control characters
// (a second line in an override file must not ride along).
bool isBrowsableAddress (const juce::String& address);

// True for an address made only of the characters RFC 3986 allows in a URI
// (letters, digits, "-._~", ":/?#[]@", "!$&'()*+,;=") with every "%" followed
// by two hexadecimal digits: nothing a shell, a terminal or a browser's own
// command line would read as more than an address.
bool isWellFormedAddress (const juce::String& address);

// Opens a web address in the default browser through shellOpener(); anything
// that is not a browsable address is refused and false returned.
bool openInBrowser (const juce::String& address);
} // namespace zuno
