#include "media/RtmpGate.h"
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zuno
{
namespace
{
std::uint32_t be (const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

void putBe (std::string& out, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out += (char) ((v >> (8 * i)) & 0xff);
}

//==============================================================================
// AMF0, as far as commands use it. Strings stay bytes.
struct AmfValue
{
    enum Kind { number, boolean, string, object, null, undefined, array, date };
    Kind kind = null;
    double value = 0.0;
    std::string text;
    std::vector<std::string> keys; // object properties, in order, each once
    std::vector<AmfValue> items;   // their values; the elements of an array

    const AmfValue* property (const char* name) const
    {
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == name)
                return &items[i];
        return nullptr;
    }
};

class AmfReader
{
public:
    AmfReader (const std::string& bytes)
        : p (reinterpret_cast<const std::uint8_t*> (bytes.data())), end (p + bytes.size())
    {
    }

    bool atEnd() const { return p == end; }

    bool read (AmfValue& out, int depth = 0)
    {
        if (! has (1) || depth > maxDepth || ++count > maxValues)
            return false;
        switch (*p++)
        {
            case 0x00: // number
            {
                if (! has (8))
                    return false;
                std::uint64_t bits = 0;
                for (int i = 0; i < 8; ++i)
                    bits = (bits << 8) | p[i];
                p += 8;
                std::memcpy (&out.value, &bits, sizeof (bits));
                out.kind = AmfValue::number;
                return true;
            }
            case 0x01: // boolean
                if (! has (1))
                    return false;
                out.kind = AmfValue::boolean;
                out.value = *p++ != 0 ? 1.0 : 0.0;
                return true;
            case 0x02: out.kind = AmfValue::string; return readText (2, out.text);
            case 0x0C: out.kind = AmfValue::string; return readText (4, out.text);
            case 0x03: out.kind = AmfValue::object; return readProperties (out, depth);
            case 0x08: // ECMA array: its count is only a hint, the end marker counts
                if (! has (4))
                    return false;
                p += 4;
                out.kind = AmfValue::object;
                return readProperties (out, depth);
            case 0x0A: // strict array
            {
                if (! has (4))
                    return false;
                const auto n = be (p, 4);
                p += 4;
                if (n > (std::uint32_t) (end - p)) // every value takes a byte at least
                    return false;
                out.kind = AmfValue::array;
                out.items.resize (n);
                for (auto& item : out.items)
                    if (! read (item, depth + 1))
                        return false;
                return true;
            }
            case 0x05: out.kind = AmfValue::null; return true;
            case 0x06: out.kind = AmfValue::undefined; return true;
            case 0x0B: // date: milliseconds and a time zone
                if (! has (10))
                    return false;
                p += 10;
                out.kind = AmfValue::date;
                return true;
            default: return false; // references, typed objects, XML, AMF3 and the end marker out of place
        }
    }

private:
    bool has (size_t n) const { return (size_t) (end - p) >= n; }

    bool readText (int lengthBytes, std::string& out)
    {
        if (! has ((size_t) lengthBytes))
            return false;
        const size_t n = be (p, lengthBytes);
        p += lengthBytes;
        if (! has (n))
            return false;
        out.assign (reinterpret_cast<const char*> (p), n);
        p += n;
        return true;
    }

    bool readProperties (AmfValue& out, int depth)
    {
        for (;;)
        {
            if (! has (2))
                return false;
            std::string name;
            if (! readText (2, name))
                return false;
            if (name.empty())
            {
                // Only the end marker may follow an empty name.
                if (! has (1) || *p != 0x09)
                    return false;
                ++p;
                return true;
            }
            if (std::find (out.keys.begin(), out.keys.end(), name) != out.keys.end())
                return false; // a property twice: which one counts is anybody's guess
            AmfValue v;
            if (! read (v, depth + 1))
                return false;
            out.keys.push_back (std::move (name));
            out.items.push_back (std::move (v));
        }
    }

    static constexpr int maxDepth = 8;
    static constexpr int maxValues = 1024;
    const std::uint8_t* p;
    const std::uint8_t* end;
    int count = 0;
};

struct AmfWriter
{
    std::string out;
    AmfWriter& string (const std::string& s)
    {
        out += '\x02';
        putBe (out, (std::uint32_t) s.size(), 2);
        out += s;
        return *this;
    }
    AmfWriter& number (double v)
    {
        out += '\x00';
        std::uint64_t bits = 0;
        std::memcpy (&bits, &v, sizeof (v));
        for (int i = 7; i >= 0; --i)
            out += (char) ((bits >> (8 * i)) & 0xff);
        return *this;
    }
    AmfWriter& null()
    {
        out += '\x05';
        return *this;
    }
    AmfWriter& beginObject()
    {
        out += '\x03';
        return *this;
    }
    AmfWriter& key (const std::string& k)
    {
        putBe (out, (std::uint32_t) k.size(), 2);
        out += k;
        return *this;
    }
    AmfWriter& endObject()
    {
        out.append ("\x00\x00\x09", 3);
        return *this;
    }
};

// A name the publisher asked for, taken as bytes: printable ASCII only, the
// part before any "?" compared exactly.
bool nameMatches (const std::string& asked, const std::string& expected, bool dropTrailingSlashes)
{
    if (asked.empty() || asked.size() > 256)
        return false;
    for (const char c : asked)
        if ((unsigned char) c < 0x21 || (unsigned char) c > 0x7e)
            return false;
    auto base = asked.substr (0, asked.find ('?'));
    while (dropTrailingSlashes && ! base.empty() && base.back() == '/')
        base.pop_back();
    return base == expected;
}

enum MessageType : std::uint8_t
{
    setChunkSize = 1,
    abortMessage = 2,
    acknowledgement = 3,
    userControl = 4,
    windowAckSize = 5,
    setPeerBandwidth = 6,
    audio = 8,
    video = 9,
    dataAmf0 = 18,
    commandAmf3 = 17,
    commandAmf0 = 20,
};

constexpr std::uint32_t controlChunkStream = 2, commandChunkStream = 3, streamChunkStream = 5;
constexpr size_t outChunkSize = 128; // never changed: replies are small
} // namespace

//==============================================================================
RtmpSession::RtmpSession (std::string expectedApp, std::string expectedKey)
    : app (std::move (expectedApp)), key (std::move (expectedKey))
{
}

void RtmpSession::refuse (const char* text, bool forName)
{
    if (current == State::refused || current == State::ended)
        return;
    current = State::refused;
    why = text;
    nameRefusal = forName;
}

RtmpSession::State RtmpSession::feed (const void* data, size_t size, std::string& replyOut, std::string& flvOut)
{
    if (current == State::refused || current == State::ended)
        return current;
    reply = &replyOut;
    flv = &flvOut;
    in.append (static_cast<const char*> (data), size);
    received += size;

    size_t pos = 0;
    if (current == State::handshake)
    {
        if (! in.empty() && (std::uint8_t) in[0] != 3)
            refuse ("not an RTMP client");
        else if (in.size() >= 1 + 2 * handshakeBytes)
        {
            pos = 1 + 2 * handshakeBytes; // C2 is the publisher's echo: nothing to read in it
            current = State::connecting;
        }
        if (current != State::refused && in.size() >= 1 + handshakeBytes && received - size < 1 + handshakeBytes)
        {
            // S0, S1 (no time, zeros, random bytes) and S2, the echo of C1.
            std::string s (1 + 2 * handshakeBytes, '\0');
            s[0] = 3;
            juce::Random random;
            for (size_t i = 9; i < 1 + handshakeBytes; ++i)
                s[i] = (char) random.nextInt (256);
            std::memcpy (&s[1 + handshakeBytes], in.data() + 1, handshakeBytes);
            *reply += s;
        }
    }

    while (current == State::connecting || current == State::publishing)
    {
        const auto used = readChunk (pos);
        if (used == 0)
            break;
        pos += used;
    }
    if (current != State::refused && current != State::publishing && current != State::ended
        && received > maxBytesBeforePublish)
        refuse ("no publish request");
    in.erase (0, std::min (pos, in.size()));

    // Acknowledge as the publisher asked (or as we told it we would).
    const std::uint64_t window = peerWindow > 0 ? std::min (peerWindow, windowSize) : windowSize;
    if ((current == State::connecting || current == State::publishing) && received - acknowledged >= window)
    {
        acknowledged = received;
        std::string seq;
        putBe (seq, (std::uint32_t) received, 4);
        send (controlChunkStream, acknowledgement, 0, seq);
    }
    reply = nullptr;
    flv = nullptr;
    return current;
}

size_t RtmpSession::readChunk (size_t pos)
{
    const auto* b = reinterpret_cast<const std::uint8_t*> (in.data()) + pos;
    const size_t avail = in.size() - pos;
    if (avail < 1)
        return 0;
    const int fmt = b[0] >> 6;
    std::uint32_t csid = b[0] & 0x3f;
    size_t p = 1;
    if (csid == 0)
    {
        if (avail < 2)
            return 0;
        csid = 64u + b[1];
        p = 2;
    }
    else if (csid == 1)
    {
        if (avail < 3)
            return 0;
        csid = 64u + b[1] + 256u * b[2];
        p = 3;
    }
    static const size_t headerBytes[] = { 11, 7, 3, 0 };
    if (avail < p + headerBytes[fmt])
        return 0;

    auto found = streams.find (csid);
    ChunkStream* cs = found != streams.end() ? &found->second : nullptr;
    if (cs == nullptr && fmt != 0)
    {
        refuse ("a chunk without a header before it");
        return 0;
    }
    if (cs == nullptr && streams.size() >= (size_t) maxChunkStreams)
    {
        refuse ("too many chunk streams");
        return 0;
    }
    const bool newMessage = cs == nullptr || ! cs->inMessage;
    if (fmt < 3 && ! newMessage)
    {
        // Readers differ on what such a header means; nothing sound sends it.
        refuse ("a header in the middle of a message");
        return 0;
    }

    const auto* m = b + p;
    std::uint32_t field = 0, length = cs != nullptr ? cs->length : 0, messageStream = cs != nullptr ? cs->messageStream : 0;
    std::uint8_t type = cs != nullptr ? cs->type : 0;
    if (fmt < 3)
        field = be (m, 3);
    if (fmt < 2)
    {
        length = be (m + 3, 3);
        type = m[6];
    }
    if (fmt == 0)
        messageStream = (std::uint32_t) m[7] | ((std::uint32_t) m[8] << 8) | ((std::uint32_t) m[9] << 16)
                        | ((std::uint32_t) m[10] << 24);
    p += headerBytes[fmt];

    const bool extended = fmt < 3 ? field == 0xFFFFFF : cs->extended;
    std::uint32_t extendedValue = 0;
    if (extended)
    {
        if (avail < p + 4)
            return 0;
        extendedValue = be (b + p, 4);
        p += 4;
        if (! newMessage && extendedValue != cs->extendedValue)
        {
            refuse ("the extended timestamp changed within a message");
            return 0;
        }
    }

    if (newMessage)
    {
        if (length > (current == State::publishing ? 0xFFFFFFu : (std::uint32_t) maxCommandBytes))
        {
            refuse ("an oversized message");
            return 0;
        }
        if (partialBytes + length > maxPartialBytes)
        {
            refuse ("too much media at once");
            return 0;
        }
    }
    const size_t done = newMessage ? 0 : cs->body.size();
    const size_t payload = std::min<size_t> (chunkSize, length - done);
    if (avail < p + payload)
        return 0;

    // The whole chunk is here: take it.
    if (cs == nullptr)
        cs = &streams[csid];
    if (fmt < 3)
    {
        cs->extended = extended;
        if (extended)
            cs->extendedValue = extendedValue;
    }
    if (newMessage)
    {
        // A full header's timestamp field is absolute for type 0 and a delta
        // otherwise; a type 3 header repeats the last field as the delta.
        const std::uint32_t value = extended ? extendedValue : (fmt < 3 ? field : cs->delta);
        cs->timestamp = fmt == 0 ? value : cs->timestamp + value;
        cs->delta = value;
        cs->length = length;
        cs->type = type;
        cs->messageStream = messageStream;
        cs->inMessage = true;
        cs->body.clear();
        partialBytes += length;
    }
    cs->body.append (reinterpret_cast<const char*> (b + p), payload);
    if (cs->body.size() == cs->length)
    {
        const std::string body = std::move (cs->body);
        cs->body.clear();
        cs->inMessage = false;
        partialBytes -= cs->length;
        dispatch (cs->type, cs->messageStream, cs->timestamp, body);
    }
    return current == State::refused ? 0 : p + payload;
}

void RtmpSession::dispatch (std::uint8_t type, std::uint32_t messageStream, std::uint32_t timestamp, const std::string& body)
{
    const auto* p = reinterpret_cast<const std::uint8_t*> (body.data());
    const bool publishing = current == State::publishing;
    switch (type)
    {
        case setChunkSize:
        case abortMessage:
        case acknowledgement:
        case userControl:
        case windowAckSize:
        case setPeerBandwidth:
        {
            static const size_t sizes[] = { 0, 4, 4, 4, 0, 4, 5 };
            if (messageStream != 0 || (type == userControl ? body.size() < 2 : body.size() != sizes[type]))
            {
                refuse ("a malformed control message");
                return;
            }
            if (type == setChunkSize)
            {
                const auto size = be (p, 4);
                if (size == 0 || size > 0xFFFFFF)
                {
                    refuse ("a chunk size out of range");
                    return;
                }
                chunkSize = size;
            }
            else if (type == abortMessage)
            {
                auto s = streams.find (be (p, 4));
                if (s != streams.end() && s->second.inMessage)
                {
                    partialBytes -= s->second.length;
                    s->second.inMessage = false;
                    s->second.body.clear();
                }
            }
            else if (type == windowAckSize)
                peerWindow = be (p, 4);
            return;
        }
        case audio:
        case video:
        case dataAmf0:
        {
            if (! publishing)
            {
                refuse ("media before a publish request");
                return;
            }
            if (messageStream != (std::uint32_t) streamId)
            {
                refuse ("media on a stream that was not created");
                return;
            }
            // The stream is H.264 video and AAC audio, as switchers send it and
            // platforms take it; the headers of both are plain enough that the
            // stream server reads each tag just as it was written.
            if (type == video && (body.size() < 5 || (p[0] & 0x0f) != 7 || (p[0] >> 4) < 1 || (p[0] >> 4) > 5 || p[1] > 2))
            {
                refuse ("video that is not H.264");
                return;
            }
            if (type == audio && (body.size() < 2 || (p[0] >> 4) != 10 || p[1] > 1))
            {
                refuse ("audio that is not AAC");
                return;
            }
            size_t skip = 0;
            if (type == dataAmf0)
            {
                // "@setDataFrame" tells a server to keep the data that follows; in
                // FLV that data is the tag itself. Script tags start with their name.
                static const char setDataFrame[] = "\x02\x00\x0d@setDataFrame";
                if (body.compare (0, sizeof (setDataFrame) - 1, setDataFrame, sizeof (setDataFrame) - 1) == 0)
                    skip = sizeof (setDataFrame) - 1;
                // The stream server parses script data too: only values that
                // are whole and end with the tag may reach it, under a name it
                // reads as the tag's name: it keeps at most 31 bytes of a name,
                // and a longer one, like "onTextData", "onCaption" and
                // "onCaptionInfo", turns the tag into a caption packet of other
                // bytes.
                const std::string data = body.substr (skip);
                AmfReader r (data);
                AmfValue v;
                bool whole = r.read (v) && v.kind == AmfValue::string && v.text.size() < 32
                             && v.text != "onTextData" && v.text != "onCaption" && v.text != "onCaptionInfo";
                while (whole && ! r.atEnd())
                    whole = r.read (v);
                if (! whole)
                {
                    refuse ("malformed script data");
                    return;
                }
            }
            if (body.size() > skip)
                writeTag (type, timestamp, body.data() + skip, body.size() - skip);
            return;
        }
        case commandAmf0:
            command (messageStream, body);
            return;
        case commandAmf3:
            // An AMF0 command behind a format byte of 0.
            if (body.empty() || body[0] != 0)
            {
                refuse ("a malformed command");
                return;
            }
            command (messageStream, body.substr (1));
            return;
        default:
            refuse ("an unsupported message");
            return;
    }
}

void RtmpSession::command (std::uint32_t messageStream, const std::string& body)
{
    AmfReader r (body);
    AmfValue name, transaction;
    std::vector<AmfValue> args;
    bool ok = r.read (name) && name.kind == AmfValue::string && r.read (transaction) && transaction.kind == AmfValue::number;
    while (ok && ! r.atEnd())
    {
        args.emplace_back();
        ok = r.read (args.back());
    }
    if (! ok)
    {
        refuse ("a malformed command");
        return;
    }
    const auto& n = name.text;
    const double tx = transaction.value;

    if (n == "connect")
    {
        if (connected)
        {
            refuse ("a second connect");
            return;
        }
        const AmfValue* requested = args.empty() || args[0].kind != AmfValue::object ? nullptr : args[0].property ("app");
        if (requested == nullptr || requested->kind != AmfValue::string)
        {
            refuse ("a malformed connect request");
            return;
        }
        if (! nameMatches (requested->text, app, true))
        {
            refuse ("wrong application", true);
            return;
        }
        connected = true;
        std::string window, bandwidth, begin;
        putBe (window, windowSize, 4);
        bandwidth = window + '\x02'; // dynamic
        putBe (begin, 0, 2); // stream begin,
        putBe (begin, 0, 4); // of stream 0
        send (controlChunkStream, windowAckSize, 0, window);
        send (controlChunkStream, setPeerBandwidth, 0, bandwidth);
        send (controlChunkStream, userControl, 0, begin);
        AmfWriter w;
        w.string ("_result").number (tx);
        w.beginObject().key ("fmsVer").string ("FMS/3,0,1,123").key ("capabilities").number (31.0).endObject();
        w.beginObject().key ("level").string ("status").key ("code").string ("NetConnection.Connect.Success");
        w.key ("description").string ("Connection succeeded.").key ("objectEncoding").number (0.0).endObject();
        send (commandChunkStream, commandAmf0, 0, w.out);
        return;
    }
    if (! connected)
    {
        refuse ("a request before connect");
        return;
    }
    if (n == "releaseStream" || n == "FCPublish" || n == "publish")
    {
        if (args.size() < 2 || args[1].kind != AmfValue::string)
        {
            refuse ("a malformed publish request");
            return;
        }
        if (! nameMatches (args[1].text, key, false))
        {
            refuse ("wrong stream key", true);
            return;
        }
        AmfWriter w;
        if (n == "releaseStream")
        {
            w.string ("_result").number (tx).null();
            send (commandChunkStream, commandAmf0, 0, w.out);
            return;
        }
        if (n == "FCPublish")
        {
            w.string ("onFCPublish").number (0.0).null();
            w.beginObject().key ("code").string ("NetStream.Publish.Start").key ("description").string ("FCPublish").endObject();
            send (commandChunkStream, commandAmf0, 0, w.out);
            return;
        }
        if (current == State::publishing)
        {
            refuse ("a second publish request");
            return;
        }
        if (! streamCreated || messageStream != (std::uint32_t) streamId)
        {
            refuse ("a publish request on a stream that was not created");
            return;
        }
        current = State::publishing;
        std::string begin;
        putBe (begin, 0, 2);
        putBe (begin, (std::uint32_t) streamId, 4);
        send (controlChunkStream, userControl, 0, begin);
        w.string ("onStatus").number (0.0).null();
        w.beginObject().key ("level").string ("status").key ("code").string ("NetStream.Publish.Start");
        w.key ("description").string ("Publishing.").endObject();
        send (streamChunkStream, commandAmf0, (std::uint32_t) streamId, w.out);

        static const char header[] = "FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00";
        flv->append (header, sizeof (header) - 1);
        flvBytes += sizeof (header) - 1;
        return;
    }
    if (n == "createStream")
    {
        if (streamCreated)
        {
            refuse ("a second stream");
            return;
        }
        streamCreated = true;
        AmfWriter w;
        w.string ("_result").number (tx).null().number (streamId);
        send (commandChunkStream, commandAmf0, 0, w.out);
        return;
    }
    if (n == "play" || n == "play2")
    {
        refuse ("not a publisher");
        return;
    }
    if (current == State::publishing && (n == "FCUnpublish" || n == "deleteStream" || n == "closeStream"))
        current = State::ended;
    // Anything else (bandwidth checks and the like) needs no answer.
}

void RtmpSession::writeTag (std::uint8_t type, std::uint32_t timestamp, const char* data, size_t size)
{
    if (keepingTags)
        written.push_back ({ (size_t) flvBytes, type, timestamp, std::string (data, size) });
    std::string h;
    h += (char) type;
    putBe (h, (std::uint32_t) size, 3);
    putBe (h, timestamp & 0xFFFFFF, 3);
    h += (char) (timestamp >> 24);
    putBe (h, 0, 3);
    flv->append (h);
    flv->append (data, size);
    std::string previous;
    putBe (previous, (std::uint32_t) (11 + size), 4);
    flv->append (previous);
    flvBytes += 11 + size + 4;
}

void RtmpSession::send (std::uint32_t chunkStream, std::uint8_t type, std::uint32_t messageStream, const std::string& payload)
{
    std::string& out = *reply;
    out += (char) chunkStream; // type 0 header, chunk streams below 64 only
    putBe (out, 0, 3);
    putBe (out, (std::uint32_t) payload.size(), 3);
    out += (char) type;
    for (int i = 0; i < 4; ++i)
        out += (char) ((messageStream >> (8 * i)) & 0xff);
    for (size_t done = 0; done < payload.size();)
    {
        if (done > 0)
            out += (char) (0xC0 | chunkStream);
        const auto n = std::min (outChunkSize, payload.size() - done);
        out.append (payload, done, n);
        done += n;
    }
}

//==============================================================================
struct RtmpGate::Connection
{
    Connection (int socket, const std::string& a, const std::string& k, juce::uint32 now)
        : fd (socket), session (a, k), openedAt (now), lastInput (now)
    {
    }
    ~Connection()
    {
        if (fd >= 0)
            ::close (fd);
    }
    int fd;
    RtmpSession session;
    juce::uint32 openedAt, lastInput;
    std::string out;
    bool isLive = false;
};

struct RtmpGate::Input
{
    int fd = -1;
    std::string queue;
    size_t sent = 0;
    size_t pending() const { return queue.size() - sent; }
};

RtmpGate::RtmpGate() : juce::Thread ("ZunoVST restream gate") {}

RtmpGate::~RtmpGate() { close(); }

bool RtmpGate::open (const juce::StringArray& addresses, int port, const juce::String& appName, const juce::String& streamKey)
{
    close();
    app = appName.toStdString();
    key = streamKey.toStdString();
    auto fail = [this] {
        for (const int fd : listeners)
            ::close (fd);
        listeners.clear();
        return false;
    };
    for (const auto& a : addresses)
    {
        sockaddr_in sa {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons ((std::uint16_t) port);
        if (port <= 0 || port > 65535 || ::inet_pton (AF_INET, a.toRawUTF8(), &sa.sin_addr) != 1)
            return fail();
        const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return fail();
        listeners.push_back (fd);
        const int one = 1;
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        if (::bind (fd, reinterpret_cast<sockaddr*> (&sa), sizeof (sa)) != 0 || ::listen (fd, 128) != 0)
            return fail();
    }
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (listeners.empty() || wakeFd < 0 || ! startThread())
    {
        if (wakeFd >= 0)
            ::close (wakeFd);
        wakeFd = -1;
        return fail();
    }
    return true;
}

void RtmpGate::close()
{
    signalThreadShouldExit();
    wake();
    stopThread (3000);
    for (const int fd : listeners)
        ::close (fd);
    listeners.clear();
    if (wakeFd >= 0)
        ::close (wakeFd);
    wakeFd = -1;
    const std::lock_guard<std::mutex> g (requestLock);
    for (const int fd : attachFds)
        ::close (fd);
    attachFds.clear();
    attachPending = detachPending = false;
}

void RtmpGate::wake()
{
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        (void) ::write (wakeFd, &one, sizeof (one));
    }
}

void RtmpGate::attach (const std::vector<int>& inputs)
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        for (const int fd : attachFds)
            ::close (fd);
        attachFds = inputs;
        attachPending = true;
        detachPending = false;
        latestGeneration = ++requestedGeneration;
    }
    wake();
}

