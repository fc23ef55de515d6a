#include "TestSupport.h"
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{
thread_local std::int64_t tlAllocations = 0;
thread_local std::int64_t tlLocks = 0;
} // namespace

// Fuzz targets build this file for the fresh HOME alone and leave the
// allocation and lock hooks to the sanitizers, which interpose the same calls.
#ifndef ZUNO_NO_REALTIME_HOOKS
// Global allocation hooks: every heap allocation of the process passes here, so
// a test can prove that a piece of code on its own thread allocates nothing.
void* operator new (std::size_t n)
{
    ++tlAllocations;
    if (void* p = std::malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t n) { return operator new (n); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    ++tlAllocations;
    return std::malloc (n == 0 ? 1 : n);
}
void* operator new[] (std::size_t n, const std::nothrow_t& t) noexcept { return operator new (n, t); }
void* operator new (std::size_t n, std::align_val_t a)
{
    ++tlAllocations;
    void* p = nullptr;
    if (posix_memalign (&p, std::max<std::size_t> (sizeof (void*), (std::size_t) a), n == 0 ? 1 : n) != 0)
        throw std::bad_alloc();
    return p;
}
void* operator new[] (std::size_t n, std::align_val_t a) { return operator new (n, a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }

// Blocking lock calls are interposed the same way (try-locks are left alone).
extern "C" int pthread_mutex_lock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
    ++tlLocks;
    return real (m);
}
// glibc keeps an old pthread_cond_wait beside the current one, so the current
// version is asked for by name. ThreadSanitizer's interceptor, which sits
// between us and glibc, carries no version: a versioned lookup would skip it,
// and the sanitizer would miss every condition wait.
#if defined(__SANITIZE_THREAD__)
 #define ZUNO_TEST_TSAN 1
#elif defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define ZUNO_TEST_TSAN 1
 #endif
#endif

namespace
{
void* nextCondFunction (const char* name)
{
   #if ZUNO_TEST_TSAN
    return dlsym (RTLD_NEXT, name);
   #else
    if (void* f = dlvsym (RTLD_NEXT, name, "GLIBC_2.3.2"))
        return f;
    return dlsym (RTLD_NEXT, name);
   #endif
}
} // namespace

extern "C" int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static Fn real = (Fn) nextCondFunction ("pthread_cond_wait");
    ++tlLocks;
    return real (c, m);
}

// A timed wait blocks as surely as an untimed one.
extern "C" int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
    static Fn real = (Fn) nextCondFunction ("pthread_cond_timedwait");
    ++tlLocks;
    return real (c, m, t);
}

extern "C" int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const struct timespec* t)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_cond_clockwait");
    ++tlLocks;
    return real (c, m, clock, t);
}
extern "C" int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_rdlock");
    ++tlLocks;
    return real (l);
}
extern "C" int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_wrlock");
    ++tlLocks;
    return real (l);
}
#endif

