#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "media/UpdateCheck.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
using ztest::LoopbackHttpServer;
using ztest::TempFolder;

// Runs one check to its end against the folder's override.
void runCheck (zuno::UpdateInfo& info)
{
    // A failed ASSERT leaves only this helper and not the calling test, so the fetch test asserts
    // ready itself before it reads the results.
    ASSERT_TRUE (info.start());
    ASSERT_TRUE (info.waitForThreadToExit (15000));
}
} // namespace

TEST (UpdateCheck, VersionComparisonUsesFourNumericFields)
{
    struct Case { const char* a; const char* b; bool newer; };
    const Case cases[] = {
        { "2.10.0", "2.9.1", true },     // numeric, not textual
        { "2.9.1", "2.9.1", false },
        { "2.9.1.1", "2.9.1", true },
        { "2.9.1.0.7", "2.9.1", false }, // only four fields count
        { "3", "2.9.1", true },
        { "2.9", "2.9.1", false },
        { "", "2.9.1", false },
        { "2.9.1", "", true },
        { " 2.9.2", "2.9.1", true },     // leading blanks skipped
        { "2.9.1beta", "2.9.1", false }, // trailing text ignored
        { "2.x.5", "2.0.4", true },      // no digits counts as 0
        { "2..2", "2.0.1", true },       // an empty field is a field
        { "-1", "0", false },
        { "0", "-1", true },
        { "2.9.1", "2.10", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zuno::UpdateInfo::newer (c.a, c.b), c.newer) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST (UpdateCheck, OverrideFileIsUsedTrimmedOnlyWhenItBeginsWithHttp)
{
    const juce::String builtIn = zuno::UpdateInfo::defaultAddress;
    struct Case { const char* content; bool present; juce::String expected; };
    const Case cases[] = {
        { "", false, builtIn },
        { "", true, builtIn },
        { "  \thttps://127.0.0.1:1/zunovst/version.json\r\n", true, "https://127.0.0.1:1/zunovst/version.json" },
        { "http://127.0.0.1:2/v.json", true, "http://127.0.0.1:2/v.json" },
        { "ftp://127.0.0.1/zunovst/version.json", true, builtIn },
        { "HTTP://127.0.0.1/zunovst/version.json", true, builtIn },
        { "see http://127.0.0.1/", true, builtIn },
    };
    for (const auto& c : cases)
    {
        TempFolder folder;
        if (c.present)
            folder.write ("update-url.txt", c.content);
        EXPECT_EQ (zuno::UpdateInfo::versionFileAddress (folder.dir), c.expected) << c.content;
        if (c.present)
        {
            // Looking up the address must leave the file untouched, including the blanks and line
            // ending that were trimmed from the result.
            EXPECT_EQ (folder.dir.getChildFile ("update-url.txt").loadFileAsString(), juce::String (c.content));
        }
    }
    // The built-in address is the maker's HTTPS version file.
    EXPECT_TRUE (builtIn.startsWith ("https://"));
    EXPECT_TRUE (builtIn.endsWith ("/zunovst/version.json"));
}

TEST (UpdateCheck, FetchedVersionFileFillsTheFields)
{
    const juce::String site = zuno::UpdateInfo::makerSite;
    struct Case
    {
        const char* name;
        int status;
        juce::String body;
        juce::String version, url;
    };
    const juce::String big = "{\"version\":\"9.0.0\",\"pad\":\"" + juce::String::repeatedString ("x", 100000) + "\"}";
    const Case cases[] = {
        { "complete", 200, "{\"version\":\"2.10.0\",\"url\":\"https://downloads.invalid/zunovst\",\"notes\":[1,2]}", "2.10.0", "https://downloads.invalid/zunovst" },
        { "trimmed", 200, "{\"version\":\"  3.0.1 \\n\",\"url\":\"  https://downloads.invalid/a  \"}", "3.0.1", "https://downloads.invalid/a" },
        { "http url refused", 200, "{\"version\":\"2.10.0\",\"url\":\"http://downloads.invalid/zunovst\"}", "2.10.0", site },
        { "command in braces refused", 200, "{\"version\":\"2.10.0\",\"url\":\"https://x/$(touch${IFS}/tmp/p)\"}", "2.10.0", site },
        { "blank inside refused", 200, "{\"version\":\"2.10.0\",\"url\":\"https://x/a b\"}", "2.10.0", site },
        { "broken escape refused", 200, "{\"version\":\"2.10.0\",\"url\":\"https://x/%g0\"}", "2.10.0", site },
        { "every character an address may hold", 200, "{\"version\":\"2.10.0\",\"url\":\"https://x.invalid:443/a-._~:/?#[]@!$&'()*+,;=%2F\"}",
          "2.10.0", "https://x.invalid:443/a-._~:/?#[]@!$&'()*+,;=%2F" },
        { "url absent", 200, "{\"version\":\"2.10.0\"}", "2.10.0", site },
        { "number version", 200, "{\"version\":3,\"url\":7}", "3", site },
        { "not json", 200, "<html>hello</html>", "", site },
        { "empty", 200, "", "", site },
        { "http error", 404, "{\"version\":\"9.9.9\",\"url\":\"https://downloads.invalid/x\"}", "", site },
        { "oversized", 200, big, "", site },
        { "65,000 nested arrays", 200, juce::String::repeatedString ("[", 65000), "", site },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopbackHttpServer server ({ LoopbackHttpServer::reply (c.status, c.body) });
        ASSERT_TRUE (server.ok());
        TempFolder folder;
        const auto address = server.address ("/zunovst/version.json?case=1");
        folder.write ("update-url.txt", " " + address + "\n");

        zuno::UpdateInfo info (folder.dir);
        runCheck (info);
        ASSERT_TRUE (info.ready.load());
        EXPECT_EQ (info.version, c.version);
        EXPECT_EQ (info.url, c.url);
        // Only the loopback override was asked, once.
        EXPECT_EQ (info.requestedAddress, address);
        EXPECT_EQ (server.requestLines(), juce::StringArray ("GET /zunovst/version.json?case=1 HTTP/1.1"));
        EXPECT_TRUE (zuno::UpdateInfo::newer (info.version, zuno::UpdateInfo::ownVersion) == (c.version == "2.10.0" || c.version == "3.0.1" || c.version == "3"));
    }
}

TEST (UpdateCheck, UnreachableServerEndsReadyWithNothingOffered)
{
    // The seeded product folder points the check at a closed loopback port.
    const auto seeded = ztest::productFolder().getChildFile ("update-url.txt").loadFileAsString().trim();
    // Stops the test before any request if the seeded address is not on this machine.
    ASSERT_TRUE (seeded.startsWith ("http://127.0.0.1:"));
    zuno::UpdateInfo info (ztest::productFolder());
    runCheck (info);
    // A failed connection still sets ready, so callers must look at version to learn whether there
    // is anything to offer.
    EXPECT_TRUE (info.ready.load());
    EXPECT_TRUE (info.version.isEmpty());
    EXPECT_EQ (info.url, juce::String (zuno::UpdateInfo::makerSite));
    EXPECT_EQ (info.requestedAddress, seeded);
}

TEST (UpdateCheck, DestroyingTheCheckCancelsAnUnansweredRequest)
{
    LoopbackHttpServer server ({ juce::String() }); // reads the request and answers nothing
    ASSERT_TRUE (server.ok());
    TempFolder folder;
    folder.write ("update-url.txt", server.address ("/zunovst/version.json"));
    {
        // The inner scope destroys the check while the server is still alive to observe the
        // connection closing.
        zuno::UpdateInfo info (folder.dir);
        ASSERT_TRUE (info.start());
        // Ensures the request is in flight; destroying the check earlier would not exercise the
        // cancelling of a blocked read.
        ASSERT_TRUE (server.waitForRequest (8000));
        EXPECT_FALSE (info.ready.load());
    }
    // Had the thread merely been killed, the connection would still be open.
    EXPECT_TRUE (server.waitForClientGone (8000));
}

TEST (UpdateCheck, ProcessWideCheckStartsOnce)
{
    auto& a = zuno::updateInfo();
    auto& b = zuno::updateInfo();
    EXPECT_EQ (&a, &b);
    // Holds only while nothing earlier in the same process has started the shared check.
    EXPECT_FALSE (a.started.load()); // constructing it starts nothing
    EXPECT_FALSE (a.isThreadRunning());
    EXPECT_TRUE (a.start());
    // Both names refer to one object, so a second start is refused through either, whether or not
    // the first run has finished.
    EXPECT_FALSE (b.start());
    EXPECT_FALSE (a.start());
    ASSERT_TRUE (a.waitForThreadToExit (15000));
    EXPECT_TRUE (a.ready.load());
    // It read the test HOME's override, never the built-in address.
    EXPECT_EQ (a.requestedAddress, ztest::productFolder().getChildFile ("update-url.txt").loadFileAsString().trim());
    // Catches a seeded file that itself holds the built-in address, which the comparison above
    // would let through.
    EXPECT_NE (a.requestedAddress, juce::String (zuno::UpdateInfo::defaultAddress));
}

// The process-wide check goes down with the framework, as a host's last module
// shutdown takes it, while a request is still open: left running, it would go
// on into the module's static teardown, which takes the framework's own
// statics that the request uses.
TEST (UpdateCheck, ProcessWideCheckEndsWithTheFramework)
{
    LoopbackHttpServer server ({ juce::String() }); // reads the request and answers nothing
    ASSERT_TRUE (server.ok());
    ASSERT_TRUE (ztest::productFolder().getChildFile ("update-url.txt").replaceWithText (server.address ("/zunovst/version.json")));
    ASSERT_TRUE (zuno::updateInfo().start());
    ASSERT_TRUE (server.waitForRequest (8000));

    juce::DeletedAtShutdown::deleteAll();
    EXPECT_TRUE (server.waitForClientGone (8000));
    // A framework brought up again (a host that loads the module anew) gets a
    // check of its own.
    EXPECT_FALSE (zuno::updateInfo().started.load());
    juce::DeletedAtShutdown::deleteAll();
}
