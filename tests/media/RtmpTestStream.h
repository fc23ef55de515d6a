#pragma once
// A publisher's side of RTMP built byte by byte from the protocol's
// description, for tests and fuzz seeds: the handshake, chunked messages with
// any header type, AMF0 commands, and FLV tags read from a file to publish.
#include <juce_core/juce_core.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ztest::rtmp
{
inline void putBe (std::string& out, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out += (char) ((v >> (8 * i)) & 0xff);
}

// AMF0 values, appended in order.
struct Amf
{
    std::string out;
    Amf& str (const std::string& s)
    {
        out += '\x02';
        putBe (out, (std::uint32_t) s.size(), 2);
        out += s;
        return *this;
    }
    Amf& num (double v)
    {
        out += '\x00';
        std::uint64_t bits;
        std::memcpy (&bits, &v, 8);
        for (int i = 7; i >= 0; --i)
            out += (char) ((bits >> (8 * i)) & 0xff);
        return *this;
    }
    Amf& null()
    {
        out += '\x05';
        return *this;
    }
    Amf& beginObject()
    {
        out += '\x03';
        return *this;
    }
    Amf& key (const std::string& k)
    {
        putBe (out, (std::uint32_t) k.size(), 2);
        out += k;
        return *this;
    }
    Amf& endObject()
    {
        out.append ("\x00\x00\x09", 3);
        return *this;
    }
};

// C0, C1 and C2 (a server does not read C2's content).
inline std::string handshake()
{
    std::string h (1 + 2 * 1536, '\0');
    h[0] = 3;
    for (size_t i = 9; i < 1 + 1536; ++i)
        h[i] = (char) (i * 7);
    return h;
}

// The basic header of a chunk: format and chunk stream id (1, 2 or 3 bytes).
inline std::string basicHeader (int fmt, std::uint32_t csid)
{
    std::string b;
    if (csid < 64)
        b += (char) ((fmt << 6) | (int) csid);
    else if (csid < 320)
    {
        b += (char) (fmt << 6);
        b += (char) (csid - 64);
    }
    else
    {
        b += (char) ((fmt << 6) | 1);
        b += (char) ((csid - 64) & 0xff);
        b += (char) ((csid - 64) >> 8);
    }
    return b;
}

// Messages as an encoder that saves bytes writes them: per chunk stream a
// type 1 header when only the timestamp delta and the stream stay, type 2 when
// the length and type stay as well, type 3 when even the delta repeats, type 0
// at the start and when time runs backwards; extended timestamps where the
// field does not fit, repeated on every continuation.
struct ChunkEncoder
{
    size_t chunkSize = 128;
    struct Last
    {
        bool known = false;
        std::uint32_t timestamp = 0, field = 0, length = 0, streamId = 0;
        std::uint8_t type = 0;
    };
    std::map<std::uint32_t, Last> last;

    std::string operator() (std::uint32_t csid, std::uint8_t type, std::uint32_t streamId, std::uint32_t timestamp,
                            const std::string& payload)
    {
        auto& l = last[csid];
        int fmt = 0;
        std::uint32_t field = timestamp;
        if (l.known && l.streamId == streamId && timestamp >= l.timestamp)
        {
            field = timestamp - l.timestamp;
            fmt = (l.type == type && l.length == (std::uint32_t) payload.size()) ? (field == l.field ? 3 : 2) : 1;
        }
        const bool extended = field >= 0xFFFFFF;
        std::string m = basicHeader (fmt, csid);
        if (fmt < 3)
            putBe (m, extended ? 0xFFFFFF : field, 3);
        if (fmt < 2)
        {
            putBe (m, (std::uint32_t) payload.size(), 3);
            m += (char) type;
        }
        if (fmt == 0)
            for (int i = 0; i < 4; ++i)
                m += (char) ((streamId >> (8 * i)) & 0xff);
        if (extended)
            putBe (m, field, 4);
        size_t done = 0;
        do
        {
            if (done > 0)
            {
                m += basicHeader (3, csid);
                if (extended)
                    putBe (m, field, 4);
            }
            const auto n = std::min (chunkSize, payload.size() - done);
            m.append (payload, done, n);
            done += n;
        } while (done < payload.size());
        l = { true, timestamp, field, (std::uint32_t) payload.size(), streamId, type };
        return m;
    }
};

// One message: a type 0 header (extended timestamp when it does not fit),
// then type 3 continuations at `chunkSize`.
inline std::string message (std::uint32_t csid, std::uint8_t type, std::uint32_t streamId, std::uint32_t timestamp,
                            const std::string& payload, size_t chunkSize = 128)
{
    ChunkEncoder first;
    first.chunkSize = chunkSize;
    return first (csid, type, streamId, timestamp, payload);
}

inline std::string setChunkSize (std::uint32_t size)
{
    std::string p;
    putBe (p, size, 4);
    return message (2, 1, 0, 0, p);
}

inline std::string command (const std::string& name, double transaction, const std::string& args,
                            std::uint32_t streamId = 0, size_t chunkSize = 128)
{
    Amf a;
    a.str (name).num (transaction);
    return message (streamId == 0 ? 3 : 8, 20, streamId, 0, a.out + args, chunkSize);
}

inline std::string connect (const std::string& app, size_t chunkSize = 128)
{
    Amf o;
    o.beginObject().key ("app").str (app).key ("type").str ("nonprivate").key ("tcUrl").str ("rtmp://127.0.0.1/" + app).endObject();
    return command ("connect", 1, o.out, 0, chunkSize);
}

inline std::string streamNameCommand (const std::string& name, double transaction, const std::string& streamName,
                                      std::uint32_t streamId = 0, size_t chunkSize = 128)
{
    return command (name, transaction, Amf().null().str (streamName).out, streamId, chunkSize);
}

// Everything a publisher sends before its media: the handshake, a larger
// chunk size, connect, releaseStream, FCPublish, createStream and publish.
inline std::string publishSession (const std::string& app, const std::string& name, size_t chunkSize = 4096)
{
    return handshake() + setChunkSize ((std::uint32_t) chunkSize) + connect (app, chunkSize)
           + streamNameCommand ("releaseStream", 2, name, 0, chunkSize) + streamNameCommand ("FCPublish", 3, name, 0, chunkSize)
           + command ("createStream", 4, Amf().null().out, 0, chunkSize)
           + command ("publish", 5, Amf().null().str (name).str ("live").out, 1, chunkSize);
}

struct FlvTag
{
    std::uint8_t type = 0;
    std::uint32_t timestamp = 0;
    std::string data;
};

// The tags of an FLV file, in order.
inline std::vector<FlvTag> readFlv (const juce::File& file)
{
    juce::MemoryBlock block;
    std::vector<FlvTag> tags;
    if (! file.loadFileAsData (block) || block.getSize() < 13)
        return tags;
    const auto* b = static_cast<const std::uint8_t*> (block.getData());
    const size_t n = block.getSize();
    size_t p = ((size_t) b[5] << 24 | (size_t) b[6] << 16 | (size_t) b[7] << 8 | b[8]) + 4;
    while (p + 11 <= n)
    {
        const size_t size = (size_t) b[p + 1] << 16 | (size_t) b[p + 2] << 8 | b[p + 3];
        if (p + 11 + size > n)
            break;
        FlvTag t;
        t.type = b[p];
        t.timestamp = ((std::uint32_t) b[p + 4] << 16 | (std::uint32_t) b[p + 5] << 8 | b[p + 6]) | (std::uint32_t) b[p + 7] << 24;
        t.data.assign (reinterpret_cast<const char*> (b + p + 11), size);
        tags.push_back (std::move (t));
        p += 11 + size + 4;
    }
    return tags;
}

// A tag as the publisher's message on its stream (data tags behind "@setDataFrame").
inline std::string mediaMessage (const FlvTag& t, size_t chunkSize = 4096)
{
    const auto payload = t.type == 18 ? Amf().str ("@setDataFrame").out + t.data : t.data;
    return message (t.type == 8 ? 4 : 6, t.type, 1, t.timestamp, payload, chunkSize);
}
} // namespace ztest::rtmp
