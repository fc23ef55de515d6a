#pragma once
// The event log: one small text file, shared by every instance of every process
// of the user, that notes the events a problem report needs (recordings,
// restream and switcher status, automatic switching). Never call it from the
// audio thread: every call touches the file.
#include <juce_core/juce_core.h>

namespace zuno
{
// Documents/ZunoVST/zunovst-log.txt; nothing is created.
juce::File logFile();

// Appends "<local time>  <message>" and CR LF. When the file has grown past
// logLimitBytes it is first cut to its second half, starting at a whole line.
// Failures lose the event silently.
void logEvent (const juce::String& message);

constexpr juce::int64 logLimitBytes = 204800;
} // namespace zuno
