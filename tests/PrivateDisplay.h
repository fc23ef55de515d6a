#pragma once
// A virtual X display of its own (Xvfb, unix socket only), for a test program
// or a test that would disturb the window tests of other processes on the
// shared one. Xvfb picks a free number itself and reports it on -displayfd
// once it accepts connections; the server ends with the object (or with this
// process). Plain POSIX, for programs with and without JUCE.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ztest
{
class PrivateDisplay
{
public:
    explicit PrivateDisplay (const char* screen = "1280x1024x24")
    {
        int fds[2];
        if (pipe (fds) != 0)
            return;
        const pid_t parent = getpid();
        const pid_t child = fork();
        if (child == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit (1);
            close (fds[0]);
            const std::string fdText = std::to_string (fds[1]);
            const int devnull = open ("/dev/null", O_WRONLY);
            if (devnull >= 0)
            {
                dup2 (devnull, 1);
                dup2 (devnull, 2);
            }
            execlp ("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-noreset", "-screen", "0", screen,
                    (char*) nullptr);
            _exit (127);
        }
        close (fds[1]);
        if (child < 0)
        {
            close (fds[0]);
            return;
        }
        pid = child;
        std::string number;
        pollfd p { fds[0], POLLIN, 0 };
        while (poll (&p, 1, 20000) > 0)
        {
            char c;
            if (read (fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        close (fds[0]);
        if (! number.empty())
            display = ":" + number;
    }

    ~PrivateDisplay()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    PrivateDisplay (const PrivateDisplay&) = delete;
    PrivateDisplay& operator= (const PrivateDisplay&) = delete;

    // ":N", or empty when no server started.
    const std::string& name() const { return display; }

private:
    pid_t pid = -1;
    std::string display;
};
} // namespace ztest
