// The switcher client against a simulated switcher on loopback: settings
// file, handshake, session take-over, reports, commands, silence, refusal,
// foreign senders and the automatic camera switch.
#include "AtemTestSupport.h"
#include "TestSupport.h"
#include <cmath>
#include <cstring>
#include <map>
#include <set>

using namespace atemtest;
namespace proto = zatem::protocol;

namespace
{
// Static, so a test can delete or overwrite the file before it builds a client, which reads its
// settings during construction. All clients here share this one file, so a test that changes it
// affects whatever client is built next.
juce::File atemXml() { return zatem::AtemClient::settingsFile(); }

// The payload starts at byte 20 and the input number is its second 16-bit word, high byte first:
// payload 0, 0, 0, 4 gives 4. This holds for CPgI and CPvI; other commands lay out their payload
// differently. The packet must have at least 24 bytes.
int inputOf (const Bytes& command) { return proto::read16 (&command[22]); }

// Twenty bytes cover the 12-byte packet header and the 8-byte header of the first block. The size
// is tested first so that p[0] is never read from an empty packet.
bool isCommand (const Bytes& p) { return p.size() >= 20 && (p[0] & proto::reliable) != 0; }

// Keeps arrival order and repeats, so a command that was sent again is listed again. Tests use an
// empty result to show that nothing was sent and the size to show that exactly one cut went out.
std::vector<std::string> commandNames (const std::vector<Bytes>& packets)
{
    std::vector<std::string> names;
    for (auto& p : packets)
        if (isCommand (p))
            names.push_back (nameOf (p));
    return names;
}

// Cuts as hard cuts, whatever an earlier test saved.
void useHardCuts (zatem::AtemClient& client)
{
    // Read, change one field and write back, so the other settings stay as they were. With trans
    // at 1 cutTo sends CPvI and DAut instead of a single CPgI, and tests that count or name
    // packets would see the wrong ones.
    auto s = client.getSettings();
    s.trans = 0;
    client.setSettings (s);
}

// Automatic cuts every 4 beats of a host at 120 BPM and 48 kHz, hard cuts,
// cameras of `mask` in order.
void cutOnTheHostBeat (zatem::AtemClient& client, std::atomic<double>& hostBeat, int mask)
{
    client.setBeatSource ([&hostBeat] { return hostBeat.load(); }, [] { return 2.0 / 48000.0; });
    auto s = client.getSettings();
    s.clock = 0;
    s.beats = 4;
    s.rnd = false;
    s.mode = 0;
    s.mask = mask;
    s.trans = 0;
    client.setSettings (s);
}

// Points a client at a loopback switcher; refuses anything else.
void connectLoopback (zatem::AtemClient& client, const juce::String& address)
{
    // A failed ASSERT returns from this helper only: connectTo is not reached, but the calling
    // test goes on. The address is trimmed for the check alone and handed over as given, so that
    // the client's own trimming can be tested.
    ASSERT_TRUE (address.trim().startsWith ("127."));
    client.connectTo (address);
}
} // namespace

class AtemClientTest : public ::testing::Test
{
protected:
    // Runs after each test of this fixture, so a send counted in blockedSends fails the test even
    // if its own checks passed. The counter is not reset here.
    void TearDown() override { EXPECT_EQ (blockedSends().load(), 0); }
};