namespace ztest
{
void useFreshHome()
{
    // Every home this process made goes at exit, not only the last one.
    static std::vector<std::string> homes;
    std::string home;
    const char* tmp = std::getenv ("TMPDIR");
    std::string buf = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zunotest-home-XXXXXX";
    if (mkdtemp (buf.data()) == nullptr)
    {
        std::perror ("mkdtemp");
        std::exit (2);
    }
    home = buf;
    if (homes.empty())
        std::atexit ([] {
            if (std::getenv ("ZUNO_KEEP_TEST_HOME") == nullptr)
                for (auto& h : homes)
                    juce::File (h).deleteRecursively();
        });
    homes.push_back (home);
    setenv ("HOME", home.c_str(), 1);
    for (auto* v : { "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (v);
    // Without a DISPLAY, JUCE would try ":0.0", which may be a virtual display
    // another test started and stops again; name one that cannot exist instead.
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
        setenv ("DISPLAY", ":zuno-no-display", 1);
    seedProductFolder();
}

DiskFullAfter::DiskFullAfter (std::uint64_t bytes)
{
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit r {};
    getrlimit (RLIMIT_FSIZE, &r);
    oldLimit = r.rlim_cur;
    r.rlim_cur = (rlim_t) bytes;
    setrlimit (RLIMIT_FSIZE, &r);
}

DiskFullAfter::~DiskFullAfter()
{
    rlimit r {};
    getrlimit (RLIMIT_FSIZE, &r);
    r.rlim_cur = (rlim_t) oldLimit;
    setrlimit (RLIMIT_FSIZE, &r);
}

int reservedPort()
{
    static std::mutex lock;
    const std::lock_guard<std::mutex> g (lock);

    // The kernel picks ports for bind(0) and for outgoing connections from
    // ip_local_port_range; ours come from just below it.
    int automaticLow = 32768;
    if (FILE* f = std::fopen ("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        int low = 0, high = 0;
        if (std::fscanf (f, "%d %d", &low, &high) == 2 && low > 2048)
            automaticLow = low;
        std::fclose (f);
    }
    const int first = std::max (1024, automaticLow - 12000), count = automaticLow - first;
    // Every process scans from the bottom: the claims alone keep them apart.
    static pid_t owner = 0;
    static int next = 0;
    if (owner != getpid())
    {
        owner = getpid();
        next = 0;
    }

    for (int tries = 0; tries < count; ++tries)
    {
        const int port = first + (next++ % count);

        // The claim between test processes: a name in the abstract socket
        // namespace, exclusive while bound and released when the process ends.
        const int claim = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (claim < 0)
            return -1;
        sockaddr_un name {};
        name.sun_family = AF_UNIX;
        const int len = std::snprintf (name.sun_path + 1, sizeof (name.sun_path) - 1, "zunovst-test-port-%d", port);
        if (::bind (claim, reinterpret_cast<sockaddr*> (&name), (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + (std::size_t) len)) != 0)
        {
            ::close (claim); // another test process has it
            continue;
        }

        // Free on loopback right now (no listener, no lingering connection)?
        const int probe = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at {};
        at.sin_family = AF_INET;
        at.sin_port = htons ((std::uint16_t) port);
        at.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        const bool free = probe >= 0 && ::bind (probe, reinterpret_cast<sockaddr*> (&at), sizeof (at)) == 0;
        if (probe >= 0)
            ::close (probe);
        if (free)
            return port; // the claim stays open for the life of the process
        ::close (claim);
    }
    return -1;
}

juce::File productFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST");
}

void seedProductFolder()
{
    auto dir = productFolder();
    dir.createDirectory();
    dir.getChildFile ("atem.xml").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<ZunoVSTAtem ip=\"\"/>\n");
    dir.getChildFile ("presets-url.txt").replaceWithText ("http://127.0.0.1:9/zunovst/presets.php");
    dir.getChildFile ("update-url.txt").replaceWithText ("http://127.0.0.1:9/zunovst/version.json");
    dir.getChildFile ("vizor-url.txt").replaceWithText ("http://127.0.0.1:9/");
}

RealtimeGuard::RealtimeGuard() : allocStart (tlAllocations), lockStart (tlLocks) {}
RealtimeGuard::~RealtimeGuard() = default;
std::int64_t RealtimeGuard::allocations() const { return tlAllocations - allocStart; }
std::int64_t RealtimeGuard::locks() const { return tlLocks - lockStart; }

double rms (const float* data, int n)
{
    if (n <= 0)
        return 0.0;
    double s = 0.0;
    for (int i = 0; i < n; ++i)
        s += (double) data[i] * data[i];
    return std::sqrt (s / n);
}

int firstDifference (const std::vector<float>& aL, const std::vector<float>& aR, const std::vector<float>& bL,
                     const std::vector<float>& bR, int n)
{
    for (int i = 0; i < n; ++i)
        if (aL[(size_t) i] != bL[(size_t) i] || aR[(size_t) i] != bR[(size_t) i])
            return i;
    return -1;
}

float peak (const float* data, int n)
{
    float p = 0.0f;
    for (int i = 0; i < n; ++i)
        p = std::max (p, std::abs (data[i]));
    return p;
}

std::vector<float> noise (int n, std::uint32_t seed)
{
    std::vector<float> out ((size_t) n);
    for (auto& v : out)
    {
        seed ^= seed << 13; seed ^= seed >> 17; seed ^= seed << 5;
        v = (float) ((seed >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0);
    }
    return out;
}

double dominantFrequency (const float* data, int n, double sampleRate, double minHz, double maxHz)
{
    // Hann-windowed DFT magnitude evaluated on a fine grid around the coarse
    // peak; good to well under 0.1 % for a few thousand cycles' worth of data.
    std::vector<double> w ((size_t) n);
    for (int i = 0; i < n; ++i)
        w[(size_t) i] = data[i] * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / (n - 1)));
    auto mag = [&] (double f) {
        double re = 0, im = 0;
        const double k = 2.0 * M_PI * f / sampleRate;
        for (int i = 0; i < n; ++i)
        {
            re += w[(size_t) i] * std::cos (k * i);
            im -= w[(size_t) i] * std::sin (k * i);
        }
        return re * re + im * im;
    };
    const double binHz = sampleRate / n;
    double best = minHz, bestMag = -1.0;
    for (double f = minHz; f <= maxHz; f += binHz)
    {
        const double m = mag (f);
        if (m > bestMag) { bestMag = m; best = f; }
    }
    double lo = best - binHz, hi = best + binHz;
    for (int iter = 0; iter < 40; ++iter)
    {
        const double a = lo + (hi - lo) / 3.0, b = hi - (hi - lo) / 3.0;
        if (mag (a) < mag (b)) lo = a; else hi = b;
    }
    return 0.5 * (lo + hi);
}
} // namespace ztest

