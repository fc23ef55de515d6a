#include "media/UpdateCheck.h"
#include "media/NetworkLibrary.h"
#include "media/ShellOpener.h"
#include "core/OutsideInput.h"
#include "core/ProductFolder.h"
#include <juce_events/juce_events.h>

namespace zuno
{
const char* const UpdateInfo::defaultAddress = "https://www.zunovst.org/zunovst/version.json";
const char* const UpdateInfo::makerSite = "https://www.zunovst.org/";
const char* const UpdateInfo::ownVersion = "2.9.1";

namespace
{
// A version file is a few hundred bytes; a server that sends more is not one.
constexpr int maxResponseBytes = 64 * 1024;
// A server that trickles bytes slower than the stall guard notices would keep
// the thread alive for ever; no answer is worth more than this.
constexpr juce::uint32 maxFetchMs = 20000;
} // namespace

UpdateInfo::UpdateInfo (juce::File productFolder)
    : juce::Thread ("ZunoVST update check"), folder (std::move (productFolder))
{
}

UpdateInfo::~UpdateInfo()
{
    signalThreadShouldExit();
    {
        // Stopping the thread does not end a request that waits for its server;
        // cancelling the stream does, well within the wait below.
        const std::lock_guard<std::mutex> g (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread (3000);
}

bool UpdateInfo::start()
{
    if (started.exchange (true))
        return false;
    startThread (juce::Thread::Priority::low);
    return true;
}

juce::String UpdateInfo::versionFileAddress (const juce::File& productFolder)
{
    const auto file = productFolder.getChildFile ("update-url.txt");
    if (file.existsAsFile())
    {
        juce::String text;
        if (readOutsideTextFile (file, text, 4096))
        {
            text = text.trim();
            if (text.startsWith ("http"))
                return text;
        }
    }
    return defaultAddress;
}

void UpdateInfo::run()
{
    const auto address = versionFileAddress (folder);
    juce::MemoryOutputStream body;
    if (openNetworkLibrary())
    {
        juce::WebInputStream stream (juce::URL (address), false);
        stream.withConnectionTimeout (5000).withNumRedirectsToFollow (3);
        {
            const std::lock_guard<std::mutex> g (streamLock);
            if (threadShouldExit())
                return;
            activeStream = &stream;
        }

        // An error page is no version file, whatever its body says.
        if (stream.connect (nullptr) && ! stream.isError() && stream.getStatusCode() / 100 == 2)
        {
            const auto startMs = juce::Time::getMillisecondCounter();
            char buffer[4096];
            while (! threadShouldExit() && ! stream.isExhausted())
            {
                const int n = stream.read (buffer, (int) sizeof (buffer));
                if (n <= 0)
                    break;
                body.write (buffer, (size_t) n);
                if (body.getDataSize() > (size_t) maxResponseBytes
                    || juce::Time::getMillisecondCounter() - startMs > maxFetchMs)
                {
                    body.reset();
                    break;
                }
            }
        }

        const std::lock_guard<std::mutex> g (streamLock);
        activeStream = nullptr;
    }

    if (threadShouldExit())
        return;

    juce::var json;
    readOutsideJson (body.getData(), body.getDataSize(), json, { (size_t) maxResponseBytes, 16 });
    juce::String v, u;
    if (auto* obj = json.getDynamicObject())
    {
        if (obj->hasProperty ("version"))
            v = obj->getProperty ("version").toString().trim();
        u = obj->hasProperty ("url") ? obj->getProperty ("url").toString().trim() : juce::String (makerSite);
    }
    // The answer names the page the user's browser will open: only a plain
    // https address is offered.
    if (! u.startsWith ("https://") || u.length() <= 8 || ! isWellFormedAddress (u))
        u = makerSite;

    version = v;
    url = u;
    requestedAddress = address;
    ready.store (true);
}

bool UpdateInfo::newer (const juce::String& a, const juce::String& b)
{
    auto fields = [] (const juce::String& s) {
        // Every dot splits, so "2..1" has an empty middle field.
        juce::StringArray f;
        if (s.isEmpty())
            return f;
        int from = 0;
        for (;;)
        {
            const int dot = s.indexOfChar (from, '.');
            if (dot < 0)
            {
                f.add (s.substring (from));
                return f;
            }
            f.add (s.substring (from, dot));
            from = dot + 1;
        }
    };
    auto number = [] (const juce::StringArray& f, int i) -> juce::int64 {
        if (i >= f.size())
            return 0;
        auto p = f[i].getCharPointer();
        while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
        {
            negative = *p == '-';
            ++p;
        }
        juce::int64 n = 0;
        while (! p.isEmpty() && juce::CharacterFunctions::isDigit (*p))
        {
            n = std::min<juce::int64> (n * 10 + (juce::int64) (*p - '0'), (juce::int64) 1 << 40);
            ++p;
        }
        return negative ? -n : n;
    };
    const auto fa = fields (a), fb = fields (b);
    for (int i = 0; i < 4; ++i)
    {
        const auto x = number (fa, i), y = number (fb, i);
        if (x != y)
            return x > y;
    }
    return false;
}

namespace
{
// The check goes down with the framework (the last plug-in instance's module
// shutdown, or the app's), not with the module's static destructors: those
// also tear down the framework's own statics, which a request still being set
// up on the check's thread would be using.
struct UpdateInfoOwner : juce::DeletedAtShutdown
{
    ~UpdateInfoOwner() override;
    UpdateInfo info { zuno::productFolder() };
};

std::mutex ownerLock;
UpdateInfoOwner* owner = nullptr;

UpdateInfoOwner::~UpdateInfoOwner()
{
    const std::lock_guard<std::mutex> g (ownerLock);
    owner = nullptr;
}
} // namespace

UpdateInfo& updateInfo()
{
    const std::lock_guard<std::mutex> g (ownerLock);
    if (owner == nullptr)
        owner = new UpdateInfoOwner();
    return owner->info;
}
} // namespace zuno
