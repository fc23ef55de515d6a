#pragma once
// A message-thread timer whose owner may be destroyed on any thread.
//
// A juce::Timer must not be destroyed while the message thread is inside (or
// about to enter) its callback: the timer queue hands the callback out of its
// lock. Hosts build and destroy processors on their own threads while the
// message loop runs elsewhere (a private loop thread, the host's UI thread),
// so the processor's timers forward through a small ticker that outlives
// them: stopping waits for a running callback and makes later ones do
// nothing, and the ticker itself is deleted on the message thread.
#include <juce_events/juce_events.h>
#include <functional>
#include <memory>
#include <mutex>

namespace zuno
{
class GuardedTimer
{
public:
    explicit GuardedTimer (std::function<void()> callback) : ticker (std::make_shared<Ticker>())
    {
        ticker->callback = std::move (callback);
    }

    ~GuardedTimer()
    {
        stop();
        {
            const std::lock_guard<std::recursive_mutex> lock (ticker->mutex);
            ticker->callback = nullptr;
        }
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr
            || juce::MessageManager::existsAndIsCurrentThread())
            return; // no callback can be on its way here
        // The message thread may already hold the ticker's pointer: let it go there.
        juce::MessageManager::callAsync ([keep = std::move (ticker)] {});
    }

    void start (int intervalMs)
    {
        {
            const std::lock_guard<std::recursive_mutex> lock (ticker->mutex);
            ticker->active = true;
        }
        ticker->startTimer (intervalMs);
    }

    void startHz (int timesPerSecond) { start (juce::jmax (1, 1000 / juce::jmax (1, timesPerSecond))); }

    // On return no callback is running (unless the caller is that callback)
    // and none runs until the next start.
    void stop()
    {
        ticker->stopTimer();
        const std::lock_guard<std::recursive_mutex> lock (ticker->mutex);
        ticker->active = false;
    }

    bool isRunning() const { return ticker->isTimerRunning(); }

private:
    struct Ticker final : juce::Timer
    {
        void timerCallback() override
        {
            const std::lock_guard<std::recursive_mutex> lock (mutex);
            if (active && callback)
                callback();
        }

        std::recursive_mutex mutex;
        bool active = false;
        std::function<void()> callback;
    };

    std::shared_ptr<Ticker> ticker;

    JUCE_DECLARE_NON_COPYABLE (GuardedTimer)
};
} // namespace zuno
