#include "media/Restreamer.h"
#include "core/EventLog.h"
#include "core/OutsideInput.h"
#include "core/ProductFolder.h"
#include "media/KeyStore.h"
#include "media/RtmpGate.h"
#include "media/StreamInstaller.h"
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zuno
{
//==============================================================================
const char* const Restreamer::defaultLocalKey = "mivo";
// The backslashes reach the tee twice unescaped: once where it splits its
// targets, once where it splits one target's options.
const char* const Restreamer::targetOptions =
    "[f=flv:onfail=ignore:use_fifo=1:fifo_options=queue_size=1024\\\\:drop_pkts_on_overflow=1\\\\:attempt_recovery=1\\\\:restart_with_keyframe=1:rw_timeout=5000000]";

bool isSafeTeeText (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == '|' || c == '[' || c == ']' || c == '\\'
            || c == '"' || c == '\'' || c == '`')
            return false;
    }
    return true;
}

namespace
{
bool isListenerKey (const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= 64
           && key.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_");
}

bool isIPv4Literal (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ".", {});
    if (parts.size() != 4)
        return false;
    for (const auto& p : parts)
        if (p.isEmpty() || p.length() > 3 || ! p.containsOnly ("0123456789") || p.getIntValue() > 255)
            return false;
    return true;
}

// The address with the key after its path: before a "?" that is not the first
// character, otherwise at the end; trailing slashes of the path go first.
juce::String withKey (const juce::String& address, const juce::String& key)
{
    auto stripSlashes = [] (juce::String s) {
        while (s.endsWithChar ('/'))
            s = s.dropLastCharacters (1);
        return s;
    };
    const int q = address.indexOfChar ('?');
    if (q > 0)
        return stripSlashes (address.substring (0, q)) + "/" + key + address.substring (q);
    return stripSlashes (address) + "/" + key;
}
} // namespace

const std::vector<Restreamer::Platform>& Restreamer::platforms()
{
    static const std::vector<Platform> table {
        { "Blackmagic stream server (paste URL)", "" },
        { "YouTube", "rtmp://a.rtmp.youtube.com/live2" },
        { "YouTube (backup server)", "rtmp://b.rtmp.youtube.com/live2?backup=1" },
        { "Twitch", "rtmp://live.twitch.tv/app" },
        { "Kick", "rtmps://fa723fc1b171.global-contribute.live-video.net:443/app" },
        { "Facebook", "rtmps://live-api-s.facebook.com:443/rtmp" },
        { "Instagram (paste URL)", "" },
        { "TikTok (paste URL)", "" },
        { "X / Twitter (paste URL)", "" },
        { "LinkedIn (paste URL)", "" },
        { "Mixcloud Live", "rtmp://rtmp.mixcloud.com/broadcast" },
        { "Vimeo", "rtmps://rtmp-global.cloud.vimeo.com:443/live" },
        { "Trovo", "rtmp://livepush.trovo.live/live" },
        { "DLive", "rtmp://stream.dlive.tv/live" },
        { "Rumble (paste URL)", "" },
        { "Owncast / own server (paste URL)", "" },
        { "Custom (full URL incl. key)", "" },
    };
    return table;
}

juce::StringArray Restreamer::platformNames()
{
    juce::StringArray names;
    for (const auto& p : platforms())
        names.add (p.name);
    return names;
}

juce::String Restreamer::defaultUrl (int row)
{
    if (row < 0 || row >= (int) platforms().size())
        return {};
    return platforms()[(size_t) row].url;
}

//==============================================================================
Restreamer::Restreamer (juce::File folderToUse, KeyStore* store)
    : juce::Thread ("ZunoVST restream"),
      productFolder (folderToUse == juce::File() ? zuno::productFolder() : folderToUse),
      keys (store != nullptr ? *store : keyStore()),
      gate (std::make_unique<RtmpGate>()),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    load();
}

Restreamer::~Restreamer()
{
    stop();
    alive->store (false); // no completion call from here on
    std::unique_ptr<StreamInstaller> inst;
    {
        const std::lock_guard<std::mutex> g (installerLock);
        inst = std::move (installer);
    }
    if (inst != nullptr)
        inst->finish();
}

