// The STREAM page in a real window: a stream key typed through the peer is
// stored at every keystroke and never shown or written in the clear, the
// address hints follow the platform, the relay's buttons and status, the
// stream server found on the system or installed, and a server download that
// outlives the page.
#include "PageWindow.h"
#include "../editor/FakeDesktop.h"
#include "media/Restreamer.h"
#include <gtest/gtest.h>

namespace
{
// The fixture and the tests all go through this one path. Several tests delete the file first and
// then check that it exists again, which proves that the action in between wrote it.
juce::File restreamXml() { return ztest::productFolder().getChildFile ("restream.xml"); }

// Borrowed pointers to one platform row's controls. They belong to the page, so they are valid
// only while its PageWindow lives; a control that isn't found stays null.
struct Row
{
    juce::ToggleButton* on = nullptr;
    juce::ComboBox* platform = nullptr;
    juce::TextEditor* key = nullptr;
    juce::TextEditor* url = nullptr;
};

// Finds a row's controls by the module's title. Slots count from 0 but titles from 1, so slot 2 is
// looked up as "Platform 3".
Row row (zui::PageBase& page, int slot)
{
    Row r;
    for (auto& item : ztest::moduleTitled (page, "Platform " + juce::String (slot + 1)).items)
    {
        // The type of each item decides its field. Both text fields have the same type, so their
        // order decides: the first one met becomes the key, the next one the address. Swapping
        // them in the page would swap them here.
        if (auto* t = dynamic_cast<juce::ToggleButton*> (item.component))
            r.on = t;
        else if (auto* c = dynamic_cast<juce::ComboBox*> (item.component))
            r.platform = c;
        else if (auto* e = dynamic_cast<juce::TextEditor*> (item.component))
            (r.key == nullptr ? r.key : r.url) = e;
    }
    return r;
}

// Returns a copy made while the lock is held, so callers can compare the fields afterwards without
// holding it.
zuno::Restreamer::Slot slotOf (ZunoVSTProcessor& p, int i)
{
    const juce::ScopedLock sl (p.restreamer.lock);
    return p.restreamer.slots[i];
}

// A new processor reads its slots back from the file, so a leftover file would carry settings from
// one test into the next. Removing it before as well as after also covers a run that was broken
// off.
struct StreamPageTest : ::testing::Test
{
    void SetUp() override { restreamXml().deleteFile(); }
    void TearDown() override { restreamXml().deleteFile(); }
};
} // namespace

