#include "TestSupport.h"
#include "core/EventLog.h"
#include "media/KeyStore.h"
#include "media/RtmpGate.h"
#include "media/Restreamer.h"
#include "media/StreamInstaller.h"
#include "media/RestreamTestSupport.h"
#include <gtest/gtest.h>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using zuno::Restreamer;
using ztest::TempFolder;
using namespace ztest::restream;

juce::File writeProgram (const juce::File& file, const juce::String& script)
{
    file.getParentDirectory().createDirectory();
    // Written as raw bytes because replaceWithText turns line ends into CR LF by default, and a
    // "#!/bin/sh" line that ends in CR names an interpreter that does not exist.
    file.replaceWithData (script.toRawUTF8(), script.getNumBytesAsUTF8());
    ::chmod (file.getFullPathName().toRawUTF8(), 0755);
    return file;
}

// Puts a program where the installer would, with the digest it would note.
void installFake (Restreamer& r, const juce::String& script)
{
    // The program has to be on disk before its digest is taken. A later writeProgram on the same
    // path leaves this digest behind, which is how a test makes an installed server look changed.
    const auto exe = writeProgram (r.ffmpegExe(), script);
    zuno::StreamInstaller::digestFileFor (exe).replaceWithText (zuno::sha256OfFile (exe));
}

juce::String logText() { return zuno::logFile().loadFileAsString(); }

TEST (Restreamer, TargetsFollowTheSlots)
{
    struct Case
    {
        const char* name;
        std::vector<Restreamer::Slot> slots;
        juce::String tee; // empty: no command line
        juce::String problem;
    };
    const juce::String t = Restreamer::targetOptions;
    const Case cases[] = {
        { "default address, key trimmed", { slot (true, 1, "  ab-12 \t") }, t + "rtmp://a.rtmp.youtube.com/live2/ab-12", {} },
        { "key before the query", { slot (true, 2, "k2") }, t + "rtmp://b.rtmp.youtube.com/live2/k2?backup=1", {} },
        { "pasted address loses its slashes", { slot (true, 0, "kk", " rtmp://10.0.0.9/app// ") }, t + "rtmp://10.0.0.9/app/kk", {} },
        { "custom row used as typed", { slot (true, 16, "", "rtmp://h.example/app/secret?x=1") }, t + "rtmp://h.example/app/secret?x=1", {} },
        { "custom row without address", { slot (true, 16, "abc", "") }, {}, {} },
        { "empty key skipped", { slot (true, 3, "   ") }, {}, {} },
        { "slot off", { slot (false, 1, "abc") }, {}, {} },
        { "paste row without address", { slot (true, 7, "abc") }, {}, {} },
        { "row out of range needs its own address", { slot (true, 42, "abc"), slot (true, 42, "abc", "rtmp://x/y") }, t + "rtmp://x/y/abc", {} },
        { "three targets in slot order",
          { slot (true, 3, "t1"), slot (false, 1, "zz"), slot (true, 16, "", "rtmps://c/d"), slot (true, 13, "t3") },
          t + "rtmp://live.twitch.tv/app/t1|" + t + "rtmps://c/d|" + t + "rtmp://stream.dlive.tv/live/t3", {} },
        { "bar in a key", { slot (true, 1, "ok"), slot (true, 1, "a|[f=flv]rtmp://evil/x") }, {},
          "Slot 2: the stream key holds a character that cannot be sent (| [ ] \\ quotes or control characters)" },
        { "bracket in an address", { slot (true, 0, "k", "rtmp://h/app]") }, {},
          "Slot 1: the server address holds a character that cannot be sent (| [ ] \\ quotes or control characters)" },
        { "second line in a custom address", { slot (true, 16, "", "rtmp://h/a\nrtmp://evil/b") }, {},
          "Slot 1: the server address holds a character that cannot be sent (| [ ] \\ quotes or control characters)" },
        { "quote in a key", { slot (true, 5, "ab\"cd") }, {},
          "Slot 1: the stream key holds a character that cannot be sent (| [ ] \\ quotes or control characters)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        zuno::MarkerKeyStore keys;
        Restreamer r (folder.dir, &keys);
        ASSERT_TRUE (r.setListenAddress ("127.0.0.1"));
        for (size_t i = 0; i < c.slots.size(); ++i)
            r.slots[i] = c.slots[i];
        juce::String problem;
        const auto args = r.buildArgs (problem);
        EXPECT_EQ (problem, c.problem);
        if (c.tee.isEmpty())
        {
            EXPECT_TRUE (args.isEmpty());
            continue;
        }
        ASSERT_EQ (args.size(), 15);
        EXPECT_EQ (args[14], c.tee);
        const juce::StringArray fixed { "-hide_banner", "-loglevel", "warning", "-f", "flv", "-i",
                                        "pipe:0", "-c", "copy", "-map", "0", "-f", "tee" };
        for (int i = 0; i < fixed.size(); ++i)
            EXPECT_EQ (args[i + 1], fixed[i]) << i;
        EXPECT_EQ (args[0], r.serverProgram().getFullPathName());
    }
}

TEST (Restreamer, PlatformTable)
{
    const auto names = Restreamer::platformNames();
    ASSERT_EQ (names.size(), 17);
    EXPECT_EQ (names[0], "Blackmagic stream server (paste URL)");
    EXPECT_EQ (names[16], "Custom (full URL incl. key)");
    // Goes one row past each end, as a saved platform number may be out of range and must then
    // give an empty address.
    for (int row = -1; row <= 17; ++row)
    {
        const auto url = Restreamer::defaultUrl (row);
        // The range is tested first, so a name is looked up for rows 0 to 16 only. Row 16 has no
        // default because the user types its full URL.
        const bool pasted = row < 0 || row > 16 || names[row].contains ("paste URL") || row == 16;
        EXPECT_EQ (url.isEmpty(), pasted) << row;
        if (url.isNotEmpty())
        {
            EXPECT_TRUE (url.startsWith ("rtmp://") || url.startsWith ("rtmps://")) << row;
        }
    }
}

TEST (Restreamer, LocalAddressPrefersThePrivateLan)
{
    struct Case { juce::StringArray addresses; juce::String expected; };
    const Case cases[] = {
        { { "127.0.0.1", "172.16.0.5", "192.168.1.20" }, "192.168.1.20" },
        { { "127.0.0.1", "10.2.3.4", "192.168.1.20" }, "10.2.3.4" },
        { { "127.0.0.1", "172.16.0.5" }, "172.16.0.5" },
        { { "127.0.0.1" }, "127.0.0.1" },
        { {}, "127.0.0.1" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Restreamer::pickLocalIp (c.addresses), c.expected) << c.addresses.joinIntoString (",");
}

TEST (Restreamer, ListenerSettingsRefuseWhatWouldChangeTheCommand)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir, &keys);
    // These characters would alter the URL or the command the key is put into, and an empty key
    // would leave the ingest path without its last part.
    for (const auto* bad : { "", "a/b", "ab cd", "x|y", "k?q=1" })
        EXPECT_FALSE (r.setLocalKey (bad)) << bad;
    for (const auto* bad : { "0.0.0.0.1", "256.1.1.1", "host.example", "1.2.3.4:99", "127.0.0.1/live" })
        EXPECT_FALSE (r.setListenAddress (bad)) << bad;
    EXPECT_FALSE (r.setListenPort (0));
    EXPECT_FALSE (r.setListenPort (70000));
    // A refused value must leave the old one in place, so after five bad keys the default is still
    // there.
    EXPECT_EQ (r.getLocalKey(), "mivo");

    ASSERT_TRUE (r.setLocalKey ("Stage_2"));
    ASSERT_TRUE (r.setListenAddress ("10.0.0.7"));
    ASSERT_TRUE (r.setListenPort (1940));
    // The ingest URL ends at the application; the key is not part of it, since the switcher takes
    // the two separately.
    EXPECT_EQ (r.ingestUrl(), "rtmp://10.0.0.7:1940/live");
    ASSERT_TRUE (r.save());

    // A second instance on the same folder can know these values only from the file that save()
    // wrote.
    Restreamer again (folder.dir, &keys);
    EXPECT_EQ (again.getLocalKey(), "Stage_2");
    EXPECT_EQ (again.ingestUrl(), "rtmp://10.0.0.7:1940/live");
}