juce::File Restreamer::folder() const
{
    productFolder.createDirectory();
    return productFolder;
}

juce::File Restreamer::settingsFile() const { return folder().getChildFile ("restream.xml"); }

juce::File Restreamer::ffmpegExe() const
{
#if JUCE_WINDOWS
    return folder().getChildFile ("tools").getChildFile ("ffmpeg").getChildFile ("ffmpeg.exe");
#else
    return folder().getChildFile ("tools").getChildFile ("ffmpeg").getChildFile ("ffmpeg");
#endif
}

void Restreamer::setSearchPath (const juce::String& path)
{
    const juce::ScopedLock sl (lock);
    searchPath = path;
    searchPathSet = true;
}

juce::File Restreamer::systemFfmpeg() const
{
    juce::String path;
    {
        const juce::ScopedLock sl (lock);
        if (searchPathSet)
            path = searchPath;
        else if (const char* env = std::getenv ("PATH"))
            path = env;
    }
    juce::StringArray dirs;
    dirs.addTokens (path, ":", {});
    for (const auto& d : dirs)
    {
        if (! juce::File::isAbsolutePath (d))
            continue; // a relative entry would run whatever lies in the host's working folder
        const auto f = juce::File (d).getChildFile ("ffmpeg");
        if (f.existsAsFile() && ::access (f.getFullPathName().toRawUTF8(), X_OK) == 0)
            return f;
    }
    return {};
}

juce::File Restreamer::serverProgram() const
{
    const auto installed = ffmpegExe();
    if (installed.existsAsFile())
        return installed;
    return systemFfmpeg();
}

bool Restreamer::verifyProgram (const juce::File& exe) const
{
    if (exe == juce::File() || ! exe.existsAsFile())
        return false;
    if (exe == ffmpegExe())
    {
        juce::String expected;
        if (! readOutsideTextFile (StreamInstaller::digestFileFor (exe), expected, 256))
            return false;
        expected = expected.trim();
        return expected.length() == 64 && sha256OfFile (exe).equalsIgnoreCase (expected);
    }
    return exe == systemFfmpeg();
}

//==============================================================================
void Restreamer::load()
{
    zuno::OutsideLimits limits;
    limits.maxBytes = 1 << 20; // six slots are a few hundred bytes
    auto xml = readOutsideXmlFile (settingsFile(), limits);
    if (xml == nullptr)
        return;

    // A value that opens is the key; one of the protected form that does not
    // open (altered, cut, another user's) leaves the slot without a key; one
    // that was never protected was written before keys were, and is the key.
    auto reveal = [this] (const juce::String& stored, juce::String& unreadable) {
        unreadable.clear();
        juce::String clear;
        if (stored.isEmpty() || keys.unprotect (stored, clear))
            return stored.isEmpty() ? stored : clear;
        if (keys.isSealed (stored))
        {
            unreadable = stored;
            return juce::String();
        }
        return stored;
    };

    const juce::ScopedLock sl (lock);
    const auto k = xml->getStringAttribute ("localKey");
    if (isListenerKey (k))
        localKey = k;
    const auto a = xml->getStringAttribute ("listen");
    if (a.isEmpty() || isIPv4Literal (a))
        listenAddress = a;
    const int port = xml->getIntAttribute ("port", defaultListenPort);
    if (port > 0 && port < 65536)
        listenPort = port;

    for (int i = 0; i < numSlots; ++i)
    {
        const auto* e = xml->getChildByName ("slot" + juce::String (i));
        if (e == nullptr)
            continue;
        Slot s;
        s.on = e->getBoolAttribute ("on", false);
        s.platform = e->getIntAttribute ("platform", 0);
        s.key = reveal (e->getStringAttribute ("key"), unreadableKey[i]);
        s.url = reveal (e->getStringAttribute ("url"), unreadableUrl[i]);
        slots[i] = s;
    }
}

