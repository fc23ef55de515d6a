// The relay's front door measured from outside on loopback: real publishers
// (ffmpeg's RTMP muxer, GStreamer's rtmp2sink, and raw bytes) stream to the
// gate, listening ffmpeg receivers stand in for the platforms.
#include "TestSupport.h"
#include "media/KeyStore.h"
#include "media/RestreamTestSupport.h"
#include "media/Restreamer.h"
#include "media/RtmpGate.h"
#include "media/RtmpTestStream.h"
#include "media/StreamInstaller.h"
#include <gtest/gtest.h>
#include <csignal>
#include <set>

namespace
{
using zuno::Restreamer;
using ztest::reservedPort;
using ztest::TempFolder;
using namespace ztest::restream;
namespace rt = ztest::rtmp;

const juce::File gstLaunch ("/usr/bin/gst-launch-1.0");

juce::String rtmpUrl (int port, const juce::String& path) { return "rtmp://127.0.0.1:" + juce::String (port) + path; }

// A relay on loopback with Debian's ffmpeg as its stream server.
struct Relay
{
    TempFolder work;
    zuno::MarkerKeyStore keys;
    Restreamer relay;
    const int port = reservedPort();

    explicit Relay (const Ffmpeg& ff, zuno::KeyStore* store = nullptr)
        : relay (work.dir.getChildFile ("product"), store != nullptr ? store : &keys)
    {
        relay.setSearchPath (ff.exe.getParentDirectory().getFullPathName());
        relay.setListenAddress ("127.0.0.1");
        relay.setListenPort (port);
    }

    bool startAndListen()
    {
        relay.start();
        return waitFor ([this] { return isListening (port) && relay.getStatus().startsWith ("Waiting"); }, 10000);
    }
};

// The tags of a file as one raw publisher session, with its end.
std::string publishedFile (const juce::File& flv, const std::string& key)
{
    auto bytes = rt::publishSession ("live", key);
    for (const auto& t : rt::readFlv (flv))
        bytes += rt::mediaMessage (t);
    return bytes + rt::streamNameCommand ("FCUnpublish", 6, key) + rt::command ("deleteStream", 7, rt::Amf().null().num (1).out);
}

// A made-up source and one listening platform that records what it is sent.
struct Platform
{
    TempFolder work;
    const juce::File source = work.dir.getChildFile ("source.flv"), sums = work.dir.getChildFile ("platform.md5");
    const int port = reservedPort();
    std::unique_ptr<zuno::StreamProcess> receiver;

    bool make (const Ffmpeg& ff, const juce::String& path)
    {
        receiver = ztest::restream::receiver (ff, port, path, sums);
        return makeSource (ff, source, "160x120", 2) && receiver != nullptr && waitFor ([this] { return isListening (port); }, 10000);
    }

    // Once the receiver has ended: it holds every packet of the source.
    void expectTheSource (const Ffmpeg& ff, const Restreamer& relay)
    {
        ASSERT_TRUE (waitFor ([this] { receiver->drain(); return ! receiver->isRunning(); }, 20000)) << relay.getStatus();
        EXPECT_EQ (packetsByStream (sums), packetsOf (ff, source)) << receiver->errorTail();
    }
};

TEST (RestreamRelay, TwoIndependentPublishersReachTwoPlatforms)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    TempFolder media;
    const auto source = media.dir.getChildFile ("source.flv");
    ASSERT_TRUE (makeSource (ff, source, "160x120", 5));
    const auto expected = packetsOf (ff, source);
    ASSERT_EQ (expected.size(), 2u);

