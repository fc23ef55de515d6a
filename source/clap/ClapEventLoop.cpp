#include "clap/ClapEventLoop.h"
#include <algorithm>
#include <cstring>
#include <mutex>

namespace juce
{
// JUCE's Linux message loop step (juce_linux_Messaging.cpp); returns false
// when nothing was pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zuno::clap
{
// The loop a host without timer support gets: one process-wide JUCE thread,
// shared by every instance that needs it, as JUCE's own plug-in clients do.
class PrivateMessageThread final : public juce::Thread
{
public:
    PrivateMessageThread() : juce::Thread ("ZunoVST message thread")
    {
        startThread (juce::Thread::Priority::high);
        started.wait (10000);
    }

    ~PrivateMessageThread() override
    {
        signalThreadShouldExit();
        stopThread (-1);
    }

    void run() override
    {
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        started.signal();
        while (! threadShouldExit())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    static std::shared_ptr<PrivateMessageThread> acquire()
    {
        static std::mutex mutex;
        static std::weak_ptr<PrivateMessageThread> shared;
        std::lock_guard<std::mutex> lock (mutex);
        auto t = shared.lock();
        if (t == nullptr)
        {
            t = std::make_shared<PrivateMessageThread>();
            shared = t;
        }
        return t;
    }

private:
    juce::WaitableEvent started;
};

HostEventLoop::HostEventLoop (const clap_host_t* h) : host (h) {}

HostEventLoop::~HostEventLoop() { detach(); }

void HostEventLoop::attach()
{
    if (host != nullptr && host->get_extension != nullptr)
    {
        timers = static_cast<const clap_host_timer_support_t*> (host->get_extension (host, CLAP_EXT_TIMER_SUPPORT));
        fds = static_cast<const clap_host_posix_fd_support_t*> (host->get_extension (host, CLAP_EXT_POSIX_FD_SUPPORT));
    }

    clap_id id = CLAP_INVALID_ID;
    // 10 ms keeps JUCE's fastest timers (the editor's 60 Hz repaints) on time.
    if (timers != nullptr && timers->register_timer != nullptr && timers->register_timer (host, 10, &id))
    {
        timerId = id;
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listening = true;
        syncFds();
        return;
    }

    privateThread = PrivateMessageThread::acquire();
}

void HostEventLoop::detach()
{
    if (listening)
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listening = false;
    }
    if (fds != nullptr && fds->unregister_fd != nullptr)
        for (int fd : registeredFds)
            fds->unregister_fd (host, fd);
    registeredFds.clear();
    if (timerId != CLAP_INVALID_ID && timers != nullptr && timers->unregister_timer != nullptr)
        timers->unregister_timer (host, timerId);
    timerId = CLAP_INVALID_ID;
    privateThread.reset();
}

void HostEventLoop::dispatchPending()
{
    for (int i = 0; i < 256; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void HostEventLoop::onTimer (clap_id id)
{
    if (id == timerId && timerId != CLAP_INVALID_ID)
        dispatchPending();
}

void HostEventLoop::onFd (int fd, clap_posix_fd_flags_t)
{
    if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end())
        return;
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    dispatchPending();
}

void HostEventLoop::fdCallbacksChanged() { syncFds(); }

void HostEventLoop::syncFds()
{
    if (fds == nullptr || fds->register_fd == nullptr || fds->unregister_fd == nullptr)
        return;

    auto now = juce::LinuxEventLoopInternal::getRegisteredFds();
    for (auto it = registeredFds.begin(); it != registeredFds.end();)
    {
        if (std::find (now.begin(), now.end(), *it) == now.end())
        {
            fds->unregister_fd (host, *it);
            it = registeredFds.erase (it);
        }
        else
            ++it;
    }
    for (int fd : now)
        if (std::find (registeredFds.begin(), registeredFds.end(), fd) == registeredFds.end())
            if (fds->register_fd (host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR))
                registeredFds.push_back (fd);
}
} // namespace zuno::clap