bool Restreamer::save()
{
    juce::XmlElement root ("ZunoVSTRestream");
    {
        const juce::ScopedLock sl (lock);
        if (localKey != defaultLocalKey)
            root.setAttribute ("localKey", localKey);
        if (listenAddress.isNotEmpty())
            root.setAttribute ("listen", listenAddress);
        if (listenPort != defaultListenPort)
            root.setAttribute ("port", listenPort);
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& s = slots[i];
            auto* e = root.createNewChildElement ("slot" + juce::String (i));
            e->setAttribute ("on", s.on ? 1 : 0);
            e->setAttribute ("platform", s.platform);
            // A value that did not open goes back as it was until a new one is
            // entered: it is never protected again as if it were a key.
            juce::String key = unreadableKey[i], url = s.url.isEmpty() ? unreadableUrl[i] : s.url;
            if (s.key.isNotEmpty())
            {
                unreadableKey[i].clear();
                if ((key = keys.protect (s.key)).isEmpty())
                    return false;
            }
            if (s.url.isNotEmpty())
                unreadableUrl[i].clear();
            // The custom row's address carries the key inside it.
            if (s.platform == customRow && s.url.isNotEmpty() && (url = keys.protect (s.url)).isEmpty())
                return false;
            e->setAttribute ("key", key);
            e->setAttribute ("url", url);
        }
    }
    const auto file = settingsFile();
    if (! root.writeTo (file))
        return false;
    file.setExecutePermission (false);
    ::chmod (file.getFullPathName().toRawUTF8(), 0600);
    return true;
}

juce::StringArray Restreamer::secretsLocked (bool includeLocalKey) const
{
    juce::StringArray secrets;
    auto add = [&secrets] (const juce::String& s) {
        // Very short values would blank out ordinary words and are no secret.
        if (s.length() >= 3)
            secrets.addIfNotAlreadyThere (s);
    };
    for (const auto& s : slots)
    {
        add (s.key);
        add (s.key.trim());
        if (s.platform == customRow)
        {
            const auto u = s.url.trim();
            add (u);
            add (u.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false));
        }
    }
    if (includeLocalKey)
        add (localKey);
    // Longer ones first, so a key that contains another is masked whole.
    std::sort (secrets.begin(), secrets.end(), [] (const juce::String& a, const juce::String& b) {
        return a.length() > b.length();
    });
    return secrets;
}

juce::StringArray Restreamer::streamSecrets() const
{
    const juce::ScopedLock sl (lock);
    return secretsLocked (true);
}

juce::String Restreamer::maskSecrets (const juce::String& text, bool includeLocalKey) const
{
    juce::StringArray secrets;
    {
        const juce::ScopedLock sl (lock);
        secrets = secretsLocked (includeLocalKey);
    }
    auto out = text;
    for (const auto& s : secrets)
        out = out.replace (s, "****");
    return out;
}

void Restreamer::setStatus (const juce::String& text)
{
    juce::String logged;
    {
        const juce::ScopedLock sl (lock);
        const auto shown = maskSecrets (text, false);
        if (shown == status)
            return;
        status = shown;
        logged = maskSecrets (text, true);
    }
    logEvent ("Restream: " + logged);
}

juce::String Restreamer::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

juce::String Restreamer::getLocalKey() const
{
    const juce::ScopedLock sl (lock);
    return localKey;
}

bool Restreamer::setLocalKey (const juce::String& key)
{
    if (! isListenerKey (key))
        return false;
    const juce::ScopedLock sl (lock);
    localKey = key;
    return true;
}

juce::String Restreamer::getListenAddress() const
{
    const juce::ScopedLock sl (lock);
    return listenAddress;
}

bool Restreamer::setListenAddress (const juce::String& address)
{
    if (address.isNotEmpty() && ! isIPv4Literal (address))
        return false;
    const juce::ScopedLock sl (lock);
    listenAddress = address;
    return true;
}

int Restreamer::getListenPort() const
{
    const juce::ScopedLock sl (lock);
    return listenPort;
}