    struct Case
    {
        const char* name;
        juce::File program;
        std::function<juce::StringArray (const juce::String&)> args;
    };
    const Case cases[] = {
        { "ffmpeg's RTMP muxer", ff.exe,
          [&] (const juce::String& url) {
              return juce::StringArray { ff.exe.getFullPathName(), "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-i",
                                         source.getFullPathName(), "-c", "copy", "-f", "flv", url };
          } },
        { "GStreamer's rtmp2sink", gstLaunch,
          [&] (const juce::String& url) {
              return juce::StringArray::fromTokens ("-q filesrc location=" + source.getFullPathName()
                                                        + " ! flvdemux name=d d.video ! queue ! h264parse ! queue ! flvmux name=m "
                                                          "streamable=true ! rtmp2sink location=" + url
                                                        + " d.audio ! queue ! aacparse ! queue ! m.",
                                                    " ", {});
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.program.existsAsFile())
        {
            ADD_FAILURE() << c.program.getFullPathName() << " is missing (scripts/setup.sh installs it)";
            continue;
        }
        TempFolder work;
        const int port1 = reservedPort(), port2 = reservedPort();
        const auto sums1 = work.dir.getChildFile ("r1.md5"), sums2 = work.dir.getChildFile ("r2.md5");
        auto r1 = receiver (ff, port1, "/app/custom-key-1", sums1);
        auto r2 = receiver (ff, port2, "/push/pkey-2", sums2);
        ASSERT_TRUE (r1 != nullptr && r2 != nullptr);
        ASSERT_TRUE (waitFor ([&] { return isListening (port1) && isListening (port2); }, 10000));

        Relay r (ff);
        r.relay.slots[0] = slot (true, Restreamer::customRow, "", rtmpUrl (port1, "/app/custom-key-1"));
        r.relay.slots[3] = slot (true, 15, " pkey-2 ", rtmpUrl (port2, "/push/"));
        ASSERT_TRUE (r.startAndListen()) << r.relay.getStatus();

        auto args = c.args (rtmpUrl (r.port, "/live/mivo"));
        if (c.program != ff.exe)
            args.insert (0, c.program.getFullPathName());
        zuno::StreamProcess publisher;
        ASSERT_TRUE (publisher.start (args));

        // While it streams, the gate is the only listener: none of the
        // stream servers listens, and this process listens on the gate's port alone.
        ASSERT_TRUE (waitFor ([&] { return r.relay.live.load(); }, 10000)) << r.relay.getStatus();
        const auto listening = listeningSockets();
        const auto servers = r.relay.serverProcessIds();
        EXPECT_EQ (servers.size(), 2u);
        for (const int pid : servers)
            for (const auto& inode : socketsOf (pid))
                EXPECT_EQ (listening.count (inode), 0u) << "stream server " << pid << " listens on " << listening.at (inode);
        std::set<juce::String> ours;
        for (const auto& inode : socketsOf ((int) ::getpid()))
            if (listening.count (inode) > 0)
                ours.insert (listening.at (inode));
        EXPECT_EQ (ours, (std::set<juce::String> { "0100007F:" + juce::String::toHexString (r.port).toUpperCase().paddedLeft ('0', 4) }));

        ASSERT_TRUE (waitFor ([&] { publisher.drain(); return ! publisher.isRunning(); }, 20000));
        ASSERT_TRUE (waitFor ([&] { r1->drain(); r2->drain(); return ! r1->isRunning() && ! r2->isRunning(); }, 20000))
            << r.relay.getStatus();
        EXPECT_EQ (packetsByStream (sums1), expected) << r1->errorTail();
        EXPECT_EQ (packetsByStream (sums2), expected) << r2->errorTail();
        // The switcher's end of its stream is said in the relay's words.
        EXPECT_TRUE (waitFor ([&] { return r.relay.getStatus() == "ATEM stream stopped - waiting again"
                                           || (r.relay.getStatus().startsWith ("Waiting") && r.relay.hasServerProcess()); },
                              8000))
            << r.relay.getStatus();
        r.relay.stop();
    }
}

// Nothing a publisher without the right application and key sends reaches a
// platform: not a stream built to be read two ways, not a wrong name of any
// kind; a publisher with the key then does.
TEST (RestreamRelay, NothingWithoutTheKeyReachesAPlatform)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    Platform platform;
    ASSERT_TRUE (platform.make (ff, "/app/k"));
    Relay r (ff);
    ASSERT_TRUE (r.relay.setLocalKey ("k3y"));
    r.relay.slots[0] = slot (true, Restreamer::customRow, "", rtmpUrl (platform.port, "/app/k"));
    ASSERT_TRUE (r.startAndListen()) << r.relay.getStatus();
    std::string media;
    for (const auto& t : rt::readFlv (platform.source))
        media += rt::mediaMessage (t);

