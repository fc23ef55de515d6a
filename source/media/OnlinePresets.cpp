#include "media/OnlinePresets.h"
#include "media/NetworkLibrary.h"
#include "core/OutsideInput.h"
#include "core/ProductFolder.h"
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

namespace zuno
{
const char* const defaultPresetsUrl = "https://hub.zunovst.org/zunovst/presets.php";

namespace
{
const char* const noConnectionText = "No connection with the ZunoHub preset server.";
const char* const tooLargeText = "The preset server sent more than a preset.";
// A state document nests a handful of levels; far deeper is an attack on the
// recursive parser, not a preset.
constexpr int maxPresetDepth = 32;

// Calls `onExpiry` from a thread of its own once `ms` have passed, unless the
// owner goes first: a read that waits for a trickling server returns only
// when the request is cancelled from outside.
class RequestDeadline
{
public:
    RequestDeadline (int ms, std::function<void()> onExpiry)
        : watcher ([this, ms, expire = std::move (onExpiry)] {
              std::unique_lock<std::mutex> l (lock);
              if (wake.wait_for (l, std::chrono::milliseconds (ms), [this] { return done; }))
                  return;
              fired.store (true);
              l.unlock();
              expire();
          })
    {
    }

    ~RequestDeadline()
    {
        {
            const std::lock_guard<std::mutex> g (lock);
            done = true;
        }
        wake.notify_all();
        watcher.join();
    }

    bool expired() const noexcept { return fired.load(); }

private:
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> fired { false };
    std::thread watcher; // last: it starts once the rest exists
};

juce::var parseAnswer (const juce::String& text)
{
    juce::var answer;
    readOutsideJson (text, answer, { (size_t) OnlineJob::maxAnswerBytes, 32 });
    return answer;
}
} // namespace

juce::String onlinePresetsUrl (const juce::File& productFolder)
{
    const auto file = productFolder.getChildFile ("presets-url.txt");
    if (file.existsAsFile())
    {
        juce::String text;
        if (! readOutsideTextFile (file, text, 4096))
            return defaultPresetsUrl;
        text = text.trim();
        // Plain http only to this machine, and "http://127.0.0.1.example.org"
        // is not this machine.
        const juce::String local ("http://127.0.0.1");
        const auto after = text.substring (local.length());
        const bool loopback = text.startsWith (local) && (after.isEmpty() || after[0] == ':' || after[0] == '/');
        if (text.startsWith ("https://") || loopback)
            return text;
    }
    return defaultPresetsUrl;
}

juce::String onlinePresetsUrl()
{
    return onlinePresetsUrl (zuno::productFolder());
}

OnlineJob::OnlineJob (const juce::String& name)
    : juce::Thread (name), productFolder (zuno::productFolder())
{
    // The anchor's shared part is made here, on the owner's thread, so the job
    // thread only ever copies it.
    masterReference.getSharedPointer (this);
}

OnlineJob::~OnlineJob()
{
    signalThreadShouldExit();
    {
        // A request waiting for its server would outlast the wait below.
        const std::lock_guard<std::mutex> g (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread (6000);
    masterReference.clear();
}

bool OnlineJob::start (Job newJob, Callback newCallback)
{
    if (isThreadRunning())
        return false;
    job = std::move (newJob);
    callback = std::move (newCallback);
    return startThread();
}

void OnlineJob::run()
{
    const juce::var result = job ? job() : juce::var();
    if (threadShouldExit())
        return;
    // The result travels with the callback it belongs to: once this thread has
    // ended, a new start may replace the stored one before the message arrives.
    juce::WeakReference<OnlineJob> self (this);
    juce::MessageManager::callAsync ([self, result, deliver = callback] {
        if (self.get() != nullptr && deliver)
            deliver (result);
    });
}

juce::URL OnlineJob::serviceUrl() const
{
    return juce::URL (onlinePresetsUrl (productFolder));
}

juce::String OnlineJob::fetch (const juce::URL& address, bool post, juce::String& error)
{
    error.clear();
    if (! openNetworkLibrary())
    {
        error = noConnectionText;
        return {};
    }
    juce::WebInputStream stream (address, post);
    // No redirects: an answer from anywhere but the configured address is none.
    stream.withConnectionTimeout (8000).withNumRedirectsToFollow (0);
    {
        const std::lock_guard<std::mutex> g (streamLock);
        if (threadShouldExit())
        {
            error = noConnectionText;
            return {};
        }
        activeStream = &stream;
    }
    auto leave = [this] {
        const std::lock_guard<std::mutex> g (streamLock);
        activeStream = nullptr;
    };
    const RequestDeadline deadline (requestDeadlineMs, [this] {
        const std::lock_guard<std::mutex> g (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    });

    const bool connected = stream.connect (nullptr);
    const int status = stream.getStatusCode();
    if (! connected || status <= 0 || deadline.expired())
    {
        leave();
        error = noConnectionText;
        return {};
    }

    juce::MemoryOutputStream body;
    char buffer[8192];
    bool tooLarge = false;
    while (! threadShouldExit() && ! stream.isExhausted())
    {
        const int n = stream.read (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        body.write (buffer, (size_t) n);
        if (body.getDataSize() > (size_t) maxAnswerBytes)
        {
            tooLarge = true;
            break;
        }
    }
    leave();

    if (deadline.expired())
    {
        error = noConnectionText;
        return {};
    }
    if (tooLarge)
    {
        error = tooLargeText;
        return {};
    }
    // Bytes that are not UTF-8 are no answer of the service: they read as an
    // empty one, which every caller reports as it reports a useless answer.
    const auto text = isValidUtf8 (body.getData(), body.getDataSize())
                          ? juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getDataSize())
                          : juce::String();
    if (status >= 400)
    {
        const auto message = parseAnswer (text).getProperty ("error", {});
        error = message.isString() && message.toString().isNotEmpty() ? message.toString()
                                                                     : "Server error " + juce::String (status);
    }
    return text;
}

juce::var OnlineJob::list (juce::String& error)
{
    const auto text = fetch (serviceUrl().withParameter ("action", "list"), false, error);
    const auto answer = parseAnswer (text);
    const bool hasList = answer.getDynamicObject() != nullptr && answer.hasProperty ("presets");
    if (error.isEmpty() && ! hasList)
        error = "The preset server gave no list.";
    return hasList ? answer.getProperty ("presets", {}) : juce::var();
}

juce::String OnlineJob::get (const juce::String& id, juce::String& error)
{
    return fetch (serviceUrl().withParameter ("action", "get").withParameter ("id", id), false, error);
}

bool OnlineJob::share (const juce::String& name, const juce::String& author, const juce::String& category,
                       const juce::String& xml, juce::String& error)
{
    const auto url = serviceUrl()
                         .withParameter ("action", "share")
                         .withParameter ("name", name)
                         .withParameter ("author", author)
                         .withParameter ("category", category)
                         .withParameter ("xml", xml);
    const auto text = fetch (url, true, error);
    if (error.isNotEmpty())
        return false;
    const auto answer = parseAnswer (text);
    const auto ok = answer.getProperty ("ok", {});
    if (! (ok.isBool() && (bool) ok))
    {
        const auto message = answer.getProperty ("error", {});
        error = message.isString() && message.toString().isNotEmpty() ? message.toString()
                                                                     : "The preset server did not accept the preset.";
    }
    return error.isEmpty();
}

std::unique_ptr<juce::XmlElement> OnlineJob::parseSharedPreset (const juce::String& text)
{
    return readOutsideXml (text, { (size_t) maxAnswerBytes, maxPresetDepth });
}
} // namespace zuno