bool Restreamer::setListenPort (int port)
{
    if (port <= 0 || port > 65535)
        return false;
    const juce::ScopedLock sl (lock);
    listenPort = port;
    return true;
}

void Restreamer::setServerDownload (const juce::String& address, const juce::String& sha256)
{
    const juce::ScopedLock sl (lock);
    downloadAddress = address;
    downloadDigest = sha256.trim();
}

juce::String Restreamer::getDownloadAddress() const
{
    const juce::ScopedLock sl (lock);
    return downloadAddress;
}

juce::String Restreamer::getDownloadDigest() const
{
    const juce::ScopedLock sl (lock);
    return downloadDigest;
}

//==============================================================================
juce::String Restreamer::pickLocalIp (const juce::StringArray& addresses)
{
    for (const auto& a : addresses)
        if (a.startsWith ("192.168.") || a.startsWith ("10."))
            return a;
    for (const auto& a : addresses)
        if (! a.startsWith ("127."))
            return a;
    return "127.0.0.1";
}

juce::String Restreamer::localIp()
{
    juce::StringArray list;
    for (const auto& a : juce::IPAddress::getAllAddresses (false))
        list.add (a.toString());
    return pickLocalIp (list);
}

juce::String Restreamer::ingestUrl() const
{
    juce::String host;
    int port;
    {
        const juce::ScopedLock sl (lock);
        host = listenAddress;
        port = listenPort;
    }
    if (host.isEmpty())
        host = localIp();
    return "rtmp://" + host + ":" + juce::String (port) + "/live";
}

//==============================================================================
std::vector<Restreamer::Target> Restreamer::collectTargets (juce::String& problem)
{
    problem.clear();
    std::vector<Target> targets;
    const juce::ScopedLock sl (lock);
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& s = slots[i];
        if (! s.on)
            continue;
        const auto trimmedKey = s.key.trim();
        const bool custom = s.platform == customRow;
        const auto name = s.platform >= 0 && s.platform < numPlatforms ? platforms()[(size_t) s.platform].name
                                                                       : "Platform " + juce::String (i + 1);
        // A key that was protected but did not open is never sent, not even
        // as the text it was stored as.
        if ((custom ? s.url.trim().isEmpty() && unreadableUrl[i].isNotEmpty() : trimmedKey.isEmpty() && unreadableKey[i].isNotEmpty()))
        {
            problem = "The stream key for " + name + " could not be read: enter it again";
            return {};
        }
        if (trimmedKey.isEmpty() && ! custom)
            continue;
        const auto address = s.url.trim().isNotEmpty() ? s.url.trim() : defaultUrl (s.platform);
        if (address.isEmpty())
            continue;
        const auto which = "Slot " + juce::String (i + 1) + ": ";
        if (! isSafeTeeText (address))
        {
            problem = which + "the server address holds a character that cannot be sent (| [ ] \\ quotes or control characters)";
            return {};
        }
        if (! custom && ! isSafeTeeText (trimmedKey))
        {
            problem = which + "the stream key holds a character that cannot be sent (| [ ] \\ quotes or control characters)";
            return {};
        }
        targets.push_back ({ i, name, targetOptions + (custom ? address : withKey (address, trimmedKey)) });
    }
    // Two slots of one platform are told apart by their slot.
    for (auto& t : targets)
    {
        int same = 0;
        for (const auto& u : targets)
            same += u.name == t.name ? 1 : 0;
        if (same > 1)
            t.name << " (platform " << (t.slot + 1) << ")";
    }
    return targets;
}

juce::StringArray Restreamer::commandFor (const juce::String& targets) const
{
    return { serverProgram().getFullPathName(), "-hide_banner", "-loglevel", "warning", "-f", "flv", "-i", "pipe:0",
             "-c", "copy", "-map", "0", "-f", "tee", targets };
}

juce::StringArray Restreamer::buildArgs()
{
    juce::String problem;
    return buildArgs (problem);
}

juce::StringArray Restreamer::buildArgs (juce::String& problem)
{
    const auto targets = collectTargets (problem);
    if (targets.empty())
        return {};
    juce::StringArray texts;
    for (const auto& t : targets)
        texts.add (t.text);
    return commandFor (texts.joinIntoString ("|"));
}