    // After the handshake: chunk size 65535, then a message on chunk stream 7
    // whose continuation carries a type 2 header with an extended timestamp,
    // then type 3 chunks; a reader that counts the bytes differently finds a
    // publish of another key and media inside.
    std::string crafted = rt::handshake() + rt::setChunkSize (65535) + rt::connect ("live")
                          + rt::command ("createStream", 2, rt::Amf().null().out);
    {
        const auto hidden = rt::command ("publish", 3, rt::Amf().null().str ("wrong-key").str ("live").out, 1, 65535) + media;
        std::string m = rt::basicHeader (0, 7);
        rt::putBe (m, 0xFFFFFF, 3);
        rt::putBe (m, 70000, 3);
        m += (char) 4; // user control
        m.append (4, '\0');
        rt::putBe (m, 1000, 4);
        m += std::string (65535, '\0');
        m += rt::basicHeader (2, 7);
        rt::putBe (m, 0xFFFFFF, 3);
        rt::putBe (m, 2000, 4);
        m += hidden.substr (0, 4465);
        for (size_t at = 4465; at < hidden.size(); at += 65535)
            m += rt::basicHeader (3, 7) + hidden.substr (at, 65535);
        crafted += m;
    }
    const std::string overRead = juce::String::repeatedString ("\xF1" "a", 100).toStdString() + "?\xF1";
    struct Case { const char* name; std::string bytes; bool wrongName; };
    const Case cases[] = {
        { "a stream read two ways", crafted, false },
        { "wrong application", rt::publishSession ("other", "k3y") + media, true },
        { "wrong key", rt::publishSession ("live", "guess") + media, true },
        { "key in another case", rt::publishSession ("live", "K3Y") + media, true },
        { "a byte that is no character in the key", rt::publishSession ("live", "k\xB3y") + media, true },
        { "a name that over-reads a lenient reader", rt::publishSession ("live", overRead) + media, true },
        { "media without a publish request", rt::handshake() + rt::connect ("live") + media, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RawClient client;
        ASSERT_TRUE (client.connect (r.port));
        client.send (c.bytes);
        EXPECT_TRUE (client.closedWithin (3000)) << "the gate kept the connection";
        EXPECT_EQ (client.received.find ("NetStream.Publish.Start"), std::string::npos);
        if (c.wrongName)
        {
            EXPECT_TRUE (waitFor ([&] { return r.relay.getStatus() == "Refused a stream with the wrong application or key - waiting again"; },
                                  2000))
                << r.relay.getStatus();
        }
    }
    for (const auto* path : { "/live/guess", "/other/k3y", "/live/k3y2", "/Live/k3y" })
    {
        SCOPED_TRACE (path);
        ASSERT_NE (ff.run ({ "-loglevel", "quiet", "-re", "-i", platform.source.getFullPathName(), "-c", "copy", "-f", "flv", rtmpUrl (r.port, path) },
                           15000),
                   -1);
    }
    // The platform never heard of any of them.
    EXPECT_TRUE (isListening (platform.port));
    EXPECT_TRUE (packetsByStream (platform.sums).empty());
    EXPECT_TRUE (r.relay.getStatus().startsWith ("Waiting") || r.relay.getStatus().startsWith ("Refused")) << r.relay.getStatus();

    // With the key, the same media gets through, packet for packet.
    RawClient good;
    ASSERT_TRUE (good.connect (r.port));
    ASSERT_TRUE (good.send (publishedFile (platform.source, "k3y")));
    platform.expectTheSource (ff, r.relay);
    r.relay.stop();
}

// Connections are served side by side: idle ones, more than the bound, and
// one that sends a byte a second hold nobody up, and the gate closes them by
// its deadline.
TEST (RestreamRelay, ARightPublisherGetsThroughPastIdleAndSlowConnections)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    Platform platform;
    ASSERT_TRUE (platform.make (ff, "/app/k"));
    Relay r (ff);
    r.relay.slots[0] = slot (true, Restreamer::customRow, "", rtmpUrl (platform.port, "/app/k"));
    ASSERT_TRUE (r.startAndListen()) << r.relay.getStatus();

