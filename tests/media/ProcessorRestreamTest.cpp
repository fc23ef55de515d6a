#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>

namespace
{
using ztest::reservedPort;

// The instance's relay reads the saved slots and, when the instance goes
// while it runs, takes its listener and ffmpeg child with it in bounded time.
TEST (ProcessorRestream, InstanceOwnsTheRelay)
{
    if (! juce::File ("/usr/bin/ffmpeg").existsAsFile())
        GTEST_SKIP() << "Debian's ffmpeg is not installed";
    ztest::seedProductFolder();
    const int port = reservedPort();
    ASSERT_GT (port, 0);
    ztest::productFolder().getChildFile ("restream.xml").replaceWithText (
        "<ZunoVSTRestream listen=\"127.0.0.1\" port=\"" + juce::String (port)
        + "\"><slot2 on=\"1\" platform=\"16\" key=\"\" url=\"rtmp://127.0.0.1:9/app/k\"/></ZunoVSTRestream>");

    auto proc = std::make_unique<ZunoVSTProcessor>();
    EXPECT_EQ (proc->restreamer.getStatus(), "Off");
    EXPECT_FALSE (proc->restreamer.isThreadRunning());
    EXPECT_TRUE (proc->restreamer.slots[2].on);
    EXPECT_EQ (proc->restreamer.slots[2].url, "rtmp://127.0.0.1:9/app/k");

    proc->restreamer.start();
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (! proc->restreamer.hasServerProcess() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (20);
    ASSERT_TRUE (proc->restreamer.hasServerProcess()) << proc->restreamer.getStatus();

    const auto t0 = juce::Time::getMillisecondCounter();
    proc.reset();
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 5000u);
    juce::StreamingSocket again;
    EXPECT_TRUE (again.createListener (port, "127.0.0.1")); // the listener is gone
}
} // namespace