TEST_F (StreamPageTest, TypedKeyIsStoredAtEveryKeystrokeButNeverInTheClear)
{
    // The processor is declared before the window and so is destroyed after it; the page works on
    // this processor until it closes.
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 8);
    auto r = row (*w.page, 2);
    ASSERT_TRUE (r.on && r.platform && r.key && r.url);
    EXPECT_EQ (r.key->getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (r.url->getPasswordCharacter(), 0);

    // Keys sent to the peer go to the focused component, so the field has to take the focus before
    // typing starts.
    w.click (*r.key);
    ASSERT_TRUE (r.key->hasKeyboardFocus (true));
    const juce::String secret = "live_Sx9q";
    for (int i = 0; i < secret.length(); ++i)
    {
        // Without this, the file left by the previous keystroke would satisfy the existence check
        // below.
        restreamXml().deleteFile();
        const auto c = secret[i];
        // Another test process on the shared display may take the window
        // system's focus between keystrokes; that is not this page's doing,
        // so the window takes it back. The field itself must keep its focus.
        if (! w.editor->getPeer()->isFocused())
        {
            w.editor->getPeer()->grabFocus();
            ztest::pumpMessages (5);
            r.key->grabKeyboardFocus();
        }
        ASSERT_TRUE (r.key->hasKeyboardFocus (true)) << "before keystroke " << i;
        // The character is passed twice: as the key code and as the text that the key produces,
        // which is what a text editor inserts.
        ASSERT_TRUE (w.editor->getPeer()->handleKeyPress (juce::KeyPress (c, {}, c)));
        ztest::pumpMessages (5); // the editor reports its change from the message queue
        const auto typed = secret.substring (0, i + 1);
        EXPECT_EQ (slotOf (proc, 2).key, typed);
        ASSERT_TRUE (restreamXml().existsAsFile()) << "written at keystroke " << i;
        auto xml = juce::parseXML (restreamXml());
        ASSERT_NE (xml, nullptr);
        // The file names slots from 0, so the row titled "Platform 3" is stored under "slot2".
        const auto stored = xml->getChildByName ("slot2")->getStringAttribute ("key");
        EXPECT_TRUE (stored.isNotEmpty() && stored != typed) << stored;
        if (typed.length() >= 4) // short prefixes turn up in any encoded text by chance
        {
            EXPECT_FALSE (restreamXml().loadFileAsString().contains (typed));
        }
    }
    EXPECT_EQ (r.key->getText(), secret);

    // The painted field shows bullets, not the key: it differs from the same
    // field showing the key in the clear.
    const auto masked = r.key->createComponentSnapshot (r.key->getLocalBounds(), true, 1.0f);
    // Character 0 turns masking off without changing the text. The bullets are put back before the
    // screenshot below is taken.
    r.key->setPasswordCharacter (0);
    const auto clear = r.key->createComponentSnapshot (r.key->getLocalBounds(), true, 1.0f);
    r.key->setPasswordCharacter ((juce::juce_wchar) 0x2022);
    bool differs = false;
    for (int y = 0; y < masked.getHeight() && ! differs; ++y)
        for (int x = 0; x < masked.getWidth() && ! differs; ++x)
            differs = masked.getPixelAt (x, y) != clear.getPixelAt (x, y);
    EXPECT_TRUE (differs);
    w.screenshot ("stream-page-key-typed-theme-1");

    // A new processor reads the slot back from the file.
    ZunoVSTProcessor again;
    // This shows that the stored form, which differs from the typed text, can be turned back into
    // the exact key.
    EXPECT_EQ (slotOf (again, 2).key, secret);
}

TEST_F (StreamPageTest, RowChangesStoreTheSlotAndTheAddressHintFollowsThePlatform)
{
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 8);
    auto r = row (*w.page, 0);
    EXPECT_EQ (r.platform->getNumItems(), zuno::Restreamer::numPlatforms);

    // Picks the first platform that has a default address and isn't the one already selected.
    // Selecting the current item again would be no change, and the handler might not run.
    int withDefault = -1;
    for (int i = 0; i < zuno::Restreamer::numPlatforms && withDefault < 0; ++i)
        if (zuno::Restreamer::defaultUrl (i).isNotEmpty() && i != slotOf (proc, 0).platform)
            withDefault = i;
    ASSERT_GE (withDefault, 0);
    struct Case
    {
        int platform;
        juce::String hint;
    };
    const Case cases[] = { { withDefault, zuno::Restreamer::defaultUrl (withDefault) + "   (empty = default)" },
                           { zuno::Restreamer::customRow, "paste the server URL from the platform here" } };
    for (const auto& c : cases)
    {
        // The synchronous notification runs the page's handler before the call returns, so the
        // slot can be checked without pumping messages.
        r.platform->setSelectedItemIndex (c.platform, juce::sendNotificationSync);
        EXPECT_EQ (slotOf (proc, 0).platform, c.platform);
        EXPECT_EQ (r.url->getTextToShowWhenEmpty(), c.hint);
        // The custom row's full address carries the key: never shown in the clear.
        EXPECT_EQ (r.url->getPasswordCharacter() != 0, c.platform == zuno::Restreamer::customRow);
    }

    restreamXml().deleteFile();
    w.click (*r.on);
    EXPECT_TRUE (slotOf (proc, 0).on);
    EXPECT_TRUE (restreamXml().existsAsFile());
    r.url->setText ("rtmp://127.0.0.1:1/app", true);
    ztest::pumpMessages (5);
    EXPECT_EQ (slotOf (proc, 0).url, "rtmp://127.0.0.1:1/app");
}

