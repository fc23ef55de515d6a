#pragma once
// Once-per-process check for a newer release, fetched in the background.
#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>

namespace zuno
{
class UpdateInfo : public juce::Thread
{
public:
    // Built-in address of the version file and the maker's site, which stands in
    // when the version file names no usable download page; settings of the system.
    static const char* const defaultAddress;
    static const char* const makerSite;
    // The system's own version, which a fetched version must beat.
    static const char* const ownVersion;

    // Reads update-url.txt in `productFolder` when the check runs; the
    // process-wide instance uses the product folder.
    explicit UpdateInfo (juce::File productFolder);
    ~UpdateInfo() override;

    void run() override;

    // True when version `a` is newer than version `b` (first four dot fields).
    static bool newer (const juce::String& a, const juce::String& b);

    // Starts the check unless it was started before in this process; true when
    // this call started it.
    bool start();

    // The address of the version file: the trimmed content of update-url.txt
    // when it begins with "http", the built-in address otherwise.
    static juce::String versionFileAddress (const juce::File& productFolder);

    std::atomic<bool> ready { false };
    juce::String version;
    juce::String url;
    std::atomic<bool> started { false };

    // The address that the check requested; valid once `ready` is seen.
    juce::String requestedAddress;

private:
    const juce::File folder;
    std::mutex streamLock;
    juce::WebInputStream* activeStream = nullptr; // cancelled by the destructor
};

// The process-wide update check (until the framework shuts down); making it
// starts nothing.
UpdateInfo& updateInfo();
} // namespace zuno
