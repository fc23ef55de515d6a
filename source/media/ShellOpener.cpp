#include "media/ShellOpener.h"
#include <atomic>

namespace zuno
{
XdgShellOpener::XdgShellOpener (juce::String programName) : program (std::move (programName)) {}

XdgShellOpener::~XdgShellOpener()
{
    // The opener program hands over to the browser and exits at once; give the
    // last ones a moment so that they are reaped rather than left behind.
    const std::lock_guard<std::mutex> g (lock);
    for (auto* c : children)
        c->waitForProcessToFinish (200);
}

void XdgShellOpener::reapFinished()
{
    for (int i = children.size(); --i >= 0;)
        if (! children.getUnchecked (i)->isRunning())
            children.remove (i);
}

bool XdgShellOpener::waitForChildren (int timeoutMs)
{
    const std::lock_guard<std::mutex> g (lock);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (auto* c : children)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (! c->waitForProcessToFinish (now < end ? (int) (end - now) : 0))
            return false;
    }
    reapFinished();
    return true;
}

bool XdgShellOpener::open (const juce::String& target)
{
    // An argument that starts with '-' would be read as an option by the opener.
    if (target.isEmpty() || target.startsWithChar ('-'))
        return false;

    auto child = std::make_unique<juce::ChildProcess>();
    if (! child->start (juce::StringArray { program, target }, 0))
        return false;

    const std::lock_guard<std::mutex> g (lock);
    reapFinished();
    children.add (child.release());
    return true;
}

namespace
{
std::atomic<ShellOpener*> replacementOpener { nullptr };
}

ShellOpener& shellOpener()
{
    if (auto* r = replacementOpener.load())
        return *r;
    static XdgShellOpener xdg;
    return xdg;
}

void setShellOpener (ShellOpener* replacement)
{
    replacementOpener.store (replacement);
}

bool isBrowsableAddress (const juce::String& address)
{
    const bool https = address.startsWith ("https://");
    if (! https && ! address.startsWith ("http://"))
        return false;
    if (address.length() <= (https ? 8 : 7))
        return false;
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c <= 0x20 || c == 0x7f || juce::CharacterFunctions::isWhitespace (c))
            return false;
    }
    return true;
}

bool isWellFormedAddress (const juce::String& address)
{
    if (address.isEmpty())
        return false;
    auto isHex = [] (juce::juce_wchar c) { return juce::CharacterFunctions::getHexDigitValue (c) >= 0; };
    for (auto p = address.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                                || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || juce::CharPointer_ASCII (":/?#[]@!$&'()*+,;=").indexOf (c) >= 0)
            continue;
        if (c != '%')
            return false;
        const auto hi = *(p + 1);
        if (hi == 0 || ! isHex (hi) || *(p + 2) == 0 || ! isHex (*(p + 2)))
            return false;
        p += 2;
    }
    return true;
}

bool openInBrowser (const juce::String& address)
{
    if (! isBrowsableAddress (address))
        return false;
    return shellOpener().open (address);
}
} // namespace zuno
