#pragma once
// A child program started by argument vector (never through a shell) that
// ends with the thread that started it. Its standard output is discarded, its
// error output is drained, whenever asked, into a bounded tail, so a chatty
// child can never block on a full pipe, and its standard input is either
// empty or a socket the parent writes to.
#include <juce_core/juce_core.h>
#include <string>
#include <vector>

namespace zuno
{
class StreamProcess
{
public:
    StreamProcess() = default;
    ~StreamProcess(); // kills and reaps a child that still runs
    StreamProcess (const StreamProcess&) = delete;
    StreamProcess& operator= (const StreamProcess&) = delete;

    // withInput: the child's standard input is a stream socket whose other
    // end takeInput() hands over; otherwise it reads /dev/null.
    bool start (const juce::StringArray& args, bool withInput = false);
    bool isRunning();
    // Reads whatever the child has written so far without waiting for more.
    void drain();
    // Waits up to `ms` for the child to write something (or close its end).
    bool waitForOutput (int ms) const;
    // The same for several children at once.
    static void waitForOutput (const std::vector<StreamProcess*>& children, int ms);
    bool hasPipe() const { return errFd >= 0; }
    // Ends the child and reaps it (bounded: the kill signal cannot be ignored).
    void kill();
    // The last tailBytes bytes of the child's error output read so far.
    juce::String errorTail() const;
    // The error output read since the last call (at most tailBytes of it).
    std::string takeFreshOutput();
    // The writing end of the child's standard input, non-blocking; the caller
    // owns it from here on. -1 when there is none (or it was taken).
    int takeInput();
    int processId() const { return pid; }

    static constexpr size_t tailBytes = 4096;

private:
    void closePipe();
    int pid = -1;
    int errFd = -1;
    int inFd = -1;
    bool exited = false;
    std::string tail, fresh;
};
} // namespace zuno
