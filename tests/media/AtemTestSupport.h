#pragma once
// Test tools for the switcher client: a loopback-only send guard, a simulated
// switcher on 127.0.0.x:9910 driven step by step by the test, and a bounded
// wait for flags that the client thread sets.
#include "media/Atem.h"
#include "media/AtemProtocol.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace atemtest
{
using Bytes = zatem::protocol::Bytes;

inline std::atomic<int>& blockedSends()
{
    static std::atomic<int> count { 0 };
    return count;
}

// Every datagram of every client in this process passes here first: anything
// not aimed at the loopback range is refused and fails the running test.
inline bool loopbackOnly (const juce::String& address, int)
{
    const bool ok = address.startsWith ("127.") && address.containsOnly ("0123456789.");
    if (! ok)
    {
        ++blockedSends();
        ADD_FAILURE() << "switcher client tried to send to " << address;
    }
    return ok;
}

struct GuardInstaller
{
    GuardInstaller() { zatem::AtemClient::setSendFilter (&loopbackOnly); }
};
inline GuardInstaller guardInstaller;

template <typename Pred>
bool eventually (Pred pred, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// One report block: 8-byte block header and payload.
inline Bytes block (const char* name, std::initializer_list<int> payload)
{
    Bytes b (8, 0);
    for (int i = 0; i < 4; ++i)
        b[(size_t) (4 + i)] = (std::uint8_t) name[i];
    for (int v : payload)
        b.push_back ((std::uint8_t) v);
    zatem::protocol::write16 (b.data(), (std::uint16_t) b.size());
    return b;
}

inline Bytes textBlock (const char* name, const Bytes& prefix, const std::string& text, int payloadSize)
{
    Bytes b;
    b.reserve (8 + prefix.size() + text.size() + (size_t) juce::jmax (0, payloadSize));
    b.resize (8, 0);
    for (int i = 0; i < 4; ++i)
        b[(size_t) (4 + i)] = (std::uint8_t) name[i];
    b.insert (b.end(), prefix.begin(), prefix.end());
    b.insert (b.end(), text.begin(), text.end());
    b.resize ((size_t) (8 + payloadSize), 0);
    zatem::protocol::write16 (b.data(), (std::uint16_t) b.size());
    return b;
}

// A switcher packet: header with the given flags, session and id, then blocks.
inline Bytes packet (std::uint8_t flags, std::uint16_t session, std::uint16_t id, const std::vector<Bytes>& blocks = {})
{
    Bytes p (12, 0);
    for (auto& b : blocks)
        p.insert (p.end(), b.begin(), b.end());
    const int len = (int) p.size();
    p[0] = (std::uint8_t) (flags | ((len >> 8) & 0x07));
    p[1] = (std::uint8_t) (len & 0xff);
    zatem::protocol::write16 (&p[2], session);
    zatem::protocol::write16 (&p[10], id);
    return p;
}

inline Bytes helloReply (int code, std::uint16_t session = zatem::protocol::helloSession)
{
    Bytes p (20, 0);
    p[0] = zatem::protocol::hello;
    p[1] = 20;
    zatem::protocol::write16 (&p[2], session);
    p[12] = (std::uint8_t) code;
    return p;
}

// The switcher's ACK of the client's packet `id`.
inline Bytes switcherAck (std::uint16_t session, std::uint16_t id)
{
    auto p = packet (zatem::protocol::acknowledgement, session, 0);
    zatem::protocol::write16 (&p[4], id);
    return p;
}

// The switcher asks for the client's packets from `id` on.
inline Bytes resendRequest (std::uint16_t session, std::uint16_t id)
{
    auto p = packet (zatem::protocol::resendRequest, session, 0);
    zatem::protocol::write16 (&p[6], id);
    return p;
}

inline std::string nameOf (const Bytes& p)
{
    return p.size() >= 20 ? std::string ((const char*) p.data() + 16, 4) : std::string();
}

inline bool isAck (const Bytes& p) { return p.size() == 12 && (p[0] & 0x80) != 0; }
inline bool isHello (const Bytes& p) { return p.size() == 20 && (p[0] & 0x10) != 0; }

// The switcher's side, on loopback only. The test drives it: nothing is sent
// unless the test asks, every receive has a deadline, and the socket closes
// with the object.
class SimSwitcher
{
public:
    explicit SimSwitcher (juce::String loopbackAddress) : address (std::move (loopbackAddress))
    {
        jassert (address.startsWith ("127."));
        bound = socket.bindToPort (zatem::protocol::switcherPort, address);
    }

    bool isBound() const { return bound; }

    // Next datagram from the client, or nothing after timeoutMs.
    std::optional<Bytes> receive (int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (;;)
        {
            const int left = (int) (end - juce::Time::getMillisecondCounterHiRes());
            if (left <= 0)
                return std::nullopt;
            if (socket.waitUntilReady (true, juce::jmin (left, 100)) <= 0)
                continue;
            Bytes buf (2048);
            juce::String from;
            int fromPort = 0;
            const int n = socket.read (buf.data(), (int) buf.size(), false, from, fromPort);
            if (n <= 0)
                continue;
            clientAddress = from;
            clientPort = fromPort;
            buf.resize ((size_t) n);
            // Sessions are kept apart, as a switcher keeps one record per
            // session: each ACK or command is counted under the session it
            // carries, and only commands of the current one are acknowledged.
            if (n >= 12 && (buf[0] & zatem::protocol::hello) == 0)
            {
                const auto in = zatem::protocol::read16 (&buf[2]);
                ++spokenIn[in];
                if (ackCommands && in == session && (buf[0] & zatem::protocol::reliable) != 0)
                    send (switcherAck (session, zatem::protocol::read16 (&buf[10])));
            }
            return buf;
        }
    }

    // Next datagram that satisfies pred; others are kept in `skipped`.
    template <typename Pred>
    std::optional<Bytes> receiveWhere (Pred pred, int timeoutMs = 3000)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
        for (int guard = 0; guard < 1000; ++guard)
        {
            const int left = (int) (end - juce::Time::getMillisecondCounterHiRes());
            if (left <= 0)
                break;
            auto p = receive (left);
            if (! p)
                break;
            if (pred (*p))
                return p;
            skipped.push_back (*p);
        }
        return std::nullopt;
    }

    void send (const Bytes& p)
    {
        ASSERT_GT (clientPort, 0) << "the client has not spoken yet";
        socket.write ("127.0.0.1", clientPort, p.data(), (int) p.size());
    }

    // Sends a reliable packet and returns its id.
    std::uint16_t sendReliable (const std::vector<Bytes>& blocks)
    {
        const auto id = nextId++;
        send (packet (zatem::protocol::reliable, session, id, blocks));
        return id;
    }

    // Waits for the ACK of packet id; since the client handles datagrams in
    // order, everything sent before it has been applied by then... except
    // for the flags set right after the ACK of the same packet.
    bool awaitAck (std::uint16_t id, int timeoutMs = 3000)
    {
        return receiveWhere ([id] (const Bytes& p) { return isAck (p) && zatem::protocol::read16 (&p[4]) == id; },
                             timeoutMs).has_value();
    }

    // A round trip that proves the client has handled all earlier packets.
    bool sync() { return awaitAck (sendReliable ({})); }

    // Handshake: waits for a hello, accepts it, waits for the ACK of id 0,
    // then moves the session to `newSession`.
    bool accept (std::uint16_t newSession = 0x8123)
    {
        if (! receiveWhere (isHello, 4000))
            return false;
        send (helloReply (zatem::protocol::accepted));
        if (! awaitAck (0))
            return false;
        session = newSession;
        return sync();
    }

    juce::String address;
    juce::DatagramSocket socket { false };
    bool bound = false;
    juce::String clientAddress;
    int clientPort = -1;
    std::uint16_t session = zatem::protocol::helloSession;
    std::uint16_t nextId = 1;
    bool ackCommands = true;
    std::vector<Bytes> skipped;
    std::map<std::uint16_t, int> spokenIn; // the client's ACKs and commands per session
};

// Collects the client's event-log lines. The client thread may log until the
// client is destroyed, so declare the capture before the client it watches.
struct LogCapture
{
    std::mutex m;
    juce::StringArray lines;

    void attach (zatem::AtemClient& c)
    {
        c.setEventLog ([this] (const juce::String& s) { std::lock_guard<std::mutex> l (m); lines.add (s); });
    }
    juce::StringArray get()
    {
        std::lock_guard<std::mutex> l (m);
        return lines;
    }
    int count (const juce::String& s)
    {
        std::lock_guard<std::mutex> l (m);
        int n = 0;
        for (auto& x : lines)
            n += x == s ? 1 : 0;
        return n;
    }
};
} // namespace atemtest
