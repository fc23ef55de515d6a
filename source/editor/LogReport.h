#pragma once
// The log report: the live status of the media services followed by the event
// log and the sound log, in one text file a user can read or send along with a
// problem.
#include <juce_core/juce_core.h>
#include <functional>

namespace zuno
{
struct LogStatus
{
    juce::String atem;            // the switcher client's status line
    bool autoSwitch = false;      // automatic camera switching is on
    juce::String restream;        // the restream server's status line
    juce::String pcCapture;       // the PC capture's status line
    juce::File recording;         // the WAV being written; none when not recording
    juce::StringArray secrets;    // stream keys: never written in the clear
    // The relay's own masking of every key it holds, applied to the whole report.
    std::function<juce::String (const juce::String&)> mask;
};

// The report text with "\n" line breaks (the file gets CR LF). soundLog is
// null when there is no sound log file.
juce::String buildLogReport (const LogStatus&, const juce::String& eventLog, const juce::String* soundLog, juce::Time now);

// Replaces every stream key in the text: the given secrets wherever they
// occur, and the path after the application name of any rtmp:// or rtmps://
// address (where a platform's key travels).
juce::String maskStreamKeys (const juce::String& text, const juce::StringArray& secrets);

// Builds the report from the product folder's logs and writes it as
// ZunoVST-logs.txt there (UTF-8, no byte-order mark, CR LF). Returns the file.
juce::File writeLogReport (const LogStatus&, const juce::File& productFolder);
} // namespace zuno
