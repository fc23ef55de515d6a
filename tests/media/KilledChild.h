#pragma once
// One test of this program run in a process of its own and killed mid-way
// with SIGKILL, as a crashing host would be. The child test writes what the
// parent needs (its file names, its HOME) to a report and then works until it
// is killed; the parent reads the report, lets it work, and kills it.
#include <juce_core/juce_core.h>
#include <cstdlib>
#include <functional>
#include <thread>

namespace ztest
{
class KilledChild
{
public:
    static constexpr const char* reportVariable = "ZUNO_KILLED_CHILD_REPORT";

    // Starts this program with only the (disabled) test `testName` selected.
    explicit KilledChild (const juce::String& testName)
    {
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        setenv (reportVariable, reportFile.getFile().getFullPathName().toRawUTF8(), 1);
        started = process.start (juce::StringArray { self, "--gtest_filter=" + testName, "--gtest_also_run_disabled_tests" },
                                 juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        unsetenv (reportVariable);
    }

    ~KilledChild()
    {
        kill();
        if (childHome.isNotEmpty())
            juce::File (childHome).deleteRecursively();
    }

    // The report's lines once the child has written them; empty when the
    // child ended or wrote nothing within timeoutMs.
    juce::StringArray waitForReport (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (started && process.isRunning() && juce::Time::getMillisecondCounter() < end)
        {
            if (reportFile.getFile().existsAsFile())
            {
                juce::StringArray lines;
                lines.addLines (reportFile.getFile().loadFileAsString());
                lines.removeEmptyStrings();
                childHome = lines[0];
                lines.remove (0);
                return lines;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return {};
    }

    // SIGKILL, then waits for the child to be gone; its output so far.
    juce::String kill()
    {
        if (! started)
            return {};
        started = false;
        process.kill();
        process.waitForProcessToFinish (10000);
        return process.readAllProcessOutput();
    }

    // In the child: hands the lines to the parent (all at once, by renaming).
    static void report (const juce::StringArray& lines)
    {
        const char* path = std::getenv (reportVariable);
        if (path == nullptr)
            return;
        const juce::File target (juce::String::fromUTF8 (path));
        const auto partial = target.getSiblingFile (target.getFileName() + ".partial");
        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
        partial.replaceWithText (home + "\n" + lines.joinIntoString ("\n") + "\n");
        partial.moveFileTo (target);
    }

    // In the child test: true only when a parent started it.
    static bool isChild() { return std::getenv (reportVariable) != nullptr; }

private:
    juce::TemporaryFile reportFile;
    juce::ChildProcess process;
    bool started = false;
    juce::String childHome;
};
} // namespace ztest
