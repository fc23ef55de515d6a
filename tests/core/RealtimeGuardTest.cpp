// The real-time guard every audio-thread test relies on: each way a thread can
// block must be counted, a try-lock must not.
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <time.h>

TEST (RealtimeGuard, CountsEveryBlockingWait)
{
    struct Case
    {
        const char* what;
        std::function<void()> call;
        bool blocks;
    };
    std::mutex mutex;
    std::condition_variable cv;
    pthread_mutex_t pm;
    pthread_cond_t pc;
    pthread_mutex_init (&pm, nullptr);
    pthread_cond_init (&pc, nullptr);
    juce::WaitableEvent event;
    juce::CriticalSection section;

    const Case cases[] = {
        { "std::mutex lock", [&] { std::lock_guard<std::mutex> l (mutex); }, true },
        { "juce::CriticalSection enter", [&] { const juce::ScopedLock l (section); }, true },
        { "std::mutex try_lock", [&] { if (mutex.try_lock()) mutex.unlock(); }, false },
        { "juce::CriticalSection try", [&] { const juce::ScopedTryLock l (section); }, false },
        { "pthread_cond_timedwait", [&] {
              timespec past {};
              clock_gettime (CLOCK_REALTIME, &past);
              // Taken with a try-lock, so only the wait itself can count.
              if (pthread_mutex_trylock (&pm) != 0)
                  return;
              pthread_cond_timedwait (&pc, &pm, &past);
              pthread_mutex_unlock (&pm);
          }, true },
        { "std::condition_variable wait_for", [&] {
              std::unique_lock<std::mutex> l (mutex, std::try_to_lock);
              if (l.owns_lock())
                  cv.wait_for (l, std::chrono::microseconds (10));
          }, true },
        { "juce::WaitableEvent wait with a timeout", [&] { event.wait (1); }, true },
    };
    for (const auto& c : cases)
    {
        std::int64_t counted = -1;
        std::thread t ([&] {
            ztest::RealtimeGuard guard;
            c.call();
            counted = guard.locks();
        });
        t.join();
        if (c.blocks)
            EXPECT_GE (counted, 1) << c.what;
        else
            EXPECT_EQ (counted, 0) << c.what;
    }
    pthread_cond_destroy (&pc);
    pthread_mutex_destroy (&pm);
}
