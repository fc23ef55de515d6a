#pragma once
// What the restream tests share: slots, bounded waits, Debian's ffmpeg as
// publisher and as listening receivers that stand in for platforms, and the
// kernel's table of listening sockets.
#include "TestSupport.h"
#include "media/Restreamer.h"
#include "media/StreamProcess.h"
#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

namespace ztest::restream
{
using zuno::Restreamer;

inline Restreamer::Slot slot (bool on, int platform, const juce::String& key, const juce::String& url = {})
{
    Restreamer::Slot s;
    s.on = on;
    s.platform = platform;
    s.key = key;
    s.url = url;
    return s;
}

// Keeps polling until `done` holds (bounded).
inline bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

// True once something listens on 127.0.0.1:port (read from the kernel's
// table, so the single-connection listeners are not disturbed).
inline bool isListening (int port, const char* hexAddress = "0100007F")
{
    const auto table = juce::File ("/proc/net/tcp").loadFileAsString();
    const auto local = juce::String (hexAddress) + ":" + juce::String::toHexString (port).toUpperCase().paddedLeft ('0', 4);
    for (const auto& line : juce::StringArray::fromLines (table))
    {
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", {});
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// Per stream, the sizes and checksums of its packets in order.
inline std::map<juce::String, juce::StringArray> packetsByStream (const juce::File& framemd5)
{
    std::map<juce::String, juce::StringArray> out;
    for (const auto& line : juce::StringArray::fromLines (framemd5.loadFileAsString()))
    {
        if (line.startsWithChar ('#') || line.trim().isEmpty())
            continue;
        const auto f = juce::StringArray::fromTokens (line, ",", {});
        if (f.size() >= 6)
            out[f[0].trim()].add (f[4].trim() + " " + f[5].trim());
    }
    return out;
}

struct Ffmpeg
{
    juce::File exe;
    Ffmpeg() : exe (juce::File ("/usr/bin/ffmpeg")) {}
    bool present() const { return exe.existsAsFile(); }
    // Runs to the end (bounded) and returns its exit code, -1 on time-out.
    int run (juce::StringArray args, int timeoutMs = 30000) const
    {
        args.insert (0, exe.getFullPathName());
        args.insert (1, "-hide_banner");
        args.insert (2, "-nostdin");
        zuno::StreamProcess p;
        if (! p.start (args))
            return -2;
        if (! waitFor ([&] { p.drain(); return ! p.isRunning(); }, timeoutMs))
            return -1;
        return 0;
    }
    std::unique_ptr<zuno::StreamProcess> spawn (juce::StringArray args) const
    {
        args.insert (0, exe.getFullPathName());
        args.insert (1, "-hide_banner");
        args.insert (2, "-nostdin");
        auto p = std::make_unique<zuno::StreamProcess>();
        if (! p->start (args))
            return nullptr;
        return p;
    }
};

// A listening receiver that records the checksums of what it is sent; it
// gives up by itself when nobody connects within a minute.
inline std::unique_ptr<zuno::StreamProcess> receiver (const Ffmpeg& ff, int port, const juce::String& path, const juce::File& out)
{
    return ff.spawn ({ "-loglevel", "error", "-timeout", "60", "-listen", "1", "-i",
                       "rtmp://127.0.0.1:" + juce::String (port) + path, "-c", "copy", "-f", "framemd5", "-y",
                       out.getFullPathName() });
}

// An FLV test stream (x264 and AAC) made with ffmpeg; false when it failed.
inline bool makeSource (const Ffmpeg& ff, const juce::File& out, const juce::String& size, int seconds, const juce::String& bitrate = {})
{
    juce::StringArray args { "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-t", juce::String (seconds), "-c:v", "libx264",
                             "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p" };
    if (bitrate.isNotEmpty())
        args.addArray ({ "-b:v", bitrate, "-minrate", bitrate, "-maxrate", bitrate, "-bufsize", "2M", "-x264-params", "nal-hrd=cbr" });
    args.addArray ({ "-c:a", "aac", "-b:a", "64k", "-f", "flv", "-y", out.getFullPathName() });
    return ff.run (args, 120000) == 0 && out.getSize() > 0;
}

// The packets of an FLV file as framemd5 lists them, per stream.
inline std::map<juce::String, juce::StringArray> packetsOf (const Ffmpeg& ff, const juce::File& flv)
{
    const auto sums = flv.getSiblingFile (flv.getFileNameWithoutExtension() + ".md5");
    ff.run ({ "-loglevel", "error", "-i", flv.getFullPathName(), "-c", "copy", "-f", "framemd5", "-y", sums.getFullPathName() });
    return packetsByStream (sums);
}

// Listening TCP sockets of the kernel's tables: inode -> local address.
inline std::map<juce::String, juce::String> listeningSockets()
{
    std::map<juce::String, juce::String> out;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
        for (const auto& line : juce::StringArray::fromLines (juce::File (table).loadFileAsString()))
        {
            auto f = juce::StringArray::fromTokens (line.trim(), " ", {});
            f.removeEmptyStrings();
            if (f.size() > 9 && f[3] == "0A")
                out[f[9]] = f[1];
        }
    return out;
}

// The socket inodes a process holds open.
inline std::set<juce::String> socketsOf (int pid)
{
    std::set<juce::String> out;
    const auto dir = "/proc/" + std::to_string (pid) + "/fd";
    if (DIR* d = ::opendir (dir.c_str()))
    {
        while (const dirent* e = ::readdir (d))
        {
            char target[128] {};
            const auto n = ::readlink ((dir + "/" + e->d_name).c_str(), target, sizeof (target) - 1);
            const std::string text (target, (size_t) std::max ((ssize_t) 0, n));
            if (text.rfind ("socket:[", 0) == 0)
                out.insert (juce::String (text.substr (8, text.size() - 9)));
        }
        ::closedir (d);
    }
    return out;
}

// A raw TCP peer on loopback: a publisher made of bytes, or a connection that
// idles. Closed with the object.
struct RawClient
{
    int fd = -1;
    std::string received;

    RawClient() = default;
    RawClient (const RawClient&) = delete;
    ~RawClient()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool connect (int port)
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons ((std::uint16_t) port);
        sa.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        return fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&sa), sizeof (sa)) == 0;
    }

    bool send (const std::string& bytes)
    {
        for (size_t done = 0; done < bytes.size();)
        {
            const auto n = ::send (fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }

    // Reads for up to `ms`; false once the peer has closed.
    bool read (int ms)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, ms) <= 0)
            return true;
        char buf[65536];
        const auto n = ::recv (fd, buf, sizeof (buf), MSG_DONTWAIT);
        if (n > 0)
            received.append (buf, (size_t) n);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
    }

    bool waitToReceive (const std::string& text, int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (received.find (text) == std::string::npos)
            if (juce::Time::getMillisecondCounter() > end || ! read (20))
                return received.find (text) != std::string::npos;
        return true;
    }

    // True when the peer closes within `ms`.
    bool closedWithin (int ms)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (juce::Time::getMillisecondCounter() <= end)
            if (! read (20))
                return true;
        return false;
    }
};
} // namespace ztest::restream
