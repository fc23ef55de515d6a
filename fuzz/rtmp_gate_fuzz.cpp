// A publisher's bytes as the relay's gate reads them, with an oracle: the FLV
// the gate writes for the stream server is read back by ffmpeg's own FLV
// demuxer (libavformat, opened at run time as the capture does), and every
// packet it finds must be a tag the gate wrote, in order, of that tag's kind,
// at its time and with its bytes. The first input byte picks how the rest is
// fed: raw from the first byte of the handshake, or after a publisher that
// already has the right application and key, as chunks or as messages.
#include "FuzzSupport.h"
#include "media/RtmpGate.h"
#include "media/RtmpTestStream.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>

#if ZUNO_HAVE_FFMPEG_HEADERS
extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}
#endif

namespace
{
namespace rt = ztest::rtmp;

#if ZUNO_HAVE_FFMPEG_HEADERS
// The few libavformat entry points the oracle needs.
struct Lav
{
    decltype (&::avformat_alloc_context) allocContext = nullptr;
    decltype (&::avformat_open_input) openInput = nullptr;
    decltype (&::avformat_close_input) closeInput = nullptr;
    decltype (&::av_read_frame) readFrame = nullptr;
    decltype (&::av_find_input_format) findInputFormat = nullptr;
    decltype (&::avio_alloc_context) allocIo = nullptr;
    decltype (&::avio_context_free) freeIo = nullptr;
    decltype (&::av_packet_alloc) packetAlloc = nullptr;
    decltype (&::av_packet_free) packetFree = nullptr;
    decltype (&::av_packet_unref) packetUnref = nullptr;
    decltype (&::av_malloc) malloc = nullptr;
    decltype (&::av_freep) freep = nullptr;
    decltype (&::av_log_set_level) logLevel = nullptr;
    const AVInputFormat* flv = nullptr;