TEST_F (AtemClientTest, FreshClientHasTheDefaultsAndStaysIdle)
{
    // With no file to read, the client must fall back on its built-in values. The inner scope ends
    // the client before the folder is seeded again.
    atemXml().deleteFile();
    {
        zatem::AtemClient client;
        const auto s = client.getSettings();
        EXPECT_EQ (s.ip, "192.168.10.240");
        // Read together, the defaults cut every 4 beats, pick at random among the cameras that are
        // not on program (mode 1), cut hard (trans 0), use cameras 1 to 4 (mask 15 is bits 0 to 3)
        // and run on the client's own clock (clock 1).
        EXPECT_EQ (s.beats, 4);
        EXPECT_FALSE (s.rnd);
        EXPECT_EQ (s.rmin, 2);
        EXPECT_EQ (s.rmax, 8);
        EXPECT_EQ (s.mode, 1);
        EXPECT_EQ (s.trans, 0);
        EXPECT_EQ (s.mask, 15);
        EXPECT_EQ (s.clock, 1);
        EXPECT_FLOAT_EQ (s.bpm, 128.0f);
        EXPECT_EQ (client.getStatusText(), "Not connected");
        EXPECT_FALSE (client.enabled.load());
        EXPECT_EQ (client.getNextCutIn(), -1);
        EXPECT_FALSE (atemXml().existsAsFile()) << "loading never writes";
    }
    // The settings file outlives the client, so the folder is seeded anew before another test
    // builds one.
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, SettingsFileReading)
{
    struct Case { const char* attributes; int beats; };
    const Case cases[] = {
        { "bars=\"0\"", 4 },   { "bars=\"3\"", 12 },  { "bars=\"5\"", 4 },
        { "beats=\"16\" bars=\"2\"", 16 }, { "beats=\"5\"", 4 }, { "beats=\"32\"", 32 }, { "", 4 },
        { "bars=\"999999999\"", 4 }, { "bars=\"-2147483647\"", 4 }, { "bars=\"8\"", 32 },
    };
    for (auto& c : cases)
    {
        auto xml = juce::parseXML (juce::String ("<Anything ") + c.attributes + "/>");
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (zatem::AtemSettings::fromXml (*xml).beats, c.beats) << c.attributes;
    }

    auto xml = juce::parseXML ("<X ip=\" 127.0.0.9 \" rnd=\"1\" rmin=\"30\" rmax=\"-3\" mode=\"7\" trans=\"1\" mask=\"300\" clock=\"0\" bpm=\"99.5\"/>");
    const auto s = zatem::AtemSettings::fromXml (*xml);
    EXPECT_EQ (s.ip, "127.0.0.9");
    EXPECT_TRUE (s.rnd);
    EXPECT_EQ (s.rmin, 30) << "no range limits but for beats";
    EXPECT_EQ (s.rmax, -3);
    EXPECT_EQ (s.mode, 7);
    EXPECT_EQ (s.trans, 1);
    EXPECT_EQ (s.mask, 300);
    EXPECT_EQ (s.clock, 0);
    EXPECT_FLOAT_EQ (s.bpm, 99.5f);

    // A number that is not finite takes that attribute's default; the other
    // attributes are read as usual.
    const auto defaults = zatem::AtemSettings().toXml();
    for (auto* text : { "nan", "inf", "-inf", "1e999", "-NaN", " Infinity" })
        for (auto* attribute : { "beats", "bars", "rnd", "rmin", "rmax", "mode", "trans", "mask", "clock", "bpm" })
        {
            auto bad = juce::parseXML (juce::String ("<X ip=\"127.0.0.9\" ") + attribute + "=\"" + text + "\"/>");
            ASSERT_NE (bad, nullptr);
            auto read = zatem::AtemSettings::fromXml (*bad);
            EXPECT_EQ (read.ip, "127.0.0.9");
            read.ip = zatem::AtemSettings().ip;
            EXPECT_TRUE (read.toXml()->isEquivalentTo (defaults.get(), false))
                << attribute << "=\"" << text << "\" read as " << read.toXml()->toString (juce::XmlElement::TextFormat().singleLine());
        }
    EXPECT_FLOAT_EQ (zatem::AtemSettings::fromXml (*juce::parseXML ("<X bpm=\"3.5e38\"/>")).bpm, 128.0f)
        << "a tempo beyond a float's range would be infinite once stored";

    // Through the file: the own clock of a client whose atem.xml says
    // bpm="nan" runs at the default tempo.
    {
        const char* text = "<ZunoVSTAtem ip=\"\" clock=\"1\" bpm=\"nan\"/>";
        atemXml().replaceWithData (text, std::strlen (text));
        zatem::AtemClient client;
        EXPECT_FLOAT_EQ (client.getSettings().bpm, 128.0f);
        const double b0 = client.beatNow.load();
        ASSERT_TRUE (eventually ([&] { return client.beatNow.load() > b0 + 0.1; })) << client.beatNow.load();
        EXPECT_TRUE (std::isfinite (client.beatNow.load()));
    }

    // Unparseable file: defaults, even for the address. The last two once hung
    // the reader and read past the file's end.
    for (auto* text : { "<ZunoVSTAtem ip=", "<ZunoVSTAtem ip=\"127.0.0.5\"><?p?>x</ZunoVSTAtem>",
                        "<ZunoVSTAtem ip=\"127.0.0.5\">\xFF" })
    {
        atemXml().replaceWithData (text, std::strlen (text));
        zatem::AtemClient client;
        EXPECT_EQ (client.getSettings().ip, "192.168.10.240") << text;
        EXPECT_FALSE (client.enabled.load());
    }
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, SettingsAreWrittenInOrderAndReadBack)
{
    {
        // This client is gone before the second one is built, and every value set here differs
        // from its default, so what the second client reports can only have come from the file.
        zatem::AtemClient client;
        auto s = client.getSettings();
        s.ip = "127.0.0.30";
        s.beats = 12;
        s.rnd = true;
        s.rmin = 3;
        s.rmax = 16;
        s.mode = 0;
        s.trans = 1;
        // Bits 0, 2 and 7, that is cameras 1, 3 and 8.
        s.mask = 0x85;
        s.clock = 0;
        // 133.25 has an exact float representation, so the trip through text can be compared
        // without rounding trouble.
        s.bpm = 133.25f;
        client.setSettings (s);
        EXPECT_FALSE (client.enabled.load()) << "saving settings does not connect";
    }
    const auto text = atemXml().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVSTAtem");
    // Both the set of attributes and their order are fixed here, so a new setting has to be added
    // to this list at its place in the file. The count is asserted first, which keeps the loop
    // within both lists.
    const juce::StringArray order { "ip", "beats", "rnd", "rmin", "rmax", "mode", "trans", "mask", "clock", "bpm" };
    ASSERT_EQ (xml->getNumAttributes(), order.size());
    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getStringAttribute ("rnd"), "1");

    zatem::AtemClient again;
    const auto s = again.getSettings();
    EXPECT_EQ (s.ip, "127.0.0.30");
    EXPECT_EQ (s.beats, 12);
    EXPECT_TRUE (s.rnd);
    EXPECT_EQ (s.mask, 0x85);
    EXPECT_FLOAT_EQ (s.bpm, 133.25f);
    EXPECT_FALSE (again.enabled.load()) << "a saved address alone never connects the client";
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, ConnectToTrimsSavesAndReports)
{
    // The switcher is bound before the client connects, so the first hello finds a listener. Each
    // test uses loopback addresses of its own, which keeps a late packet of one test away from the
    // switcher of another.
    SimSwitcher sim ("127.0.0.10");
    ASSERT_TRUE (sim.isBound());
    zatem::AtemClient client;
    connectLoopback (client, "  127.0.0.10 \t");
    // Read without waiting: connectTo sets the status and the target and saves the file before it
    // returns, whether or not a switcher ever answers.
    EXPECT_EQ (client.getStatusText(), "Connecting to 127.0.0.10 ...");
    EXPECT_EQ (client.targetAddress, "127.0.0.10");
    auto saved = juce::parseXML (atemXml());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("ip"), "127.0.0.10");

    auto hello = sim.receiveWhere (isHello);
    ASSERT_TRUE (hello.has_value());
    const auto expected = proto::makeHello();
    EXPECT_EQ (*hello, Bytes (expected.begin(), expected.end()));

    // An address that is blank after trimming means disconnect, and the empty string is saved in
    // place of the old address.
    client.connectTo ("   ");
    EXPECT_EQ (client.getStatusText(), "Not connected");
    EXPECT_FALSE (client.enabled.load());
    EXPECT_EQ (juce::parseXML (atemXml())->getStringAttribute ("ip"), "");
}

