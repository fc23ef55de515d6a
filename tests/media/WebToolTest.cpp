#include "TestSupport.h"
#include "media/ShellOpener.h"
#include "media/WebTool.h"
#include <gtest/gtest.h>

namespace
{
// Writes the text byte for byte (the framework's text writer would turn line
// feeds into CR LF, and an empty data write removes the file).
void writeExactly (const juce::File& f, const juce::String& text)
{
    if (text.isEmpty())
        (void) (f.deleteFile() && f.create()); // writing no data would remove the file
    else
        f.replaceWithData (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

using ztest::TempFolder;

// Puts a recording opener in place for one test, so that nothing is launched.
struct ScopedRecordingOpener
{
    zuno::RecordingShellOpener opener;
    ScopedRecordingOpener() { zuno::setShellOpener (&opener); }
    ~ScopedRecordingOpener() { zuno::setShellOpener (nullptr); }
};
} // namespace

TEST (WebTool, AddressComesFromTheOverrideFileWhenItBeginsWithHttp)
{
    const juce::String builtIn = zuno::webtool::defaultAddress;
    struct Case { const char* name; bool present; const char* content; juce::String expected; };
    const Case cases[] = {
        { "missing", false, "", builtIn },
        { "empty", true, "", builtIn },
        { "blank", true, " \n\t ", builtIn },
        { "line break after", true, "http://127.0.0.1:8444/\n", "http://127.0.0.1:8444/" },
        { "blanks around", true, "  https://127.0.0.1/tool  \r\n", "https://127.0.0.1/tool" },
        { "two lines", true, "http://127.0.0.1/a\nhttp://127.0.0.1/b\n", "http://127.0.0.1/a\nhttp://127.0.0.1/b" },
        { "capitals", true, "HTTP://127.0.0.1/", builtIn },
        { "other scheme", true, "file:///etc/passwd", builtIn },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto file = folder.dir.getChildFile ("vizor-url.txt");
        if (c.present)
            writeExactly (file, c.content);
        EXPECT_EQ (zuno::webtool::address (folder.dir), c.expected);
        // Read, never written or created.
        EXPECT_EQ (file.existsAsFile(), c.present);
        if (c.present)
        {
            EXPECT_EQ (file.loadFileAsString(), juce::String (c.content));
        }
    }

    const juce::URL url (builtIn);
    EXPECT_TRUE (builtIn.startsWith ("https://"));
    EXPECT_EQ (url.getPort(), 8444);
    EXPECT_EQ (url.getSubPath(), juce::String());
    EXPECT_TRUE (builtIn.endsWith (":8444/"));
}

TEST (WebTool, OverrideIsReadAgainOnEveryCall)
{
    TempFolder folder;
    const auto file = folder.dir.getChildFile ("vizor-url.txt");
    writeExactly (file, "http://127.0.0.1:1/");
    EXPECT_EQ (zuno::webtool::address (folder.dir), "http://127.0.0.1:1/");
    writeExactly (file, "http://127.0.0.2:2/");
    EXPECT_EQ (zuno::webtool::address (folder.dir), "http://127.0.0.2:2/");
    file.deleteFile();
    EXPECT_EQ (zuno::webtool::address (folder.dir), juce::String (zuno::webtool::defaultAddress));
}

TEST (WebTool, OpenHandsTheSeededAddressToTheBrowser)
{
    ScopedRecordingOpener rec;
    const auto seeded = ztest::productFolder().getChildFile ("vizor-url.txt").loadFileAsString().trim();
    ASSERT_TRUE (seeded.startsWith ("http://127.0.0.1:"));
    EXPECT_TRUE (zuno::webtool::open (ztest::productFolder()));
    EXPECT_EQ (rec.opener.openedTargets(), juce::StringArray (seeded));
}

TEST (WebTool, OnlyOneLineWebAddressesReachTheBrowser)
{
    struct Case { const char* address; bool browsable; };
    const Case cases[] = {
        { "http://127.0.0.1:8444/", true },
        { "https://127.0.0.1/a?b=c&d=e#f", true },
        { "http://127.0.0.1/a\nhttp://127.0.0.1/b", false }, // a two-line override
        { "http://127.0.0.1/a b", false },
        { "http://127.0.0.1/\t", false },
        { "http://", false },
        { "https://", false },
        { "httpx://127.0.0.1/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "-http://127.0.0.1/", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        ScopedRecordingOpener rec;
        EXPECT_EQ (zuno::isBrowsableAddress (c.address), c.browsable) << c.address;
        EXPECT_EQ (zuno::openInBrowser (c.address), c.browsable) << c.address;
        EXPECT_EQ (rec.opener.openedTargets().size(), c.browsable ? 1 : 0) << c.address;
    }

    // A two-line override is returned whole but never opened.
    TempFolder folder;
    writeExactly (folder.dir.getChildFile ("vizor-url.txt"), "http://127.0.0.1/a\nrm -rf /\n");
    ScopedRecordingOpener rec;
    EXPECT_FALSE (zuno::webtool::open (folder.dir));
    EXPECT_TRUE (rec.opener.openedTargets().isEmpty());
}

TEST (WebTool, OpenerProgramGetsTheAddressAsOneUninterpretedArgument)
{
    // A stand-in for xdg-open that records how many arguments it got and what they were.
    TempFolder folder;
    const auto log = folder.dir.getChildFile ("args.txt");
    const auto program = folder.dir.getChildFile ("fake-xdg-open");
    writeExactly (program, "#!/bin/sh\nprintf '%s\\n' \"$#\" > '" + log.getFullPathName() + "'\n"
                             "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n");
    ASSERT_TRUE (program.setExecutePermission (true));
    const auto marker = folder.dir.getChildFile ("shell-ran");

    const juce::String hostile = "http://127.0.0.1:9/x;touch " + marker.getFullPathName()
                                 + " $(touch " + marker.getFullPathName() + ") `id` 'q\" &";
    {
        zuno::XdgShellOpener opener (program.getFullPathName());
        ASSERT_TRUE (opener.open (hostile));
        ASSERT_TRUE (opener.waitForChildren (10000));
        EXPECT_FALSE (opener.open ("--help")); // never an option to the opener
    }
    EXPECT_EQ (log.loadFileAsString(), "1\n[" + hostile + "]\n");
    EXPECT_FALSE (marker.exists());
}

TEST (WebTool, MissingOpenerProgramIsNoCrash)
{
    TempFolder folder;
    zuno::XdgShellOpener opener (folder.dir.getChildFile ("no-such-opener").getFullPathName());
    opener.open ("http://127.0.0.1:9/"); // the child fails to exec and ends
    EXPECT_TRUE (opener.waitForChildren (10000));
}
