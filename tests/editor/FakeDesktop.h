#pragma once
// Stand-ins for the desktop programs the editor hands work to: an xdg-open
// and a zenity file chooser on PATH that record their arguments, and a
// chooser answer a test sets in advance. Plus finders for the alert windows
// and message boxes the editor opens.
#include <juce_gui_basics/juce_gui_basics.h>
#include <cstdlib>

namespace ztest
{
class FakeDesktop
{
public:
    // The programs must be on PATH before the framework first looks for a
    // native file chooser (it remembers the answer for the process).
    static FakeDesktop& get()
    {
        static FakeDesktop instance;
        return instance;
    }

    // Every call of a program so far, one argument list each, oldest first.
    juce::Array<juce::StringArray> calls (const juce::String& program) const
    {
        juce::Array<juce::StringArray> out;
        auto files = log.findChildFiles (juce::File::findFiles, false, program + "-*.args");
        files.sort();
        for (const auto& f : files)
        {
            juce::StringArray lines;
            lines.addLines (f.loadFileAsString());
            lines.removeEmptyStrings (false);
            out.add (lines);
        }
        return out;
    }

    void clear()
    {
        for (const auto& f : log.findChildFiles (juce::File::findFiles, false, "*.args"))
            f.deleteFile();
        answerWith ({});
        chooserDelay (0);
    }

    // The file the next chooser returns; none = the user cancels.
    void answerWith (const juce::File& f)
    {
        if (f == juce::File())
            bin.getChildFile ("zenity.answer").deleteFile();
        else
            bin.getChildFile ("zenity.answer").replaceWithText (f.getFullPathName());
    }
    // Seconds the chooser stays open before it answers.
    void chooserDelay (int seconds)
    {
        if (seconds <= 0)
            bin.getChildFile ("zenity.sleep").deleteFile();
        else
            bin.getChildFile ("zenity.sleep").replaceWithText (juce::String (seconds));
    }

    // Waits (pumping messages) until `program` has been called `count` times.
    bool waitForCalls (const juce::String& program, int count, int timeoutMs = 5000) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (calls (program).size() < count)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return true;
    }

private:
    FakeDesktop()
    {
        bin = juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getChildFile ("zuno-fake-desktop-" + juce::String (juce::Time::currentTimeMillis()) + "-" + juce::String (juce::Random::getSystemRandom().nextInt()));
        log = bin.getChildFile ("log");
        log.createDirectory();
        // Each call writes its arguments, one a line, into a file named by its start time.
        const juce::String recorder =
            "#!/bin/sh\n"
            "d=$(dirname \"$0\")\n"
            "f=\"$d/log/$(basename \"$0\")-$(date +%s%N)-$$.args\"\n"
            "printf '%s\\n' \"$@\" > \"$f.tmp\" && mv \"$f.tmp\" \"$f\"\n";
        write ("xdg-open", recorder + "exit 0\n");
        write ("zenity", recorder
                             + "[ -f \"$d/zenity.sleep\" ] && sleep \"$(cat \"$d/zenity.sleep\")\"\n"
                               "[ -f \"$d/zenity.answer\" ] && { cat \"$d/zenity.answer\"; exit 0; }\n"
                               "exit 1\n");
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
        unsetenv ("KDE_FULL_SESSION");
    }

public:
    ~FakeDesktop() { bin.deleteRecursively(); }

private:

    void write (const juce::String& name, const juce::String& text)
    {
        auto f = bin.getChildFile (name);
        f.replaceWithText (text, false, false, "\n");
        f.setExecutePermission (true);
    }

    juce::File bin, log;
};

// The alert windows on the desktop, newest last.
inline juce::Array<juce::AlertWindow*> alertWindows()
{
    juce::Array<juce::AlertWindow*> out;
    auto& d = juce::Desktop::getInstance();
    for (int i = 0; i < d.getNumComponents(); ++i)
        if (auto* w = dynamic_cast<juce::AlertWindow*> (d.getComponent (i)))
            out.add (w);
    return out;
}

inline juce::AlertWindow* alertTitled (const juce::String& title)
{
    for (auto* w : alertWindows())
        if (w->getName() == title)
            return w;
    return nullptr;
}

// The texts of the labels inside an alert window (its message among them).
inline juce::String alertText (juce::AlertWindow* w)
{
    juce::String out;
    if (w != nullptr)
        for (auto* c : w->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (c))
                out << l->getText() << "\n";
    return out;
}

inline void closeAllAlerts()
{
    for (auto* w : alertWindows())
        w->exitModalState (0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    for (auto* w : alertWindows())
        delete w;
}

// The button of an alert window with this text.
inline juce::Button* alertButton (juce::AlertWindow* w, const juce::String& text)
{
    if (w != nullptr)
        for (auto* c : w->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text)
                return b;
    return nullptr;
}
} // namespace ztest