    struct Case { const char* name; int idle; };
    for (const Case c : { Case { "50 idle", 50 }, Case { "more idle than the bound", zuno::RtmpGate::maxConnections + 20 } })
    {
        SCOPED_TRACE (c.name);
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < c.idle; ++i)
        {
            idle.push_back (std::make_unique<RawClient>());
            ASSERT_TRUE (idle.back()->connect (r.port));
        }
        RawClient slow;
        ASSERT_TRUE (slow.connect (r.port));
        ASSERT_TRUE (slow.send ("\x03"));
        juce::Thread::sleep (300);

        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        RawClient publisher;
        ASSERT_TRUE (publisher.connect (r.port));
        ASSERT_TRUE (publisher.send (rt::publishSession ("live", "mivo")));
        ASSERT_TRUE (publisher.waitToReceive ("NetStream.Publish.Start", 1000));
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - t0, 1000.0);
        slow.send (std::string (1, '\0'));

        // None of the others is left open past the deadline.
        juce::Thread::sleep (zuno::RtmpGate::publishDeadlineMs + 200);
        slow.send (std::string (1, '\0'));
        EXPECT_TRUE (slow.closedWithin (1000));
        int closed = 0;
        for (auto& i : idle)
            closed += i->closedWithin (50) ? 1 : 0;
        EXPECT_EQ (closed, c.idle);
        EXPECT_FALSE (publisher.closedWithin (50)) << "the publisher was cut off";
        publisher.send (rt::streamNameCommand ("FCUnpublish", 6, "mivo"));
        EXPECT_TRUE (waitFor ([&] { return r.relay.getStatus() == "ATEM stream stopped - waiting again"; }, 5000)) << r.relay.getStatus();
        EXPECT_TRUE (waitFor ([&] { return r.relay.getStatus().startsWith ("Waiting") && r.relay.hasServerProcess(); }, 5000));
    }

    // The last publisher's media reaches the platform packet for packet.
    RawClient publisher;
    ASSERT_TRUE (publisher.connect (r.port));
    ASSERT_TRUE (publisher.send (publishedFile (platform.source, "mivo")));
    platform.expectTheSource (ff, r.relay);
    r.relay.stop();
}