//==============================================================================
void Restreamer::start()
{
    if (serverProgram() == juce::File())
    {
        setStatus ("Install the stream server first");
        return;
    }
    running = true;
    if (! isThreadRunning())
        startThread();
}

void Restreamer::stop()
{
    running = false;
    signalThreadShouldExit();
    notify();
    {
        const juce::ScopedLock pl (processLock);
        for (auto& p : processes)
            p->kill();
    }
    stopThread (4000);
    gate->close();
    live = false;
    setStatus ("Off");
}

bool Restreamer::hasServerProcess() const
{
    const juce::ScopedLock pl (processLock);
    return ! processes.empty();
}

std::vector<int> Restreamer::serverProcessIds() const
{
    const juce::ScopedLock pl (processLock);
    std::vector<int> ids;
    for (const auto& p : processes)
        ids.push_back (p->processId());
    return ids;
}

bool Restreamer::waitOrExit (int ms)
{
    wait (ms);
    return ! threadShouldExit();
}

namespace
{
// Bytes waiting in the kernel to go out on each TCP connection: socket inode -> send queue.
std::map<std::string, std::uint64_t> sendQueues()
{
    std::map<std::string, std::uint64_t> out;
    for (const char* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream in (table);
        std::string line;
        std::getline (in, line); // the column names
        while (std::getline (in, line))
        {
            std::istringstream fields (line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)
                out[inode] = std::strtoull (queues.substr (0, queues.find (':')).c_str(), nullptr, 16);
        }
    }
    return out;
}

// The socket inodes a process holds.
std::vector<std::string> socketsOf (int pid)
{
    std::vector<std::string> out;
    const auto dir = "/proc/" + std::to_string (pid) + "/fd";
    if (DIR* d = ::opendir (dir.c_str()))
    {
        while (const dirent* e = ::readdir (d))
        {
            char target[64] {};
            const auto n = ::readlink ((dir + "/" + e->d_name).c_str(), target, sizeof (target) - 1);
            if (n > 9 && std::strncmp (target, "socket:[", 8) == 0)
                out.emplace_back (target + 8, (size_t) n - 9);
        }
        ::closedir (d);
    }
    return out;
}

// More than this waiting to go to a platform: it does not keep up (about a
// second of a switcher's stream beyond what is normally in flight).
constexpr std::uint64_t behindBytes = 1u << 20;

// What one target's ffmpeg has said about its platform lately.
struct TargetWatch
{
    std::string partialLine;
    double behindAt = -1.0e9, lostAt = -1.0e9;
    bool gone = false;

    void read (const std::string& fresh, double now)
    {
        partialLine += fresh;
        for (size_t nl; (nl = partialLine.find ('\n')) != std::string::npos;)
        {
            const auto line = partialLine.substr (0, nl);
            partialLine.erase (0, nl + 1);
            if (line.find ("FIFO queue full") != std::string::npos)
                behindAt = now; // its queue overflowed: packets for it are dropped
            else if (line.find ("Error opening") != std::string::npos || line.find ("Recovery failed") != std::string::npos)
                lostAt = now; // its connection failed and is being tried again
            else if (line.find ("Recovery successful") != std::string::npos)
                lostAt = -1.0e9;
        }
        if (partialLine.size() > StreamProcess::tailBytes)
            partialLine.erase (0, partialLine.size() - StreamProcess::tailBytes);
    }
};
} // namespace

