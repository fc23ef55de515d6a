/*
 * Serves a fixed queue of replies over real sockets from a background thread, so that a test can
 * drive an HTTP client and then look at what it sent. The constructors finish with begin(), which
 * binds the port and starts run(). For each connection run() takes the next reply, collects one
 * request, stores it under the lock, signals its arrival and then answers. The test thread reads
 * the stored requests as copies and can wait on two events, one for arrival and one for a client
 * that has left. Check ok() before using the address.
 */
#pragma once
// A small HTTP server for tests, on loopback only.
#include <juce_core/juce_core.h>
#include <mutex>
#include <vector>

namespace ztest
{
// An HTTP server on 127.0.0.1 with an ephemeral port that answers one
// connection at a time with the next canned reply. It serves at most as many
// requests as it has replies and gives up after twenty seconds (or the
// lifetime it is given), so it always stops by itself. An empty reply means:
// read the request, answer nothing and keep the connection open until the
// client goes away. A paced server sends its replies a few bytes at a time,
// bytesPerSecond in all each second.
class LoopbackHttpServer : private juce::Thread
{
public:
    explicit LoopbackHttpServer (std::initializer_list<juce::String> repliesToSend)
        : juce::Thread ("loopback http server")
    {
        // The byte count leaves out the terminating null, so an empty string becomes a block of
        // size 0, which run() takes as the silent reply.
        for (const auto& r : repliesToSend)
            replies.emplace_back (r.toRawUTF8(), r.getNumBytesAsUTF8());
        // This comes last because run() reads the replies without a lock; the list must be
        // complete before the thread starts and must not change afterwards.
        begin();
    }

    LoopbackHttpServer (std::initializer_list<juce::String> repliesToSend, int bytesPerSecond, int lifetimeMilliseconds)
        : juce::Thread ("loopback http server"), pace (bytesPerSecond), lifetimeMs (lifetimeMilliseconds)
    {
        for (const auto& r : repliesToSend)
            replies.emplace_back (r.toRawUTF8(), r.getNumBytesAsUTF8());
        begin();
    }

    // Replies as raw bytes (an archive, say).
    explicit LoopbackHttpServer (std::vector<juce::MemoryBlock> repliesToSend)
        : juce::Thread ("loopback http server"), replies (std::move (repliesToSend))
    {
        begin();
    }

    ~LoopbackHttpServer() override
    {
        // The flag goes first so that run() sees it at its next check. The thread has to end
        // before the destructor does, because it uses the socket, the lock and the events that are
        // destroyed next.
        signalThreadShouldExit();
        listener.close();
        stopThread (4000);
    }

    bool ok() const { return listening; }
    // begin() asks for port 0, so the real number is known only from the bound socket.
    int port() const { return listener.getBoundPort(); }
    juce::String address (const juce::String& path = "/zunovst/presets.php") const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + path;
    }

    // Whole requests as received: head and body.
    juce::StringArray requests()
    {
        // The server thread may be adding a request at this moment, so the caller gets a copy made
        // under the lock.
        const std::lock_guard<std::mutex> g (lock);
        return received;
    }

    // The first line of a request ("GET /path HTTP/1.1"), and those of all
    // requests received so far.
    static juce::String requestLine (const juce::String& request)
    {
        return request.upToFirstOccurrenceOf ("\r\n", false, false);
    }
    juce::StringArray requestLines()
    {
        juce::StringArray lines;
        for (const auto& r : requests())
            lines.add (requestLine (r));
        return lines;
    }

    // Both events reset after a successful wait and remember a signal raised earlier, so the test
    // need not be waiting when it happens. Two requests that arrive before one wait count as one
    // signal.
    bool waitForRequest (int timeoutMs) { return requestEvent.wait (timeoutMs); }
    bool waitForClientGone (int timeoutMs) { return goneEvent.wait (timeoutMs); }

    static juce::String reply (int status, const juce::String& body, const juce::String& type = "application/json")
    {
        // The length counts UTF-8 bytes, not characters: a body of one "é" gives 2. A status other
        // than 200 reads like "HTTP/1.1 404 Error".
        return "HTTP/1.1 " + juce::String (status) + (status == 200 ? " OK" : " Error") + "\r\nContent-Type: " + type
               + "\r\nContent-Length: " + juce::String ((int) body.getNumBytesAsUTF8())
               + "\r\nConnection: close\r\n\r\n" + body;
    }