TEST_F (StreamPageTest, RestreamWithoutServerSaysSoAndStaysOff)
{
    ZunoVSTProcessor proc;
    // With no search path, a server can come only from the product folder; the test is skipped if
    // one is there.
    proc.restreamer.setSearchPath ({});
    ztest::PageWindow w (proc, 8);
    auto& button = ztest::holdButton (*w.page, "RESTREAM ON");
    if (proc.restreamer.serverProgram() != juce::File())
        GTEST_SKIP() << "a stream server is installed in the product folder";
    w.click (button);
    // Waits at most 50 rounds for the status to leave "Off", and stops as soon as it does.
    for (int i = 0; i < 50 && proc.restreamer.getStatus() == "Off"; ++i)
        ztest::pumpMessages (10);
    w.page->tick();
    EXPECT_EQ (button.label, "RESTREAM ON");
    EXPECT_FALSE (button.lit);
    EXPECT_EQ (proc.restreamer.getStatus(), "Install the stream server first");
    auto& status = ztest::mustFind<juce::Label> (*w.page, "status",
                                                 [] (juce::Label& l) { return l.getText() == "Install the stream server first"; });
    EXPECT_TRUE (status.isShowing());
    EXPECT_EQ (ztest::textButton (*w.page, "INSTALL SERVER").getButtonText(), "INSTALL SERVER");
    // Only the start of the text is compared, so the address that follows may differ between
    // machines.
    EXPECT_NE (ztest::findIn<juce::Label> (*w.page, [] (juce::Label& l) { return l.getText().startsWith ("ATEM streams to:  rtmp://"); }),
               nullptr);
}

TEST_F (StreamPageTest, DownloadThatOutlivesThePageIsHarmless)
{
    // Nothing listens on this loopback port: the download fails at once.
    ZunoVSTProcessor proc;
    proc.restreamer.setSearchPath ({}); // no system server either
    proc.restreamer.setServerDownload ("http://127.0.0.1:9/ffmpeg.zip", juce::String::repeatedString ("0", 64));
    {
        ztest::PageWindow w (proc, 8);
        auto& install = ztest::textButton (*w.page, "INSTALL SERVER");
        w.click (install);
        EXPECT_FALSE (install.isEnabled()) << "disabled while the download runs";
        for (int i = 0; i < 300 && ! install.isEnabled(); ++i)
            ztest::pumpMessages (10);
        EXPECT_TRUE (install.isEnabled()) << "the failed download gives the button back";
        EXPECT_EQ (install.getButtonText(), "INSTALL SERVER");
        // A second download, and the page goes away before it ends.
        w.click (install);
    }
    for (int i = 0; i < 300 && proc.restreamer.getStatus().startsWith ("Download"); ++i)
        ztest::pumpMessages (10);
    ztest::pumpMessages (100); // the completion runs and finds no page
}

namespace
{
using ztest::reservedPort;

// The three inserts land in order ahead of the caller's arguments: program, then general options.
// The caller owns the process, and gets null if it didn't start.
std::unique_ptr<zuno::StreamProcess> ffmpeg (juce::StringArray args)
{
    args.insert (0, "/usr/bin/ffmpeg");
    args.insert (1, "-hide_banner");
    args.insert (2, "-nostdin");
    auto p = std::make_unique<zuno::StreamProcess>();
    return p->start (args) ? std::move (p) : nullptr;
}

// Pumps messages until the condition holds or the time is up. The condition is tested before the
// clock, so one that already holds succeeds even with 0 ms, and one that comes true during the
// last pump still counts.
template <typename Pred>
bool within (int ms, Pred pred)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (! pred())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        ztest::pumpMessages (20);
    }
    return true;
}
} // namespace

