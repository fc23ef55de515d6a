#pragma once
// Keeps JUCE's Linux message loop running inside a CLAP host.
//
// When the host offers timer support, the host's main thread becomes JUCE's
// message thread and the host drives the loop: a timer dispatches whatever is
// queued, and every file descriptor JUCE's event loop watches (its own message
// socket, the X11 connection once a window exists) is handed to the host's
// fd support so input is served without waiting for the next tick. A host
// without timer support gets what JUCE's VST3 client does before a host run
// loop is known: a private thread of JUCE's that runs the loop.
#include "clap/ClapAbi.h"
#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <memory>
#include <optional>
#include <vector>

namespace zuno::clap
{
class PrivateMessageThread;

class HostEventLoop final : private juce::LinuxEventLoopInternal::Listener
{
public:
    HostEventLoop (const clap_host_t* host);
    ~HostEventLoop() override;

    // Main thread, from the plug-in's init.
    void attach();
    // Main thread, from the plug-in's destroy.
    void detach();

    bool isHostDriven() const noexcept { return timerId != CLAP_INVALID_ID; }

    // Held by the host's main-thread calls while JUCE's loop runs on the
    // private thread: that thread then waits, so the processor's timers, the
    // parameter tree's flush and the editor never run beside what the host's
    // thread does to the same objects. Nothing while the host drives the loop
    // (its main thread is the message thread then). Never on the audio thread.
    class MainThreadScope
    {
    public:
        explicit MainThreadScope (const HostEventLoop& loop)
        {
            if (loop.privateThread != nullptr && ! juce::MessageManager::existsAndIsCurrentThread())
                lock.emplace();
        }

    private:
        std::optional<juce::MessageManagerLock> lock;
        JUCE_DECLARE_NON_COPYABLE (MainThreadScope)
    };

    void onTimer (clap_id id);
    void onFd (int fd, clap_posix_fd_flags_t flags);

    // Runs what is queued now, bounded so that a message that keeps posting
    // itself cannot hold the host's main thread.
    static void dispatchPending();

private:
    void fdCallbacksChanged() override;
    void syncFds();

    const clap_host_t* host;
    const clap_host_timer_support_t* timers = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    clap_id timerId = CLAP_INVALID_ID;
    bool listening = false;
    std::vector<int> registeredFds;
    std::shared_ptr<PrivateMessageThread> privateThread;
};
} // namespace zuno::clap
