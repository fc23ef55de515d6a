#pragma once
// The relay's one RTMP server: the switcher's stream ends here. The gate
// completes the RTMP exchange with the publisher itself, decides on the
// application and the stream key before it takes any media, and writes what
// it has read, re-timed as FLV tags, to the standard input of the stream
// server. The stream server never sees a byte of the publisher's; it reads
// only what the gate wrote, so the two can never read the stream differently.
#include <juce_core/juce_core.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zuno
{
// One publisher's side of an RTMP session, read strictly: anything the
// reader is unsure of refuses the session. No socket: bytes in, bytes out.
class RtmpSession
{
public:
    enum class State { handshake, connecting, publishing, ended, refused };

    RtmpSession (std::string expectedApp, std::string expectedKey);

    // Takes the next bytes from the publisher. Appends what must go back to
    // it to `reply` and, once it publishes, the FLV stream (the header first)
    // to `flv`.
    State feed (const void* data, size_t size, std::string& reply, std::string& flv);
    State state() const { return current; }
    // Why the session was refused; a fixed text, never the publisher's bytes.
    const char* reason() const { return why; }
    // True when it was refused for its application or stream name: a
    // publisher that speaks RTMP but was set up with the wrong address or key.
    bool refusedForName() const { return nameRefusal; }

    // What the FLV writer meant: every tag it wrote, when asked to keep them.
    struct Tag
    {
        size_t offset = 0; // of the tag header in the FLV stream
        std::uint8_t type = 0;
        std::uint32_t timestamp = 0;
        std::string data;
    };
    void keepTags (bool keep) { keepingTags = keep; }
    const std::vector<Tag>& tags() const { return written; }

    static constexpr size_t handshakeBytes = 1536;
    static constexpr size_t maxCommandBytes = 16 * 1024;        // a command before publishing is tiny
    static constexpr size_t maxBytesBeforePublish = 64 * 1024;  // the whole exchange up to publish
    static constexpr size_t maxPartialBytes = 32u << 20;        // media messages still being assembled
    static constexpr int maxChunkStreams = 32;
    static constexpr std::uint32_t windowSize = 2500000;
    static constexpr double streamId = 1.0;

private:
    struct ChunkStream
    {
        std::uint32_t timestamp = 0;  // of the current or last message
        std::uint32_t delta = 0;      // the last header's timestamp field (or its extended value)
        std::uint32_t length = 0;
        std::uint32_t messageStream = 0;
        std::uint8_t type = 0;
        bool extended = false;        // the last full header carried an extended timestamp
        std::uint32_t extendedValue = 0;
        bool inMessage = false;
        std::string body;
    };

    void refuse (const char* text, bool forName = false);
    // Reads one chunk from `in` at `pos`; the bytes it used, 0 when more are needed.
    size_t readChunk (size_t pos);
    void dispatch (std::uint8_t type, std::uint32_t messageStream, std::uint32_t timestamp, const std::string& body);
    void command (std::uint32_t messageStream, const std::string& body);
    void writeTag (std::uint8_t type, std::uint32_t timestamp, const char* data, size_t size);
    void send (std::uint32_t chunkStream, std::uint8_t type, std::uint32_t messageStream, const std::string& payload);

    const std::string app, key;
    State current = State::handshake;
    const char* why = "";
    bool nameRefusal = false;
    std::string in;
    std::string* reply = nullptr;
    std::string* flv = nullptr;
    std::uint64_t received = 0, acknowledged = 0;
    std::uint32_t peerWindow = 0;
    std::uint32_t chunkSize = 128;
    std::map<std::uint32_t, ChunkStream> streams;
    size_t partialBytes = 0;
    bool connected = false, streamCreated = false;
    std::uint64_t flvBytes = 0;
    bool keepingTags = false;
    std::vector<Tag> written;
};

// Listens for publishers on the chosen addresses and serves every connection
// side by side on one thread: each has a short deadline to get through the
// handshake and ask to publish, their number is bounded, and only one
// publisher at a time reaches the stream server's inputs.
class RtmpGate : private juce::Thread
{
public:
    RtmpGate();
    ~RtmpGate() override;

    // Listens on each of the addresses at `port` for publishers of
    // application `app` with stream name `key`; false when one of them cannot
    // be bound (then none is).
    bool open (const juce::StringArray& addresses, int port, const juce::String& app, const juce::String& key);
    bool isOpen() const { return isThreadRunning(); }
    void close();

    // The inputs of the stream servers for the next publisher (the writing
    // ends of their standard input, owned by the gate from here on); closes
    // the ones given before. A publisher that comes before them is held.
    void attach (const std::vector<int>& inputs);
    // Closes the inputs given by attach.
    void detach();

    // A publisher is being relayed.
    bool publisherLive() const { return live.load(); }
    // Relayed publishers that have ended (stopped, hung up or gone silent).
    int streamsEnded() const { return ended.load(); }
    // Publishers turned away for their application or stream name.
    int nameRefusals() const { return refusedNames.load(); }
    // Connections turned away for any reason.
    int refusedCount() const { return refused.load(); }
    // Bit i set: input i of the latest attach was given up because its
    // server stopped reading or went away.
    std::uint32_t droppedInputs() const;

    static constexpr int publishDeadlineMs = 2000;  // handshake to publish request
    static constexpr int liveSilenceMs = 10000;     // a publisher that sends nothing this long has gone
    static constexpr int maxConnections = 64;
    static constexpr size_t maxInputQueue = 8u << 20;  // per stream server
    static constexpr size_t maxHeldFlv = 16u << 20;    // before the inputs are there

private:
    struct Connection;
    struct Input;
    void run() override;
    void wake();

    std::vector<int> listeners;
    std::string app, key;
    int wakeFd = -1;

    std::mutex requestLock;
    bool attachPending = false, detachPending = false;
    std::vector<int> attachFds;
    std::uint32_t requestedGeneration = 0; // of the latest attach or detach

    std::atomic<bool> live { false };
    std::atomic<int> ended { 0 }, refusedNames { 0 }, refused { 0 };
    std::atomic<std::uint32_t> latestGeneration { 0 };
    // The generation of the inputs the gate has taken in, and the bits of
    // those it gave up: a reader never sees the bits of earlier inputs.
    std::atomic<std::uint64_t> dropState { 0 };
};
} // namespace zuno
