// The processor's timers may be stopped and destroyed by a host thread while
// the message thread is running their callback.
#include "core/GuardedTimer.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

// Two threads race over one timer: the test thread runs the JUCE message loop that delivers the
// callbacks, while a second thread destroys the timer in the middle of one. Atomics carry what
// each side saw, and the results are judged after the join. The second test stays on one thread
// and counts calls around a stop and a restart.
TEST (ProcessorTimers, DestroyedOnAnotherThreadWhileTheCallbackRuns)
{
    struct Probe
    {
        std::atomic<bool> inside { false }, entered { false };
        std::atomic<int> afterwards { 0 };
        std::atomic<bool> gone { false };
    };
    for (int round = 0; round < 5; ++round)
    {
        Probe probe;
        auto timer = std::make_unique<zuno::GuardedTimer> ([&probe] {
            if (probe.gone.load())
                ++probe.afterwards;
            probe.inside = true;
            probe.entered = true;
            // Holding the callback open for 30 ms gives the host thread, which polls every 1 ms,
            // time to reset the timer from outside it.
            juce::Thread::sleep (30);
            probe.inside = false;
        });
        timer->start (1);

        bool insideWhenDone = true;
        std::thread host ([&] {
            while (! probe.entered.load())
                juce::Thread::sleep (1);
            timer.reset();
            // Read straight after reset returns, so true means the destructor did not wait for the
            // callback.
            insideWhenDone = probe.inside.load();
            probe.gone = true;
        });
        // The message thread keeps dispatching while the host thread destroys the timer.
        for (int k = 0; k < 40 && ! probe.gone.load(); ++k)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        host.join();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30);

        EXPECT_FALSE (insideWhenDone) << "the destructor returned with the callback still running";
        EXPECT_EQ (probe.afterwards.load(), 0) << "a callback ran after the destructor returned";
    }
}

TEST (ProcessorTimers, StopHoldsUntilStartedAgain)
{
    std::atomic<int> calls { 0 };
    zuno::GuardedTimer timer ([&calls] { ++calls; });
    timer.start (5);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    EXPECT_GT (calls.load(), 0);
    timer.stop();
    EXPECT_FALSE (timer.isRunning());
    const int stopped = calls.load();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    EXPECT_EQ (calls.load(), stopped);
    timer.start (5);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (60);
    EXPECT_GT (calls.load(), stopped);
}
