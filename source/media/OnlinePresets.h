#pragma once
// Client of the online preset service: share a preset, list the shared ones,
// download one. Requests block, so they run on a one-job worker thread whose
// result comes back on the message thread.
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <functional>
#include <mutex>

namespace zuno
{
// Built-in address of the preset service; a setting of the system.
extern const char* const defaultPresetsUrl;

// The service address: the trimmed content of presets-url.txt in the product
// folder when it begins with "https://", or with "http://127.0.0.1" followed by
// nothing, a port or a path; the built-in address otherwise. Read on every
// request, never written.
juce::String onlinePresetsUrl (const juce::File& productFolder);
juce::String onlinePresetsUrl();

class OnlineJob : public juce::Thread
{
public:
    using Job = std::function<juce::var()>;
    using Callback = std::function<void (const juce::var&)>;

    explicit OnlineJob (const juce::String& name = "ZunoVST online presets");
    ~OnlineJob() override;

    void run() override;

    // Refused (false, nothing changed) while an earlier job still runs.
    bool start (Job job, Callback callback);

    // Blocking service calls, for the job thread only. `error` is left empty
    // on success.
    juce::String fetch (const juce::URL& address, bool post, juce::String& error);
    juce::var list (juce::String& error);
    juce::String get (const juce::String& id, juce::String& error);
    bool share (const juce::String& name, const juce::String& author, const juce::String& category,
                const juce::String& xml, juce::String& error);

    // A downloaded preset is text from a stranger's upload: parsed only when it
    // is of plausible size, as one plain XML element; nullptr otherwise.
    static std::unique_ptr<juce::XmlElement> parseSharedPreset (const juce::String& text);

    // Answers larger than this are refused; a preset state is far smaller.
    static constexpr int maxAnswerBytes = 4 * 1024 * 1024;
    // A request, from its connection to its last byte, ends after this long
    // with the no-connection message, however steadily the server trickles.
    static constexpr int requestDeadlineMs = 30000;

    // The product folder whose presets-url.txt is read; the user's by default.
    void setProductFolder (const juce::File& folder) { productFolder = folder; }

private:
    juce::URL serviceUrl() const;

    Job job;
    Callback callback;
    juce::WeakReference<OnlineJob>::Master masterReference;
    friend class juce::WeakReference<OnlineJob>;

    juce::File productFolder;
    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr; // cancelled by the destructor
};
} // namespace zuno