void Restreamer::run()
{
    while (! threadShouldExit())
    {
        if (! running)
            return;

        juce::String problem;
        const auto targets = collectTargets (problem);
        if (targets.empty())
        {
            setStatus (problem.isNotEmpty() ? problem : juce::String ("Choose at least 1 platform and fill in its stream key"));
            waitOrExit (1000);
            continue;
        }
        if (! verifyProgram (serverProgram()))
        {
            setStatus ("The stream server failed its check - install it again");
            waitOrExit (2000);
            continue;
        }

        // The gate is the one listener: the switcher's RTMP session ends there,
        // and ffmpeg only reads what the gate writes to its standard input.
        juce::String host, key;
        int port;
        {
            const juce::ScopedLock sl (lock);
            host = listenAddress;
            key = localKey;
            port = listenPort;
        }
        if (host.isEmpty())
            host = localIp();
        // Without an address of its own the listener takes the one the
        // switcher is told to stream to, and loopback for this PC's own use.
        juce::StringArray addresses { host };
        {
            const juce::ScopedLock sl (lock);
            if (listenAddress.isEmpty())
                addresses.addIfNotAlreadyThere ("127.0.0.1");
        }
        const auto where = addresses.joinIntoString (",");
        if (gateHost != where || gatePort != port || gateKey != key || ! gate->isOpen())
        {
            gate->close();
            gateHost = where;
            gatePort = port;
            gateKey = key;
            if (! gate->open (addresses, port, "live", key))
                gateHost.clear();
        }
        if (! gate->isOpen())
        {
            setStatus ("Could not start the stream server");
            waitOrExit (2000);
            continue;
        }

        const juce::String waiting = "Waiting for the ATEM on " + ingestUrl() + "  (key: " + key + ")  ->  "
                                     + juce::String ((int) targets.size()) + " platform(s)";
        setStatus (waiting);

        // One child per platform, each reading the gate's FLV from its
        // standard input: a platform that stalls holds up its own child only.
        bool started = true;
        std::vector<int> inputs;
        {
            const juce::ScopedLock pl (processLock);
            processes.clear();
            for (const auto& t : targets)
            {
                auto p = std::make_unique<StreamProcess>();
                if (! p->start (commandFor (t.text), true))
                {
                    started = false;
                    break;
                }
                inputs.push_back (p->takeInput());
                processes.push_back (std::move (p));
            }
            if (! started)
            {
                for (const int fd : inputs)
                    ::close (fd);
                processes.clear();
            }
        }
        if (! started)
        {
            setStatus ("Could not start the stream server");
            waitOrExit (2000);
            continue;
        }
        gate->attach (inputs);

        const int endedBefore = gate->streamsEnded();
        int refusalsSeen = gate->nameRefusals();
        double refusedAt = -1.0e9, streamEndedAt = -1.0;
        std::vector<TargetWatch> watch (targets.size());
        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        double queuesReadAt = 0.0;
        while (! threadShouldExit() && running)
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            const auto givenUp = gate->droppedInputs();
            bool anyRunning = false;
            std::vector<StreamProcess*> children;
            {
                const juce::ScopedLock pl (processLock);
                for (size_t i = 0; i < processes.size(); ++i)
                {
                    auto& p = *processes[i];
                    p.drain();
                    watch[i].read (p.takeFreshOutput(), now);
                    if (i < 32 && (givenUp & (1u << i)) != 0 && p.isRunning())
                        p.kill(); // the gate gave up on it: it stopped reading
                    if (p.isRunning())
                        anyRunning = true;
                    else
                        watch[i].gone = true;
                    children.push_back (&p);
                }
                live = anyRunning && now - startedAt > 3000.0;
            }
            if (! anyRunning)
                break;
            if (streamEndedAt < 0.0 && gate->streamsEnded() != endedBefore)
                streamEndedAt = now; // the children read to the end and stop
            if (streamEndedAt >= 0.0 && now - streamEndedAt > 3000.0)
                break;
            // A platform that takes less than it is sent shows as bytes piling
            // up on its child's one connection, long before its queue overflows.
            if (gate->publisherLive() && now - queuesReadAt > 500.0)
            {
                queuesReadAt = now;
                const auto queues = sendQueues();
                for (size_t i = 0; i < children.size(); ++i)
                    for (const auto& inode : socketsOf (children[i]->processId()))
                    {
                        const auto q = queues.find (inode);
                        if (q != queues.end() && q->second > behindBytes)
                            watch[i].behindAt = now;
                    }
            }
            if (gate->nameRefusals() != refusalsSeen)
            {
                refusalsSeen = gate->nameRefusals();
                refusedAt = now;
            }

            if (streamEndedAt < 0.0)
            {
                juce::String shown = waiting;
                for (size_t i = targets.size(); i-- > 0;)
                    if (watch[i].gone)
                        shown = targets[i].name + " dropped out: the other platforms go on";
                for (size_t i = targets.size(); i-- > 0;)
                    if (now - watch[i].lostAt < 10000.0)
                        shown = "Lost the connection to " + targets[i].name + ": trying again, the other platforms go on";
                for (size_t i = targets.size(); i-- > 0;)
                    if (now - watch[i].behindAt < 5000.0)
                        shown = targets[i].name + " is falling behind: the other platforms go on";
                if (shown == waiting && now - refusedAt < 3000.0)
                    shown = "Refused a stream with the wrong application or key - waiting again";
                setStatus (shown);
            }
            // Only this thread discards the children, so their output can be
            // waited for without the lock.
            StreamProcess::waitForOutput (children, 100);
        }

        juce::StringArray outputs;
        {
            const juce::ScopedLock pl (processLock);
            for (auto& p : processes)
            {
                if (p->isRunning())
                    p->kill();
                p->drain();
                const auto text = p->errorTail().trim();
                if (text.isNotEmpty())
                    outputs.add (text);
            }
            processes.clear();
            live = false;
        }
        gate->detach();

        if (running)
        {
            // After the switcher's own end of its stream the children's last
            // words (the end of their input, the closing of their outputs) are
            // no news; otherwise they say why the relay stopped.
            const auto output = outputs.joinIntoString ("\n");
            if (streamEndedAt >= 0.0 || gate->streamsEnded() != endedBefore || output.isEmpty())
                setStatus ("ATEM stream stopped - waiting again");
            else
                setStatus ("Restarting: " + maskSecrets (output, false).getLastCharacters (160));
            waitOrExit (1000);
        }
    }
}