    static juce::MemoryBlock replyBytes (int status, const juce::MemoryBlock& body,
                                         const juce::String& type = "application/octet-stream")
    {
        const auto head = "HTTP/1.1 " + juce::String (status) + (status == 200 ? " OK" : " Error") + "\r\nContent-Type: "
                          + type + "\r\nContent-Length: " + juce::String ((int) body.getSize())
                          + "\r\nConnection: close\r\n\r\n";
        // Head and body are joined as bytes, since a binary body may contain zeros that would end
        // a string.
        juce::MemoryBlock out (head.toRawUTF8(), head.getNumBytesAsUTF8());
        out.append (body.getData(), body.getSize());
        return out;
    }

    static juce::String redirect (const juce::String& location)
    {
        // The request that follows the redirect arrives as a new connection and needs a reply of
        // its own in the queue.
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

private:
    void begin()
    {
        // Port 0 lets the system choose a free port. If binding fails, no thread is started and
        // ok() stays false.
        listening = listener.createListener (0, "127.0.0.1");
        if (listening)
            startThread();
    }

    void run() override
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) lifetimeMs;
        int served = 0;
        while (! threadShouldExit() && served < (int) replies.size() && juce::Time::getMillisecondCounter() < deadline)
        {
            // The short wait brings the loop back to the exit flag and the deadline about ten
            // times a second.
            if (listener.waitUntilReady (true, 100) != 1)
                continue;
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;
            // A reply is used up by accepting a connection, even if the client then sends nothing.
            const auto answer = replies[(size_t) served++];

            juce::MemoryOutputStream request;
            // A request is complete once the head, the four bytes of the blank line and the
            // announced body are there. A 60 byte head with "Content-Length: 5" needs 60 + 4 + 5 =
            // 69 bytes; without that field the length is 0, so a GET ends at the blank line. The
            // 15 is the length of "content-length:".
            auto complete = [&request] {
                const auto text = request.toString();
                const int headEnd = text.indexOf ("\r\n\r\n");
                if (headEnd < 0)
                    return false;
                const auto head = text.substring (0, headEnd);
                const int at = head.indexOfIgnoreCase ("content-length:");
                const int length = at < 0 ? 0 : head.substring (at + 15).getIntValue();
                return (int) text.getNumBytesAsUTF8() >= (int) head.getNumBytesAsUTF8() + 4 + length;
            };
            // The loop also ends at the deadline, at 1 MiB or when the client closes, so the
            // stored request can be incomplete.
            while (juce::Time::getMillisecondCounter() < deadline && request.getDataSize() < (1 << 20) && ! complete())
            {
                if (client->waitUntilReady (true, 100) != 1)
                    continue;
                char buf[4096];
                const int n = client->read (buf, (int) sizeof (buf), false);
                if (n <= 0)
                    break;
                request.write (buf, (size_t) n);
            }
            {
                // The request is stored before the event is signalled, so a test woken by
                // waitForRequest() finds it in requests().
                const std::lock_guard<std::mutex> g (lock);
                received.add (request.toString());
            }
            requestEvent.signal();

            if (answer.getSize() == 0)
            {
                while (! threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
                {
                    // A closed connection shows up as readable with nothing to read, so the loop
                    // keeps reading although it expects no more data. Only this silent path
                    // signals goneEvent.
                    if (client->waitUntilReady (true, 100) != 1)
                        continue;
                    char buf[256];
                    if (client->read (buf, (int) sizeof (buf), false) <= 0)
                    {
                        goneEvent.signal();
                        break;
                    }
                }
                continue;
            }
            const char* data = static_cast<const char*> (answer.getData());
            int left = (int) answer.getSize();
            while (left > 0 && ! threadShouldExit() && juce::Time::getMillisecondCounter() < deadline)
            {
                if (client->waitUntilReady (false, 100) != 1)
                    continue;
                // Paced at 150, each round sends up to 15 bytes and then waits 100 ms, which makes
                // 150 a second. The lower bound of 1 keeps a pace under 10 moving; a pace of 0
                // offers all that is left at once.
                const int n = client->write (data, pace > 0 ? juce::jmin (left, juce::jmax (1, pace / 10)) : left);
                if (n <= 0)
                    break;
                data += n;
                left -= n;
                if (pace > 0)
                    wait (100);
            }
            client->close();
        }
    }

    juce::StreamingSocket listener;
    bool listening = false;
    const int pace = 0;
    const int lifetimeMs = 20000;
    std::vector<juce::MemoryBlock> replies;
    std::mutex lock;
    juce::StringArray received;
    juce::WaitableEvent requestEvent, goneEvent;
};
} // namespace ztest
