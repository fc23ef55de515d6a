#include "media/StreamInstaller.h"
#include "media/NetworkLibrary.h"
#include "media/Restreamer.h"
#include <juce_events/juce_events.h>
#include <sodium.h>
#include <sys/stat.h>

namespace zuno
{
const char* const StreamInstaller::downloadingText = "Downloading stream server (ffmpeg, about 100 MB)...";
const char* const StreamInstaller::installedText = "Stream server installed.";
const char* const StreamInstaller::notFoundText = "Download finished but ffmpeg.exe was not found in it.";
const char* const StreamInstaller::noConnectionText = "Could not download the stream server (no internet?).";
const char* const StreamInstaller::badDigestText =
    "The downloaded stream server failed its integrity check and was not installed.";
const char* const StreamInstaller::notConfiguredText =
    "No checked download of the stream server is set up; install ffmpeg from the system's packages.";

// No archive is pinned for this platform: the system's packaged ffmpeg is the
// stream server here. Both are settings (Restreamer::setServerDownload).
const char* const Restreamer::defaultDownloadAddress = "";
const char* const Restreamer::defaultDownloadDigest = "";

juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);
    if (! in.openedOk() || sodium_init() < 0)
        return {};
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init (&state);
    juce::HeapBlock<unsigned char> buf (1 << 16);
    for (;;)
    {
        const int n = in.read (buf.get(), 1 << 16);
        if (n <= 0)
            break;
        crypto_hash_sha256_update (&state, buf.get(), (unsigned long long) n);
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final (&state, digest);
    return juce::String::toHexString (digest, (int) sizeof (digest), 0);
}

juce::File StreamInstaller::digestFileFor (const juce::File& exe)
{
    return exe.getSiblingFile (exe.getFileNameWithoutExtension() + ".sha256");
}

StreamInstaller::StreamInstaller (Restreamer& ownerToUse, Done doneToCall, std::shared_ptr<std::atomic<bool>> ownerAlive)
    : juce::Thread ("ZunoVST stream server download"), owner (ownerToUse), done (std::move (doneToCall)),
      alive (std::move (ownerAlive))
{
}

StreamInstaller::~StreamInstaller() { finish(); }

void StreamInstaller::finish()
{
    signalThreadShouldExit();
    {
        const std::lock_guard<std::mutex> g (streamLock);
        if (activeStream != nullptr)
            activeStream->cancel();
    }
    stopThread (10000);
}

void StreamInstaller::run()
{
    bool ok = false;
    const auto message = install (ok);
    owner.setStatus (message);
    auto token = alive;
    juce::MessageManager::callAsync ([token, deliver = done, ok, message] {
        if (token->load() && deliver)
            deliver (ok, message);
    });
}

juce::String StreamInstaller::install (bool& ok)
{
    ok = false;
    const auto system = owner.systemFfmpeg();
    if (system != juce::File())
    {
        ok = true;
        return "Stream server found: " + system.getFullPathName();
    }

    owner.setStatus (downloadingText);
    const auto tools = owner.folder().getChildFile ("tools");
    tools.createDirectory();

    const auto address = owner.getDownloadAddress();
    const auto expected = owner.getDownloadDigest();
    if (address.isEmpty() || expected.length() != 64 || ! expected.containsOnly ("0123456789abcdefABCDEF"))
        return notConfiguredText;

    const auto archive = tools.getChildFile ("ffmpeg-download.zip");
    if (! download (address, archive))
    {
        archive.deleteFile();
        return noConnectionText;
    }
    if (! sha256OfFile (archive).equalsIgnoreCase (expected))
    {
        archive.deleteFile();
        return badDigestText;
    }
    const bool written = extract (archive, owner.ffmpegExe());
    archive.deleteFile();
    ok = written;
    return written ? installedText : notFoundText;
}

bool StreamInstaller::download (const juce::String& address, const juce::File& archive)
{
    if (! openNetworkLibrary())
        return false;
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (20000).withNumRedirectsToFollow (8);
    {
        const std::lock_guard<std::mutex> g (streamLock);
        if (threadShouldExit())
            return false;
        activeStream = &stream;
    }
    struct Leave
    {
        StreamInstaller& s;
        ~Leave()
        {
            const std::lock_guard<std::mutex> g (s.streamLock);
            s.activeStream = nullptr;
        }
    } leave { *this };

    // A redirect that was not followed, an error page or a refused connection
    // is no archive, whatever its bytes would hash to.
    if (! stream.connect (nullptr) || stream.getStatusCode() != 200)
        return false;

    archive.deleteFile();
    juce::FileOutputStream out (archive, 16384);
    if (! out.openedOk())
        return false;
    juce::HeapBlock<char> buf (16384);
    juce::int64 total = 0;
    while (! threadShouldExit() && ! stream.isExhausted())
    {
        const int n = stream.read (buf.get(), 16384);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += n;
        if (total > maxArchiveBytes || ! out.write (buf.get(), (size_t) n))
            return false;
    }
    out.flush();
    return ! threadShouldExit() && out.getStatus().wasOk();
}

bool StreamInstaller::extract (const juce::File& archive, const juce::File& exe)
{
#if JUCE_WINDOWS
    const juce::String wanted = "bin/ffmpeg.exe";
#else
    const juce::String wanted = "bin/ffmpeg";
#endif
    juce::ZipFile zip (archive);
    bool written = false;
    const auto part = exe.getSiblingFile (exe.getFileName() + ".part");
    for (int i = 0; i < zip.getNumEntries() && ! threadShouldExit(); ++i)
    {
        const auto* entry = zip.getEntry (i);
        if (entry == nullptr || entry->isSymbolicLink || ! entry->filename.replaceCharacter ('\\', '/').endsWithIgnoreCase (wanted)
            || entry->uncompressedSize > maxArchiveBytes)
            continue;
        std::unique_ptr<juce::InputStream> in (zip.createStreamForEntry (i));
        if (in == nullptr)
            continue;
        exe.getParentDirectory().createDirectory();
        part.deleteFile();
        bool copied = false;
        {
            juce::FileOutputStream out (part, 16384);
            if (out.openedOk())
            {
                const auto n = out.writeFromInputStream (*in, maxArchiveBytes + 1);
                out.flush();
                copied = n >= 0 && n <= maxArchiveBytes && out.getStatus().wasOk() && in->isExhausted();
            }
        }
        if (copied)
            copied = ::chmod (part.getFullPathName().toRawUTF8(), 0755) == 0 && part.moveFileTo (exe);
        part.deleteFile();
        written = written || copied;
    }
    if (written)
    {
        const auto digest = sha256OfFile (exe);
        if (digest.isEmpty() || ! digestFileFor (exe).replaceWithText (digest))
        {
            exe.deleteFile();
            return false;
        }
    }
    return written;
}
} // namespace zuno