//==============================================================================
TEST (RestreamSettings, KeysAreSealedForThisUser)
{
    TempFolder folder;
    zuno::FileKeyStore mine (folder.dir.getChildFile ("cfg/ZunoVST/restream.secret"));
    {
        Restreamer r (folder.dir.getChildFile ("docs"), &mine);
        r.slots[0] = slot (true, 1, "yt-key-0001");
        r.slots[2] = slot (true, 16, "", "rtmp://own.example/app/custom-secret-9");
        r.slots[5] = slot (false, 42, "", "rtmp://plain.example/live");
        ASSERT_TRUE (r.save());
    }
    const auto file = folder.dir.getChildFile ("docs/restream.xml");
    const auto text = file.loadFileAsString();
    EXPECT_FALSE (text.contains ("yt-key-0001"));
    EXPECT_FALSE (text.contains ("custom-secret-9"));
    EXPECT_TRUE (text.contains ("rtmp://plain.example/live")); // an address without a key stays readable

    // The framework's XML form, six slots with their attributes in order.
    auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVSTRestream");
    ASSERT_EQ (xml->getNumChildElements(), 6);
    for (int i = 0; i < 6; ++i)
    {
        auto* e = xml->getChildElement (i);
        EXPECT_EQ (e->getTagName(), "slot" + juce::String (i));
        ASSERT_EQ (e->getNumAttributes(), 4);
        EXPECT_EQ (e->getAttributeName (0), "on");
        EXPECT_EQ (e->getAttributeName (1), "platform");
        EXPECT_EQ (e->getAttributeName (2), "key");
        EXPECT_EQ (e->getAttributeName (3), "url");
    }

    // The secret is private to the user and made once.
    struct stat st {};
    ASSERT_EQ (::stat (mine.secretFile().getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    juce::MemoryBlock before;
    mine.secretFile().loadFileAsData (before);

    Restreamer back (folder.dir.getChildFile ("docs"), &mine);
    EXPECT_TRUE (back.slots[0].on);
    EXPECT_EQ (back.slots[0].platform, 1);
    EXPECT_EQ (back.slots[0].key, "yt-key-0001");
    EXPECT_EQ (back.slots[2].url, "rtmp://own.example/app/custom-secret-9");
    EXPECT_EQ (back.slots[5].platform, 42);
    EXPECT_EQ (back.slots[5].url, "rtmp://plain.example/live");
    juce::MemoryBlock after;
    mine.secretFile().loadFileAsData (after);
    EXPECT_EQ (before, after);

    // Reading alone never leaves a secret behind.
    zuno::FileKeyStore none (folder.dir.getChildFile ("nobody/restream.secret"));
    Restreamer reader (folder.dir.getChildFile ("docs"), &none);
    EXPECT_FALSE (none.secretFile().exists());
    juce::String opened;
    EXPECT_FALSE (none.unprotect (xml->getChildElement (0)->getStringAttribute ("key"), opened));
}

// A stored value of the protected form that does not open (altered, cut
// short, another user's) leaves its slot without a key: it is never sent, and
// never protected again as if it were the key; saving writes it back as it
// was until a new key is entered. A value that was never protected is a key.
TEST (RestreamSettings, AKeyThatDoesNotOpenIsNeverSentOrSealedAgain)
{
    TempFolder folder;
    const auto docs = folder.dir.getChildFile ("docs");
    ASSERT_TRUE (docs.createDirectory());
    zuno::FileKeyStore mine (folder.dir.getChildFile ("mine/restream.secret"));
    zuno::FileKeyStore theirs (folder.dir.getChildFile ("theirs/restream.secret"));
    const auto sealed = mine.protect ("yt-key-0001");
    ASSERT_GE (sealed.length(), 64);
    auto altered = sealed;
    const int at = sealed.length() / 2;
    altered = sealed.substring (0, at) + (sealed[at] == 'A' ? "B" : "A") + sealed.substring (at + 1);

    struct Case { const char* name; juce::String stored; zuno::KeyStore* store; juce::String key; };
    const Case cases[] = {
        { "another user's", sealed, &theirs, {} },
        { "altered", altered, &mine, {} },
        { "cut to whole Base64 groups", sealed.substring (0, 60), &mine, {} },
        { "cut anywhere", sealed.substring (0, 23), &mine, {} },
        { "opens", sealed, &mine, "yt-key-0001" },
        { "never protected", "live_1234_abcd", &mine, "live_1234_abcd" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        folder.write ("docs/restream.xml", "<ZunoVSTRestream><slot1 on=\"1\" platform=\"3\" key=\"" + c.stored
                                               + "\" url=\"\"/><slot2 on=\"1\" platform=\"16\" key=\"\" url=\"" + c.stored
                                               + "\"/></ZunoVSTRestream>");
        Restreamer r (docs, c.store);
        EXPECT_EQ (r.slots[1].key, c.key);
        EXPECT_EQ (r.slots[2].url, c.key);
        EXPECT_TRUE (r.slots[1].on);
        juce::String problem;
        const auto args = r.buildArgs (problem);
        if (c.key.isNotEmpty())
        {
            EXPECT_TRUE (problem.isEmpty()) << problem;
            EXPECT_TRUE (args.joinIntoString (" ").contains (c.key));
            continue;
        }
        EXPECT_TRUE (args.isEmpty());
        EXPECT_EQ (problem, "The stream key for Twitch could not be read: enter it again");
        r.slots[1].on = false;
        EXPECT_EQ (r.buildArgs (problem).size(), 0);
        EXPECT_EQ (problem, "The stream key for Custom (full URL incl. key) could not be read: enter it again");

        // Saved again, the stored values stay exactly as they were.
        ASSERT_TRUE (r.save());
        auto xml = juce::parseXML (docs.getChildFile ("restream.xml"));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("key"), c.stored);
        EXPECT_EQ (xml->getChildElement (2)->getStringAttribute ("url"), c.stored);

        // A key entered anew replaces it.
        r.slots[1].key = "fresh-key";
        r.slots[1].on = true;
        r.slots[2].url = "rtmp://own.example/app/fresh";
        ASSERT_TRUE (r.save());
        Restreamer again (docs, c.store);
        EXPECT_EQ (again.slots[1].key, "fresh-key");
        EXPECT_EQ (again.slots[2].url, "rtmp://own.example/app/fresh");
        EXPECT_TRUE (again.buildArgs (problem).joinIntoString (" ").contains ("fresh-key"));
    }
}

// The secret lives in the product folder; keys sealed under the secret that
// earlier versions kept in the user's config folder stay readable, and that
// old file is never written.
TEST (RestreamSettings, KeysSealedUnderTheOldSecretStayReadable)
{
    EXPECT_EQ (zuno::FileKeyStore::defaultSecretFile(),
               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST/restream.secret"));

    TempFolder folder;
    const auto oldFile = folder.dir.getChildFile ("config/ZunoVST/restream.secret");
    const auto newFile = folder.dir.getChildFile ("docs/ZunoVST/restream.secret");
    juce::String sealed;
    {
        // A store given one path creates its secret there on the first protect(), which produces
        // the old file for the rest of the test.
        zuno::FileKeyStore old (oldFile);
        sealed = old.protect ("live_key_42");
        ASSERT_FALSE (sealed.isEmpty());
    }
    juce::MemoryBlock oldBytes;
    oldFile.loadFileAsData (oldBytes);

    juce::String opened;
    {
        // The first path is where a secret belongs; the second is an older one that is read while
        // the first does not exist.
        zuno::FileKeyStore store (newFile, oldFile);
        ASSERT_TRUE (store.unprotect (sealed, opened));
        EXPECT_EQ (opened, "live_key_42");
        EXPECT_FALSE (newFile.exists()) << "reading made a new secret";
        const auto again = store.protect ("next_key");
        EXPECT_FALSE (newFile.exists()) << "the old secret keeps sealing until a new one exists";
        // Opening the value with a store that knows just the old path proves which secret sealed
        // it.
        zuno::FileKeyStore oldOnly (oldFile);
        ASSERT_TRUE (oldOnly.unprotect (again, opened));
        EXPECT_EQ (opened, "next_key");
    }
    juce::MemoryBlock oldAfter;
    oldFile.loadFileAsData (oldAfter);
    EXPECT_EQ (oldBytes, oldAfter);

    // Without an old secret the new one is made once, private to the user.
    const auto fresh = folder.dir.getChildFile ("fresh/ZunoVST/restream.secret");
    // Neither path exists here, so this protect() has to make a secret, and it must make it at the
    // first path.
    zuno::FileKeyStore first (fresh, folder.dir.getChildFile ("none/restream.secret"));
    const auto mine = first.protect ("k");
    ASSERT_TRUE (fresh.existsAsFile());
    struct stat st {};
    ASSERT_EQ (::stat (fresh.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    zuno::FileKeyStore second (fresh, oldFile);
    ASSERT_TRUE (second.unprotect (mine, opened)) << "an existing new secret wins over the old one";
    // Once the new secret exists the old one is no longer tried, so a value sealed under the old
    // one is refused even though its file is still there.
    EXPECT_FALSE (second.unprotect (sealed, opened));
}

TEST (RestreamSettings, OddFilesLoadAsFarAsTheyGo)
{
    struct Case
    {
        const char* name;
        const char* xml; // nullptr: no file
        // May be shorter than the number of slots; the rest are expected to be default slots.
        std::vector<Restreamer::Slot> expected;
    };
    // A file that does not parse gives default slots throughout, and so does the one with a
    // document type, although its slot0 is otherwise well formed. In the readable files missing
    // attributes fall back one by one: slot0 with just on="1" gets platform 0 and an empty key.
    // The element slot9 lies beyond the last slot and is ignored.
    const Case cases[] = {
        { "no file", nullptr, {} },
        { "damaged", "<ZunoVSTRestream><slot0 on=\"1\" platform=\"3\" key=\"abc\"", {} },
        { "not xml", "\x01\x02garbage", {} },
        { "document type with entities",
          "<!DOCTYPE r [<!ENTITY k \"stolen\">]><ZunoVSTRestream><slot0 on=\"1\" platform=\"3\" key=\"&k;\"/></ZunoVSTRestream>", {} },
        { "clear keys from an old file, root name ignored",
          "<Other><slot1 on=\"1\" platform=\"3\" key=\"live_123\" url=\"\"/></Other>",
          { {}, slot (true, 3, "live_123") } },
        { "missing slot and attributes",
          "<ZunoVSTRestream><slot0 on=\"1\"/><slot2 platform=\"5\" key=\"k\"/><slot9 on=\"1\" key=\"x\"/></ZunoVSTRestream>",
          { slot (true, 0, ""), {}, slot (false, 5, "k") } },
        { "platform out of range stays", "<ZunoVSTRestream><slot4 on=\"1\" platform=\"-7\" key=\"k\" url=\"rtmp://a/b\"/></ZunoVSTRestream>",
          { {}, {}, {}, {}, slot (true, -7, "k", "rtmp://a/b") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        if (c.xml != nullptr)
            folder.write ("restream.xml", c.xml);
        zuno::MarkerKeyStore keys;
        Restreamer r (folder.dir, &keys);
        for (int i = 0; i < Restreamer::numSlots; ++i)
        {
            const auto want = (size_t) i < c.expected.size() ? c.expected[(size_t) i] : Restreamer::Slot {};
            EXPECT_EQ (r.slots[i].on, want.on) << i;
            EXPECT_EQ (r.slots[i].platform, want.platform) << i;
            EXPECT_EQ (r.slots[i].key, want.key) << i;
            EXPECT_EQ (r.slots[i].url, want.url) << i;
        }
        // A slot that is on in the file does not start the relay; that takes a call to start().
        EXPECT_EQ (r.getStatus(), "Off");
        EXPECT_FALSE (r.running.load());
    }
}

TEST (RestreamSettings, NothingIsWrittenInTheClearWhenSealingFails)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir, &keys);
    r.slots[0] = slot (true, 1, "first");
    ASSERT_TRUE (r.save());
    const auto before = folder.dir.getChildFile ("restream.xml").loadFileAsString();

    // From here on the key store refuses to seal, so save() has to fail.
    keys.failing = true;
    r.slots[0].key = "second-key";
    EXPECT_FALSE (r.save());
    // The earlier file must survive whole, which means all values are sealed before the file is
    // touched. Sealing while writing would leave it cut short or with a clear key in it.
    EXPECT_EQ (folder.dir.getChildFile ("restream.xml").loadFileAsString(), before);
    EXPECT_EQ (r.slots[0].key, "second-key"); // kept in memory
}

//==============================================================================
TEST (SwitcherStreamingFile, MatchesTheGoldenFile)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    // This folder does not exist yet, so writeAtemXml() has to create it.
    Restreamer r (folder.dir.getChildFile ("made-on-demand"), &keys);
    // The golden file holds this address, so it must be set before the file is written; otherwise
    // the machine's own address would end up in it.
    ASSERT_TRUE (r.setListenAddress ("192.168.1.20"));
    const auto file = r.writeAtemXml();
    EXPECT_EQ (file, folder.dir.getChildFile ("made-on-demand/ZunoVST-Restream-ATEM.xml"));

    juce::MemoryBlock written, golden, again;
    ASSERT_TRUE (file.loadFileAsData (written));
    ASSERT_TRUE (juce::File (ZUNO_TESTS_DIR "/media/golden/ZunoVST-Restream-ATEM.xml").loadFileAsData (golden));
    EXPECT_EQ (written, golden);
    EXPECT_NE (written[0], (char) 0xEF); // no byte-order mark
    EXPECT_EQ (juce::StringArray::fromTokens (written.toString(), "\n", {}).size(), 25); // 24 lines and the end
    // Once the CR LF pairs are taken out, no single CR or LF may be left, so each line ends the
    // same way.
    EXPECT_EQ (written.toString().replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);

    r.writeAtemXml().loadFileAsData (again);
    EXPECT_EQ (again, written);

    // The address line follows the listener's address.
    ASSERT_TRUE (r.setListenAddress ("10.1.2.3"));
    ASSERT_TRUE (r.setLocalKey ("stage"));
    const auto changed = r.writeAtemXml().loadFileAsString();
    // The port was not set, so the default 1935 shows up beside the new address.
    EXPECT_TRUE (changed.contains ("<url>rtmp://10.1.2.3:1935/live</url>"));
    EXPECT_TRUE (changed.contains ("<key>stage</key>"));
    EXPECT_FALSE (changed.contains ("192.168.1.20"));
}

//==============================================================================
// The relay with Debian's ffmpeg on loopback: a publisher stands in for the
// switcher, two listening ffmpeg receivers stand in for two platforms.

using ztest::reservedPort;

TEST (RestreamRelay, CopiesOneStreamToTwoPlatformsAndWaitsAgain)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";

    TempFolder work;
    const auto source = work.dir.getChildFile ("source.flv");
    ASSERT_EQ (ff.run ({ "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                         "sine=frequency=440:sample_rate=44100", "-t", "5", "-c:v", "libx264", "-preset", "ultrafast",
                         "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-f", "flv", "-y",
                         source.getFullPathName() }),
               0);
    const auto sourceSums = work.dir.getChildFile ("source.md5");
    ASSERT_EQ (ff.run ({ "-loglevel", "error", "-i", source.getFullPathName(), "-c", "copy", "-f", "framemd5", "-y",
                         sourceSums.getFullPathName() }),
               0);
    const auto expected = packetsByStream (sourceSums);
    ASSERT_EQ (expected.size(), 2u);

    const int relayPort = reservedPort(), port1 = reservedPort(), port2 = reservedPort();
    ASSERT_GT (relayPort, 0);
    const auto sums1 = work.dir.getChildFile ("r1.md5"), sums2 = work.dir.getChildFile ("r2.md5");
    auto r1 = receiver (ff, port1, "/app/custom-key-1", sums1);
    auto r2 = receiver (ff, port2, "/push/pkey-2", sums2);
    ASSERT_TRUE (r1 != nullptr && r2 != nullptr);
    ASSERT_TRUE (waitFor ([&] { return isListening (port1) && isListening (port2); }, 10000));

    zuno::MarkerKeyStore keys;
    Restreamer relay (work.dir.getChildFile ("product"), &keys);
    relay.setSearchPath (ff.exe.getParentDirectory().getFullPathName());
    ASSERT_TRUE (relay.setListenAddress ("127.0.0.1"));
    ASSERT_TRUE (relay.setListenPort (relayPort));
    relay.slots[0] = slot (true, Restreamer::customRow, "", "rtmp://127.0.0.1:" + juce::String (port1) + "/app/custom-key-1");
    relay.slots[3] = slot (true, 15, " pkey-2 ", "rtmp://127.0.0.1:" + juce::String (port2) + "/push/");

    // Every status the relay shows, in order, with the time it appeared.
    juce::StringArray seen;
    std::vector<double> seenAt;
    double liveAt = -1.0;
    const auto t0 = juce::Time::getMillisecondCounterHiRes();
    auto watch = [&] {
        const auto s = relay.getStatus();
        if (seen.isEmpty() || seen[seen.size() - 1] != s)
        {
            seen.add (s);
            seenAt.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
        }
        if (liveAt < 0 && relay.live.load())
            liveAt = juce::Time::getMillisecondCounterHiRes() - t0;
    };

    relay.start();
    const juce::String waiting = "Waiting for the ATEM on rtmp://127.0.0.1:" + juce::String (relayPort)
                                 + "/live  (key: mivo)  ->  2 platform(s)";
    ASSERT_TRUE (waitFor ([&] { watch(); return isListening (relayPort); }, 10000));
    EXPECT_EQ (relay.getStatus(), waiting);
    const double waitingAt = seenAt.back();

    auto publisher = ff.spawn ({ "-loglevel", "error", "-re", "-i", source.getFullPathName(), "-c", "copy", "-f", "flv",
                                 "rtmp://127.0.0.1:" + juce::String (relayPort) + "/live/mivo" });
    ASSERT_NE (publisher, nullptr);

    // One platform goes away mid-stream; the other keeps receiving.
    waitFor ([&] { watch(); return false; }, 1500);
    r1->kill();
    ASSERT_TRUE (waitFor ([&] { watch(); return ! publisher->isRunning(); }, 15000));
    ASSERT_TRUE (waitFor ([&] { watch(); r2->drain(); return ! r2->isRunning(); }, 20000))
        << seen.joinIntoString ("\n") << "\nreceiver: " << r2->errorTail();
    r2->drain();
    EXPECT_EQ (packetsByStream (sums2), expected) << r2->errorTail() << seen.joinIntoString ("\n");
    EXPECT_LT (packetsByStream (sums1)[expected.begin()->first].size(), expected.begin()->second.size());

    // The publisher's end ends the child; the relay says so and listens again.
    ASSERT_TRUE (waitFor ([&] {
        watch();
        return seen.size() >= 3 && seen[seen.size() - 1] == waiting && relay.hasServerProcess();
    }, 8000)) << seen.joinIntoString ("\n");
    const auto ended = seen[seen.size() - 2];
    EXPECT_TRUE (ended == "ATEM stream stopped - waiting again" || ended.startsWith ("Restarting: ")) << ended;
    EXPECT_LE (ended.length(), 12 + 160);
    EXPECT_FALSE (relay.live.load());

    // Live came a little over three seconds after the child started.
    ASSERT_GT (liveAt, 0.0);
    EXPECT_GE (liveAt - waitingAt, 2900.0);
    EXPECT_LE (liveAt - waitingAt, 5000.0);

    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    relay.stop();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopStart, 4500.0);
    EXPECT_EQ (relay.getStatus(), "Off");
    EXPECT_FALSE (relay.live.load());
    EXPECT_FALSE (relay.isThreadRunning());
    EXPECT_FALSE (relay.hasServerProcess());
    EXPECT_FALSE (isListening (relayPort));

    // No platform key reached a status line or the event log.
    const auto log = logText();
    EXPECT_TRUE (log.contains ("Restream: " + waiting.replace ("mivo", "****")));
    for (const auto& secret : { "custom-key-1", "pkey-2" })
    {
        EXPECT_FALSE (seen.joinIntoString ("\n").contains (secret)) << secret;
        EXPECT_FALSE (log.contains (secret)) << secret;
    }
}

TEST (RestreamRelay, EndsOfTheChildBecomeTheStatus)
{
    // Stand-in servers: one that dies with a long complaint, one that floods
    // its error output before it ends, one that ends silently.
    struct Case { const char* name; const char* script; std::function<bool (const juce::String&)> check; };
    // 30 times 10 digits and "END" make 303 characters, so the 160 that are kept are 157 digits
    // and "END": the end of the message survives, not its start.
    const juce::String longText = juce::String::repeatedString ("0123456789", 30) + "END";
    // The flood is far larger than a pipe holds, so it ends only if the relay reads while the
    // child runs. Its x's have no line break, which is why "last-words" follows them directly. A
    // child that says nothing gets the plain message instead of an empty "Restarting: ".
    const Case cases[] = {
        { "long error", "#!/bin/sh\necho start >&2\nprintf '%s\\n' \"$LONG\" >&2\nexit 1\n",
          [&] (const juce::String& s) { return s == "Restarting: " + longText.getLastCharacters (160); } },
        { "flood", "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\necho last-words >&2\n",
          [] (const juce::String& s) { return s.startsWith ("Restarting: ") && s.endsWith ("xxxlast-words"); } },
        { "silent", "#!/bin/sh\nexit 0\n",
          [] (const juce::String& s) { return s == "ATEM stream stopped - waiting again"; } },
        // A descriptor the host left open must not reach the child.
        { "no inherited files", "#!/bin/sh\nif [ -e /proc/$$/fd/$OPENFD ]; then echo inherited >&2; else echo clean >&2; fi\n",
          [] (const juce::String& s) { return s == "Restarting: clean"; } },
    };
    // Set before start(), since the child takes over the environment as it is at that moment. This
    // also spares quoting the text inside the script.
    setenv ("LONG", longText.toRawUTF8(), 1);
    const int hostFile = ::open ("/dev/null", O_RDONLY); // without close-on-exec, as hosts often leave them
    // Numbers 0 to 2 are the standard streams, which a child has anyway, so finding one of those
    // open would prove nothing.
    ASSERT_GE (hostFile, 3);
    setenv ("OPENFD", juce::String (hostFile).toRawUTF8(), 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        zuno::MarkerKeyStore keys;
        Restreamer r (folder.dir, &keys);
        // With nothing to search, the script from installFake is the only server the relay can
        // find.
        r.setSearchPath ("");
        // A port of its own: other relay tests may be listening at the same time.
        ASSERT_TRUE (r.setListenAddress ("127.0.0.1"));
        ASSERT_TRUE (r.setListenPort (reservedPort()));
        installFake (r, c.script);
        // A usable target is needed before the relay starts a child; the scripts themselves never
        // connect to it.
        r.slots[1] = slot (true, 3, "abc");
        r.start();
        juce::String hit;
        EXPECT_TRUE (waitFor ([&] {
            const auto s = r.getStatus();
            if (c.check (s))
                hit = s;
            return hit.isNotEmpty();
        }, 6000)) << r.getStatus();
        r.stop();
        EXPECT_EQ (r.getStatus(), "Off");
    }
    unsetenv ("LONG");
    unsetenv ("OPENFD");
    ::close (hostFile);
}

TEST (RestreamRelay, RefusesToRunWithoutAServerOrATarget)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir, &keys);
    r.setSearchPath ("");
    ASSERT_TRUE (r.setListenAddress ("127.0.0.1"));
    ASSERT_TRUE (r.setListenPort (reservedPort()));
    r.slots[0] = slot (true, 1, "abc");
    r.start();
    // Read without waiting: with no server start() refuses in the call itself and no thread is
    // begun.
    EXPECT_EQ (r.getStatus(), "Install the stream server first");
    EXPECT_FALSE (r.running.load());
    EXPECT_FALSE (r.isThreadRunning());

    // An installed server that changed since it was installed never runs.
    installFake (r, "#!/bin/sh\nexit 0\n");
    // Replaces the program but not its digest. If it were run it would leave "ffmpeg.ran" beside
    // itself, which is looked for below.
    writeProgram (r.ffmpegExe(), "#!/bin/sh\ntouch \"$0.ran\"\n");
    r.start();
    EXPECT_TRUE (waitFor ([&] { return r.getStatus() == "The stream server failed its check - install it again"; }, 3000));
    r.stop();
    EXPECT_FALSE (r.ffmpegExe().getSiblingFile ("ffmpeg.ran").exists());

    // A server but no usable slot: asked again every second while on.
    installFake (r, "#!/bin/sh\nexit 0\n");
    // A key of nothing but spaces counts as empty, so the slot is skipped and no target is left.
    r.slots[0] = slot (true, 3, "  ");
    r.start();
    EXPECT_TRUE (waitFor ([&] { return r.getStatus() == "Choose at least 1 platform and fill in its stream key"; }, 3000));
    {
        const juce::ScopedLock sl (r.lock); // the relay thread reads the slots
        // The relay is not restarted here, so the new message shows that it builds its arguments
        // again from the current slots on each round.
        r.slots[0].key = "a|b";
    }
    EXPECT_TRUE (waitFor ([&] { return r.getStatus().startsWith ("Slot 1: the stream key holds"); }, 3000));
    EXPECT_FALSE (r.hasServerProcess());
    r.stop();
    EXPECT_EQ (r.getStatus(), "Off");
}

