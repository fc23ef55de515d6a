// The event log file as a problem report would read it: line form, the cut
// that keeps it small, and whole lines when several threads log at once.
#include "TestSupport.h"
#include "core/EventLog.h"
#include <gtest/gtest.h>
#include <regex>
#include <thread>

namespace
{
std::string bytesOf (const juce::File& f)
{
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb.toString().toStdString();
}

// Lines split at CR LF; a bare LF anywhere is reported as a fault.
std::vector<std::string> crlfLines (const std::string& text, bool* bareLf = nullptr)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n')
        {
            if (i == 0 || text[i - 1] != '\r')
            {
                if (bareLf != nullptr)
                    *bareLf = true;
                lines.push_back (text.substr (start, i - start));
            }
            else
                lines.push_back (text.substr (start, i - 1 - start));
            start = i + 1;
        }
    if (start < text.size())
        lines.push_back (text.substr (start));
    return lines;
}

const std::regex stamped ("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  (.*)$");

struct EventLog : ::testing::Test
{
    void SetUp() override
    {
        ztest::productFolder().getChildFile ("zunovst-log.txt").deleteFile();
    }
};
} // namespace

TEST_F (EventLog, FirstCallCreatesTheFolderAndWritesStampedCrLfLines)
{
    ztest::productFolder().deleteRecursively();
    EXPECT_EQ (zuno::logFile(), ztest::productFolder().getChildFile ("zunovst-log.txt"));
    EXPECT_FALSE (zuno::logFile().exists()); // asking for the location creates nothing

    zuno::logEvent ("Recording started: take 1.wav");
    zuno::logEvent ("");
    zuno::logEvent (juce::CharPointer_UTF8 ("Switcher \xc3\xa9tat\nsecond line"));

    const auto text = bytesOf (zuno::logFile());
    ztest::seedProductFolder(); // the other tests of this process need the seed files back
    EXPECT_NE (text.substr (0, 3), "\xef\xbb\xbf"); // no byte-order mark
    bool bareLf = false;
    const auto lines = crlfLines (text, &bareLf);
    EXPECT_FALSE (bareLf);
    EXPECT_EQ (text.substr (text.size() - 2), "\r\n");
    ASSERT_EQ (lines.size(), 4u);

    std::smatch m;
    ASSERT_TRUE (std::regex_match (lines[0], m, stamped)) << lines[0];
    EXPECT_EQ (m[1].str(), "Recording started: take 1.wav");
    ASSERT_TRUE (std::regex_match (lines[1], m, stamped)) << lines[1];
    EXPECT_EQ (m[1].str(), "");
    ASSERT_TRUE (std::regex_match (lines[2], m, stamped)) << lines[2];
    EXPECT_EQ (m[1].str(), "Switcher \xc3\xa9tat");
    EXPECT_EQ (lines[3], "second line"); // continuation lines carry no stamp
}

TEST_F (EventLog, GrownFileIsCutToItsSecondHalfAtAWholeLine)
{
    // Lines of 100 bytes each ("line NNNN" padded, CR LF), numbered so the
    // kept part can be checked line by line.
    auto makeFile = [] (juce::int64 size)
    {
        std::string text;
        int n = 0;
        while ((juce::int64) text.size() + 100 <= size)
        {
            std::string line = "line " + std::to_string (n++);
            line.resize (98, '.');
            text += line + "\r\n";
        }
        if ((juce::int64) text.size() < size) // the first line is longer to make the exact size
            text.insert (10, (size_t) (size - (juce::int64) text.size()), '.');
        zuno::logFile().replaceWithData (text.data(), text.size());
        return text;
    };

    struct Case { juce::int64 size; bool cut; };
    const Case cases[] = { { zuno::logLimitBytes, false }, { zuno::logLimitBytes + 1, true }, { 300000, true } };
    for (const auto& c : cases)
    {
        const auto original = makeFile (c.size);
        zuno::logEvent ("after");
        const auto text = bytesOf (zuno::logFile());
        const auto lines = crlfLines (text);
        ASSERT_FALSE (lines.empty());
        EXPECT_TRUE (std::regex_match (lines.back(), stamped)) << c.size;
        EXPECT_NE (lines.back().find ("  after"), std::string::npos);

        if (! c.cut)
        {
            EXPECT_EQ (text.substr (0, original.size()), original);
            continue;
        }
        EXPECT_LE ((juce::int64) text.size(), c.size / 2 + 200) << c.size;
        EXPECT_GE ((juce::int64) text.size(), c.size / 2 - 200) << c.size;
        // The kept part is a tail of the original, beginning at a line start.
        const auto kept = text.substr (0, text.size() - lines.back().size() - 2);
        EXPECT_EQ (original.substr (original.size() - kept.size()), kept);
        EXPECT_EQ (kept.substr (0, 5), "line ") << c.size;
        EXPECT_EQ (original[original.size() - kept.size() - 1], '\n');
    }
}

TEST_F (EventLog, OneHugeLineIsStillCut)
{
    const std::string blob (zuno::logLimitBytes + 1000, 'x');
    zuno::logFile().replaceWithData (blob.data(), blob.size());
    zuno::logEvent ("after");
    EXPECT_LT (zuno::logFile().getSize(), zuno::logLimitBytes / 2 + 1000);
}

TEST_F (EventLog, LinesFromSeveralThreadsStayWhole)
{
    constexpr int threads = 4, perThread = 200;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back ([t] {
            for (int i = 0; i < perThread; ++i)
                zuno::logEvent ("thread " + juce::String (t) + " event " + juce::String (i) + " " + juce::String::repeatedString ("z", 40));
        });
    for (auto& th : pool)
        th.join();

    bool bareLf = false;
    const auto lines = crlfLines (bytesOf (zuno::logFile()), &bareLf);
    EXPECT_FALSE (bareLf);
    ASSERT_EQ (lines.size(), (size_t) (threads * perThread));
    const std::regex whole ("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  thread \\d event \\d+ z{40}$");
    for (const auto& l : lines)
        ASSERT_TRUE (std::regex_match (l, whole)) << l;
}
