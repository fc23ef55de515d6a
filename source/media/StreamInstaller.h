#pragma once
// Installs the stream server for the restream relay: confirms the system's
// ffmpeg when there is one, otherwise downloads a pinned archive, checks its
// SHA-256 and takes only the ffmpeg program out of it.
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zuno
{
class Restreamer;

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
juce::String sha256OfFile (const juce::File& file);

class StreamInstaller : public juce::Thread
{
public:
    using Done = std::function<void (bool, juce::String)>;

    StreamInstaller (Restreamer& owner, Done done, std::shared_ptr<std::atomic<bool>> ownerAlive);
    ~StreamInstaller() override;

    void run() override;
    // Cuts a running transfer short and joins the thread (bounded).
    void finish();

    // Where the digest of an installed program is noted, beside it.
    static juce::File digestFileFor (const juce::File& exe);

    static const char* const downloadingText;
    static const char* const installedText;
    static const char* const notFoundText;
    static const char* const noConnectionText;
    static const char* const badDigestText;
    static const char* const notConfiguredText;

    // Nothing larger is taken from the network or out of the archive.
    static constexpr juce::int64 maxArchiveBytes = (juce::int64) 512 << 20;

private:
    // The outcome message; `ok` set on success.
    juce::String install (bool& ok);
    bool download (const juce::String& address, const juce::File& archive);
    bool extract (const juce::File& archive, const juce::File& exe);

    Restreamer& owner;
    Done done;
    std::shared_ptr<std::atomic<bool>> alive;
    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr;
};
} // namespace zuno