TEST_F (StreamPageTest, RestreamOnAndOffWithARealPublisher)
{
    if (! juce::File ("/usr/bin/ffmpeg").existsAsFile())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    // Two ports are needed at once: the publisher sends to the relay's, and the relay sends on to
    // the platform's.
    const int relayPort = reservedPort(), platformPort = reservedPort();
    ASSERT_GT (relayPort, 0);
    ASSERT_GT (platformPort, 0);
    // The platform: a listening receiver that gives up by itself after a minute.
    auto platform = ffmpeg ({ "-loglevel", "error", "-timeout", "60", "-listen", "1", "-i",
                              "rtmp://127.0.0.1:" + juce::String (platformPort) + "/app/k1", "-c", "copy", "-f", "null", "-" });
    ASSERT_NE (platform, nullptr);

    ZunoVSTProcessor proc;
    auto& rs = proc.restreamer;
    // The server path, address and port are set before the button starts the relay.
    rs.setSearchPath ("/usr/bin");
    ASSERT_TRUE (rs.setListenAddress ("127.0.0.1"));
    ASSERT_TRUE (rs.setListenPort (relayPort));
    ztest::PageWindow w (proc, 8);
    auto r = row (*w.page, 0);
    w.click (*r.on);
    // The address carries the key k1 at its end, matching what the receiver listens on, so the
    // row's key field stays untouched.
    r.platform->setSelectedItemIndex (zuno::Restreamer::customRow, juce::sendNotificationSync);
    r.url->setText ("rtmp://127.0.0.1:" + juce::String (platformPort) + "/app/k1", true);
    ztest::pumpMessages (5);

    auto& button = ztest::holdButton (*w.page, "RESTREAM ON");
    w.click (button);
    ASSERT_TRUE (within (10000, [&] { return rs.getStatus().startsWith ("Waiting for the ATEM"); })) << rs.getStatus();
    w.page->tick();
    EXPECT_EQ (button.label, "RESTREAM OFF");
    EXPECT_TRUE (button.lit);
    EXPECT_NE (ztest::findIn<juce::Label> (*w.page, [&] (juce::Label& l) { return l.getText() == rs.getStatus(); }), nullptr);

    // "-re" sends at real-time speed, so the 12 seconds of test picture (300 frames at 25 a
    // second) take about 12 seconds and leave time to see the live state. "-g 25" gives a keyframe
    // at least once a second.
    auto publisher = ffmpeg ({ "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-t", "12",
                               "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-f", "flv",
                               "rtmp://127.0.0.1:" + juce::String (relayPort) + "/live/" + rs.getLocalKey() });
    ASSERT_NE (publisher, nullptr);
    ASSERT_TRUE (within (10000, [&] { return rs.live.load(); })) << rs.getStatus();
    w.page->tick();
    EXPECT_EQ (button.label, "LIVE - STOP RESTREAM");
    w.screenshot ("stream-page-live-theme-1");

    w.click (button); // waits for the relay to end
    w.page->tick();
    EXPECT_EQ (button.label, "RESTREAM ON");
    EXPECT_FALSE (button.lit);
    EXPECT_EQ (rs.getStatus(), "Off");
    // Either process could otherwise run on for a while: the publisher until its 12 seconds are
    // over, the receiver until its timeout.
    publisher->kill();
    platform->kill();
}

TEST_F (StreamPageTest, AtemXmlWritesTheFileAndShowsItsFolder)
{
    auto& desktop = ztest::FakeDesktop::get();
    // The fake desktop is shared, so earlier calls are dropped; the check at the end reads call 0
    // and must find this test's own.
    desktop.clear();
    ZunoVSTProcessor proc;
    // Called once just to learn the path. The file is then deleted, so finding it later proves
    // that the button wrote it.
    const auto written = proc.restreamer.writeAtemXml();
    written.deleteFile();
    {
        ztest::PageWindow w (proc, 8);
        w.click (ztest::textButton (*w.page, "ATEM XML"));
        ASSERT_TRUE (desktop.waitForCalls ("xdg-open", 1));
    }
    EXPECT_TRUE (written.existsAsFile());
    // The folder must be the one and only argument, not the file itself.
    EXPECT_EQ (desktop.calls ("xdg-open")[0], juce::StringArray (written.getParentDirectory().getFullPathName()));
}

TEST_F (StreamPageTest, ScreenshotsInEveryTheme)
{
    ZunoVSTProcessor proc;
    for (int t = 0; t < zui::numThemes; ++t)
    {
        // Each theme gets a fresh window, built with that theme, on the same processor.
        ztest::PageWindow w (proc, 8, t);
        w.page->tick();
        EXPECT_TRUE (w.screenshot ("stream-page-theme-" + juce::String (t)).existsAsFile());
    }
}

