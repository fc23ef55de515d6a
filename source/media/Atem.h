#pragma once
// Client of a hardware video switcher on the local network: keeps the UDP
// connection, mirrors the switcher's state for the editor, sends the user's
// commands and cuts between cameras in time with the music.
#include <juce_core/juce_core.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace zatem
{
struct AtemSettings
{
    juce::String ip { "192.168.10.240" };
    int beats = 4;
    bool rnd = false;
    int rmin = 2;
    int rmax = 8;
    int mode = 1;
    int trans = 0;
    int mask = 15;
    int clock = 1;
    float bpm = 128.0f;

    // Allowed intervals of the automatic switch, in beats.
    static const std::vector<int>& beatChoices();

    // Reads an atem.xml root; missing attributes keep their defaults.
    static AtemSettings fromXml (const juce::XmlElement& xml);
    std::unique_ptr<juce::XmlElement> toXml() const;
};

class AtemClient : public juce::Thread
{
public:
    AtemClient();
    ~AtemClient() override;

    void run() override;

    // Host-synchronised beat position, called on the client thread, and the
    // length of one sample in beats at the host's tempo and rate (empty or
    // not positive = unknown). The thread is already running, so install
    // them with setBeatSource.
    std::function<double()> beatSource;
    std::function<double()> beatsPerSampleSource;
    void setBeatSource (std::function<double()> source, std::function<double()> beatsPerSample = {});

    // Whether a cut due at beat `due` is due at beat `beat`. A host that
    // sums block lengths lands a block end a little off the whole beat it
    // means, more so the longer it plays; half a sample is far more than
    // that rounding, and no two positions a host means lie closer together.
    // A beatsPerSample that is not positive leaves a tiny fixed slack.
    static bool isCutDue (double beat, double due, double beatsPerSample) noexcept;

    juce::DatagramSocket socket { false };
    juce::CriticalSection settingsLock; // settings, targetAddress, productName, inputNames, the beat sources, eventLog
    juce::CriticalSection sendLock;     // every socket write and packetId
    juce::String targetAddress;
    juce::String productName;
    AtemSettings settings;
    std::map<int, juce::String> inputNames;

    std::atomic<bool> enabled { false };
    std::atomic<bool> connected { false };
    std::atomic<bool> ready { false };
    std::atomic<bool> recording { false };
    std::atomic<bool> streaming { false };
    std::atomic<bool> logoOn { false };
    std::atomic<bool> autoSwitch { false };
    std::atomic<int> programInput { -1 };
    std::atomic<int> previewInput { -1 };
    std::atomic<double> nextCutAt { -1.0 };
    std::atomic<double> beatNow { 0.0 };
    std::atomic<std::uint16_t> sessionId { 0x53AB };
    std::uint16_t packetId = 0;
    std::atomic<std::uint32_t> lastReceiveMs { 0 };
    std::atomic<std::uint32_t> lastHelloMs { 0 };
    juce::Random random;
    double ownBeat = 0.0;
    double lastTickMs = 0.0;
    bool loggedConnected = false;

    // The address the typed name resolves to (numeric IPv4 text); packets go
    // there and only datagrams from it are handled. Empty until resolved on
    // the client thread. Guarded by settingsLock.
    juce::String resolvedAddress;

    // Commands the switcher has not acknowledged yet, resent until it does,
    // until a command has gone out maxSends times, or until the connection
    // is lost. A fixed ring: the oldest entry gives way when it is full.
    // Guarded by sendLock.
    struct Unacked
    {
        bool used = false;
        std::uint16_t id = 0;
        int size = 0;
        int sends = 0;
        std::uint32_t sentMs = 0;
        std::array<std::uint8_t, 32> bytes {};
    };
    static constexpr int maxSends = 10;
    std::atomic<int> resendAfterMs { 60 };
    std::array<Unacked, 32> unacked {};
    int unackedNext = 0;
    int countUnacked() const;

    // The camera of the last mix this client started, and when: until the
    // switcher reports it on program the next camera is chosen after it, as
    // program only changes once a transition ends. -1 = none.
    std::atomic<int> pendingInput { -1 };
    std::atomic<std::uint32_t> pendingSinceMs { 0 };
    static constexpr std::uint32_t longestTransitionMs = 10000;

    // Settings file
    static juce::File settingsFile();
    void loadSettings();
    void saveSettings();
    void setSettings (const AtemSettings& newSettings);
    AtemSettings getSettings() const;

    // Connection
    void connectTo (const juce::String& address);
    void disconnect();

    // Editor state
    juce::String getStatusText() const;
    juce::String getInputName (int input) const;
    int getNextCutIn() const;

    // Commands
    void cutTo (int input);
    void setPreview (int input);
    void autoTransition();
    void setRecording (bool on);
    void setStreaming (bool on);
    void setLogo (bool on);
    void setTransitionStyle (int style);
    void setAutoSwitch (bool on);

    // Packets
    void sendHello();
    void sendAck (std::uint16_t id);
    void sendCommand (const char* name, const std::uint8_t* payload, int length);
    void handlePacket (const std::uint8_t* bytes, int length);
    void handleCommand (const char* name, const std::uint8_t* payload, int length);
    void resendDue (std::uint32_t now);

    // Automatic camera switching, one step per turn of the thread.
    void doAutoSwitch();
    int pickNextInterval();
    int pickNextCamera();

    // Every event-log line of the client (connection, auto switch) goes to
    // the event log and, when set, also to this observer.
    void setEventLog (std::function<void (const juce::String&)> sink);

    // A process-wide veto on destinations: every datagram is offered to it
    // first and is not sent when it returns false. Empty = no veto.
    using SendFilter = bool (*) (const juce::String& address, int port);
    static void setSendFilter (SendFilter filter) noexcept;

    // Port of the local socket, for peers that answer it.
    int getLocalPort() const { return socket.getBoundPort(); }

private:
    std::function<void (const juce::String&)> eventLog;
    void logLine (const juce::String& line);
    juce::String currentTarget() const;
    std::atomic<std::uint32_t> connectGeneration { 0 };
    std::uint32_t resolvedGeneration = 0; // client thread

    // Sessions, on the client thread: the switcher's session of this
    // connection once its first packet after the hello reply has come (-1
    // until then), the session the last hello left behind (-1 = none), and
    // whether the switcher has answered the last hello.
    int liveSession = -1;
    int staleSession = -1;
    bool helloAnswered = false;
    bool isOtherSession (bool hello, std::uint16_t session) const noexcept;
    void resolveTarget();
    // Caller holds sendLock.
    void keepUnacked (std::uint16_t id, const std::uint8_t* data, int size);
    void acknowledgeUpTo (std::uint16_t id);
    void resendFrom (std::uint16_t id);
    void resendLocked (Unacked& slot, const juce::String& target, std::uint16_t session, std::uint32_t now);
    void dropUnacked();
    // Caller holds sendLock.
    void writeLocked (const juce::String& address, const void* data, int size);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtemClient)
};
} // namespace zatem