TEST_F (AtemClientTest, HandshakeStateAndCommands)
{
    SimSwitcher sim ("127.0.0.11");
    ASSERT_TRUE (sim.isBound());
    LogCapture log;
    zatem::AtemClient client;
    log.attach (client);
    connectLoopback (client, "127.0.0.11");

    // Not ready yet: the logo shows at once but nothing is sent.
    client.setLogo (true);
    client.cutTo (2);
    EXPECT_TRUE (client.logoOn.load());

    ASSERT_TRUE (sim.receiveWhere (isHello).has_value());
    sim.send (helloReply (proto::accepted));
    // The client answers the accepted hello with an ACK for id 0, still in the session of the
    // hello. Bytes 2 and 3 carry the session, bytes 4 and 5 the acknowledged id.
    auto ack0 = sim.receiveWhere (isAck);
    ASSERT_TRUE (ack0.has_value());
    EXPECT_EQ (proto::read16 (&(*ack0)[2]), 0x53AB);
    EXPECT_EQ (proto::read16 (&(*ack0)[4]), 0);

    // The switcher moves to its own session with its state dump.
    sim.session = 0x8123;
    // One packet feeds all the state checked below: program 2, preview 3, recording and streaming
    // on, and a zero second byte in DskS that clears the logo set earlier. Only input 3 is given a
    // name, so input 1 shows the CAM 1 fallback.
    const auto stateId = sim.sendReliable ({ textBlock ("_pin", {}, "Sim Mini Pro", 44), textBlock ("InPr", { 0, 3 }, "Stage", 26),
                                             block ("PrgI", { 0, 0, 0, 2 }), block ("PrvI", { 0, 0, 0, 3 }),
                                             block ("RTMS", { 0, 1 }), block ("StRS", { 0, 4 }), block ("DskS", { 0, 0 }) });
    auto ack1 = sim.receiveWhere ([&] (const Bytes& p) { return isAck (p) && proto::read16 (&p[4]) == stateId; });
    ASSERT_TRUE (ack1.has_value());
    EXPECT_EQ (proto::read16 (&(*ack1)[2]), 0x8123);
    ASSERT_TRUE (sim.sync());
    EXPECT_TRUE (commandNames (sim.skipped).empty()) << "commands before the handshake are dropped";

    EXPECT_EQ (client.getStatusText(), "Connected - Sim Mini Pro");
    EXPECT_EQ (client.getInputName (3), "Stage");
    EXPECT_EQ (client.getInputName (1), "CAM 1");
    EXPECT_EQ (client.programInput.load(), 2);
    EXPECT_EQ (client.previewInput.load(), 3);
    EXPECT_TRUE (client.recording.load());
    EXPECT_TRUE (client.streaming.load());
    EXPECT_FALSE (client.logoOn.load()) << "the switcher's report overrides the local guess";
    // Log lines may arrive a little after the state has changed, so the test waits for one before
    // it indexes the list.
    ASSERT_TRUE (eventually ([&] { return log.get().size() >= 1; }));
    EXPECT_TRUE (log.get()[0].startsWith ("ATEM connected (")) << log.get()[0];
    EXPECT_EQ (log.count ("ATEM connection lost"), 0);

    // Each operation sends one command packet, ids counting up from 1.
    struct Expect { std::string name; std::vector<int> payload; };
    std::vector<Expect> expected;
    client.cutTo (4);                expected.push_back ({ "CPgI", { 0, 0, 0, 4 } });
    // Two different bytes in the input number expose a swapped byte order, which a small number
    // such as 4 would show less plainly.
    client.setPreview (0x0203);      expected.push_back ({ "CPvI", { 0, 0, 2, 3 } });
    client.autoTransition();         expected.push_back ({ "DAut", { 0, 0, 0, 0 } });
    client.setRecording (false);     expected.push_back ({ "RcTM", { 0, 0, 0, 0 } });
    client.setStreaming (true);      expected.push_back ({ "StrR", { 1, 0, 0, 0 } });
    client.setLogo (true);           expected.push_back ({ "CDsL", { 0, 1, 0, 0 } });
    client.setTransitionStyle (0);   expected.push_back ({ "CTTp", { 1, 0, 0, 0 } });
    auto s = client.getSettings();
    s.trans = 1;
    client.setSettings (s);
    // With trans at 1 one call yields two packets, preview first and then the transition. The
    // seven calls before it sent one each, so ids 1 to 9 are expected, and the calls dropped
    // before the handshake used up none.
    client.cutTo (6);                expected.push_back ({ "CPvI", { 0, 0, 0, 6 } });
                                     expected.push_back ({ "DAut", { 0, 0, 0, 0 } });

    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto p = sim.receiveWhere (isCommand);
        ASSERT_TRUE (p.has_value()) << "command " << i;
        // 24 bytes are the 12-byte packet header plus one block of 12, which is 8 bytes of block
        // header and 4 of payload. The block's own length is checked at byte 12 and the packet id
        // at byte 10.
        ASSERT_EQ (p->size(), 24u);
        EXPECT_EQ ((*p)[0], 0x08);
        EXPECT_EQ ((*p)[1], 24);
        EXPECT_EQ (proto::read16 (&(*p)[2]), 0x8123);
        EXPECT_EQ (proto::read16 (&(*p)[10]), (int) i + 1);
        EXPECT_EQ (proto::read16 (&(*p)[12]), 12);
        EXPECT_EQ (nameOf (*p), expected[i].name);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ ((*p)[(size_t) (20 + k)], expected[i].payload[(size_t) k]) << expected[i].name << " byte " << k;
    }
    // No DskS report has followed the command, so the value set locally by setLogo still stands.
    EXPECT_TRUE (client.logoOn.load());
}

TEST_F (AtemClientTest, PacketsFromOtherSendersAreDropped)
{
    SimSwitcher sim ("127.0.0.12");
    SimSwitcher impostor ("127.0.0.13");
    juce::DatagramSocket sideDoor (false);
    ASSERT_TRUE (sim.isBound() && impostor.isBound());
    // Port 0 lets the system choose a free port, so this socket shares the switcher's address but
    // not its port.
    ASSERT_TRUE (sideDoor.bindToPort (0, "127.0.0.12"));

    zatem::AtemClient client;
    connectLoopback (client, "127.0.0.12");
    ASSERT_TRUE (sim.accept());
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 1 }) });
    ASSERT_TRUE (sim.sync());

    // Another address on the switcher's port, and the switcher's address on
    // another port: neither is acknowledged nor applied.
    impostor.clientPort = sim.clientPort;
    // Ids 50 and 51 lie well above those the real switcher has used, so an ACK for either is easy
    // to tell apart in the final loop. The foreign session 0x6666 would show up in sessionId if
    // the client took it over.
    impostor.send (packet (proto::reliable, 0x6666, 50, { block ("PrgI", { 0, 0, 0, 7 }) }));
    const auto fromSide = packet (proto::reliable, 0x6666, 51, { block ("PrgI", { 0, 0, 0, 6 }) });
    sideDoor.write ("127.0.0.1", sim.clientPort, fromSide.data(), (int) fromSide.size());
    sim.skipped.clear();
    ASSERT_TRUE (sim.sync());

    EXPECT_EQ (client.programInput.load(), 1);
    EXPECT_EQ (client.sessionId.load(), 0x8123);
    for (auto& p : sim.skipped)
        EXPECT_FALSE (isAck (p) && proto::read16 (&p[4]) >= 50) << "acknowledged a stranger's packet";
}