namespace
{
// A stand-in stream server: an executable file named ffmpeg in a folder.
juce::File standInServer (const juce::File& dir)
{
    dir.createDirectory();
    const auto exe = dir.getChildFile ("ffmpeg");
    exe.replaceWithText ("#!/bin/sh\nexit 0\n");
    exe.setExecutePermission (true);
    return exe;
}
} // namespace

TEST_F (StreamPageTest, ServerOnTheSystemSaysSoAndIsNotInstalledAgain)
{
    ztest::TempFolder bin;
    const auto exe = standInServer (bin.dir);
    ZunoVSTProcessor proc;
    proc.restreamer.setSearchPath (bin.dir.getFullPathName());
    ASSERT_EQ (proc.restreamer.serverProgram(), exe);
    ztest::PageWindow w (proc, 8);
    w.page->tick();
    auto& server = ztest::textButton (*w.page, "SERVER OK");
    EXPECT_TRUE (server.isEnabled());

    // A click only looks again: nothing is downloaded, the status stays.
    w.click (server);
    ztest::pumpMessages (200);
    w.page->tick();
    EXPECT_EQ (server.getButtonText(), "SERVER OK");
    EXPECT_TRUE (server.isEnabled());
    EXPECT_EQ (proc.restreamer.getStatus(), "Off");
    w.screenshot ("stream-page-server-ok-theme-1");
}

TEST_F (StreamPageTest, ServerAndAddressAreLookedUpWhenShownNotAtEveryTick)
{
    ztest::TempFolder bin;
    ZunoVSTProcessor proc;
    auto& rs = proc.restreamer;
    rs.setSearchPath (bin.dir.getFullPathName());
    ASSERT_TRUE (rs.setListenAddress ("127.0.0.1"));
    ztest::PageWindow w (proc, 8);
    auto& button = ztest::textButton (*w.page, "INSTALL SERVER");
    auto ingest = [&] {
        return ztest::mustFind<juce::Label> (*w.page, "ingest", [] (juce::Label& l) { return l.getText().startsWith ("ATEM streams to:"); })
            .getText();
    };
    EXPECT_TRUE (ingest().startsWith ("ATEM streams to:  rtmp://127.0.0.1:1935/live     key:  ")) << ingest();

    // A server and a new address appear while the page shows: the ticks do
    // not look for them ...
    standInServer (bin.dir);
    ASSERT_TRUE (rs.setListenAddress ("127.0.0.2"));
    for (int i = 0; i < 30; ++i)
        w.page->tick();
    EXPECT_EQ (button.getButtonText(), "INSTALL SERVER");
    EXPECT_TRUE (ingest().contains ("rtmp://127.0.0.1:1935/live"));

    // ... the page shown again does.
    w.editor->content->setPage (0);
    w.editor->content->setPage (8);
    w.page->tick();
    EXPECT_EQ (button.getButtonText(), "SERVER OK");
    EXPECT_TRUE (ingest().contains ("rtmp://127.0.0.2:1935/live")) << ingest();
}

TEST_F (StreamPageTest, FinishedInstallationLooksForTheServerAgain)
{
    // The installation's end is announced on the message thread; a server
    // that turns up before then (installed, or here on the search path) shows
    // at once, without the page being shown again.
    ztest::TempFolder bin;
    ZunoVSTProcessor proc;
    auto& rs = proc.restreamer;
    rs.setSearchPath (bin.dir.getFullPathName());
    rs.setServerDownload ("http://127.0.0.1:9/ffmpeg.zip", juce::String::repeatedString ("0", 64));
    ztest::PageWindow w (proc, 8);
    auto& button = ztest::textButton (*w.page, "INSTALL SERVER");
    w.click (button);
    EXPECT_FALSE (button.isEnabled());
    standInServer (bin.dir);
    ASSERT_TRUE (ztest::pumpUntil ([&] { return button.isEnabled(); }, 30000));
    EXPECT_EQ (button.getButtonText(), "SERVER OK");
}
