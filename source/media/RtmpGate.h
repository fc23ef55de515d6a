#pragma once
// The listener the switcher streams to. The stream server itself takes any
// application and stream name, so this gate sits in front of it: it reads
// what a publisher asks for and only lets the stream through to the server's
// private loopback port when the application and the key are the expected
// ones. Everything after a valid publish request is passed on untouched.
#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <map>
#include <string>

namespace zuno
{
// Follows the publisher's side of an RTMP session up to its publish request.
class RtmpInspector
{
public:
    enum class Verdict { undecided, accepted, refused };

    RtmpInspector (juce::String expectedApp, juce::String expectedKey);

    // Takes the next bytes from the publisher and appends to `forward` what
    // may be handed on now. Once accepted, everything is handed on; once
    // refused, nothing more is.
    Verdict feed (const void* data, size_t size, std::string& forward);
    Verdict verdict() const { return state; }
    const juce::String& reason() const { return why; }

    static constexpr size_t maxMessageBytes = 64 * 1024; // a command before publishing is tiny
    static constexpr size_t maxBytesBeforeVerdict = 1 << 20;

private:
    struct ChunkStream
    {
        juce::uint32 length = 0;
        int type = 0;
        bool extended = false;
        std::string body;
    };

    // Parses one whole chunk from the front of `held`; 0 when more bytes are needed.
    size_t parseChunk();
    void inspectMessage (int type, const std::string& body);
    void refuse (const juce::String& reason);

    const juce::String app, key;
    Verdict state = Verdict::undecided;
    juce::String why;
    std::string held;
    size_t handshakeLeft = 1 + 1536 + 1536;
    size_t seen = 0;
    juce::uint32 chunkSize = 128;
    std::map<int, ChunkStream> streams;
};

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
    // The stream server's private port on 127.0.0.1.
    void setTarget (int port) { target = port; }
    int refusedCount() const { return refused.load(); }
    // Called on the gate's thread with the reason when a publisher is turned away.
    std::function<void (const juce::String&)> onRefused;

    // How long a publisher has to ask for its stream.
    static constexpr int verdictTimeoutMs = 10000;

private:
    void run() override;
    void serve (juce::StreamingSocket& client);

    juce::OwnedArray<juce::StreamingSocket> listeners;
    juce::String app, key;
    std::atomic<int> target { 0 };
    std::atomic<int> refused { 0 };
};
} // namespace zuno