TEST_F (AtemClientTest, RefusalDisconnectAndReconnect)
{
    SimSwitcher sim ("127.0.0.14");
    ASSERT_TRUE (sim.isBound());
    LogCapture log;
    zatem::AtemClient client;
    log.attach (client);
    connectLoopback (client, "127.0.0.14");
    ASSERT_TRUE (sim.accept());
    sim.sendReliable ({ textBlock ("_pin", {}, "Sim", 44) });
    ASSERT_TRUE (sim.sync());
    ASSERT_TRUE (eventually ([&] { return log.get().size() == 1; }));

    // The switcher closes the connection: lost, and a fresh hello follows.
    sim.send (helloReply (proto::refused, 0x8123));
    ASSERT_TRUE (eventually ([&] { return ! client.connected.load(); }));
    EXPECT_EQ (client.getStatusText(), "Connecting to 127.0.0.14 ...");
    ASSERT_TRUE (eventually ([&] { return log.count ("ATEM connection lost") == 1; }));
    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    EXPECT_FALSE (client.ready.load()) << "a new hello starts the handshake over";

    sim.send (helloReply (proto::accepted));
    ASSERT_TRUE (sim.awaitAck (0));
    // Three lines by now: connected, lost, connected again. The second connection gets no new _pin
    // block, so the name in the last line comes from the state kept from the first.
    ASSERT_TRUE (eventually ([&] { return log.get().size() == 3; }));
    EXPECT_EQ (log.get()[2], "ATEM connected (Sim)");
    EXPECT_EQ (client.getStatusText(), "Connected - Sim") << "switcher state survives a reconnection";

    // disconnect writes nothing; the next connectTo logs the loss.
    client.setAutoSwitch (true);
    client.disconnect();
    EXPECT_FALSE (client.connected.load() || client.ready.load() || client.enabled.load() || client.autoSwitch.load());
    EXPECT_EQ (client.getStatusText(), "Not connected");
    EXPECT_EQ (log.count ("ATEM connection lost"), 1);
    connectLoopback (client, "127.0.0.14");
    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    EXPECT_TRUE (eventually ([&] { return log.count ("ATEM connection lost") == 2; }));
}

// A switcher that freezes for seven seconds, then comes back still resending
// into its old session before it opens a new one (as one does after a network
// outage): each unacknowledged command goes out ten times and no more, the
// connection is reported lost about five seconds after the last packet and
// takes its commands with it, the old session is neither acknowledged nor
// read, and the cut that fell due meanwhile waits for the new session and
// then goes out at once, in it.
TEST_F (AtemClientTest, FrozenSwitcherOutageAndReturn)
{
    SimSwitcher sim ("127.0.0.15");
    ASSERT_TRUE (sim.isBound());
    LogCapture log;
    std::atomic<double> hostBeat { 1.5 };
    zatem::AtemClient client;
    log.attach (client);
    cutOnTheHostBeat (client, hostBeat, 0b0011);
    connectLoopback (client, "127.0.0.15");
    ASSERT_TRUE (sim.accept (0x8123));
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 1 }) });
    ASSERT_TRUE (sim.sync());
    client.setAutoSwitch (true);
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 5.0; }));

    // The freeze: the switcher reads nothing and sends nothing for 7 s.
    const auto frozenAt = juce::Time::getMillisecondCounterHiRes();
    client.cutTo (1);
    client.cutTo (2);
    client.setPreview (3);
    client.autoTransition();
    client.setRecording (true);
    client.setStreaming (true);
    client.setLogo (true);
    client.setTransitionStyle (0);
    client.cutTo (3);
    client.cutTo (4);
    ASSERT_TRUE (eventually ([&] { return ! client.connected.load(); }, 7000));
    const auto lostAt = juce::Time::getMillisecondCounterHiRes();
    EXPECT_GE (lostAt - frozenAt, 4900.0);
    EXPECT_EQ (client.getStatusText(), "Connecting to 127.0.0.15 ...");
    hostBeat = 6.0; // the cut due at beat 5 falls due while the connection is down
    client.cutTo (2); // dropped: no connection
    juce::Thread::sleep (juce::jmax (0, (int) (frozenAt + 7000.0 - juce::Time::getMillisecondCounterHiRes())));

    // What piled up meanwhile, in the order it was sent.
    sim.ackCommands = false;
    std::vector<Bytes> frozen;
    for (int guard = 0; guard < 2000; ++guard)
    {
        auto p = sim.receive (150);
        if (! p)
            break;
        frozen.push_back (*p);
    }
    std::map<int, int> copies;
    size_t firstHello = frozen.size(), lastCommand = 0;
    for (size_t i = 0; i < frozen.size(); ++i)
    {
        if (isHello (frozen[i]))
            firstHello = juce::jmin (firstHello, i);
        if (! isCommand (frozen[i]))
            continue;
        ++copies[proto::read16 (&frozen[i][10])];
        lastCommand = i;
        EXPECT_EQ (proto::read16 (&frozen[i][2]), 0x8123);
    }
    ASSERT_EQ (copies.size(), 10u) << "ten commands, ids 1 to 10";
    for (auto& [id, n] : copies)
        EXPECT_EQ (n, zatem::AtemClient::maxSends) << "copies of command " << id;
    ASSERT_LT (firstHello, frozen.size()) << "hellos resume once the connection is lost";
    EXPECT_LT (lastCommand, firstHello) << "nothing is resent after the connection is lost";
    EXPECT_EQ (log.count ("ATEM connection lost"), 1);
    std::printf ("silence to lost %.0f ms, %d datagrams while frozen\n", lostAt - frozenAt, (int) frozen.size());

    // The switcher comes back, still in its old session: not acknowledged.
    sim.ackCommands = true;
    sim.spokenIn.clear();
    const auto oldId = sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 2 }) });
    EXPECT_FALSE (sim.awaitAck (oldId, 300)) << "an old session's packet is acknowledged";

    // It answers a hello, and resends into the old session once more before
    // its first packet of the new one: still nothing but the ACK of the reply.
    sim.skipped.clear();
    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    sim.send (helloReply (proto::accepted));
    ASSERT_TRUE (sim.awaitAck (0));
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 2 }) });
    EXPECT_FALSE (sim.receiveWhere ([] (const Bytes& p) { return ! isHello (p); }, 300).has_value())
        << "nothing is sent in the old session, and no command before the new one is known";
    EXPECT_FALSE (client.ready.load());

    // The new session: its packet is acknowledged in it, and the due cut
    // follows at once, as the first command of the session.
    sim.session = 0x8124;
    const auto newId = sim.sendReliable ({});
    auto ack = sim.receiveWhere ([] (const Bytes& p) { return ! isHello (p); });
    ASSERT_TRUE (ack.has_value());
    ASSERT_TRUE (isAck (*ack));
    EXPECT_EQ (proto::read16 (&(*ack)[2]), 0x8124);
    EXPECT_EQ (proto::read16 (&(*ack)[4]), newId);
    auto cut = sim.receiveWhere ([] (const Bytes& p) { return ! isHello (p); }, 500);
    ASSERT_TRUE (cut.has_value());
    ASSERT_TRUE (isCommand (*cut));
    EXPECT_EQ (nameOf (*cut), "CPgI");
    EXPECT_EQ (inputOf (*cut), 2) << "in order after camera 1: the old session's reports were not read";
    EXPECT_EQ (proto::read16 (&(*cut)[2]), 0x8124);
    EXPECT_EQ (proto::read16 (&(*cut)[10]), 1);
    EXPECT_EQ (client.programInput.load(), 1);
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 9.0; }));

    // One cut for the outage, none of the frozen commands comes back, and
    // the client spoke only in the handshake (the reply's ACK) and the new
    // session.
    sim.skipped.clear();
    ASSERT_TRUE (sim.sync());
    EXPECT_FALSE (sim.receiveWhere ([] (const Bytes&) { return false; }, 300).has_value());
    EXPECT_TRUE (commandNames (sim.skipped).empty());
    EXPECT_EQ (sim.spokenIn, (std::map<std::uint16_t, int> { { proto::helloSession, 1 }, { 0x8124, 3 } }));
    ASSERT_TRUE (eventually ([&] { return log.count ("ATEM connected ()") == 2; }));
    ztest::seedProductFolder();
}