//==============================================================================
juce::File Restreamer::writeAtemXml() const
{
    const auto url = ingestUrl();
    const auto key = getLocalKey();
    juce::StringArray lines;
    lines.add ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    lines.add ("<streaming>");
    lines.add ("  <service>");
    lines.add ("    <name>ZunoVST Restream</name>");
    lines.add ("    <servers>");
    lines.add ("      <server><name>This PC</name><url>" + url + "</url></server>");
    lines.add ("    </servers>");
    lines.add ("    <key>" + key + "</key>");
    lines.add ("    <profiles>");
    struct Profile { const char* name; int rate60, rate30; };
    for (const auto& p : { Profile { "Streaming High", 9000000, 6000000 }, Profile { "Streaming Medium", 6000000, 4000000 },
                           Profile { "Streaming Low", 4500000, 3000000 } })
    {
        const juce::String tailText = "</bitrate><audio-bitrate>128000</audio-bitrate><keyframe-interval>2</keyframe-interval></config>";
        lines.add ("      <profile><name>" + juce::String (p.name) + "</name>");
        lines.add ("        <config resolution=\"1080p\" fps=\"60\"><bitrate>" + juce::String (p.rate60) + tailText);
        lines.add ("        <config resolution=\"1080p\" fps=\"30\"><bitrate>" + juce::String (p.rate30) + tailText);
        lines.add ("      </profile>");
    }
    lines.add ("    </profiles>");
    lines.add ("  </service>");
    lines.add ("</streaming>");

    const auto text = lines.joinIntoString ("\r\n") + "\r\n";
    const auto file = folder().getChildFile ("ZunoVST-Restream-ATEM.xml");
    (void) file.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
    return file;
}
} // namespace zuno

namespace zuno
{
void Restreamer::installServer (std::function<void (bool, juce::String)> done)
{
    const std::lock_guard<std::mutex> g (installerLock);
    if (installer != nullptr && installer->isThreadRunning())
        return; // one installation at a time
    if (installer != nullptr)
        installer->finish();
    installer = std::make_unique<StreamInstaller> (*this, std::move (done), alive);
    installer->startThread();
}
} // namespace zuno