// Xlib's own declarations, after every other header: its macros (None, Bool,
// Status, True, False) would clash with the framework's names.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xproto.h>

namespace ztest
{
namespace
{
XErrorHandler previousXErrorHandler = nullptr;

// True when an id lies in the range the server gave this connection, so the
// window or drawable is one this process made on it.
bool madeOn (Display* display, XID id)
{
    const auto* d = reinterpret_cast<const _XDisplay*> (display);
    return (id & ~d->resource_mask) == d->resource_base;
}

// The framework sets its X error handler only in a stand-alone app, so a test
// process has Xlib's default one, which reports any error and ends the
// process. Every window test shares one display with other test processes,
// whose windows can vanish between two of the framework's requests: a focus
// change asks for the parent chain of the newly focused window, a clipboard
// answer goes to a requestor that has just quit. Such an error about a window
// of another client is no fault of this process and is survived; any other
// error still goes to the previous handler.
int onXError (Display* display, XErrorEvent* e)
{
    const bool vanishedWindow = e->error_code == BadWindow || e->error_code == BadDrawable;
    if (vanishedWindow && ! madeOn (display, e->resourceid))
    {
        std::fprintf (stderr, "[X error %d on request %d about window 0x%lx of another client: ignored]\n",
                      (int) e->error_code, (int) e->request_code, (unsigned long) e->resourceid);
        return 0;
    }
    return previousXErrorHandler != nullptr ? previousXErrorHandler (display, e) : 0;
}
} // namespace

void prepareDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    // Kept loaded for the life of the process: the framework loads the same
    // library later and so shares the handler set here.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (x11 == nullptr)
        return;
    using OpenFn = Display* (*) (const char*);
    using InternFn = Atom (*) (Display*, const char*, int);
    using SetHandlerFn = XErrorHandler (*) (XErrorHandler);
    auto open = (OpenFn) dlsym (x11, "XOpenDisplay");
    auto intern = (InternFn) dlsym (x11, "XInternAtom");
    auto setHandler = (SetHandlerFn) dlsym (x11, "XSetErrorHandler");
    if (setHandler != nullptr && previousXErrorHandler == nullptr)
    {
        previousXErrorHandler = setHandler (onXError);
        if (previousXErrorHandler == onXError)
            previousXErrorHandler = nullptr;
    }
    if (open == nullptr || intern == nullptr)
        return;
    // The connection stays open until the process ends: a server that resets
    // when its last client leaves (Xvfb without -noreset) would otherwise
    // forget the atoms before the framework connects.
    static Display* const display = open (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                                  "_NET_WM_STATE_HIDDEN" })
            intern (display, name, 0);
}
} // namespace ztest