// A restarted switcher may give the new connection the number of the old
// session. Its packets are taken for the old session's at first; once the
// connection is lost over it, the next handshake takes that number.
TEST_F (AtemClientTest, RestartedSwitcherReusingTheSessionNumberConnectsAgain)
{
    SimSwitcher sim ("127.0.0.19");
    ASSERT_TRUE (sim.isBound());
    zatem::AtemClient client;
    useHardCuts (client);
    connectLoopback (client, "127.0.0.19");
    ASSERT_TRUE (sim.accept (0x8001));
    sim.send (helloReply (proto::refused, 0x8001)); // it goes down

    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    sim.send (helloReply (proto::accepted));
    ASSERT_TRUE (sim.awaitAck (0));
    const auto first = sim.sendReliable ({});
    EXPECT_FALSE (sim.awaitAck (first, 300));
    ASSERT_TRUE (eventually ([&] { return ! client.connected.load(); }, 7000)) << "lost for want of a session";

    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    sim.send (helloReply (proto::accepted));
    ASSERT_TRUE (sim.awaitAck (0));
    ASSERT_TRUE (sim.sync());
    ASSERT_TRUE (eventually ([&] { return client.ready.load(); }));
    client.cutTo (2);
    auto cut = sim.receiveWhere (isCommand);
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (proto::read16 (&(*cut)[2]), 0x8001);
}

TEST_F (AtemClientTest, HostNameAsSwitcherAddress)
{
    // The one address on which "localhost" is reached.
    SimSwitcher sim ("127.0.0.1");
    ASSERT_TRUE (sim.isBound());
    zatem::AtemClient client;
    useHardCuts (client);
    // Calls connectTo directly because connectLoopback only lets addresses through that begin with
    // 127.
    client.connectTo (" localhost ");
    EXPECT_EQ (client.getStatusText(), "Connecting to localhost ...");
    ASSERT_TRUE (sim.accept()) << "the switcher answers from 127.0.0.1, which is what localhost is";
    // No _pin block was sent, so the status has no product name to show.
    EXPECT_EQ (client.getStatusText(), "Connected");
    EXPECT_EQ (client.sessionId.load(), 0x8123);
    client.cutTo (2);
    auto cut = sim.receiveWhere (isCommand);
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (inputOf (*cut), 2);
}

TEST_F (AtemClientTest, UnacknowledgedCommandsAreSentAgain)
{
    SimSwitcher sim ("127.0.0.18");
    ASSERT_TRUE (sim.isBound());
    zatem::AtemClient client;
    useHardCuts (client);
    connectLoopback (client, "127.0.0.18");
    ASSERT_TRUE (sim.accept());
    // From here on the simulated switcher leaves commands unanswered, and each ACK is sent by hand
    // at the point the test needs it.
    sim.ackCommands = false;

    // A lost cut comes again, byte for byte, until it is acknowledged.
    client.cutTo (3);
    auto first = sim.receiveWhere (isCommand);
    const auto sentAt = juce::Time::getMillisecondCounterHiRes();
    auto again = sim.receiveWhere (isCommand, 1000);
    ASSERT_TRUE (first && again);
    EXPECT_EQ (*again, *first);
    // The time is taken when the first packet was received, not when it was sent, so the measured
    // gap can be shorter than the real one. 40 ms leaves room for that against a period of about
    // 60.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - sentAt, 40.0) << "not before it had time to be acknowledged";
    sim.send (switcherAck (sim.session, 1));
    ASSERT_TRUE (sim.sync());
    // 300 ms would hold about five repeats if the command were still pending.
    EXPECT_FALSE (sim.receiveWhere (isCommand, 300).has_value()) << "an acknowledged command is not sent again";

    // An ACK covers every earlier command too.
    client.cutTo (4);
    // These two cuts have ids 2 and 3. Both are taken from the socket before the ACK for 3 alone
    // is sent, so anything that arrives afterwards would be a repeat.
    client.cutTo (5);
    ASSERT_TRUE (sim.receiveWhere (isCommand).has_value());
    ASSERT_TRUE (sim.receiveWhere (isCommand).has_value());
    sim.send (switcherAck (sim.session, 3));
    ASSERT_TRUE (sim.sync());
    EXPECT_FALSE (sim.receiveWhere (isCommand, 300).has_value());
    EXPECT_EQ (client.countUnacked(), 0);

    // A resend request is answered at once, from the asked id on and in
    // order (the timer is out of the way here).
    client.resendAfterMs = 1 << 30;
    client.setPreview (6);
    client.autoTransition();
    ASSERT_TRUE (sim.receiveWhere (isCommand).has_value());
    ASSERT_TRUE (sim.receiveWhere (isCommand).has_value());
    // The preview is id 4 and the transition id 5. Asking for 4 must therefore bring both back, in
    // that order and under their old ids.
    sim.send (resendRequest (sim.session, 4));
    auto r1 = sim.receiveWhere (isCommand);
    auto r2 = sim.receiveWhere (isCommand);
    ASSERT_TRUE (r1 && r2);
    EXPECT_EQ (proto::read16 (&(*r1)[10]), 4);
    EXPECT_EQ (nameOf (*r1), "CPvI");
    EXPECT_EQ (proto::read16 (&(*r2)[10]), 5);
    EXPECT_EQ (nameOf (*r2), "DAut");
    // ... and ignored for what was acknowledged already.
    sim.send (switcherAck (sim.session, 5));
    sim.send (resendRequest (sim.session, 2));
    ASSERT_TRUE (sim.sync());
    EXPECT_FALSE (sim.receiveWhere (isCommand, 200).has_value());

    // A switcher that acknowledges nothing for long never makes the
    // client hold more than its fixed ring.
    for (int i = 0; i < 40; ++i)
        client.cutTo (1 + i % 8);
    // Forty cuts were queued and none acknowledged, but the count stops at the ring's 32 places.
    // The timer is still out of the way, so this concerns storage alone.
    EXPECT_EQ (client.countUnacked(), 32);
}