void RtmpGate::detach()
{
    {
        const std::lock_guard<std::mutex> g (requestLock);
        for (const int fd : attachFds)
            ::close (fd);
        attachFds.clear();
        attachPending = false;
        detachPending = true;
        latestGeneration = ++requestedGeneration;
    }
    wake();
}

std::uint32_t RtmpGate::droppedInputs() const
{
    const auto state = dropState.load();
    return (std::uint32_t) (state >> 32) == latestGeneration.load() ? (std::uint32_t) state : 0u;
}

void RtmpGate::run()
{
    // What the inputs are doing: none given; given and not yet used; carrying
    // the live publisher's stream; or closing after that publisher ended.
    enum class Inputs { none, fresh, inUse, finishing };
    Inputs inputsState = Inputs::none;
    std::vector<Input> inputs;
    juce::uint32 finishBy = 0;
    std::vector<std::unique_ptr<Connection>> connections;
    Connection* livePublisher = nullptr;
    std::string held; // the live publisher's stream while no fresh inputs are there
    bool liveStreamed = false; // some of the live publisher's stream went to inputs
    live = false;

    auto closeInputs = [&] {
        for (auto& i : inputs)
            if (i.fd >= 0)
                ::close (i.fd);
        inputs.clear();
        inputsState = Inputs::none;
    };
    auto dropInput = [&] (size_t index) {
        if (inputs[index].fd >= 0)
            ::close (inputs[index].fd);
        inputs[index].fd = -1;
        inputs[index].queue.clear();
        inputs[index].sent = 0;
        if (index < 32)
            dropState = dropState.load() | (std::uint64_t) (1u << index);
    };
    auto feedInputs = [&] (const std::string& bytes) {
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            if (inputs[i].fd < 0)
                continue;
            if (inputs[i].sent > (1u << 20))
            {
                inputs[i].queue.erase (0, inputs[i].sent);
                inputs[i].sent = 0;
            }
            // A server that stopped reading is given up, not waited for: the
            // others must not fall behind with it.
            if (inputs[i].pending() + bytes.size() > maxInputQueue)
                dropInput (i);
            else
                inputs[i].queue += bytes;
        }
    };
    auto endLive = [&] (bool byPublisher) {
        if (livePublisher == nullptr)
            return;
        livePublisher = nullptr;
        held.clear();
        liveStreamed = false;
        live = false;
        if (byPublisher)
            ++ended;
        if (inputsState == Inputs::inUse)
        {
            inputsState = Inputs::finishing;
            finishBy = juce::Time::getMillisecondCounter() + 3000;
        }
    };
    auto useFreshInputs = [&] {
        if (livePublisher == nullptr || inputsState != Inputs::fresh)
            return;
        inputsState = Inputs::inUse;
        liveStreamed = true;
        feedInputs (held);
        held.clear();
    };
    auto closeConnection = [&] (size_t index, bool byPublisher) {
        if (connections[index].get() == livePublisher)
            endLive (byPublisher);
        connections.erase (connections.begin() + (long) index);
    };

    auto closeLivePublisher = [&] {
        for (size_t i = 0; i < connections.size(); ++i)
            if (connections[i].get() == livePublisher)
            {
                closeConnection (i, false);
                return;
            }
    };

    std::vector<pollfd> fds;
    std::vector<char> buffer (64 * 1024);
    while (! threadShouldExit())
    {
        {
            const std::lock_guard<std::mutex> g (requestLock);
            if (attachPending || detachPending)
            {
                // New servers start from the beginning of a stream, never from
                // the middle of one that other servers had.
                if (liveStreamed)
                    closeLivePublisher();
                closeInputs();
                dropState = (std::uint64_t) requestedGeneration << 32;
                for (const int fd : attachFds)
                    inputs.push_back ({ fd, {}, 0 });
                if (attachPending && ! inputs.empty())
                    inputsState = Inputs::fresh;
                attachFds.clear();
                attachPending = detachPending = false;
            }
        }
        useFreshInputs();

        const auto now = juce::Time::getMillisecondCounter();
        // Deadlines: the handshake and the publish request, and a live
        // publisher that went silent.
        for (size_t i = connections.size(); i-- > 0;)
        {
            auto& c = *connections[i];
            if (c.isLive ? now - c.lastInput > (juce::uint32) liveSilenceMs : now - c.openedAt > (juce::uint32) publishDeadlineMs)
            {
                if (! c.isLive)
                    ++refused;
                closeConnection (i, true);
            }
        }
        if (inputsState == Inputs::finishing)
        {
            bool drained = true;
            for (auto& in : inputs)
                drained = drained && (in.fd < 0 || in.pending() == 0);
            if (drained || (juce::int32) (now - finishBy) > 0)
                closeInputs(); // the servers read to the end and stop
        }

        fds.clear();
        fds.push_back ({ wakeFd, POLLIN, 0 });
        for (const int l : listeners)
            fds.push_back ({ l, POLLIN, 0 });
        const size_t firstConnection = fds.size();
        for (auto& c : connections)
            fds.push_back ({ c->fd, (short) (POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0 });
        const size_t firstInput = fds.size();
        for (auto& in : inputs)
            fds.push_back ({ in.fd, (short) (in.fd >= 0 && in.pending() > 0 ? POLLOUT : 0), 0 });

        if (::poll (fds.data(), (nfds_t) fds.size(), 100) <= 0)
            continue;
        if ((fds[0].revents & POLLIN) != 0)
        {
            std::uint64_t v;
            (void) ::read (wakeFd, &v, sizeof (v));
        }

        // Stream servers first: what they can take now goes out.
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            auto& in = inputs[i];
            const auto ev = fds[firstInput + i].revents;
            if (in.fd < 0 || ev == 0)
                continue;
            if ((ev & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            {
                dropInput (i);
                continue;
            }
            while (in.pending() > 0)
            {
                const auto w = ::send (in.fd, in.queue.data() + in.sent, in.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                {
                    in.sent += (size_t) w;
                    continue;
                }
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                dropInput (i);
                break;
            }
        }
        if (inputsState == Inputs::inUse && livePublisher != nullptr)
        {
            bool any = false;
            for (auto& in : inputs)
                any = any || in.fd >= 0;
            if (! any)
            {
                // Every server has gone: this publisher reaches nobody.
                closeLivePublisher();
                closeInputs();
            }
        }

        // Existing connections: read, answer, relay.
        for (size_t i = connections.size(); i-- > 0;)
        {
            auto& c = *connections[i];
            const size_t slot = firstConnection + i;
            if (slot >= firstInput || fds[slot].fd != c.fd)
                continue; // came after the poll set was made
            const auto ev = fds[slot].revents;
            bool gone = false, byPublisher = true;
            if ((ev & POLLOUT) != 0 && ! c.out.empty())
            {
                const auto w = ::send (c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (w > 0)
                    c.out.erase (0, (size_t) w);
                else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    gone = true;
            }
            if (! gone && (ev & (POLLIN | POLLHUP | POLLERR)) != 0)
            {
                const auto n = ::recv (c.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    gone = true;
                else if (n > 0)
                {
                    c.lastInput = now;
                    std::string flv;
                    const auto state = c.session.feed (buffer.data(), (size_t) n, c.out, flv);
                    if (state == RtmpSession::State::refused)
                    {
                        ++refused;
                        if (c.session.refusedForName())
                            ++refusedNames;
                        closeConnection (i, false);
                        continue;
                    }
                    if (state != RtmpSession::State::handshake && state != RtmpSession::State::connecting && ! c.isLive)
                    {
                        if (livePublisher != nullptr)
                        {
                            // One publisher at a time reaches the stream servers.
                            ++refused;
                            closeConnection (i, false);
                            continue;
                        }
                        c.isLive = true;
                        livePublisher = &c;
                        live = true;
                    }
                    if (! flv.empty())
                    {
                        if (inputsState == Inputs::inUse)
                            feedInputs (flv);
                        else if (held.size() + flv.size() > maxHeldFlv)
                        {
                            closeConnection (i, false); // no stream server came in time
                            continue;
                        }
                        else
                            held += flv;
                        useFreshInputs();
                    }
                    if (state == RtmpSession::State::ended)
                        gone = true;
                    else if (c.out.size() > (1u << 20))
                    {
                        gone = true; // it does not read our answers
                        byPublisher = false;
                    }
                }
            }
            if (gone)
                closeConnection (i, byPublisher);
        }

        // New connections, side by side with the others; at the bound the
        // oldest one that has not started publishing makes room.
        for (size_t l = 0; l < listeners.size(); ++l)
        {
            if ((fds[1 + l].revents & POLLIN) == 0)
                continue;
            for (int accepted = 0; accepted < 64; ++accepted)
            {
                const int fd = ::accept4 (listeners[l], nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                    break;
                const int one = 1;
                ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof (one));
                size_t waiting = 0, oldest = connections.size();
                for (size_t i = 0; i < connections.size(); ++i)
                    if (! connections[i]->isLive)
                    {
                        ++waiting;
                        if (oldest == connections.size())
                            oldest = i;
                    }
                if (waiting >= (size_t) maxConnections && oldest < connections.size())
                {
                    ++refused;
                    closeConnection (oldest, false);
                }
                connections.push_back (std::make_unique<Connection> (fd, app, key, juce::Time::getMillisecondCounter()));
            }
        }
    }

    connections.clear();
    livePublisher = nullptr;
    live = false;
    closeInputs();
}
} // namespace zuno
