// The log report file, byte for byte: its lines, CR LF everywhere, no
// byte-order mark, and no stream key in the clear.
#include "TestSupport.h"
#include "core/EventLog.h"
#include "editor/LogReport.h"
#include <gtest/gtest.h>
#include <regex>

namespace
{
// Each test begins and ends with the event log, the sound log and the report deleted. A test fills
// in status and the two logs, hands status and folder to writeLogReport, then reads the result
// back through bytes() and lines().
struct LogReportFixture : ::testing::Test
{
    void SetUp() override
    {
        folder.createDirectory();
        // The event log's place comes from logFile(), the other two from folder. A line left
        // behind by an earlier test would show up in the report and shift the line numbers checked
        // below.
        zuno::logFile().deleteFile();
        folder.getChildFile ("soundlog.txt").deleteFile();
        report().deleteFile();
    }
    // The same deletions run again, so no log or report stays in the product folder for later
    // tests.
    void TearDown() override { SetUp(); }

    juce::File report() const { return folder.getChildFile ("ZunoVST-logs.txt"); }
    std::string bytes() const
    {
        // Raw bytes rather than loadFileAsString, which drops a leading byte-order mark and so
        // would hide one.
        juce::MemoryBlock m;
        report().loadFileAsData (m);
        return std::string (static_cast<const char*> (m.getData()), m.getSize());
    }
    static std::vector<std::string> lines (const std::string& s)
    {
        std::vector<std::string> out;
        size_t start = 0;
        // Splits at CR LF pairs only; a lone line feed stays inside its line.
        for (size_t at; (at = s.find ("\r\n", start)) != std::string::npos; start = at + 2)
            out.push_back (s.substr (start, at - start));
        // The rest after the last break is kept even when empty: "a\r\nb\r\n" gives "a", "b" and
        // "". That last "" is how a test sees that the text ended with a line break.
        out.push_back (s.substr (start));
        return out;
    }

    juce::File folder = ztest::productFolder();
    zuno::LogStatus status { "Not connected", false, "Off", "Idle", {}, {}, {} };
};
} // namespace

TEST_F (LogReportFixture, IdleServicesAndMissingLogs)
{
    zuno::writeLogReport (status, folder);
    const auto b = bytes();
    ASSERT_FALSE (b.empty());
    // Without the cast a signed char would hold this byte as -17, which differs from 0xEF whatever
    // the file starts with.
    EXPECT_NE ((unsigned char) b[0], 0xEF) << "no byte-order mark";

    const auto l = lines (b);
    // The title, the eleven lines in expected and the "" after the final break. An ASSERT, because
    // the loop below indexes l without checking.
    ASSERT_EQ (l.size(), 13u);
    // 17 Dec 2026 1:09:35am: day, month, year, 12-hour clock without leading zero.
    EXPECT_TRUE (std::regex_match (l[0], std::regex ("ZunoVST 2\\.9\\.1 - logs - [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} (1[0-2]|[1-9]):[0-5][0-9]:[0-5][0-9][ap]m"))) << l[0];
    // The two missing logs look different: nothing but the blank line follows the EVENTS heading,
    // while the sound section says "nothing logged".
    const std::vector<std::string> expected { "", "STATUS", "  ATEM    : Not connected", "  Restream: Off", "  PC REC  : Idle",
                                              "  Audio REC: off", "", "EVENTS (zunovst-log.txt)", "", "SOUND AFTER SILENCE (soundlog.txt)",
                                              "  nothing logged" };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ (l[i + 1], expected[i]) << "line " << i + 1;
    EXPECT_EQ (l.back(), "") << "the report ends with a line break";
}

