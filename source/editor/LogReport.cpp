#include "editor/LogReport.h"
#include "core/EventLog.h"

namespace zuno
{
namespace
{
const char* const version = "2.9.1";
const char* const mask = "****";
constexpr int shortestSecret = 4;

bool isUrlEnd (juce::juce_wchar c)
{
    return c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ')';
}

// rtmp://host[:port]/app/KEY...: everything after the application's segment goes.
juce::String maskRtmpPaths (const juce::String& text)
{
    juce::String out;
    int pos = 0;
    for (;;)
    {
        int at = text.indexOfIgnoreCase (pos, "rtmp://");
        const int ats = text.indexOfIgnoreCase (pos, "rtmps://");
        if (at < 0 || (ats >= 0 && ats < at))
            at = ats;
        if (at < 0)
            break;
        int end = at;
        while (end < text.length() && ! isUrlEnd (text[end]))
            ++end;
        const auto url = text.substring (at, end);
        const int hostStart = url.indexOf ("//") + 2;
        const int appStart = url.indexOfChar (hostStart, '/');
        const int keyStart = appStart < 0 ? -1 : url.indexOfChar (appStart + 1, '/');
        out << text.substring (pos, at);
        if (keyStart >= 0 && keyStart + 1 < url.length())
            out << url.substring (0, keyStart + 1) << mask;
        else
            out << url;
        pos = end;
    }
    return out + text.substring (pos);
}
} // namespace

juce::String maskStreamKeys (const juce::String& text, const juce::StringArray& secrets)
{
    auto out = text;
    // Longest first, so that a key containing another is masked whole.
    auto sorted = secrets;
    sorted.trim();
    sorted.removeEmptyStrings();
    std::sort (sorted.begin(), sorted.end(), [] (const juce::String& a, const juce::String& b) { return a.length() > b.length(); });
    for (const auto& s : sorted)
        if (s.length() >= shortestSecret)
            out = out.replace (s, mask);
    return maskRtmpPaths (out);
}

juce::String buildLogReport (const LogStatus& st, const juce::String& eventLog, const juce::String* soundLog, juce::Time now)
{
    juce::String r;
    r << "ZunoVST " << version << " - logs - " << now.toString (true, true, true, false) << "\n\n";
    r << "STATUS\n";
    r << "  ATEM    : " << st.atem << (st.autoSwitch ? "  (auto switch ON)" : "") << "\n";
    r << "  Restream: " << st.restream << "\n";
    r << "  PC REC  : " << st.pcCapture << "\n";
    r << "  Audio REC: " << (st.recording != juce::File() ? "recording " + st.recording.getFileName() : juce::String ("off")) << "\n\n";
    r << "EVENTS (zunovst-log.txt)\n" << eventLog << "\n";
    r << "SOUND AFTER SILENCE (soundlog.txt)\n";
    r << (soundLog != nullptr ? *soundLog : juce::String ("  nothing logged\n"));
    if (st.mask)
        r = st.mask (r);
    return maskStreamKeys (r, st.secrets);
}

juce::File writeLogReport (const LogStatus& st, const juce::File& folder)
{
    const auto events = logFile();
    const auto sound = folder.getChildFile ("soundlog.txt");
    const auto eventText = events.existsAsFile() ? events.loadFileAsString() : juce::String();
    const bool haveSound = sound.existsAsFile();
    const auto soundText = haveSound ? sound.loadFileAsString() : juce::String();
    const auto text = buildLogReport (st, eventText, haveSound ? &soundText : nullptr, juce::Time::getCurrentTime());
    auto out = folder.getChildFile ("ZunoVST-logs.txt");
    out.replaceWithText (text, false, false, "\r\n");
    return out;
}
} // namespace zuno