TEST_F (AtemClientTest, AutoSwitchToggleLogsChangesOnly)
{
    LogCapture log;
    zatem::AtemClient client;
    log.attach (client);
    // A made-up due beat, to see it cleared. Switching on resets the schedule to -1, meaning
    // nothing planned, even if the switch was on already; only the log line depends on a real
    // change. The client is idle here, so its thread does not plan a new cut in between.
    client.nextCutAt = 20.0;
    client.setAutoSwitch (true);
    EXPECT_EQ (client.nextCutAt.load(), -1.0);
    client.nextCutAt = 20.0;
    client.setAutoSwitch (true);
    EXPECT_EQ (client.nextCutAt.load(), -1.0);
    client.setAutoSwitch (false);
    EXPECT_EQ (log.get(), juce::StringArray ({ "ATEM auto switch ON", "ATEM auto switch OFF" }));
    // Searches for the line instead of comparing the whole file, since other tests may log to the
    // same one. The match includes the two spaces before the message and the CRLF after it.
    const auto file = ztest::productFolder().getChildFile ("zunovst-log.txt").loadFileAsString();
    EXPECT_TRUE (file.contains ("  ATEM auto switch ON\r\n")) << file;
}

TEST_F (AtemClientTest, IntervalChoice)
{
    zatem::AtemClient client; // idle: its thread never picks, so the test may
    struct Case { bool rnd; int rmin, rmax; std::vector<int> allowed; };
    // Without rnd the fixed 6 beats apply whatever the range says. With it, a length is drawn from
    // the accepted ones between both limits, which are inclusive and may be swapped: 3 to 8 gives
    // 3, 4, 6 or 8, never 5 or 7. No accepted length lies in 9 to 11, so the fixed 6 is used
    // again.
    const Case cases[] = {
        { false, 1, 32, { 6 } },
        { true, 8, 3, { 3, 4, 6, 8 } },
        { true, 3, 8, { 3, 4, 6, 8 } },
        { true, 9, 11, { 6 } },
        { true, 32, 32, { 32 } },
    };
    for (auto& c : cases)
    {
        auto s = client.getSettings();
        s.beats = 6;
        s.rnd = c.rnd;
        s.rmin = c.rmin;
        s.rmax = c.rmax;
        client.setSettings (s);
        std::set<int> seen;
        // Four hundred draws make it practically impossible to miss one of four lengths by chance,
        // so the set can be compared exactly.
        for (int i = 0; i < 400; ++i)
            seen.insert (client.pickNextInterval());
        EXPECT_EQ (seen, std::set<int> (c.allowed.begin(), c.allowed.end())) << c.rmin << ".." << c.rmax;
    }
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, CameraChoice)
{
    zatem::AtemClient client;
    struct Case { int mode, mask, program; std::set<int> allowed; };
    // Mask 0b1011 is cameras 1, 2 and 4. Mode 0 takes the next one above program and wraps round:
    // 2 gives 4, 4 gives 1, and 5 or an unknown -1 gives 1. The other modes draw at random and
    // leave out the camera on program. A lone camera is chosen even when it is on program, and an
    // empty mask gives -1.
    const Case cases[] = {
        { 0, 0b1011, 2, { 4 } }, { 0, 0b1011, 4, { 1 } }, { 0, 0b1011, 1, { 2 } },
        { 0, 0b1011, 5, { 1 } }, { 0, 0b1011, -1, { 1 } },
        { 1, 0b0011, 2, { 1 } }, { 1, 0b0011, 7, { 1, 2 } }, { 5, 0b0111, 3, { 1, 2 } },
        { 1, 0b0100, 3, { 3 } }, { 0, 0b0100, 3, { 3 } },
        { 0, 0, 1, { -1 } }, { 1, 0, 1, { -1 } },
        { 0, 0x180, 1, { 8 } }, // only bits 0..7 are cameras
    };
    for (auto& c : cases)
    {
        auto s = client.getSettings();
        s.mode = c.mode;
        s.mask = c.mask;
        client.setSettings (s);
        client.programInput = c.program;
        std::set<int> seen;
        // In mode 0 every call has to return the same camera: choosing one does not move the order
        // on, only a command that is actually sent does.
        for (int i = 0; i < 200; ++i)
            seen.insert (client.pickNextCamera());
        EXPECT_EQ (seen, c.allowed) << "mode " << c.mode << " mask " << c.mask << " program " << c.program;
    }
    ztest::seedProductFolder();
}

