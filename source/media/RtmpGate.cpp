#include "media/RtmpGate.h"
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace zuno
{
namespace
{
// Just enough of AMF0 to read a command's leading values.
struct Amf
{
    const unsigned char* p;
    const unsigned char* end;

    bool has (size_t n) const { return (size_t) (end - p) >= n; }

    bool readString (juce::String& out)
    {
        if (! has (3) || *p != 0x02)
            return false;
        const size_t n = ((size_t) p[1] << 8) | p[2];
        p += 3;
        if (! has (n))
            return false;
        out = juce::String::fromUTF8 ((const char*) p, (int) n);
        p += n;
        return true;
    }

    bool readKey (juce::String& out)
    {
        if (! has (2))
            return false;
        const size_t n = ((size_t) p[0] << 8) | p[1];
        p += 2;
        if (! has (n))
            return false;
        out = juce::String::fromUTF8 ((const char*) p, (int) n);
        p += n;
        return true;
    }

    bool skipValue (int depth = 0)
    {
        if (! has (1) || depth > 8)
            return false;
        const auto marker = *p++;
        switch (marker)
        {
            case 0x00: if (! has (8)) return false; p += 8; return true;
            case 0x01: if (! has (1)) return false; p += 1; return true;
            case 0x02: { --p; juce::String s; return readString (s); }
            case 0x05: case 0x06: return true;
            case 0x08: if (! has (4)) return false; p += 4; [[fallthrough]];
            case 0x03: return skipProperties (nullptr, nullptr, depth);
            default: return false;
        }
    }

    // Walks an object's properties; when `name` is given, stores its string value.
    bool skipProperties (const char* name, juce::String* value, int depth)
    {
        for (int count = 0; count < 256; ++count)
        {
            if (has (3) && p[0] == 0 && p[1] == 0 && p[2] == 0x09)
            {
                p += 3;
                return true;
            }
            juce::String k;
            if (! readKey (k))
                return false;
            if (name != nullptr && k == name && has (1) && *p == 0x02)
            {
                if (! readString (*value))
                    return false;
                continue;
            }
            if (! skipValue (depth + 1))
                return false;
        }
        return false;
    }
};

juce::uint32 be (const unsigned char* p, int n)
{
    juce::uint32 v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

juce::String withoutQuery (const juce::String& s) { return s.upToFirstOccurrenceOf ("?", false, false); }
} // namespace

RtmpInspector::RtmpInspector (juce::String expectedApp, juce::String expectedKey)
    : app (std::move (expectedApp)), key (std::move (expectedKey))
{
}

void RtmpInspector::refuse (const juce::String& reason)
{
    if (state == Verdict::undecided)
    {
        state = Verdict::refused;
        why = reason;
    }
}

RtmpInspector::Verdict RtmpInspector::feed (const void* data, size_t size, std::string& forward)
{
    if (state == Verdict::refused)
        return state;
    if (state == Verdict::accepted)
    {
        forward.append (static_cast<const char*> (data), size);
        return state;
    }

    held.append (static_cast<const char*> (data), size);
    seen += size;
    if (seen > maxBytesBeforeVerdict)
    {
        refuse ("no publish request");
        return state;
    }

    // The handshake is opaque: hand it on as it comes.
    if (handshakeLeft > 0)
    {
        const auto n = std::min (handshakeLeft, held.size());
        if (n > 0 && static_cast<unsigned char> (held[0]) != 3 && handshakeLeft == 1 + 1536 + 1536)
        {
            refuse ("not an RTMP client");
            return state;
        }
        forward.append (held, 0, n);
        held.erase (0, n);
        handshakeLeft -= n;
    }

    while (handshakeLeft == 0 && state == Verdict::undecided)
    {
        const auto n = parseChunk();
        if (n == 0 || state == Verdict::refused)
            break;
        forward.append (held, 0, n);
        held.erase (0, n);
    }
    if (state == Verdict::accepted)
    {
        forward.append (held);
        held.clear();
    }
    return state;
}

size_t RtmpInspector::parseChunk()
{
    const auto* b = reinterpret_cast<const unsigned char*> (held.data());
    const size_t avail = held.size();
    if (avail < 1)
        return 0;
    const int fmt = b[0] >> 6;
    int csid = b[0] & 0x3f;
    size_t pos = 1;
    if (csid == 0)
    {
        if (avail < 2) return 0;
        csid = 64 + b[1];
        pos = 2;
    }
    else if (csid == 1)
    {
        if (avail < 3) return 0;
        csid = 64 + b[1] + 256 * b[2];
        pos = 3;
    }
    static const size_t headerBytes[] = { 11, 7, 3, 0 };
    if (avail < pos + headerBytes[fmt])
        return 0;

    if (streams.find (csid) == streams.end() && (fmt != 0 || streams.size() >= 64))
    {
        refuse ("malformed RTMP chunk");
        return 0;
    }
    auto cs = streams[csid];
    bool extended = cs.extended;
    if (fmt <= 2)
        extended = be (b + pos, 3) == 0xFFFFFF;
    if (fmt <= 1)
    {
        cs.length = be (b + pos + 3, 3);
        cs.type = b[pos + 6];
    }
    pos += headerBytes[fmt];
    if (extended)
    {
        if (avail < pos + 4) return 0;
        pos += 4;
    }
    if (cs.length > maxMessageBytes)
    {
        refuse ("oversized request");
        return 0;
    }
    if (fmt <= 1 && ! cs.body.empty())
    {
        refuse ("malformed RTMP chunk");
        return 0;
    }
    const size_t payload = std::min<size_t> (chunkSize, cs.length - cs.body.size());
    if (avail < pos + payload)
        return 0;

    cs.extended = extended;
    cs.body.append (held, pos, payload);
    if (cs.body.size() >= cs.length)
    {
        const auto body = std::move (cs.body);
        cs.body.clear();
        streams[csid] = cs;
        inspectMessage (cs.type, body);
    }
    else
    {
        streams[csid] = cs;
    }
    return state == Verdict::refused ? 0 : pos + payload;
}

void RtmpInspector::inspectMessage (int type, const std::string& body)
{
    const auto* p = reinterpret_cast<const unsigned char*> (body.data());
    switch (type)
    {
        case 1: // set chunk size
            if (body.size() >= 4)
                chunkSize = juce::jlimit<juce::uint32> (1, 1 << 24, be (p, 4) & 0x7fffffff);
            return;
        case 2: case 3: case 4: case 5: case 6:
            return; // protocol control
        case 17: case 20:
            break;
        default:
            refuse ("media before a publish request");
            return;
    }

    Amf amf { p + (type == 17 && ! body.empty() && p[0] == 0 ? 1 : 0), p + body.size() };
    juce::String command;
    if (! amf.readString (command) || ! amf.skipValue())
    {
        refuse ("malformed command");
        return;
    }
    if (command == "connect")
    {
        juce::String requested;
        if (! amf.has (1) || *amf.p++ != 0x03 || ! amf.skipProperties ("app", &requested, 0))
        {
            refuse ("malformed connect request");
            return;
        }
        auto a = withoutQuery (requested);
        while (a.endsWithChar ('/'))
            a = a.dropLastCharacters (1);
        if (a != app)
            refuse ("wrong application");
        return;
    }
    if (command == "publish" || command == "releaseStream" || command == "FCPublish")
    {
        juce::String name;
        if (! amf.skipValue() || ! amf.readString (name))
        {
            refuse ("malformed publish request");
            return;
        }
        if (withoutQuery (name) != key)
            refuse ("wrong stream key");
        else if (command == "publish")
            state = Verdict::accepted;
        return;
    }
    if (command == "play" || command == "play2")
        refuse ("not a publisher");
}

//==============================================================================
RtmpGate::RtmpGate() : juce::Thread ("ZunoVST restream gate") {}

RtmpGate::~RtmpGate() { close(); }

bool RtmpGate::open (const juce::StringArray& addresses, int port, const juce::String& appName,
                     const juce::String& streamKey)
{
    close();
    app = appName;
    key = streamKey;
    for (const auto& a : addresses)
    {
        auto* l = listeners.add (new juce::StreamingSocket());
        if (a.isEmpty() || ! l->createListener (port, a))
        {
            listeners.clear();
            return false;
        }
    }
    return ! listeners.isEmpty() && startThread();
}

void RtmpGate::close()
{
    signalThreadShouldExit();
    for (auto* l : listeners)
        l->close();
    stopThread (3000);
    listeners.clear();
}

namespace
{
bool sendAll (int fd, const char* data, size_t n)
{
    while (n > 0)
    {
        const auto w = ::send (fd, data, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= (size_t) w;
    }
    return true;
}
} // namespace

void RtmpGate::run()
{
    std::vector<pollfd> fds;
    for (auto* l : listeners)
        fds.push_back ({ l->getRawSocketHandle(), POLLIN, 0 });
    while (! threadShouldExit())
    {
        for (auto& f : fds)
            f.revents = 0;
        if (::poll (fds.data(), (nfds_t) fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size() && ! threadShouldExit(); ++i)
        {
            if ((fds[i].revents & POLLIN) == 0)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listeners[(int) i]->waitForNextConnection());
            if (client != nullptr)
                serve (*client);
        }
    }
}

void RtmpGate::serve (juce::StreamingSocket& client)
{
    // The stream server may still be starting when the switcher connects.
    juce::StreamingSocket upstream;
    const auto connectBy = juce::Time::getMillisecondCounter() + 5000;
    bool connected = false;
    while (! connected && ! threadShouldExit() && juce::Time::getMillisecondCounter() < connectBy)
    {
        const int port = target.load();
        connected = port > 0 && upstream.connect ("127.0.0.1", port, 1000);
        if (! connected)
        {
            upstream.close();
            wait (50);
        }
    }
    if (! connected)
        return;

    RtmpInspector inspector (app, key);
    const int fromClient = client.getRawSocketHandle(), toServer = upstream.getRawSocketHandle();
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) verdictTimeoutMs;
    std::string forward;
    char buf[65536];

    while (! threadShouldExit())
    {
        if (inspector.verdict() == RtmpInspector::Verdict::undecided && juce::Time::getMillisecondCounter() > deadline)
        {
            refused++;
            if (onRefused)
                onRefused ("no publish request in time");
            return;
        }
        pollfd fds[2] = { { fromClient, POLLIN, 0 }, { toServer, POLLIN, 0 } };
        const int r = ::poll (fds, 2, 100);
        if (r < 0 && errno != EINTR)
            return;
        if (r <= 0)
            continue;
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const auto n = ::recv (fromClient, buf, sizeof (buf), 0);
            if (n <= 0)
                return;
            forward.clear();
            if (inspector.feed (buf, (size_t) n, forward) == RtmpInspector::Verdict::refused)
            {
                refused++;
                if (onRefused)
                    onRefused (inspector.reason());
                return;
            }
            if (! sendAll (toServer, forward.data(), forward.size()))
                return;
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            const auto n = ::recv (toServer, buf, sizeof (buf), 0);
            if (n <= 0 || ! sendAll (fromClient, buf, (size_t) n))
                return;
        }
    }
}
} // namespace zuno
