/*
 * Drives a Restreamer through installing its ffmpeg program, with a loopback HTTP server playing
 * the download site. Each test sets the search path and the download address with its digest
 * before it calls installServer, because those settings decide whether a program is found locally
 * or fetched. The result arrives through a callback that needs the message loop pumped, and the
 * tests then compare it with the files on disk. The last test destroys the owner in mid-download
 * instead of waiting for a result.
 */
#include "../editor/EditorTestSupport.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "media/KeyStore.h"
#include "media/Restreamer.h"
#include "media/StreamInstaller.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include <sodium.h>
#include <unistd.h>

namespace
{
using zuno::Restreamer;
using zuno::StreamInstaller;
using ztest::LoopbackHttpServer;
using ztest::TempFolder;

// Builds a zip in memory from name and content pairs, keeping their order, which matters when two
// entries match the program's name. The builder owns the streams passed to it, and each stream
// keeps its own copy of the bytes because they are read only when the archive is written.
juce::MemoryBlock zipOf (const std::vector<std::pair<juce::String, juce::String>>& entries)
{
    juce::ZipFile::Builder builder;
    for (const auto& [name, content] : entries)
        builder.addEntry (new juce::MemoryInputStream (content.toRawUTF8(), content.getNumBytesAsUTF8(), true), 9, name,
                          juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

// Gives the digest as 64 lower-case hex digits; the group size of 0 keeps spaces out of the text.
juce::String sha256Of (const juce::MemoryBlock& data)
{
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256 (d, static_cast<const unsigned char*> (data.getData()), data.getSize());
    return juce::String::toHexString (d, (int) sizeof (d), 0);
}

using ztest::pumpUntil;

// The called flag tells a timeout apart from a reported failure, since ok is false in both.
struct Outcome
{
    bool called = false, ok = false;
    juce::String message;
};

// Runs one installation to its completion call on the message thread.
Outcome install (Restreamer& r)
{
    // Shared ownership keeps the result alive for a callback that arrives after the wait below has
    // given up.
    auto result = std::make_shared<Outcome>();
    r.installServer ([result] (bool ok, juce::String message) {
        result->called = true;
        result->ok = ok;
        result->message = message;
    });
    EXPECT_TRUE (pumpUntil ([&] { return result->called; }, 30000));
    return *result;
}

// Both the expected content of an installed program and the content of the system program in the
// second test.
const juce::String program = "#!/bin/sh\necho stand-in\n";

TEST (StreamInstaller, DownloadsChecksAndTakesOnlyTheProgram)
{
    // Two entries end in bin/ffmpeg if case is ignored. The installed file must hold the text of
    // the last one, not "first", and the readme and ffprobe must stay in the archive.
    const auto good = zipOf ({ { "ffmpeg-7/BIN/FFMPEG", "first" }, { "ffmpeg-7/doc/readme.txt", "docs" },
                               { "ffmpeg-7/bin/ffprobe", "other program" }, { "again/bin/ffmpeg", program } });
    // Near misses only: a different program in the right folder, and the right name with an
    // extension added.
    const auto noProgram = zipOf ({ { "ffmpeg-7/bin/ffprobe", "other" }, { "ffmpeg-7/bin/ffmpeg.txt", "near" } });
    std::vector<juce::MemoryBlock> eightRedirects, nineRedirects;
    for (int i = 0; i < 8; ++i)
        eightRedirects.emplace_back (LoopbackHttpServer::redirect ("/hop" + juce::String (i)).toRawUTF8(),
                                     LoopbackHttpServer::redirect ("/hop" + juce::String (i)).getNumBytesAsUTF8());
    // Copied before the final reply is appended, so this list gets a ninth redirect first. The
    // lists end up as 8 redirects plus the archive (9 replies) and 9 redirects plus the archive
    // (10 replies).
    nineRedirects = eightRedirects;
    nineRedirects.push_back (nineRedirects.back());
    eightRedirects.push_back (LoopbackHttpServer::replyBytes (200, good));
    nineRedirects.push_back (LoopbackHttpServer::replyBytes (200, good));

    struct Case
    {
        const char* name;
        std::vector<juce::MemoryBlock> replies; // empty: nobody listens on the port
        juce::String digest;
        const char* message;
        bool installed;
    };
    // Each failing row spoils one thing only. The mismatch row uses a well-formed digest of other
    // data, and the 404 row carries bytes that match their digest, so only the status can reject
    // it. The upper-case digest in the first row must be accepted too.
    const Case cases[] = {
        { "later matching entry wins", { LoopbackHttpServer::replyBytes (200, good) }, sha256Of (good).toUpperCase(),
          StreamInstaller::installedText, true },
        { "eight redirects are followed", eightRedirects, sha256Of (good), StreamInstaller::installedText, true },
        { "nine are too many", nineRedirects, sha256Of (good), StreamInstaller::noConnectionText, false },
        { "digest mismatch", { LoopbackHttpServer::replyBytes (200, good) }, sha256Of (noProgram),
          StreamInstaller::badDigestText, false },
        { "error page with the right bytes", { LoopbackHttpServer::replyBytes (404, good) }, sha256Of (good),
          StreamInstaller::noConnectionText, false },
        { "refused connection", {}, sha256Of (good), StreamInstaller::noConnectionText, false },
        { "archive without the program", { LoopbackHttpServer::replyBytes (200, noProgram) }, sha256Of (noProgram),
          StreamInstaller::notFoundText, false },
        { "no digest set", { LoopbackHttpServer::replyBytes (200, good) }, "", StreamInstaller::notConfiguredText, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        // Declared before the Restreamer, which holds a pointer to it, so that it is destroyed
        // afterwards.
        zuno::MarkerKeyStore keys;
        Restreamer r (folder.dir, &keys);
        // With an empty search path, an ffmpeg installed on the host cannot be found and end the
        // installation without a download.
        r.setSearchPath ("");
        std::unique_ptr<LoopbackHttpServer> server;
        juce::String address;
        if (c.replies.empty())
        {
            const int closedPort = ztest::reservedPort();
            ASSERT_GT (closedPort, 0);
            address = "http://127.0.0.1:" + juce::String (closedPort) + "/ffmpeg.zip";
        }
        else
        {
            server = std::make_unique<LoopbackHttpServer> (c.replies);
            ASSERT_TRUE (server->ok());
            address = server->address ("/ffmpeg.zip");
        }
        r.setServerDownload (address, c.digest);

        const auto outcome = install (r);
        EXPECT_EQ (outcome.message, c.message);
        EXPECT_EQ (outcome.ok, c.installed);
        EXPECT_EQ (r.getStatus(), c.message);
        // Neither the downloaded archive nor the partly written program may remain, whether the
        // case succeeds or fails.
        EXPECT_FALSE (folder.dir.getChildFile ("tools/ffmpeg-download.zip").exists());
        EXPECT_EQ (r.ffmpegExe().existsAsFile(), c.installed);
        EXPECT_FALSE (r.ffmpegExe().getSiblingFile ("ffmpeg.part").exists());
        if (c.installed)
        {
            EXPECT_EQ (r.ffmpegExe().loadFileAsString(), program);
            // Asks the operating system whether this process may run the file, as an extracted
            // file need not be executable.
            EXPECT_EQ (::access (r.ffmpegExe().getFullPathName().toRawUTF8(), X_OK), 0);
            EXPECT_EQ (r.serverProgram(), r.ffmpegExe());
            EXPECT_TRUE (r.verifyProgram (r.ffmpegExe()));
            // Nothing else came out of the archive.
            EXPECT_EQ (r.ffmpegExe().getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 2);
        }
        else
        {
            // A default-constructed File means that no program is available.
            EXPECT_EQ (r.serverProgram(), juce::File());
        }
    }
}

TEST (StreamInstaller, TheSystemProgramIsOnlyConfirmed)
{
    TempFolder folder;
    const auto bin = folder.dir.getChildFile ("bin");
    bin.createDirectory();
    const auto exe = bin.getChildFile ("ffmpeg");
    exe.replaceWithData (program.toRawUTF8(), program.getNumBytesAsUTF8());
    exe.setExecutePermission (true);

    zuno::MarkerKeyStore keys;
    Restreamer r (folder.dir.getChildFile ("product"), &keys);
    // A relative entry is never searched: it would depend on the host's folder.
    r.setSearchPath ("relative/bin:" + bin.getFullPathName());
    // A download is configured as well, so success here shows that a program on the search path
    // takes precedence over it.
    r.setServerDownload ("http://127.0.0.1:9/never-asked.zip", juce::String::repeatedString ("0", 64));
    const auto outcome = install (r);
    EXPECT_TRUE (outcome.ok);
    EXPECT_EQ (outcome.message, "Stream server found: " + exe.getFullPathName());
    // The found program is used where it lies; nothing is placed in the product folder.
    EXPECT_FALSE (r.ffmpegExe().exists());
    EXPECT_EQ (r.serverProgram(), exe);
    EXPECT_TRUE (r.verifyProgram (exe));
}

TEST (StreamInstaller, DestroyingTheOwnerCutsTheDownloadShort)
{
    TempFolder folder;
    LoopbackHttpServer server ({ juce::String() }); // takes the request and never answers
    ASSERT_TRUE (server.ok());
    bool called = false;
    zuno::MarkerKeyStore keys;
    auto r = std::make_unique<Restreamer> (folder.dir, &keys);
    r->setSearchPath ("");
    // Repeating "ab" 32 times gives 64 hex digits, the length of a SHA-256 digest.
    r->setServerDownload (server.address ("/ffmpeg.zip"), juce::String::repeatedString ("ab", 32));
    r->installServer ([&called] (bool, juce::String) { called = true; });
    // Waits until the request has arrived, so the reset below interrupts a running download and
    // not one yet to begin.
    ASSERT_TRUE (server.waitForRequest (10000));
    const auto t0 = juce::Time::getMillisecondCounter();
    r.reset();
    // The unsigned subtraction stays correct if the millisecond counter wraps between the two
    // readings.
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 5000u);
    // The condition never holds, so this pumps messages for the full 300 ms and gives a completion
    // call left in the queue the chance to show itself.
    pumpUntil ([] { return false; }, 300);
    EXPECT_FALSE (called);
    EXPECT_FALSE (folder.dir.getChildFile ("tools/ffmpeg").exists());
}
} // namespace
