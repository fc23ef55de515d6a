#include "media/Restreamer.h"
#include "core/EventLog.h"
#include "core/OutsideInput.h"
#include "media/KeyStore.h"
#include "media/RtmpGate.h"
#include "media/StreamInstaller.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zuno
{
//==============================================================================
StreamProcess::~StreamProcess()
{
    kill();
    closePipe();
}

void StreamProcess::closePipe()
{
    if (errFd >= 0)
        ::close (errFd);
    errFd = -1;
}

bool StreamProcess::start (const juce::StringArray& args)
{
    if (pid > 0 || args.isEmpty())
        return false;

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    // Nothing else of the host (its sockets, files, our listener) goes along.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);

    std::vector<std::string> storage;
    storage.reserve ((size_t) args.size());
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    pid_t child = -1;
    const int rc = ::posix_spawn (&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    if (rc != 0)
    {
        ::close (fds[0]);
        return false;
    }
    pid = child;
    errFd = fds[0];
    ::fcntl (errFd, F_SETFL, ::fcntl (errFd, F_GETFL) | O_NONBLOCK);
    exited = false;
    tail.clear();
    return true;
}

bool StreamProcess::isRunning()
{
    if (pid <= 0 || exited)
        return false;
    int st = 0;
    const auto r = ::waitpid (pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD))
        exited = true;
    return ! exited;
}

void StreamProcess::drain()
{
    if (errFd < 0)
        return;
    char buf[4096];
    for (;;)
    {
        const auto n = ::read (errFd, buf, sizeof (buf));
        if (n > 0)
        {
            tail.append (buf, (size_t) n);
            if (tail.size() > tailBytes)
                tail.erase (0, tail.size() - tailBytes);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            closePipe(); // the child and everything it started have let go of it
        return;
    }
}

bool StreamProcess::waitForOutput (int ms) const
{
    if (errFd < 0)
        return false;
    pollfd p { errFd, POLLIN, 0 };
    return ::poll (&p, 1, ms) > 0;
}

void StreamProcess::kill()
{
    if (pid <= 0 || exited)
        return;
    ::kill (pid, SIGKILL);
    // SIGKILL cannot be caught; the wait only covers the kernel tearing it down.
    for (int i = 0; i < 400 && isRunning(); ++i)
        ::usleep (5000);
}

juce::String StreamProcess::errorTail() const
{
    // A cut through a multi-byte character leaves bytes that are not UTF-8.
    size_t start = 0;
    while (start < tail.size() && start < 4 && (static_cast<unsigned char> (tail[start]) & 0xC0) == 0x80)
        ++start;
    return juce::String::fromUTF8 (tail.data() + start, (int) (tail.size() - start));
}

//==============================================================================
const char* const Restreamer::defaultLocalKey = "mivo";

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
      productFolder (folderToUse == juce::File()
                         ? juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST")
                         : folderToUse),
      keys (store != nullptr ? *store : keyStore()),
      gate (std::make_unique<RtmpGate>()),
      alive (std::make_shared<std::atomic<bool>> (true))
{
    gate->onRefused = [this] (const juce::String& reason) {
        ++refusals;
        setStatus ("Refused a stream (" + reason + ")");
    };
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

    auto reveal = [this] (const juce::String& stored) {
        juce::String clear;
        if (stored.isNotEmpty() && keys.unprotect (stored, clear))
            return clear;
        return stored; // written before keys were protected, or by someone else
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
        s.key = reveal (e->getStringAttribute ("key"));
        s.url = reveal (e->getStringAttribute ("url"));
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
            juce::String key, url = s.url;
            if (s.key.isNotEmpty() && (key = keys.protect (s.key)).isEmpty())
                return false;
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
juce::StringArray Restreamer::buildArgs()
{
    juce::String problem;
    return buildArgs (problem);
}

juce::StringArray Restreamer::buildArgs (juce::String& problem)
{
    problem.clear();
    juce::StringArray targets;
    juce::String key, host;
    int port;
    {
        const juce::ScopedLock sl (lock);
        for (int i = 0; i < numSlots; ++i)
        {
            const auto& s = slots[i];
            const auto trimmedKey = s.key.trim();
            const bool custom = s.platform == customRow;
            if (! s.on || (trimmedKey.isEmpty() && ! custom))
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
            targets.add ("[f=flv:onfail=ignore]" + (custom ? address : withKey (address, trimmedKey)));
        }
        key = localKey;
        host = listenAddress;
        port = listenPort;
    }
    if (targets.isEmpty())
        return {};
    if (host.isEmpty())
        host = localIp();

    const auto exe = serverProgram();
    return { exe.getFullPathName(),
             "-hide_banner",
             "-loglevel",
             "error",
             "-listen",
             "1",
             "-i",
             "rtmp://" + host + ":" + juce::String (port) + "/live/" + key,
             "-c",
             "copy",
             "-map",
             "0",
             "-f",
             "tee",
             targets.joinIntoString ("|") };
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
        if (process != nullptr)
            process->kill();
    }
    stopThread (4000);
    gate->close();
    live = false;
    setStatus ("Off");
}

bool Restreamer::hasServerProcess() const
{
    const juce::ScopedLock pl (processLock);
    return process != nullptr;
}

bool Restreamer::waitOrExit (int ms)
{
    wait (ms);
    return ! threadShouldExit();
}

void Restreamer::run()
{
    while (! threadShouldExit())
    {
        if (! running)
            return;

        juce::String problem;
        const auto args = buildArgs (problem);
        if (args.isEmpty())
        {
            setStatus (problem.isNotEmpty() ? problem : juce::String ("Choose at least 1 platform and fill in its stream key"));
            waitOrExit (1000);
            continue;
        }
        if (! verifyProgram (juce::File (args[0])))
        {
            setStatus ("The stream server failed its check - install it again");
            waitOrExit (2000);
            continue;
        }

        // The switcher reaches the gate; only a publisher with the right
        // application and key gets through to ffmpeg on a private port.
        auto childArgs = args;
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
        int privatePort = -1;
        {
            juce::StreamingSocket probe;
            if (probe.createListener (0, "127.0.0.1"))
                privatePort = probe.getBoundPort();
        }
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
        if (privatePort <= 0 || ! gate->isOpen())
        {
            setStatus ("Could not start the stream server");
            waitOrExit (2000);
            continue;
        }
        gate->setTarget (privatePort);
        childArgs.set (7, "rtmp://127.0.0.1:" + juce::String (privatePort) + "/live/" + key);
        const int refusalsBefore = refusals.load();

        int count = 0;
        for (const auto& a : args)
            if (a.startsWith ("[f=flv"))
                count = juce::StringArray::fromTokens (a, "|", {}).size();
        setStatus ("Waiting for the ATEM on " + ingestUrl() + "  (key: " + getLocalKey() + ")  ->  " + juce::String (count)
                   + " platform(s)");

        bool started;
        {
            const juce::ScopedLock pl (processLock);
            process = std::make_unique<StreamProcess>();
            started = process->start (childArgs);
            if (! started)
                process.reset();
        }
        if (! started)
        {
            setStatus ("Could not start the stream server");
            waitOrExit (2000);
            continue;
        }

        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        while (! threadShouldExit() && running)
        {
            {
                const juce::ScopedLock pl (processLock);
                if (process == nullptr || ! process->isRunning())
                    break;
                process->drain();
                live = juce::Time::getMillisecondCounterHiRes() - startedAt > 3000.0;
            }
            // Between polls the error output is drained as it comes, so the
            // child never stalls on a full pipe. Only this thread closes the
            // pipe or discards the child, so it can be watched without the lock.
            for (int slice = 0; slice < 6 && ! threadShouldExit() && running; ++slice)
            {
                if (process->waitForOutput (50))
                {
                    const juce::ScopedLock pl (processLock);
                    process->drain();
                }
                else if (! process->hasPipe())
                    wait (50);
            }
        }

        juce::String output;
        {
            const juce::ScopedLock pl (processLock);
            if (process != nullptr)
            {
                if (process->isRunning())
                    process->kill();
                process->drain();
                output = process->errorTail().trim();
                process.reset();
            }
            live = false;
        }

        if (running && refusals.load() != refusalsBefore)
        {
            setStatus ("Refused a stream with the wrong application or key - waiting again");
            waitOrExit (1000);
        }
        else if (running)
        {
            setStatus (output.isNotEmpty() ? "Restarting: " + maskSecrets (output, false).getLastCharacters (160)
                                           : juce::String ("ATEM stream stopped - waiting again"));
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