// One platform that stops reading (its receiver stopped for ten seconds at 8
// Mbit/s) falls behind alone: the other keeps pace with the publisher, and the
// status names the one in trouble.
TEST (RestreamRelay, AStalledPlatformFallsBehindAlone)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    TempFolder work;
    const auto source = work.dir.getChildFile ("source.flv");
    ASSERT_TRUE (makeSource (ff, source, "640x360", 17, "8M"));
    const int port1 = reservedPort(), port2 = reservedPort();
    const auto sums1 = work.dir.getChildFile ("r1.md5"), sums2 = work.dir.getChildFile ("r2.md5");
    // The stalled one takes little into its socket, so the relay meets the stall soon.
    auto r1 = ff.spawn ({ "-loglevel", "error", "-timeout", "60", "-recv_buffer_size", "32768", "-listen", "1", "-i",
                          rtmpUrl (port1, "/app/k1"), "-c", "copy", "-f", "framemd5", "-y", sums1.getFullPathName() });
    auto r2 = ff.spawn ({ "-loglevel", "error", "-timeout", "60", "-listen", "1", "-i", rtmpUrl (port2, "/app/k2"), "-c", "copy",
                          "-flush_packets", "1", "-f", "framemd5", "-y", sums2.getFullPathName() });
    ASSERT_TRUE (r1 != nullptr && r2 != nullptr);
    ASSERT_TRUE (waitFor ([&] { return isListening (port1) && isListening (port2); }, 10000));

    Relay r (ff);
    r.relay.slots[0] = slot (true, 15, "k1", rtmpUrl (port1, "/app"));
    r.relay.slots[1] = slot (true, 0, "k2", rtmpUrl (port2, "/app"));
    ASSERT_TRUE (r.startAndListen()) << r.relay.getStatus();
    auto publisher = ff.spawn ({ "-loglevel", "error", "-re", "-i", source.getFullPathName(), "-c", "copy", "-f", "flv",
                                 rtmpUrl (r.port, "/live/mivo") });
    ASSERT_NE (publisher, nullptr);

    // Packets the unstalled platform has, over time.
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    double firstAt = -1.0, lastGrowth = 0.0, longestGap = 0.0, stoppedAt = -1.0;
    int lines = 0;
    bool resumed = false;
    juce::StringArray statuses;
    while (publisher->isRunning() && juce::Time::getMillisecondCounterHiRes() - t0 < 40000.0)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes() - t0;
        const int n = juce::StringArray::fromLines (sums2.loadFileAsString()).size();
        if (n > lines)
        {
            if (firstAt < 0.0)
                firstAt = now;
            else
                longestGap = std::max (longestGap, now - lastGrowth);
            lastGrowth = now;
            lines = n;
        }
        if (firstAt >= 0.0 && stoppedAt < 0.0 && now - firstAt > 2000.0)
        {
            ::kill (r1->processId(), SIGSTOP);
            stoppedAt = now;
        }
        if (stoppedAt >= 0.0 && ! resumed && now - stoppedAt > 10000.0)
        {
            ::kill (r1->processId(), SIGCONT);
            resumed = true;
        }
        statuses.addIfNotAlreadyThere (r.relay.getStatus());
        publisher->drain();
        juce::Thread::sleep (50);
    }
    if (! resumed)
        ::kill (r1->processId(), SIGCONT);
    EXPECT_TRUE (resumed) << "the publisher ended early";
    ASSERT_GT (firstAt, 0.0);
    EXPECT_LT (longestGap, 1000.0) << statuses.joinIntoString ("\n");
    bool named = false;
    for (const auto& s : statuses)
        named = named || s.contains ("Owncast / own server (paste URL)");
    EXPECT_TRUE (named) << statuses.joinIntoString ("\n");
    for (const auto& s : statuses)
        EXPECT_FALSE (s.contains ("Blackmagic")) << s;
    r.relay.stop();
}

// Run by the test below in a process of its own: a relay with a running
// stream server (Debian's ffmpeg, or a stand-in that never reads its input),
// the server's process id written to a file, then waiting to be killed (it
// gives up after a minute).
TEST (RestreamRelay, DISABLED_HostToBeKilled)
{
    const auto pidsFile = juce::SystemStats::getEnvironmentVariable ("ZUNO_RELAY_HOST_PIDS", {});
    Ffmpeg ff;
    ASSERT_TRUE (pidsFile.isNotEmpty() && ff.present());
    Relay r (ff);
    if (juce::SystemStats::getEnvironmentVariable ("ZUNO_RELAY_HOST_SERVER", {}) == "stand-in")
    {
        r.relay.setSearchPath ({});
        const auto exe = r.relay.ffmpegExe();
        exe.getParentDirectory().createDirectory();
        const char script[] = "#!/bin/sh\nexec sleep 60\n";
        exe.replaceWithData (script, sizeof (script) - 1);
        exe.setExecutePermission (true);
        zuno::StreamInstaller::digestFileFor (exe).replaceWithText (zuno::sha256OfFile (exe));
    }
    r.relay.slots[0] = slot (true, Restreamer::customRow, "", rtmpUrl (reservedPort(), "/app/k"));
    ASSERT_TRUE (r.startAndListen());
    juce::StringArray pids;
    for (const int pid : r.relay.serverProcessIds())
        pids.add (juce::String (pid));
    juce::File (pidsFile).replaceWithText (pids.joinIntoString ("\n"));
    juce::Thread::sleep (60000);
}