TEST (RestreamRelay, StatusAndLogMaskEveryKey)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir, &keys);
    r.slots[0] = slot (true, 3, " live_abc123 ");
    // The secret in a custom address is its last path part without the query, here
    // "own-secret-77", and it has to be masked even where it stands alone.
    r.slots[1] = slot (true, 16, "", "rtmps://own.example/app/own-secret-77?x=1");
    // Called directly, without a running relay. The first slot's key is saved with spaces around
    // it but must be found in its trimmed form.
    r.setStatus ("Restarting: rtmp://live.twitch.tv/app/live_abc123: broken pipe; own-secret-77 gone; key mivo");
    const auto shown = r.getStatus();
    EXPECT_EQ (shown, "Restarting: rtmp://live.twitch.tv/app/****: broken pipe; **** gone; key mivo");
    const auto log = logText();
    EXPECT_TRUE (log.contains ("Restream: Restarting: rtmp://live.twitch.tv/app/****: broken pipe; **** gone; key ****"));
    EXPECT_FALSE (log.contains ("live_abc123"));
    EXPECT_FALSE (log.contains ("own-secret-77"));

    // An unchanged status is logged once.
    const auto lines = juce::StringArray::fromLines (logText()).size();
    // The same text again adds no line, which keeps a relay that repeats its status each round
    // from filling the log.
    r.setStatus ("Restarting: rtmp://live.twitch.tv/app/live_abc123: broken pipe; own-secret-77 gone; key mivo");
    EXPECT_EQ (juce::StringArray::fromLines (logText()).size(), lines);
}