// A host that reports its position as a running sum of block lengths drifts
// off the whole beats by rounding; after 100,000 blocks a fixed 1e-9-beat
// slack leaves cuts a block late. Every block end that means a whole beat is
// due on that beat, and no block end is due on the beat after it.
TEST (AtemDueCheck, BlockEndsOfASummingHostAfterLongPlay)
{
    struct Case { int bpm, block, rate; };
    const Case cases[] = { { 120, 480, 48000 }, { 150, 512, 48000 }, { 100, 1000, 44100 } };
    for (const auto& c : cases)
    {
        const double beatsPerSample = c.bpm / 60.0 / c.rate;
        const long long den = 60LL * c.rate; // block k ends at k * block * bpm / den beats
        double hostPosition = 0.0;
        int wholeBeats = 0, late = 0, early = 0, lateWithFixedSlack = 0;
        for (long long k = 1; k <= 101000; ++k)
        {
            const double blockEnd = hostPosition + c.block * beatsPerSample;
            const long long num = k * c.block * c.bpm;
            const double beatBefore = (double) (num / den);
            if (num % den == 0)
            {
                ++wholeBeats;
                late += zatem::AtemClient::isCutDue (blockEnd, beatBefore, beatsPerSample) ? 0 : 1;
                lateWithFixedSlack += blockEnd + 1.0e-9 >= beatBefore ? 0 : 1;
            }
            early += zatem::AtemClient::isCutDue (blockEnd, beatBefore + 1.0, beatsPerSample) ? 1 : 0;
            hostPosition += c.block / (double) c.rate * c.bpm / 60.0;
        }
        const auto what = juce::String (c.bpm) + " BPM, " + juce::String (c.block) + " at " + juce::String (c.rate);
        ASSERT_GT (wholeBeats, 0) << what;
        ASSERT_GT (lateWithFixedSlack, 0) << what << ": the sum has not drifted enough to show anything";
        EXPECT_EQ (late, 0) << what;
        EXPECT_EQ (early, 0) << what;
    }
    EXPECT_TRUE (zatem::AtemClient::isCutDue (14.0, 14.0, 0.0));
    EXPECT_FALSE (zatem::AtemClient::isCutDue (14.0 - 1.0e-6, 14.0, 0.0)) << "no sample length known: a tiny slack";
}

TEST_F (AtemClientTest, AutomaticCutsFollowTheHostBeat)
{
    SimSwitcher sim ("127.0.0.16");
    ASSERT_TRUE (sim.isBound());
    std::atomic<double> hostBeat { 10.3 };
    zatem::AtemClient client;
    cutOnTheHostBeat (client, hostBeat, 0b1011);

    connectLoopback (client, "127.0.0.16");
    ASSERT_TRUE (sim.accept());
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 2 }) });
    ASSERT_TRUE (sim.sync());

    client.setAutoSwitch (true);
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 14.0; }));
    EXPECT_EQ (client.getNextCutIn(), 4);
    EXPECT_DOUBLE_EQ (client.beatNow.load(), 10.3);

    sim.skipped.clear();
    hostBeat = 13.9;
    ASSERT_TRUE (sim.sync());
    ASSERT_TRUE (sim.sync()); // the client has run its switch step with 13.9
    EXPECT_TRUE (commandNames (sim.skipped).empty());

    // A host that sums its block lengths lands the block end a little below
    // beat 14 after a quarter of an hour: more than 1e-9 beats, far less
    // than half a sample.
    hostBeat = 14.0 - 2.0e-9;
    auto cut = sim.receiveWhere (isCommand);
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (nameOf (*cut), "CPgI");
    EXPECT_EQ (inputOf (*cut), 4) << "in order after camera 2 of {1, 2, 4}";
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 18.0; }));

    // The switcher confirms; a late step still cuts on the grid.
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 4 }) });
    ASSERT_TRUE (sim.sync());
    hostBeat = 18.7;
    cut = sim.receiveWhere (isCommand);
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (inputOf (*cut), 1) << "wraps from the last camera to the first";
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 22.0; }));

    // A jump forward of 40 beats: one cut, then on along the grid from here.
    sim.skipped.clear();
    hostBeat = 62.5;
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 66.0; }));
    ASSERT_TRUE (sim.sync());
    EXPECT_EQ (commandNames (sim.skipped).size(), 1u) << "no catch-up burst";

    // A host loop far away reschedules without cutting.
    sim.skipped.clear();
    hostBeat = 200.5;
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 204.0; }));
    // A short jump back waits for the old due beat.
    hostBeat = 190.2;
    ASSERT_TRUE (eventually ([&] { return client.beatNow.load() == 190.2; }));
    ASSERT_TRUE (sim.sync());
    EXPECT_TRUE (commandNames (sim.skipped).empty());
    EXPECT_EQ (client.nextCutAt.load(), 204.0);
    EXPECT_EQ (client.getNextCutIn(), 14);

    // Connection down: the schedule freezes, then a due cut goes out at once.
    client.disconnect();
    EXPECT_EQ (client.getNextCutIn(), -1);
    client.autoSwitch = true; // back on without clearing the schedule
    hostBeat = 221.0;
    connectLoopback (client, "127.0.0.16");
    sim.skipped.clear();
    ASSERT_TRUE (sim.receiveWhere (isHello, 4000).has_value());
    EXPECT_TRUE (commandNames (sim.skipped).empty()) << "no cut while the connection is down";
    EXPECT_EQ (client.nextCutAt.load(), 204.0);
    sim.send (helloReply (proto::accepted));
    ASSERT_TRUE (sim.awaitAck (0));
    sim.session = 0x8124; // the switcher's next session
    sim.sendReliable ({});
    cut = sim.receiveWhere (isCommand);
    ASSERT_TRUE (cut.has_value());
    EXPECT_EQ (nameOf (*cut), "CPgI");
    EXPECT_EQ (proto::read16 (&(*cut)[2]), 0x8124);
    EXPECT_EQ (proto::read16 (&(*cut)[10]), 1) << "packet ids restart after the hello";
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 224.0; }));
    sim.skipped.clear();
    ASSERT_TRUE (sim.sync());
    EXPECT_TRUE (commandNames (sim.skipped).empty()) << "one cut for the whole outage";

    client.setAutoSwitch (false);
    EXPECT_EQ (client.getNextCutIn(), -1);
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, MixTransitionAndEmptyMask)
{
    SimSwitcher sim ("127.0.0.17");
    ASSERT_TRUE (sim.isBound());
    std::atomic<double> hostBeat { 0.0 };
    zatem::AtemClient client;
    client.setBeatSource ([&hostBeat] { return hostBeat.load(); });
    auto s = client.getSettings();
    s.clock = 0;
    s.beats = 2;
    s.mask = 0b0100;
    s.trans = 1;
    client.setSettings (s);
    connectLoopback (client, "127.0.0.17");
    ASSERT_TRUE (sim.accept());

    client.setAutoSwitch (true);
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 2.0; }));
    hostBeat = 2.0;
    auto first = sim.receiveWhere (isCommand);
    auto second = sim.receiveWhere (isCommand);
    ASSERT_TRUE (first && second);
    EXPECT_EQ (nameOf (*first), "CPvI");
    EXPECT_EQ (inputOf (*first), 3) << "a single camera is cut to even when on program";
    EXPECT_EQ (nameOf (*second), "DAut");
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 4.0; }));

    // No cameras: the schedule still advances, nothing is sent.
    s.mask = 0;
    client.setSettings (s);
    sim.skipped.clear();
    hostBeat = 4.0;
    // With an empty mask pickNextCamera returns -1, so there is nothing to cut to, yet the due
    // beat moves from 4 to 6. Cameras chosen later thus join on the same grid.
    ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == 6.0; }));
    ASSERT_TRUE (sim.sync());
    EXPECT_TRUE (commandNames (sim.skipped).empty());

    // Mixes that come faster than the switcher's transitions: program only
    // changes when a mix ends, so the order follows what was commanded.
    s.mask = 0b0111;
    s.mode = 0;
    client.setSettings (s);
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 3 }) });
    ASSERT_TRUE (sim.sync());
    std::vector<int> previews;
    for (double beat : { 6.0, 8.0, 10.0 })
    {
        hostBeat = beat;
        auto p = sim.receiveWhere ([] (const Bytes& q) { return isCommand (q) && nameOf (q) == "CPvI"; });
        ASSERT_TRUE (p.has_value()) << beat;
        previews.push_back (inputOf (*p));
        // Waits until this cut has been booked before the beat moves on, so that every beat in the
        // list gets a step of its own.
        ASSERT_TRUE (eventually ([&] { return client.nextCutAt.load() == beat + 2.0; }));
        if (beat == 8.0) // the first mix lands only now
        {
            sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 1 }) });
            ASSERT_TRUE (sim.sync());
        }
    }
    EXPECT_EQ (previews, (std::vector<int> { 1, 2, 3 }));
    ztest::seedProductFolder();
}

