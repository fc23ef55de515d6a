// Wire format of the switcher protocol: the bytes we send, the walk over the
// blocks we receive, and what each report does to the client's mirror.
#include "AtemTestSupport.h"

using namespace atemtest;
namespace proto = zatem::protocol;

TEST (AtemProtocol, HelloIsTheFixedConnectRequest)
{
    const std::vector<int> expected { 0x10, 0x14, 0x53, 0xAB, 0, 0, 0, 0, 0x00, 0x3A, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0 };
    const auto a = proto::makeHello();
    const auto b = proto::makeHello();
    ASSERT_EQ (a.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (a[i], expected[i]) << "byte " << i;
    EXPECT_EQ (a, b);
}

TEST (AtemProtocol, AckCarriesSessionAndAcknowledgedId)
{
    const auto a = proto::makeAck (0x8123, 0x0102);
    const std::vector<int> expected { 0x80, 0x0C, 0x81, 0x23, 0x01, 0x02, 0, 0, 0, 0, 0, 0 };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (a[i], expected[i]) << "byte " << i;
}

TEST (AtemProtocol, CommandPacketLayout)
{
    const auto payload = proto::inputPayload (0x0103);
    const auto p = proto::makeCommand (0x8123, 1, "CPgI", payload.data(), 4);
    const std::vector<int> expected { 0x08, 24, 0x81, 0x23, 0, 0, 0, 0, 0, 0, 0, 1,
                                      0, 12, 0, 0, 'C', 'P', 'g', 'I', 0, 0, 1, 3 };
    ASSERT_EQ (p.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (p[i], expected[i]) << "byte " << i;

    // Lengths past 255 spill into the low bits of the flag byte.
    std::vector<std::uint8_t> big (300, 0xAA);
    const auto q = proto::makeCommand (1, 2, "TEST", big.data(), (int) big.size());
    ASSERT_EQ (q.size(), 320u);
    EXPECT_EQ (q[0], 0x08 | 0x01);
    EXPECT_EQ (q[1], 320 & 0xff);
    EXPECT_EQ (proto::read16 (&q[12]), 308);
}

TEST (AtemProtocol, CommandPayloads)
{
    using P = std::array<std::uint8_t, 4>;
    EXPECT_EQ (proto::inputPayload (2), (P { 0, 0, 0, 2 }));
    EXPECT_EQ (proto::inputPayload (0x1234), (P { 0, 0, 0x12, 0x34 }));
    EXPECT_EQ (proto::leadingFlagPayload (true), (P { 1, 0, 0, 0 }));
    EXPECT_EQ (proto::leadingFlagPayload (false), (P { 0, 0, 0, 0 }));
    EXPECT_EQ (proto::keyerPayload (true), (P { 0, 1, 0, 0 }));
    EXPECT_EQ (proto::stylePayload (3), (P { 1, 0, 3, 0 }));
}

TEST (AtemProtocol, PacketIdIsFifteenBitsWide)
{
    struct Case { std::uint16_t in, out; };
    for (auto c : { Case { 0, 1 }, Case { 1, 2 }, Case { 0x7FFE, 0x7FFF }, Case { 0x7FFF, 0 } })
        EXPECT_EQ (proto::nextPacketId (c.in), c.out) << c.in;

    std::uint16_t id = 0;
    for (int i = 0; i < 32768; ++i)
        id = proto::nextPacketId (id);
    EXPECT_EQ (id, 0) << "the 32768th command after a hello carries 0";

    // Which ids an ACK of `reference` covers, across the wrap.
    struct Order { std::uint16_t id, reference; bool covered; };
    for (auto c : { Order { 5, 5, true }, Order { 4, 5, true }, Order { 6, 5, false }, Order { 0x7FFF, 2, true },
                    Order { 2, 0x7FFF, false }, Order { 0, 0x3FFF, true }, Order { 0, 0x4000, false } })
        EXPECT_EQ (proto::isAtOrBefore (c.id, c.reference), c.covered) << c.id << " vs " << c.reference;
}

namespace
{
std::vector<std::string> blockNames (const Bytes& p, int datagramLength)
{
    std::vector<std::string> names;
    proto::forEachBlock (p.data(), datagramLength, [&] (const char* n, const std::uint8_t*, int) { names.emplace_back (n, 4); });
    return names;
}
} // namespace

TEST (AtemProtocol, BlockWalkStopsAtTheShorterLengthAndAtBadBlocks)
{
    const auto a = block ("AAAA", { 1, 2, 3, 4 });
    const auto b = block ("BBBB", { 5, 6 });
    const auto c = block ("CCCC", {});
    auto p = packet (proto::reliable, 1, 1, { a, b, c });
    const int full = (int) p.size();

    EXPECT_EQ (blockNames (p, full), (std::vector<std::string> { "AAAA", "BBBB", "CCCC" }));
    // The datagram ends inside "BBBB": only the first block is whole.
    EXPECT_EQ (blockNames (p, 12 + 12 + 9), (std::vector<std::string> { "AAAA" }));

    // Header length shorter than the datagram: the tail is not read.
    auto shortHeader = p;
    shortHeader[1] = (std::uint8_t) (12 + 12 + 10);
    EXPECT_EQ (blockNames (shortHeader, full), (std::vector<std::string> { "AAAA", "BBBB" }));

    // Header length longer than the datagram: read up to the datagram's end.
    auto longHeader = p;
    longHeader[0] = (std::uint8_t) (longHeader[0] | 0x07);
    EXPECT_EQ (blockNames (longHeader, full), (std::vector<std::string> { "AAAA", "BBBB", "CCCC" }));

    // A block length below 8 stops the walk; the blocks before it count.
    auto bad = p;
    proto::write16 (&bad[12 + 12], 5);
    EXPECT_EQ (blockNames (bad, full), (std::vector<std::string> { "AAAA" }));

    // A block running past the end stops the walk.
    auto past = p;
    proto::write16 (&past[12 + 12], 200);
    EXPECT_EQ (blockNames (past, full), (std::vector<std::string> { "AAAA" }));

    EXPECT_TRUE (blockNames (p, 11).empty());
}

TEST (AtemProtocol, TextFieldsEndAtZeroOrLimit)
{
    std::vector<std::uint8_t> sixty (60, 'x');
    EXPECT_EQ (proto::readText (sixty.data(), 60, 44), juce::String::repeatedString ("x", 44));
    const std::uint8_t early[] = { 'S', 'i', 'm', 0, 'z', 'z' };
    EXPECT_EQ (proto::readText (early, 6, 44), "Sim");
    const std::uint8_t utf8[] = { 0xC3, 0xA9, 't', 0xC3, 0xA9 };
    EXPECT_EQ (proto::readText (utf8, 5, 20), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t\xc3\xa9")));
    // Cut inside the last character by the field's limit: the piece is dropped.
    EXPECT_EQ (proto::readText (utf8, 5, 4), juce::String (juce::CharPointer_UTF8 ("\xc3\xa9t")));
    // Bytes that are not UTF-8 anywhere else give no name.
    const std::uint8_t broken[] = { 'C', 0xBB, 'a', 'm' };
    EXPECT_EQ (proto::readText (broken, 4, 20), juce::String());
    const std::uint8_t lead[] = { 0xF1, 0 };
    EXPECT_EQ (proto::readText (lead, 2, 20), juce::String());
}

// Reports fed straight into an idle client (never connected, so its ACKs
// have nowhere to go).
class AtemReports : public ::testing::Test
{
protected:
    zatem::AtemClient client;

    void feed (const std::vector<Bytes>& blocks)
    {
        const auto p = packet (0, 0x1111, 0, blocks);
        client.handlePacket (p.data(), (int) p.size());
    }
};

TEST_F (AtemReports, InputsRecordingAndLogo)
{
    ASSERT_FALSE (client.enabled.load());
    EXPECT_EQ (client.programInput.load(), -1);
    EXPECT_EQ (client.previewInput.load(), -1);

    feed ({ block ("PrgI", { 0, 0, 0, 3 }), block ("PrvI", { 0, 0, 0x01, 0x02 }) });
    EXPECT_EQ (client.programInput.load(), 3);
    EXPECT_EQ (client.previewInput.load(), 0x0102);

    // Another mix effect, or a short payload, changes nothing.
    feed ({ block ("PrgI", { 1, 0, 0, 7 }), block ("PrvI", { 0, 0, 9 }) });
    EXPECT_EQ (client.programInput.load(), 3);
    EXPECT_EQ (client.previewInput.load(), 0x0102);

    feed ({ block ("RTMS", { 0, 1 }) });
    EXPECT_TRUE (client.recording.load());
    feed ({ block ("RTMS", { 0xFF, 0xFE }) });
    EXPECT_FALSE (client.recording.load()) << "only bit 0 of byte 1 counts";
    feed ({ block ("RTMS", { 0 }) });
    EXPECT_FALSE (client.recording.load());

    feed ({ block ("DskS", { 0, 1 }) });
    EXPECT_TRUE (client.logoOn.load());
    feed ({ block ("DskS", { 1, 0 }) });
    EXPECT_TRUE (client.logoOn.load()) << "keyer 2 is not the logo";
    feed ({ block ("DskS", { 0, 0 }) });
    EXPECT_FALSE (client.logoOn.load());

    EXPECT_EQ (client.sessionId.load(), 0x1111);
    EXPECT_FALSE (client.connected.load()) << "reports without a handshake connect nothing";
}

TEST_F (AtemReports, StreamStatus)
{
    struct Case { int status; bool on; };
    for (auto c : { Case { 2, true }, Case { 1, false }, Case { 4, true }, Case { 3, false }, Case { 0x0102, false },
                    Case { 2, true }, Case { 6, false } })
    {
        feed ({ block ("StRS", { (c.status >> 8) & 0xff, c.status & 0xff }) });
        EXPECT_EQ (client.streaming.load(), c.on) << "status " << c.status;
    }
}

TEST_F (AtemReports, ProductAndInputNames)
{
    // The product-name report as a switcher sends it: 40 name bytes (zero
    // padded), the model byte, three bytes more. A name of all 40 bytes runs
    // straight into the model byte.
    struct Case { std::string name; int model; };
    for (const auto& c : { Case { "ATEM Television Studio HD8 ISO Extreme X", 0x0F }, Case { "ATEM Mini Pro", 0x0E },
                           Case { std::string (39, 'n'), 'M' }, Case { std::string (40, 'n'), 'M' } })
    {
        ASSERT_LE (c.name.size(), 40u);
        Bytes pin { 0, 52, 0, 0, '_', 'p', 'i', 'n' };
        pin.insert (pin.end(), c.name.begin(), c.name.end());
        pin.resize (8 + 40, 0);
        pin.insert (pin.end(), { (std::uint8_t) c.model, 0, 0, 0 });
        auto p = packet (proto::reliable, 0x8123, 7, { pin, block ("PrgI", { 0, 0, 0, 4 }) });
        ASSERT_EQ (p.size(), 12u + 52u + 12u);
        client.programInput = -1;
        client.handlePacket (p.data(), (int) p.size());
        EXPECT_EQ (client.productName, juce::String (c.name)) << c.name;
        EXPECT_EQ (client.programInput.load(), 4) << "the block after the name is read where it starts";
    }
    feed ({ textBlock ("_pin", {}, std::string (60, 'P'), 60) });
    EXPECT_EQ (client.productName, juce::String::repeatedString ("P", 40));
    feed ({ textBlock ("_pin", {}, "Sim Mini", 44) });
    EXPECT_EQ (client.productName, "Sim Mini");

    EXPECT_EQ (client.getInputName (3), "CAM 3");
    feed ({ textBlock ("InPr", { 0, 3 }, "Stage Left", 26) });
    EXPECT_EQ (client.getInputName (3), "Stage Left");
    EXPECT_EQ (client.getInputName (4), "CAM 4");

    // Twenty-one bytes of name: only twenty are taken.
    feed ({ textBlock ("InPr", { 0, 4 }, std::string (21, 'n'), 26) });
    EXPECT_EQ (client.getInputName (4), juce::String::repeatedString ("n", 20));

    // Ignored: id out of range, empty name, short payload.
    feed ({ textBlock ("InPr", { 0, 21 }, "Far", 26), textBlock ("InPr", { 0, 0 }, "Zero", 26),
            textBlock ("InPr", { 0, 3 }, "", 26), textBlock ("InPr", { 0, 3 }, "Short", 25) });
    EXPECT_EQ (client.getInputName (21), "CAM 21");
    EXPECT_EQ (client.getInputName (0), "CAM 0");
    EXPECT_EQ (client.getInputName (3), "Stage Left");
}

TEST_F (AtemReports, BlocksBeforeAFaultAreApplied)
{
    auto p = packet (0, 1, 0, { block ("PrgI", { 0, 0, 0, 5 }), block ("PrvI", { 0, 0, 0, 6 }) });
    proto::write16 (&p[12 + 12], 3); // second block broken
    client.handlePacket (p.data(), (int) p.size());
    EXPECT_EQ (client.programInput.load(), 5);
    EXPECT_EQ (client.previewInput.load(), -1);

    // Too short for a header: nothing at all, not even the session.
    const auto before = client.sessionId.load();
    const std::uint8_t tiny[11] = { 0x08, 11, 0x44, 0x44 };
    client.handlePacket (tiny, 11);
    EXPECT_EQ (client.sessionId.load(), before);
}

TEST_F (AtemReports, HelloPacketsAreNotSearchedForBlocks)
{
    // A well-formed block where a data packet would have one (its length's
    // high byte doubles as an unknown handshake code 0): must be ignored.
    const auto p = packet (proto::hello, 0x53AB, 0, { block ("PrgI", { 0, 0, 0, 8 }) });
    client.handlePacket (p.data(), (int) p.size());
    EXPECT_EQ (client.programInput.load(), -1);

    // Code 3 closes the connection; a 12-byte hello does nothing.
    client.handlePacket (helloReply (3).data(), 20);
    EXPECT_FALSE (client.connected.load());
    const auto twelve = packet (proto::hello, 0x2222, 0);
    client.handlePacket (twelve.data(), 12);
    EXPECT_FALSE (client.connected.load());
    EXPECT_EQ (client.sessionId.load(), 0x2222) << "the session is taken over before the hello is looked at";
}
