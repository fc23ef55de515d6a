// The gate's reading of a publisher's RTMP session, without sockets: what it
// answers, the FLV it writes once a publisher with the right application and
// key asks to publish, and the streams it refuses before any media is taken.
#include "media/RtmpGate.h"
#include "media/RtmpTestStream.h"
#include <gtest/gtest.h>

namespace
{
using zuno::RtmpSession;
namespace rt = ztest::rtmp;

// What one or more calls to the session left behind: the state returned by the last call, the
// bytes to send back to the publisher, and the FLV written. A test may go on passing reply and flv
// to further feed calls, as the acknowledgement test does.
struct Fed
{
    RtmpSession::State state;
    std::string reply, flv;
};

// Feeds `bytes` in pieces of `piece` bytes (0: all at once).
Fed feed (RtmpSession& s, const std::string& bytes, size_t piece = 0)
{
    // Starting from the session's current state keeps the result meaningful for empty input, where
    // the loop below makes no call.
    Fed f { s.state(), {}, {} };
    const size_t step = piece == 0 ? std::max<size_t> (bytes.size(), 1) : piece;
    // The loop does not stop at a refusal. Later pieces are still handed over, so a test also sees
    // whether a refused session writes anything afterwards. The last piece is cut to what is left:
    // 10 bytes in pieces of 4 go in as 4, 4 and 2.
    for (size_t i = 0; i < bytes.size(); i += step)
        f.state = s.feed (bytes.data() + i, std::min (step, bytes.size() - i), f.reply, f.flv);
    return f;
}

bool contains (const std::string& haystack, const std::string& needle) { return haystack.find (needle) != std::string::npos; }

// A made-up stream of media tags: audio on chunk stream 4, video on 6, with
// timestamps that exercise every header type and, near the end, timestamps
// and deltas too large for the 24-bit field.
std::vector<rt::FlvTag> mediaTags()
{
    std::vector<rt::FlvTag> tags;
    // The fixed seed makes the same tags on each run, so a failure can be repeated.
    juce::Random r (11);
    // An H.264 or AAC header (coded frame), then made-up bytes.
    auto bytes = [&r] (size_t n, char first) {
        std::string s (n, '\0');
        s[0] = first;
        s[1] = 1;
        // Random bytes start after the header: at 2 for AAC, at 5 for H.264, whose bytes 2 to 4
        // stay zero as the composition time. The cast matters where char is signed, since first
        // would then be negative and not equal to the int 0xAF. n must be at least 2.
        for (size_t i = first == (char) 0xAF ? 2 : 5; i < n; ++i)
            s[i] = (char) r.nextInt (256);
        return s;
    };
    // The length 8 is given because the literal contains zero bytes, and the constructor without a
    // length would stop at the first one.
    tags.push_back ({ 18, 0, rt::Amf().str ("onMetaData").out + std::string ("\x08\x00\x00\x00\x00\x00\x00\x09", 8) });
    std::uint32_t t = 0;
    // Video steps by 40 up to t = 800 and by 33 after that, so both repeated and changed deltas
    // occur. Every seventh frame is 3000 bytes instead of 400, which changes the length on the
    // video stream as well.
    for (int i = 0; i < 40; ++i)
    {
        tags.push_back ({ 9, t, bytes (i % 7 == 0 ? 3000 : 400, (char) (i % 7 == 0 ? 0x17 : 0x27)) }); // same length: types 2 and 3
        tags.push_back ({ 8, t + 5, bytes ((size_t) (100 + i), (char) 0xAF) });                          // new length: type 1
        t += i < 20 ? 40 : 33;
    }
    tags.push_back ({ 9, 0x01000000, bytes (500, 0x27) });     // the delta needs the extended field
    tags.push_back ({ 9, 0x01000028, bytes (500, 0x27) });     // back to a small delta
    // The step from the tag before is 0x1000000, one more than the 24-bit field can hold. The next
    // tag repeats that step and the length of 500, so a header without any new fields is enough
    // for it.
    tags.push_back ({ 9, 0x01000028 + 0x1000000, bytes (500, 0x27) });
    tags.push_back ({ 9, 0x01000028 + 0x2000000, bytes (500, 0x27) }); // repeated extended delta: type 3
    return tags;
}

// Sends one session under several pairs of chunk size and piece size. The expected answers and
// tags are the same for each pair, so neither the publisher's chunking nor the way bytes arrive
// may change the result.
TEST (RestreamGate, PublisherIsAnsweredAndItsMediaBecomesFlv)
{
    const auto tags = mediaTags();
    struct Case { const char* name; size_t chunkSize; size_t piece; };
    // chunkSize is announced in the stream and used to encode it; piece is only how feed() slices
    // the finished bytes. The sizes are chosen so that pieces end inside headers, payloads and the
    // handshake.
    const Case cases[] = {
        { "default chunk size, all at once", 128, 0 },
        { "large chunks, byte by byte", 65536, 1 },
        { "one-byte chunks", 1, 4093 },
        { "odd pieces", 4096, 97 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RtmpSession s ("live", "mivo");
        // Has to be on before feeding, because the count of s.tags() is compared further down.
        s.keepTags (true);
        // Handshake, then chunk streams of each header size (2-byte and 3-byte ids too).
        std::string bytes = rt::handshake() + rt::setChunkSize ((std::uint32_t) c.chunkSize);
        // From here on everything is encoded with c.chunkSize, since the size announced just
        // before is already in force. An encoder still using 128 would put chunk headers where the
        // session expects payload.
        bytes += rt::connect ("live", c.chunkSize);
        bytes += rt::streamNameCommand ("releaseStream", 2, "mivo", 0, c.chunkSize);
        bytes += rt::streamNameCommand ("FCPublish", 3, "mivo", 0, c.chunkSize);
        bytes += rt::command ("createStream", 4, rt::Amf().null().out, 0, c.chunkSize);
        // The name carries a query, so this also checks that "mivo?token=1" is accepted for the
        // key "mivo".
        bytes += rt::message (300, 20, 1, 0, rt::Amf().str ("publish").num (5).null().str ("mivo?token=1").str ("live").out, c.chunkSize);
        // One encoder serves the whole loop because a shortened header refers to the previous
        // message on the same chunk stream.
        rt::ChunkEncoder enc;
        enc.chunkSize = c.chunkSize;
        for (const auto& t : tags)
        {
            const auto payload = t.type == 18 ? rt::Amf().str ("@setDataFrame").out + t.data : t.data;
            // The three ids cover each basic header length: 4 fits in one byte, 70 needs two and
            // 400 needs three.
            bytes += enc (t.type == 8 ? 4 : (t.type == 9 ? 70 : 400), t.type, 1, t.timestamp, payload);
        }
        const auto f = feed (s, bytes, c.piece);
        ASSERT_EQ (f.state, RtmpSession::State::publishing) << s.reason();

        // S0 S1 S2 first, S2 the echo of C1; then the answers a client waits for.
        ASSERT_GE (f.reply.size(), 3073u);
        EXPECT_EQ (f.reply[0], 3);
        // The version bytes C0 and S0 take one byte and each other handshake part 1536. So S2
        // starts at 1 + 1536 = 1537, C1 starts at 1, and the reply must hold at least 1 + 2 × 1536
        // = 3073 bytes.
        EXPECT_EQ (f.reply.substr (1537, 1536), bytes.substr (1, 1536));
        for (const auto* expected : { "NetConnection.Connect.Success", "onFCPublish", "NetStream.Publish.Start" })
            EXPECT_TRUE (contains (f.reply, expected)) << expected;
        EXPECT_FALSE (contains (f.reply, "mivo")) << "the key is never echoed";

        // The FLV holds every tag, re-timed as sent; data tags lose "@setDataFrame".
        const auto written = s.tags();
        // The counts are asserted, not just expected, because the loop below indexes both lists by
        // the same i.
        ASSERT_EQ (written.size(), tags.size());
        juce::TemporaryFile tmp;
        tmp.getFile().replaceWithData (f.flv.data(), f.flv.size());
        const auto back = rt::readFlv (tmp.getFile());
        ASSERT_EQ (back.size(), tags.size());
        for (size_t i = 0; i < tags.size(); ++i)
        {
            EXPECT_EQ (back[i].type, tags[i].type) << i;
            EXPECT_EQ (back[i].timestamp, tags[i].timestamp) << i;
            EXPECT_EQ (back[i].data, tags[i].data) << i;
        }
        // A 9-byte FLV header followed by the 4-byte size of the previous tag, which is 0 before
        // the first one. Hence the 13 that other tests use as the size of an FLV without media.
        EXPECT_EQ (f.flv.substr (0, 13), std::string ("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13));

        // The publisher's own end ends the session.
        std::string reply, flv;
        // Fresh reply and flv strings are used for this call, so an empty flv shows that ending
        // the session adds nothing to the file.
        const auto unpublish = rt::streamNameCommand ("FCUnpublish", 6, "mivo", 0, c.chunkSize);
        EXPECT_EQ (s.feed (unpublish.data(), unpublish.size(), reply, flv), RtmpSession::State::ended);
        EXPECT_TRUE (flv.empty());
    }
}

// The publisher is acknowledged as its window asks, so a client that keeps to
// the window never stalls.
TEST (RestreamGate, AcknowledgesWhatItReceived)
{
    RtmpSession s ("live", "mivo");
    std::string window;
    rt::putBe (window, 100000, 4);
    auto f = feed (s, rt::publishSession ("live", "mivo") + rt::message (2, 5, 0, 0, window));
    ASSERT_EQ (f.state, RtmpSession::State::publishing);
    // Marks the end of the handshake and command answers, so that the count below looks only at
    // what the media brought about.
    const auto start = f.reply.size();
    // 5 + 3995 = 4000 bytes, which fit in one 4096-byte chunk. Sixty of them make 240,000 bytes,
    // and with the session's opening and the headers the total passes 100,000 and 200,000 but not
    // 300,000, which gives the two acknowledgements expected.
    std::string video = std::string ("\x27\x01\x00\x00\x00", 5) + std::string (3995, 'v');
    for (int i = 0; i < 60; ++i)
    {
        const auto m = rt::message (6, 9, 1, (std::uint32_t) i * 40, video, 4096);
        s.feed (m.data(), m.size(), f.reply, f.flv);
    }
    // Type 3 messages on chunk stream 2 carry the byte count.
    int acks = 0;
    // An acknowledgement takes 16 bytes: a 12-byte header and a 4-byte count. The type is at
    // offset 7, after 1 byte of basic header, 3 of timestamp and 3 of length. The stride stays
    // aligned only while each message after start has this size.
    for (size_t p = start; p + 16 <= f.reply.size(); p += 16)
        acks += f.reply[p] == 0x02 && f.reply[p + 7] == 0x03 ? 1 : 0;
    EXPECT_EQ (acks, 2);
}

// Each case is a well-formed session that differs only in application and stream name. A refusal
// must therefore be reported as one for the name, which the next test requires to be false for
// unreadable streams.
TEST (RestreamGate, TurnsAwayWrongApplicationsAndNames)
{
    struct Case
    {
        const char* name;
        std::string app, streamName;
        bool accepted;
    };
    // The literal is split because "a" is a hex digit and would otherwise be taken into the escape
    // \xF1.
    const std::string overRead = juce::String::repeatedString ("\xF1" "a", 100).toStdString() + "?\xF1";
    // The last name is 4 + 296 = 300 characters and has the right key before its "?", so its
    // length alone is what makes it wrong.
    const Case cases[] = {
        { "right", "live", "k3y", true },
        { "query after the key", "live", "k3y?token=abc", true },
        { "slash after the application", "live/", "k3y", true },
        { "other application", "lives", "k3y", false },
        { "application in another case", "Live", "k3y", false },
        { "empty application", "", "k3y", false },
        { "application with the key inside", "live/k3y", "", false },
        { "byte that is no character in the application", "li\xF1ve", "k3y", false },
        { "wrong key", "live", "guess", false },
        { "key in another case", "live", "K3Y", false },
        { "longer key", "live", "k3y2", false },
        { "key with a slash", "live", "k3y/", false },
        { "empty key", "live", "", false },
        { "key with a space", "live", "k3y ", false },
        { "non-ASCII byte inside the key", "live", "k\xB3y", false },
        { "bytes that over-read a lenient reader", "live", overRead, false },
        { "name of 300 characters", "live", "k3y?" + std::string (296, 'a'), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RtmpSession s ("live", "k3y");
        // A video message follows the publish request at once, without waiting for the answer. An
        // accepted session must write it, giving more than the 13 opening bytes, and a refused one
        // must write nothing.
        const auto f = feed (s, rt::publishSession (c.app, c.streamName) + rt::message (6, 9, 1, 0, "\x17\x01video"));
        if (c.accepted)
        {
            EXPECT_EQ (f.state, RtmpSession::State::publishing) << s.reason();
            EXPECT_GT (f.flv.size(), 13u);
            continue;
        }
        EXPECT_EQ (f.state, RtmpSession::State::refused);
        EXPECT_TRUE (s.refusedForName()) << s.reason();
        EXPECT_TRUE (f.flv.empty());
        EXPECT_FALSE (contains (f.reply, "NetStream.Publish.Start"));
    }
}

// Each stream is refused for its form or order, not for its name. The first table covers sessions
// that must not reach publishing, the second those that go wrong after it.
TEST (RestreamGate, RefusesWhatItCannotReadForSure)
{
    // Each prefix extends the one before by a valid step, so what a case appends to it is the
    // cause of the refusal.
    const auto hs = rt::handshake();
    const auto connected = hs + rt::connect ("live");
    const auto created = connected + rt::command ("createStream", 2, rt::Amf().null().out);
    const auto publishing = rt::publishSession ("live", "mivo");
    // Writes a full chunk header by hand and no payload, so a case can announce a length it does
    // not deliver. The stream id goes out lowest byte first, unlike the other fields: 1 becomes 01
    // 00 00 00.
    auto header0 = [] (std::uint32_t csid, std::uint32_t ts, std::uint32_t length, std::uint8_t type, std::uint32_t streamId) {
        std::string m = rt::basicHeader (0, csid);
        rt::putBe (m, ts, 3);
        rt::putBe (m, length, 3);
        m += (char) type;
        for (int i = 0; i < 4; ++i)
            m += (char) ((streamId >> (8 * i)) & 0xff);
        return m;
    };
    auto amfCommand = [] (const std::string& values) { return rt::message (3, 20, 0, 0, values); };
    // The 200 objects are opened inside each other and none is closed.
    std::string deep = rt::Amf().str ("connect").num (1).out;
    for (int i = 0; i < 200; ++i)
        deep += rt::Amf().beginObject().key ("a").out;
    std::string noise (5000, '\0');
    juce::Random r (7);
    for (auto& ch : noise)
        ch = (char) r.nextInt (256);

    // A stream that two readers would take apart differently: chunk size
    // 65535, a message on chunk stream 7 whose continuation carries a type 2
    // header with an extended timestamp, then type 3 chunks.
    auto splitByHeader = [&] (const std::string& before, std::uint32_t chunk, std::uint32_t length) {
        // 0xFFFFFF in the timestamp field says that the real value, here 1000, follows in four
        // more bytes.
        std::string m = before + rt::setChunkSize (chunk) + header0 (7, 0xFFFFFF, length, 20, 0);
        rt::putBe (m, 1000, 4);
        m += rt::Amf().str ("publish").num (5).null().str ("wrong-key").out;
        // The AMF values above take 10 + 9 + 1 + 12 = 32 bytes, so this padding fills the first
        // chunk exactly and the next header lands on the chunk boundary. Changing the name or the
        // command means changing the 32, and chunk must not be below it.
        m += std::string (chunk - 32, '\0');
        m += rt::basicHeader (2, 7);
        rt::putBe (m, 0xFFFFFF, 3);
        rt::putBe (m, 2000, 4);
        m += std::string (chunk, 'x');
        for (int i = 0; i < 4; ++i)
        {
            // These chunks carry no extended timestamp, although the header before them used one.
            // A reader that expects it here would take four bytes of payload for it.
            m += rt::basicHeader (3, 7);
            m += std::string (chunk, 'y');
        }
        return m;
    };
    auto extendedChanges = [&] {
        // The message is 300 bytes and chunks are still 128, so it is unfinished when the type 3
        // chunk arrives. Its extended timestamp should repeat 1000 but is 1001.
        std::string m = created + header0 (7, 0xFFFFFF, 300, 20, 0);
        rt::putBe (m, 1000, 4);
        m += std::string (128, '\0');
        m += rt::basicHeader (3, 7);
        rt::putBe (m, 1001, 4);
        m += std::string (128, '\0');
        return m;
    };
    // Fifty chunk streams each begin a 200-byte message and deliver 128 bytes of it, so fifty
    // messages are open at once.
    std::string chunkStreams = created;
    for (std::uint32_t csid = 10; csid < 60; ++csid)
        chunkStreams += header0 (csid, 0, 200, 20, 0) + std::string (128, '\0');
    // Each message here is small and well formed; it is their total, past maxBytesBeforePublish,
    // that has to end the session.
    std::string chatter = created;
    while (chatter.size() < RtmpSession::maxBytesBeforePublish + 100)
        chatter += rt::message (2, 4, 0, 0, std::string ("\x00\x06\x00\x00\x00\x00", 6));

    struct Case { const char* name; std::string bytes; };
    // Several cases turn on one detail. The oversized command sends only its header, so the
    // announced 8,388,608 bytes must be enough to refuse it. The doubled app ends with the right
    // one, so taking the last value would let it in. The cut AMF string announces 16 bytes and
    // brings two.
    const Case cases[] = {
        { "not RTMP at all", "GET / HTTP/1.1\r\n\r\n" },
        { "another handshake version", std::string (1, '\x06') + hs.substr (1) },
        { "noise after the handshake", hs + noise },
        { "split by a header, chunk size 65535", splitByHeader (hs, 65535, 200000) },
        { "split by a header after connect", splitByHeader (created, 128, 400) },
        { "extended timestamp changes within a message", extendedChanges() },
        { "a chunk without a header before it", hs + rt::basicHeader (3, 3) + std::string (200, 'x') },
        { "oversized command", hs + header0 (3, 0, 1 << 23, 20, 0) },
        { "chunk size 0", hs + rt::setChunkSize (0) },
        { "chunk size with the top bit", hs + rt::setChunkSize (0x80000000u) },
        { "chunk size beyond a message", hs + rt::setChunkSize (0x7fffffff) },
        { "control message of the wrong size", hs + rt::message (2, 1, 0, 0, std::string ("\x00\x00\x10", 3)) },
        { "media before connect", hs + rt::message (6, 9, 1, 0, "\x17\x01" "abcd") },
        { "media before publish", created + rt::message (6, 9, 1, 0, "\x17\x01" "abcd") },
        { "data before publish", created + rt::message (5, 18, 1, 0, rt::Amf().str ("onMetaData").out) },
        { "request before connect", hs + rt::command ("createStream", 2, rt::Amf().null().out) },
        { "second connect", connected + rt::connect ("live") },
        { "app given twice", hs + amfCommand (rt::Amf().str ("connect").num (1).beginObject().key ("app").str ("other").key ("app").str ("live").endObject().out) },
        { "app that is not a string", hs + amfCommand (rt::Amf().str ("connect").num (1).beginObject().key ("app").num (3).endObject().out) },
        { "connect without an object", hs + amfCommand (rt::Amf().str ("connect").num (1).null().out) },
        { "200-deep AMF", hs + amfCommand (deep) },
        { "AMF reference marker", hs + amfCommand (rt::Amf().str ("connect").num (1).out + std::string ("\x07\x00\x01", 3)) },
        { "AMF cut short", hs + amfCommand (rt::Amf().str ("connect").num (1).out + std::string ("\x02\x00\x10" "ab", 5)) },
        { "command name that is a number", hs + amfCommand (rt::Amf().num (1).num (1).out) },
        { "play instead of publish", created + rt::streamNameCommand ("play", 3, "mivo", 1) },
        { "publish before createStream", connected + rt::streamNameCommand ("publish", 3, "mivo", 1) },
        { "publish on stream 0", created + rt::streamNameCommand ("publish", 3, "mivo", 0) },
        { "second createStream", created + rt::command ("createStream", 3, rt::Amf().null().out) },
        { "AMF3 data message", created + rt::message (5, 15, 1, 0, std::string ("\x00\x02", 2)) },
        { "aggregate message", created + rt::message (5, 22, 1, 0, std::string (20, '\0')) },
        { "too many chunk streams", chunkStreams },
        { "chatter without a publish request", chatter },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Whole and byte by byte, each with a new session, because a refusal must not depend on
        // how the bytes were split on arrival.
        for (const size_t piece : { (size_t) 0, (size_t) 1 })
        {
            RtmpSession s ("live", "mivo");
            // Media after the fault shows that the refusal lasts: a session that picked up again
            // could write it to the FLV.
            const auto f = feed (s, c.bytes + rt::message (6, 9, 1, 0, "\x17\x01" "late media"), piece);
            EXPECT_EQ (f.state, RtmpSession::State::refused) << piece;
            EXPECT_FALSE (s.refusedForName()) << s.reason();
            EXPECT_STRNE (s.reason(), "");
            EXPECT_TRUE (f.flv.empty()) << piece;
            EXPECT_FALSE (contains (f.reply, "NetStream.Publish.Start"));
        }
    }

    // Once publishing, a stream that turns unreadable ends there: nothing
    // from the doubtful message on is written.
    std::string split = publishing + rt::message (6, 9, 1, 0, "\x17\x01" "first") + header0 (6, 40, 10000, 9, 1) + std::string (4096, 'v');
    split += rt::basicHeader (2, 6);
    rt::putBe (split, 40, 3);
    split += std::string (4096, 'w');
    // The script data with a string past its end announces 0x8202 = 33282 bytes and brings six.
    const Case afterPublish[] = {
        { "a header in the middle of a media message", split },
        { "video that is not H.264", publishing + rt::message (6, 9, 1, 0, std::string ("\x12\x01\x00\x00\x00" "h263", 9)) },
        { "H.264 without its packet type", publishing + rt::message (6, 9, 1, 0, "\x17") },
        { "H.264 of an unknown packet type", publishing + rt::message (6, 9, 1, 0, std::string ("\x17\x05\x00\x00\x00", 5)) },
        { "audio that is not AAC", publishing + rt::message (4, 8, 1, 0, "\x2f" "mp3 frame") },
        { "script data whose string runs past its end", publishing + rt::message (5, 18, 1, 0, std::string ("\x02\x82\x02" "onMeta", 9)) },
        { "script data that is not named", publishing + rt::message (5, 18, 1, 0, rt::Amf().num (1).out) },
        { "script data under a name too long to be read as one", publishing + rt::message (5, 18, 1, 0, rt::Amf().str (std::string (32, 'n')).num (1).out) },
        { "script data the stream server reads as a caption", publishing + rt::message (5, 18, 1, 0, rt::Amf().str ("onTextData").num (1).out) },
        { "media on another stream", publishing + rt::message (6, 9, 2, 0, "\x17\x01" "abcd") },
    };
    for (const auto& c : afterPublish)
    {
        SCOPED_TRACE (c.name);
        RtmpSession s ("live", "mivo");
        const auto f = feed (s, c.bytes + rt::message (6, 9, 1, 80, "\x17\x01" "late media"));
        // A fault while publishing gives refused, which keeps it apart from the ended state of a
        // publisher that stops by itself.
        EXPECT_EQ (f.state, RtmpSession::State::refused);
        juce::TemporaryFile tmp;
        tmp.getFile().replaceWithData (f.flv.data(), f.flv.size());
        const auto back = rt::readFlv (tmp.getFile());
        for (const auto& t : back)
            EXPECT_NE (t.data, std::string ("\x17\x01" "late media"));
        // Only the split case sends a good media message before its fault, so one tag is the most
        // that may be in the file.
        EXPECT_LE (back.size(), 1u);
    }
}

} // namespace