// A host killed outright takes its stream servers with it, whether or not
// they would notice their input go.
TEST (RestreamRelay, ItsServersGoWithAKilledHost)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    auto alive = [] (const juce::String& pid) {
        // Gone, or dead and waiting to be reaped by whoever took it over.
        const auto stat = juce::File ("/proc/" + pid + "/stat").loadFileAsString();
        return stat.isNotEmpty() && stat.fromLastOccurrenceOf (")", false, false).trim()[0] != 'Z';
    };
    for (const auto* server : { "system", "stand-in" })
    {
        SCOPED_TRACE (server);
        TempFolder work;
        const auto pidsFile = work.dir.getChildFile ("pids");
        ::setenv ("ZUNO_RELAY_HOST_PIDS", pidsFile.getFullPathName().toRawUTF8(), 1);
        ::setenv ("ZUNO_RELAY_HOST_SERVER", server, 1);
        zuno::StreamProcess host;
        ASSERT_TRUE (host.start ({ juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                   "--gtest_filter=RestreamRelay.DISABLED_HostToBeKilled", "--gtest_also_run_disabled_tests" }));
        ::unsetenv ("ZUNO_RELAY_HOST_PIDS");
        ::unsetenv ("ZUNO_RELAY_HOST_SERVER");
        ASSERT_TRUE (waitFor ([&] { host.drain(); return pidsFile.getSize() > 0 || ! host.isRunning(); }, 30000));
        juce::StringArray pids;
        pids.addLines (pidsFile.loadFileAsString());
        ASSERT_EQ (pids.size(), 1) << host.errorTail();
        juce::Thread::sleep (300);
        ASSERT_TRUE (alive (pids[0])) << pids[0];

        ::kill (host.processId(), SIGKILL);
        const auto t0 = juce::Time::getMillisecondCounter();
        EXPECT_TRUE (waitFor ([&] { return ! alive (pids[0]); }, 2000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 2100u);
        if (alive (pids[0]))
            ::kill (pids[0].getIntValue(), SIGKILL);
    }
}

// A stored key that does not open is sent to no platform, not even as the
// text it was stored as: the relay says so and starts nothing.
TEST (RestreamRelay, AKeyThatDoesNotOpenReachesNoPlatform)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    Platform platform;
    ASSERT_TRUE (platform.make (ff, "/app"));
    const auto& work = platform.work;
    zuno::FileKeyStore theirs (work.dir.getChildFile ("theirs/restream.secret"));
    zuno::FileKeyStore mine (work.dir.getChildFile ("mine/restream.secret"));
    ASSERT_FALSE (mine.protect ("make mine").isEmpty());
    const auto sealed = theirs.protect ("their-key");
    Relay r (ff, &mine);
    r.relay.folder().getChildFile ("restream.xml").replaceWithText (
        "<ZunoVSTRestream listen=\"127.0.0.1\" port=\"" + juce::String (r.port) + "\"><slot0 on=\"1\" platform=\"15\" key=\"" + sealed + "\" url=\"" + rtmpUrl (platform.port, "/app")
        + "\"/></ZunoVSTRestream>");
    r.relay.load();
    EXPECT_TRUE (r.relay.slots[0].key.isEmpty());
    r.relay.start();
    EXPECT_TRUE (waitFor ([&] { return r.relay.getStatus()
                                       == "The stream key for Owncast / own server (paste URL) could not be read: enter it again"; },
                          3000))
        << r.relay.getStatus();
    juce::Thread::sleep (1500);
    EXPECT_FALSE (r.relay.hasServerProcess());
    EXPECT_FALSE (isListening (r.port));
    EXPECT_TRUE (isListening (platform.port)); // never connected to
    r.relay.stop();
}
} // namespace
