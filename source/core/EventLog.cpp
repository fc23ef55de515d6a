#include "core/EventLog.h"
#include "core/SafeFiles.h"
#include <sys/stat.h>

namespace zuno
{
namespace
{
juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// The second half of the text, from the first line that starts in it, so a
// reader never meets a torn line at the top. One line longer than the whole
// half is cut where it is rather than dropping everything.
juce::String secondHalf (const juce::String& text)
{
    const int mid = text.length() / 2;
    if (mid == 0 || text[mid - 1] == '\n')
        return text.substring (mid);
    const int lf = text.indexOfChar (mid, '\n');
    return text.substring (lf >= 0 ? lf + 1 : mid);
}

juce::int64 plainFileSize (const juce::File& file)
{
    struct stat st {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode) ? (juce::int64) st.st_size : 0;
}
} // namespace

juce::File logFile()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ZunoVST")
        .getChildFile ("zunovst-log.txt");
}

void logEvent (const juce::String& message)
{
    const juce::ScopedLock sl (logLock());
    const auto file = logFile();
    file.getParentDirectory().createDirectory();

    // Only a plain file is measured, read or appended to: a link planted at
    // the log's name is neither followed nor written through.
    juce::MemoryBlock old;
    if (plainFileSize (file) > logLimitBytes && readPlainFile (file, old))
        file.replaceWithText (secondHalf (old.toString()), false, false, "\r\n");

    const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + "  " + message + "\n";
    juce::MemoryOutputStream bytes;
    bytes.writeText (line, false, false, "\r\n");
    appendToFile (file, bytes.getData(), bytes.getDataSize());
}
} // namespace zuno