TEST (RestreamRelay, TurnsAwayAPublisherWithTheWrongAppOrKey)
{
    Ffmpeg ff;
    if (! ff.present())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    TempFolder work;
    const int relayPort = reservedPort(), platformPort = reservedPort();
    const auto sums = work.dir.getChildFile ("platform.md5");
    // This receiver serves one connection, so it is still listening at the end only if no refused
    // stream was passed on to it.
    auto platform = receiver (ff, platformPort, "/app/k", sums);
    ASSERT_NE (platform, nullptr);
    ASSERT_TRUE (waitFor ([&] { return isListening (platformPort); }, 10000));

    zuno::MarkerKeyStore keys;
    Restreamer relay (work.dir.getChildFile ("product"), &keys);
    relay.setSearchPath (ff.exe.getParentDirectory().getFullPathName());
    ASSERT_TRUE (relay.setListenAddress ("127.0.0.1"));
    ASSERT_TRUE (relay.setListenPort (relayPort));
    relay.slots[0] = slot (true, Restreamer::customRow, "", "rtmp://127.0.0.1:" + juce::String (platformPort) + "/app/k");
    relay.start();
    ASSERT_TRUE (waitFor ([&] { return isListening (relayPort) && relay.getStatus().startsWith ("Waiting"); }, 10000));

    // A wrong key, a wrong application, and a key that merely begins with the right one, so the
    // comparison must cover the whole key.
    for (const auto* path : { "/live/guess", "/other/mivo", "/live/mivo2" })
    {
        SCOPED_TRACE (path);
        const auto before = relay.getStatus();
        // A result of 0 says that the publisher came to its end within 15 seconds, which a refused
        // one does as well; the refusal itself is read from the relay's status.
        ASSERT_EQ (ff.run ({ "-loglevel", "quiet", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v",
                             "libx264", "-preset", "ultrafast", "-f", "flv",
                             "rtmp://127.0.0.1:" + juce::String (relayPort) + path },
                           15000),
                   0);
        EXPECT_TRUE (waitFor ([&] {
            return relay.getStatus() == "Refused a stream with the wrong application or key - waiting again";
        }, 5000)) << relay.getStatus();
        // The next publisher may come only when the relay listens again, or it would fail to
        // connect and never be judged.
        ASSERT_TRUE (waitFor ([&] { return relay.getStatus().startsWith ("Waiting") && isListening (relayPort); }, 5000));
    }
    // The platform never heard of any of them.
    EXPECT_TRUE (isListening (platformPort));
    EXPECT_TRUE (platform->isRunning());
    EXPECT_FALSE (sums.existsAsFile() && sums.loadFileAsString().contains ("0,"));
    relay.stop();
}

TEST (RestreamRelay, ListensOnTheChosenAddressOnly)
{
    TempFolder folder;
    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir, &keys);
    r.setSearchPath ("");
    // The script opens no port itself, so the listener found below is the relay's own. Its three
    // seconds keep the child alive while the table is read.
    installFake (r, "#!/bin/sh\nsleep 3\n");
    r.slots[0] = slot (true, 3, "abc");
    const int port = reservedPort();
    ASSERT_TRUE (r.setListenPort (port));
    // Without an address of its own: the LAN address and loopback, never every interface.
    r.start();
    ASSERT_TRUE (waitFor ([&] { return isListening (port); }, 5000)) << r.getStatus();
    EXPECT_FALSE (isListening (port, "00000000"));
    r.stop();
    EXPECT_FALSE (isListening (port));
}
} // namespace