TEST_F (LogReportFixture, CopiesBothLogsWithCrLfAndMasksKeys)
{
    const juce::String key = "live_8812_AbCdEfGhIjKl";
    // With nullptr as the line ending the text is written as it stands, so this log has CR LF and
    // the sound log below bare line feeds.
    zuno::logFile().replaceWithText ("08:00:01  ATEM connected\r\n08:00:02  restream to rtmp://a.rtmp.example.com/live2/" + key + " failed\r\n", false, false, nullptr);
    folder.getChildFile ("soundlog.txt").replaceWithText ("first sound\nsecond sound\n", false, false, nullptr);
    status.atem = "Connected - ATEM Mini Pro";
    status.autoSwitch = true;
    // Two ways to a mask: the first key is listed in secrets, the second is known just by its
    // place in a stream address.
    status.restream = "Restreaming: YouTube (" + key + ") + rtmps://live.example.net:443/app/sk_us-west_ZZZ999";
    status.pcCapture = "Recording Blackmagic Design + Blackmagic Audio";
    status.recording = folder.getChildFile ("Recordings/ZunoVST_2026-12-17_01-09-35.wav");
    // The empty entry and the two-letter one must change nothing; replacing "ag" would damage
    // "Blackmagic".
    status.secrets = { key, "", "ag" };
    status.mask = [] (const juce::String& t) { return t.replace ("Mini Pro", "Mini ****"); };

    zuno::writeLogReport (status, folder);
    const auto b = bytes();
    // Every line feed follows a carriage return, also those copied from an LF-only log.
    for (size_t i = 0; i < b.size(); ++i)
    {
        if (b[i] == '\n')
        {
            ASSERT_TRUE (i > 0 && b[i - 1] == '\r') << "bare line feed at byte " << i;
        }
    }
    EXPECT_EQ (b.find (key.toStdString()), std::string::npos);
    EXPECT_EQ (b.find ("sk_us-west_ZZZ999"), std::string::npos);
    // Too short to be a key: left alone rather than blanking every "ag".
    EXPECT_NE (b.find ("Blackmagic"), std::string::npos);

    const auto l = lines (b);
    ASSERT_GE (l.size(), 16u);
    EXPECT_EQ (l[3], "  ATEM    : Connected - ATEM Mini ****  (auto switch ON)"); // the relay's own mask ran
    EXPECT_EQ (l[4], "  Restream: Restreaming: YouTube (****) + rtmps://live.example.net:443/app/****");
    EXPECT_EQ (l[5], "  PC REC  : Recording Blackmagic Design + Blackmagic Audio");
    EXPECT_EQ (l[6], "  Audio REC: recording ZunoVST_2026-12-17_01-09-35.wav");
    EXPECT_EQ (l[8], "EVENTS (zunovst-log.txt)");
    EXPECT_EQ (l[9], "08:00:01  ATEM connected");
    EXPECT_EQ (l[10], "08:00:02  restream to rtmp://a.rtmp.example.com/live2/**** failed");
    EXPECT_EQ (l[11], "");
    EXPECT_EQ (l[12], "SOUND AFTER SILENCE (soundlog.txt)");
    EXPECT_EQ (l[13], "first sound");
    EXPECT_EQ (l[14], "second sound");

    // Written again it replaces the file rather than growing it.
    const auto size = report().getSize();
    zuno::writeLogReport (status, folder);
    EXPECT_EQ (report().getSize(), size);
}

TEST (LogReportMasking, StreamAddresses)
{
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        { "rtmp://127.0.0.1:1935/live", "rtmp://127.0.0.1:1935/live" },              // the ingest address has no key
        { "rtmp://host/app/", "rtmp://host/app/" },
        { "rtmp://host/app/KEY", "rtmp://host/app/****" },
        { "RTMP://Host/app/KEY/more?x=1 next", "RTMP://Host/app/**** next" },
        { "\"rtmps://h:443/a/b\" and rtmp://x/y/z", "\"rtmps://h:443/a/****\" and rtmp://x/y/****" },
        { "no address here", "no address here" },
    };
    // The list of secrets is empty here, so the address form alone decides what is masked.
    for (const auto& c : cases)
        EXPECT_EQ (zuno::maskStreamKeys (c.in, {}), juce::String (c.out)) << c.in;
    // The longer of two overlapping keys is masked whole.
    EXPECT_EQ (zuno::maskStreamKeys ("k=abcdef123", { "abcd", "abcdef123" }), "k=****");
}