    bool load()
    {
        const auto util = "libavutil.so." + std::to_string (LIBAVUTIL_VERSION_MAJOR);
        const auto format = "libavformat.so." + std::to_string (LIBAVFORMAT_VERSION_MAJOR);
        void* u = ::dlopen (util.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        void* f = ::dlopen (format.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (u == nullptr || f == nullptr)
            return false;
        auto get = [] (void* lib, auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype (fn)>> (::dlsym (lib, name));
            return fn != nullptr;
        };
        const bool ok = get (f, allocContext, "avformat_alloc_context") && get (f, openInput, "avformat_open_input")
                        && get (f, closeInput, "avformat_close_input") && get (f, readFrame, "av_read_frame")
                        && get (f, findInputFormat, "av_find_input_format") && get (f, allocIo, "avio_alloc_context")
                        && get (f, freeIo, "avio_context_free") && get (f, packetAlloc, "av_packet_alloc")
                        && get (f, packetFree, "av_packet_free") && get (f, packetUnref, "av_packet_unref")
                        && get (u, malloc, "av_malloc") && get (u, freep, "av_freep") && get (u, logLevel, "av_log_set_level");
        if (! ok)
            return false;
        logLevel (AV_LOG_QUIET);
        flv = findInputFormat ("flv");
        return flv != nullptr;
    }
};
Lav lav;

struct Reading
{
    const std::string* bytes;
    size_t at = 0;
};

int readBytes (void* opaque, std::uint8_t* buf, int size)
{
    auto& r = *static_cast<Reading*> (opaque);
    const auto n = std::min ((size_t) size, r.bytes->size() - r.at);
    if (n == 0)
        return AVERROR_EOF;
    std::memcpy (buf, r.bytes->data() + r.at, n);
    r.at += n;
    return (int) n;
}

[[noreturn]] void disagree (const char* what, size_t tag)
{
    std::fprintf (stderr, "the FLV demuxer does not read the gate's tag %zu as written: %s\n", tag, what);
    std::abort();
}

// Reads the FLV with libavformat and holds every packet against the tags.
void checkWithDemuxer (const std::string& flv, const std::vector<zuno::RtmpSession::Tag>& tags)
{
    std::map<size_t, size_t> tagAt;
    for (size_t i = 0; i < tags.size(); ++i)
        tagAt[tags[i].offset] = i;

    Reading reading { &flv, 0 };
    const int bufferSize = 4096;
    auto* buffer = static_cast<std::uint8_t*> (lav.malloc (bufferSize));
    AVIOContext* io = lav.allocIo (buffer, bufferSize, 0, &reading, readBytes, nullptr, nullptr);
    AVFormatContext* ctx = lav.allocContext();
    ctx->pb = io;
    // Packets exactly as the demuxer cut them: no parser, nothing filled in.
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    if (lav.openInput (&ctx, nullptr, lav.flv, nullptr) != 0)
        disagree ("the header was refused", 0);

    AVPacket* pkt = lav.packetAlloc();
    long next = 0;
    int ret;
    while ((ret = lav.readFrame (ctx, pkt)) >= 0)
    {
        const auto found = tagAt.find ((size_t) pkt->pos);
        if (pkt->pos < 0 || found == tagAt.end())
            disagree ("a packet where no tag starts", tags.size());
        const auto& t = tags[found->second];
        if ((long) found->second < next)
            disagree ("a packet out of order or twice", found->second);
        next = (long) found->second + 1;
        const auto type = ctx->streams[pkt->stream_index]->codecpar->codec_type;
        const bool kindOk = t.type == 8 ? type == AVMEDIA_TYPE_AUDIO : t.type == 9 ? type == AVMEDIA_TYPE_VIDEO : type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO;
        if (! kindOk)
            disagree ("a packet of another kind", found->second);
        if (pkt->dts != AV_NOPTS_VALUE && (std::uint32_t) pkt->dts != t.timestamp)
            disagree ("a packet at another time", found->second);
        if ((size_t) pkt->size > t.data.size()
            || std::memcmp (pkt->data, t.data.data() + t.data.size() - (size_t) pkt->size, (size_t) pkt->size) != 0)
            disagree ("a packet with other bytes", found->second);
        lav.packetUnref (pkt);
    }
    lav.packetFree (&pkt);
    lav.closeInput (&ctx);
    lav.freep (&io->buffer);
    lav.freeIo (&io);
}
#endif

// The tags' offsets follow from their sizes, and the stream ends on a whole tag.
void checkFraming (const std::string& flv, const std::vector<zuno::RtmpSession::Tag>& tags)
{
    if (flv.compare (0, 13, std::string ("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13)) != 0)
        std::abort();
    size_t at = 13;
    for (const auto& t : tags)
    {
        if (t.offset != at || t.data.empty() || t.data.size() > 0xFFFFFF)
            std::abort();
        at += 11 + t.data.size() + 4;
    }
    if (at != flv.size())
        std::abort();
}

const std::string prefix = rt::publishSession ("live", "mivo");

std::vector<rt::FlvTag> sampleTags()
{
    std::vector<rt::FlvTag> tags;
    rt::Amf meta;
    meta.str ("onMetaData");
    meta.out += '\x08'; // an ECMA array of one
    rt::putBe (meta.out, 1, 4);
    meta.key ("duration").num (5.0).endObject();
    tags.push_back ({ 18, 0, meta.out });
    tags.push_back ({ 9, 0, std::string ("\x17\x00\x00\x00\x00\x01\x64\x00\x1f\xff\xe1\x00\x04\x67\x64\x00\x1f\x01\x00\x04\x68\xee\x3c\x80", 24) });
    tags.push_back ({ 8, 0, std::string ("\xaf\x00\x12\x10", 4) });
    for (std::uint32_t i = 0; i < 6; ++i)
    {
        tags.push_back ({ 9, i * 40, std::string (i == 0 ? "\x17\x01\x00\x00\x50" : "\x27\x01\x00\x00\x28", 5) + std::string (300, (char) i) });
        tags.push_back ({ 8, i * 40 + 3, std::string ("\xaf\x01", 2) + std::string (90, (char) (i + 1)) });
    }
    tags.push_back ({ 9, 0x01000000, std::string ("\x27\x01\x00\x00\x00", 5) + std::string (200, 'e') });
    return tags;
}
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    std::vector<std::string> out;
    // The media as an encoder chunks it, at the session's chunk size.
    auto chunked = [] (size_t chunkSize) {
        rt::ChunkEncoder enc;
        enc.chunkSize = chunkSize;
        std::string media;
        for (const auto& t : sampleTags())
            media += enc (t.type == 8 ? 4 : 6, t.type, 1, t.timestamp, t.type == 18 ? rt::Amf().str ("@setDataFrame").out + t.data : t.data);
        return media;
    };
    const auto media = chunked (4096);
    out.push_back (std::string (1, '\0') + prefix + media + rt::streamNameCommand ("FCUnpublish", 6, "mivo", 0, 4096));
    out.push_back (std::string (1, '\1') + rt::setChunkSize (128) + chunked (128));
    // Messages: type, timestamp delta, length (two bytes), payload.
    std::string messages (1, '\2');
    for (const auto& t : sampleTags())
    {
        messages += (char) t.type;
        messages += (char) 40;
        rt::putBe (messages, (std::uint32_t) std::min<size_t> (t.data.size(), 0xffff), 2);
        messages += t.data.substr (0, 0xffff);
    }
    out.push_back (messages);
    out.push_back (std::string (1, '\0') + rt::publishSession ("live", "wrong") + media);
    std::string split = std::string (1, '\0') + rt::handshake() + rt::setChunkSize (128) + rt::connect ("live");
    split += std::string ("\x07\xff\xff\xff\x00\x01\x2c\x14\x00\x00\x00\x00\x00\x00\x03\xe8", 16) + std::string (128, '\0');
    split += std::string ("\x87\xff\xff\xff\x00\x00\x07\xd0", 8) + std::string (128, 'x');
    out.push_back (split);
    return out;
}

void zfuzz::setUp()
{
#if ZUNO_HAVE_FFMPEG_HEADERS
    if (! lav.load())
    {
        std::fprintf (stderr, "rtmp_gate_fuzz: libavformat could not be opened; the oracle needs it\n");
        std::exit (1);
    }
#endif
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const int mode = data[0] % 3;
    std::string bytes;
    if (mode == 0)
        bytes.assign (reinterpret_cast<const char*> (data + 1), size - 1);
    else if (mode == 1)
        bytes = prefix + std::string (reinterpret_cast<const char*> (data + 1), size - 1);
    else
    {
        // Well-formed chunking of made-up messages: what the reader and the
        // writer must agree on however the payloads look.
        bytes = prefix;
        rt::ChunkEncoder enc;
        enc.chunkSize = 4096;
        std::uint32_t ts = 0;
        for (size_t p = 1; p + 4 <= size;)
        {
            const std::uint8_t type = data[p] % 3 == 0 ? 8 : data[p] % 3 == 1 ? 9 : 18;
            ts += data[p + 1] * (data[p] >= 0xf0 ? 0x10000u : 1u);
            const size_t n = std::min<size_t> ((size_t) data[p + 2] << 8 | data[p + 3], size - p - 4);
            // Media with the headers the gate takes (H.264 and AAC), so that
            // the rest reaches the stream server's reader.
            std::string payload;
            if (type == 9)
                payload = { (char) ((1 + data[p] % 5) << 4 | 7), (char) (data[p + 1] % 3), 0, 0, 0 };
            else if (type == 8)
                payload = { (char) 0xAF, (char) (data[p + 1] % 2) };
            payload.append (reinterpret_cast<const char*> (data + p + 4), n);
            bytes += enc (type == 8 ? 4 : 6, type, 1, ts, payload);
            p += 4 + n;
        }
    }

    zuno::RtmpSession session ("live", "mivo");
    session.keepTags (true);
    std::string reply, flv;
    // In pieces whose sizes come from the input, so every partial header is met.
    for (size_t at = 0; at < bytes.size();)
    {
        const size_t piece = 1 + (size_t) (std::uint8_t) bytes[at] % 64 * 37;
        const auto n = std::min (piece, bytes.size() - at);
        if (session.feed (bytes.data() + at, n, reply, flv) == zuno::RtmpSession::State::refused)
            break;
        at += n;
    }
    // The FLV begins with the accepted publish request: before it, nothing.
    if (flv.empty())
        return 0;
    if (reply.find ("NetStream.Publish.Start") == std::string::npos)
        std::abort();
    checkFraming (flv, session.tags());
#if ZUNO_HAVE_FFMPEG_HEADERS
    checkWithDemuxer (flv, session.tags());
#endif
    return 0;
}
