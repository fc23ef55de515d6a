#pragma once
// The restream relay: the switcher streams once to this PC, where the gate
// (our RTMP server) takes the stream and hands it, as FLV, to ffmpeg children
// that copy it, unchanged, to every platform slot that is switched on.
#include "media/StreamProcess.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuno
{
class KeyStore;
class RtmpGate;
class StreamInstaller;

class Restreamer : public juce::Thread
{
public:
    struct Slot
    {
        bool on = false;
        int platform = 0;
        juce::String key;
        juce::String url;
    };

    struct Platform
    {
        juce::String name;
        juce::String url; // empty: the user pastes the address
    };

    static constexpr int numSlots = 6;
    static constexpr int numPlatforms = 17;
    static constexpr int customRow = numPlatforms - 1; // full address with the key inside

    static const std::vector<Platform>& platforms();
    static juce::StringArray platformNames();
    static juce::String defaultUrl (int row);

    // productFolder: where restream.xml, the tools and the switcher file live
    // (Documents/ZunoVST when empty); store: the key store (the user's when null).
    explicit Restreamer (juce::File productFolder = {}, KeyStore* store = nullptr);
    ~Restreamer() override;

    void run() override;

    void load();
    // False (and the file left as it was) when it could not be written or a
    // key could not be protected: keys never go to the file in the clear.
    bool save();
    void start();
    void stop();
    void setStatus (const juce::String& text);
    juce::String getStatus() const;

    // The ffmpeg command line; empty when no slot qualifies or when a slot
    // holds characters that would change the target list or a key that could
    // not be read (then `problem` says which slot and what). Each target runs
    // in a child of its own: the command line with only that target.
    juce::StringArray buildArgs();
    juce::StringArray buildArgs (juce::String& problem);

    // The output options of every target (its own queue, so that a platform
    // that stalls falls behind alone, reconnection, and a write time-out).
    static const char* const targetOptions;

    // The PC's address on the local network.
    static juce::String localIp();
    // The rule behind localIp, for a given list of IPv4 addresses in system order.
    static juce::String pickLocalIp (const juce::StringArray& addresses);
    // Where the switcher must stream to: rtmp://<listen address>:<port>/live.
    juce::String ingestUrl() const;

    juce::File folder() const;
    // The installed stream server (tools/ffmpeg/ffmpeg in the product folder).
    juce::File ffmpegExe() const;
    // The program the relay runs: the installed one when present, otherwise
    // the system's ffmpeg found on the search path; empty when there is none.
    juce::File serverProgram() const;
    // ffmpeg on the system search path, or an empty file.
    juce::File systemFfmpeg() const;
    // True when `exe` is the installed program and matches the digest noted at
    // installation, or is the system's own program.
    bool verifyProgram (const juce::File& exe) const;

    void installServer (std::function<void (bool, juce::String)> done);
    juce::File writeAtemXml() const;

    // Text with every platform key (and the custom row's address) replaced by
    // "****"; with the local key too when `includeLocalKey`.
    juce::String maskSecrets (const juce::String& text, bool includeLocalKey) const;
    // Every key and keyed address, the local key included, for reports that
    // mask them themselves.
    juce::StringArray streamSecrets() const;

    // Settings of the local listener (kept in restream.xml). Setters refuse
    // values that are not of the expected form and return false.
    juce::String getLocalKey() const;
    bool setLocalKey (const juce::String& key);
    juce::String getListenAddress() const; // empty: the PC's LAN address
    bool setListenAddress (const juce::String& address);
    int getListenPort() const;
    bool setListenPort (int port);
    // Where systemFfmpeg looks; the PATH of the environment by default.
    void setSearchPath (const juce::String& path);

    // Download of the stream server: an archive address and its SHA-256 (hex).
    void setServerDownload (const juce::String& address, const juce::String& sha256);
    juce::String getDownloadAddress() const;
    juce::String getDownloadDigest() const;

    // True while the relay thread has stream server children (started, not
    // yet reaped); safe from any thread.
    bool hasServerProcess() const;
    // Their process ids, for checks from outside.
    std::vector<int> serverProcessIds() const;

    juce::CriticalSection lock;        // slots, status and the listener settings
    juce::CriticalSection processLock; // processes: set and reset by the relay thread
    Slot slots[numSlots];
    juce::String status { "Off" };
    std::vector<std::unique_ptr<StreamProcess>> processes; // one per target
    std::atomic<bool> running { false };
    std::atomic<bool> live { false };

    static const char* const defaultLocalKey;
    static constexpr int defaultListenPort = 1935;
    static const char* const defaultDownloadAddress;
    static const char* const defaultDownloadDigest;

private:
    friend class StreamInstaller;
    struct Target
    {
        int slot = 0;
        juce::String name; // the platform's, as the status names it
        juce::String text; // its part of the target list
    };
    std::vector<Target> collectTargets (juce::String& problem);
    juce::StringArray commandFor (const juce::String& targets) const;
    juce::File settingsFile() const;
    juce::StringArray secretsLocked (bool includeLocalKey) const;
    bool waitOrExit (int ms);

    const juce::File productFolder;
    KeyStore& keys;
    juce::String localKey { defaultLocalKey };
    juce::String listenAddress;
    int listenPort = defaultListenPort;
    juce::String searchPath;
    bool searchPathSet = false;
    juce::String downloadAddress { defaultDownloadAddress };
    juce::String downloadDigest { defaultDownloadDigest };

    // Stored key and address values that have the form of a protected value
    // but did not open: the slot has no key, and the value is written back
    // as it was (never sealed again) until a new one is entered.
    juce::String unreadableKey[numSlots], unreadableUrl[numSlots];

    std::unique_ptr<RtmpGate> gate; // used by the relay thread and stop() only
    juce::String gateHost, gateKey; // what the gate listens for (relay thread only)
    int gatePort = 0;

    std::mutex installerLock;
    std::unique_ptr<StreamInstaller> installer;
    std::shared_ptr<std::atomic<bool>> alive;
};

// True for text that may go into ffmpeg's target list: no "|", "[", "]", "\",
// quotes or control characters.
bool isSafeTeeText (const juce::String& text);
} // namespace zuno
