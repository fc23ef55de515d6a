#include "media/StreamProcess.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zuno
{
namespace
{
void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// Everything above the standard three is marked close-on-exec, so nothing of
// the host (its sockets, files, our listeners) reaches the child. Only
// async-signal-safe calls: this runs between fork and exec.
void markDescriptorsCloseOnExec()
{
#ifdef SYS_close_range
    if (::syscall (SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit lim {};
    int top = 65536;
    if (::getrlimit (RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < (rlim_t) top)
        top = (int) lim.rlim_cur;
    for (int fd = 3; fd < top; ++fd)
        ::fcntl (fd, F_SETFD, FD_CLOEXEC);
}
} // namespace

StreamProcess::~StreamProcess()
{
    kill();
    closePipe();
    closeFd (inFd);
}

void StreamProcess::closePipe() { closeFd (errFd); }

bool StreamProcess::start (const juce::StringArray& args, bool withInput)
{
    if (pid > 0 || args.isEmpty())
        return false;

    // Everything the child needs is made before the fork: after it, the
    // child may only make async-signal-safe calls.
    std::vector<std::string> storage;
    storage.reserve ((size_t) args.size());
    for (const auto& a : args)
        storage.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    int errPipe[2] = { -1, -1 }, report[2] = { -1, -1 }, input[2] = { -1, -1 };
    const int devNull = ::open ("/dev/null", O_RDWR | O_CLOEXEC);
    bool ok = devNull >= 0 && ::pipe2 (errPipe, O_CLOEXEC) == 0 && ::pipe2 (report, O_CLOEXEC) == 0;
    if (ok && withInput)
        ok = ::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0;
    auto closeAll = [&] {
        for (int* fd : { &errPipe[0], &errPipe[1], &report[0], &report[1], &input[0], &input[1] })
            closeFd (*fd);
        if (devNull >= 0)
            ::close (devNull);
    };
    if (! ok)
    {
        closeAll();
        return false;
    }

    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
    {
        closeAll();
        return false;
    }
    if (child == 0)
    {
        // The child goes when the thread that started it goes, even when the
        // host is killed outright; and when that already happened, at once.
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit (127);
        sigset_t none;
        sigemptyset (&none);
        ::sigprocmask (SIG_SETMASK, &none, nullptr);
        if (::dup2 (withInput ? input[1] : devNull, 0) < 0 || ::dup2 (devNull, 1) < 0 || ::dup2 (errPipe[1], 2) < 0)
            ::_exit (127);
        markDescriptorsCloseOnExec();
        ::execve (argv[0], argv.data(), environ);
        const int e = errno;
        (void) ::write (report[1], &e, sizeof (e));
        ::_exit (127);
    }

    closeFd (report[1]);
    closeFd (errPipe[1]);
    closeFd (input[1]);
    ::close (devNull);
    // The report pipe closes on a successful exec and carries errno otherwise.
    int failure = 0;
    ssize_t got;
    do
        got = ::read (report[0], &failure, sizeof (failure));
    while (got < 0 && errno == EINTR);
    closeFd (report[0]);
    if (got > 0)
    {
        int st = 0;
        while (::waitpid (child, &st, 0) < 0 && errno == EINTR) {}
        closeFd (errPipe[0]);
        closeFd (input[0]);
        return false;
    }

    pid = child;
    errFd = errPipe[0];
    ::fcntl (errFd, F_SETFL, ::fcntl (errFd, F_GETFL) | O_NONBLOCK);
    inFd = input[0];
    if (inFd >= 0)
        ::fcntl (inFd, F_SETFL, ::fcntl (inFd, F_GETFL) | O_NONBLOCK);
    exited = false;
    tail.clear();
    fresh.clear();
    return true;
}

bool StreamProcess::isRunning()
{
    if (pid <= 0 || exited)
        return false;
    int st = 0;
    const auto r = ::waitpid (pid, &st, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD))
        exited = true;
    return ! exited;
}

void StreamProcess::drain()
{
    if (errFd < 0)
        return;
    char buf[4096];
    for (;;)
    {
        const auto n = ::read (errFd, buf, sizeof (buf));
        if (n > 0)
        {
            for (auto* s : { &tail, &fresh })
            {
                s->append (buf, (size_t) n);
                if (s->size() > tailBytes)
                    s->erase (0, s->size() - tailBytes);
            }
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            closePipe(); // the child and everything it started have let go of it
        return;
    }
}

bool StreamProcess::waitForOutput (int ms) const
{
    if (errFd < 0)
        return false;
    pollfd p { errFd, POLLIN, 0 };
    return ::poll (&p, 1, ms) > 0;
}

void StreamProcess::waitForOutput (const std::vector<StreamProcess*>& children, int ms)
{
    std::vector<pollfd> fds;
    for (const auto* c : children)
        if (c->errFd >= 0)
            fds.push_back ({ c->errFd, POLLIN, 0 });
    if (fds.empty())
        ::usleep ((useconds_t) ms * 1000);
    else
        ::poll (fds.data(), (nfds_t) fds.size(), ms);
}

void StreamProcess::kill()
{
    if (pid <= 0 || exited)
        return;
    ::kill (pid, SIGKILL);
    // SIGKILL cannot be caught; the wait only covers the kernel tearing it down.
    for (int i = 0; i < 400 && isRunning(); ++i)
        ::usleep (5000);
}

juce::String StreamProcess::errorTail() const
{
    // The text is the child's, in no known encoding: only printable ASCII and
    // line breaks are taken as they are, so no string is ever built from bytes
    // that are not valid text.
    std::string clean (tail);
    for (auto& c : clean)
    {
        const auto b = static_cast<unsigned char> (c);
        if (b >= 0x7f)
            c = '?';
        else if (b < 0x20 && b != '\n' && b != '\t')
            c = ' ';
    }
    return juce::String (clean.c_str());
}

std::string StreamProcess::takeFreshOutput()
{
    std::string out;
    out.swap (fresh);
    return out;
}

int StreamProcess::takeInput()
{
    const int fd = inFd;
    inFd = -1;
    return fd;
}
} // namespace zuno
