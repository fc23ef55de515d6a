// The ports the network tests hand to listeners that start later, or to
// clients that must be refused: the suite's processes run side by side on one
// loopback, so a port must never reach two of them, nor be taken by a socket
// bound to port 0 in the meantime.
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <cstdio>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

TEST (ReservedPort, NeverSharedBetweenProcessesAndRefusedUntilSomeoneListens)
{
    int automaticLow = 32768, high = 0;
    if (FILE* f = std::fopen ("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        EXPECT_EQ (std::fscanf (f, "%d %d", &automaticLow, &high), 2);
        std::fclose (f);
    }

    std::set<int> ours;
    for (int i = 0; i < 20; ++i)
    {
        const int port = ztest::reservedPort();
        ASSERT_GT (port, 1023);
        EXPECT_LT (port, automaticLow) << "below the kernel's automatic ports";
        EXPECT_TRUE (ours.insert (port).second) << "handed out twice: " << port;
    }

    // A second process asks for as many while ours are held.
    int pipeFds[2];
    ASSERT_EQ (::pipe (pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        ::close (pipeFds[0]);
        for (int i = 0; i < 20; ++i)
        {
            const int port = ztest::reservedPort();
            if (::write (pipeFds[1], &port, sizeof (port)) != (ssize_t) sizeof (port))
                ::_exit (2);
        }
        ::_exit (0);
    }
    ::close (pipeFds[1]);
    std::set<int> theirs;
    int port = 0;
    while (::read (pipeFds[0], &port, sizeof (port)) == (ssize_t) sizeof (port))
        theirs.insert (port);
    ::close (pipeFds[0]);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    ASSERT_EQ (theirs.size(), 20u);
    for (const int p : theirs)
    {
        EXPECT_GT (p, 0);
        EXPECT_EQ (ours.count (p), 0u) << "port " << p << " reached both processes";
    }

    // Nobody listens yet: a client is refused at once. Then a listener can take it.
    const int mine = *ours.begin();
    juce::StreamingSocket client;
    const auto t0 = juce::Time::getMillisecondCounter();
    EXPECT_FALSE (client.connect ("127.0.0.1", mine, 3000));
    EXPECT_LT (juce::Time::getMillisecondCounter() - t0, 1000u);
    juce::StreamingSocket listener;
    EXPECT_TRUE (listener.createListener (mine, "127.0.0.1"));
}