TEST_F (AtemClientTest, OwnClockIgnoresTheHostAndKeepsItsPosition)
{
    std::atomic<double> hostBeat { 500.0 };
    zatem::AtemClient client; // idle: the clock runs whether or not connected
    client.setBeatSource ([&hostBeat] { return hostBeat.load(); });
    auto s = client.getSettings();
    s.clock = 1;
    s.bpm = 120.0f;
    client.setSettings (s);

    const double t0 = juce::Time::getMillisecondCounterHiRes();
    const double b0 = client.beatNow.load();
    // 120 bpm is two beats a second, so half a beat takes about 250 ms.
    ASSERT_TRUE (eventually ([&] { return client.beatNow.load() > b0 + 0.5; }));
    EXPECT_LT (client.beatNow.load(), 100.0) << "the own clock does not read the host";
    std::printf ("own clock at 120 bpm: %.3f beats in %.0f ms\n", client.beatNow.load() - b0,
                 juce::Time::getMillisecondCounterHiRes() - t0);

    s.clock = 0;
    client.setSettings (s);
    // The host's value is passed on unchanged, which is why an exact comparison works. It is read
    // even though the client has no address.
    ASSERT_TRUE (eventually ([&] { return client.beatNow.load() == 500.0; }));

    // Back on the own clock: it resumes from its own position, not the host's.
    s.clock = 1;
    client.setSettings (s);
    // Had the clock carried on from the host's position it would now be above 500, so a value
    // below 100 shows that its own count was kept.
    ASSERT_TRUE (eventually ([&] { return client.beatNow.load() != 500.0; }));
    EXPECT_LT (client.beatNow.load(), 100.0);
    ztest::seedProductFolder();
}

namespace
{
// Voluntary context switches of the client's thread so far (each wake-up from
// a wait is one), or -1 when the thread cannot be found.
long clientThreadWakeups()
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        // Under Linux each thread has a folder here whose comm file holds its name and a line
        // break, hence the trim. The first match is used, so the figure is only meaningful while a
        // single client is alive.
        if (task.getChildFile ("comm").loadFileAsString().trim() != "ZunoVST ATEM")
            continue;
        juce::StringArray lines;
        lines.addLines (task.getChildFile ("status").loadFileAsString());
        // The match is on the start of the line because the status file also has a
        // nonvoluntary_ctxt_switches line, which contains the same text.
        for (const auto& line : lines)
            if (line.startsWith ("voluntary_ctxt_switches:"))
                return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    }
    return -1;
}

// If the thread were not found, both readings would be -1 and the difference 0, which looks like a
// sleeping thread. A caller has to make sure first that the thread can be found.
long wakeupsDuring (int ms)
{
    const long before = clientThreadWakeups();
    juce::Thread::sleep (ms);
    return clientThreadWakeups() - before;
}
} // namespace

// Without an address the client's thread only turns for the beat display
// (every 40 ms); with one it polls the socket at its short pace;
// disconnecting slows it down again.
TEST_F (AtemClientTest, ThreadSleepsWithoutAnAddress)
{
    zatem::AtemClient client;
    ASSERT_FALSE (client.enabled.load());
    for (int i = 0; i < 100 && clientThreadWakeups() < 0; ++i) // the thread names itself once it runs
        juce::Thread::sleep (10);
    ASSERT_GE (clientThreadWakeups(), 0);
    juce::Thread::sleep (50);
    // One turn every 40 ms makes 10 in 400 ms; the limit of 12 leaves two to spare.
    EXPECT_LE (wakeupsDuring (400), 12) << "idle client";

    SimSwitcher sim ("127.0.0.29");
    connectLoopback (client, "127.0.0.29");
    // Fifty wake-ups in 400 ms mean a pace of 8 ms or quicker. The switcher here never accepts, so
    // the client stays in its connecting state throughout.
    EXPECT_GE (wakeupsDuring (400), 50) << "connecting client";

    client.disconnect();
    // Gives the thread time to finish its last short waits, which would otherwise count against
    // the idle limit.
    juce::Thread::sleep (50);
    EXPECT_LE (wakeupsDuring (400), 12) << "disconnected client";

    // A new address wakes it at once.
    connectLoopback (client, "127.0.0.29");
    // The same rate as before, measured straight after the call without a pause to settle.
    EXPECT_GE (wakeupsDuring (200), 25);
}
