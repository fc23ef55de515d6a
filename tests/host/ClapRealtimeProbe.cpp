// Counts heap allocations and blocking lock calls made on an armed thread by
// anything in the process, the dlopen'ed plug-in included: the test binary
// exports these definitions, so the module's calls bind to them first.
#include "ClapTestHost.h"
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>

#ifndef ZUNO_CLAP_NO_PROBE
extern "C" {
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
thread_local bool armed = false;
thread_local long allocations = 0;
thread_local long locks = 0;
// ZUNO_PROBE_TRAP=1 stops at the first counted call, for a debugger's backtrace.
const bool trap = std::getenv ("ZUNO_PROBE_TRAP") != nullptr;
inline void hit (long& counter)
{
    ++counter;
    if (trap)
        __builtin_trap();
}
} // namespace

extern "C" {
void* malloc (std::size_t n)
{
    if (armed) hit (allocations);
    return __libc_malloc (n);
}
void* calloc (std::size_t n, std::size_t s)
{
    if (armed) hit (allocations);
    return __libc_calloc (n, s);
}
void* realloc (void* p, std::size_t n)
{
    if (armed) hit (allocations);
    return __libc_realloc (p, n);
}
void free (void* p) { __libc_free (p); }
void* memalign (std::size_t a, std::size_t n)
{
    if (armed) hit (allocations);
    return __libc_memalign (a, n);
}
void* aligned_alloc (std::size_t a, std::size_t n)
{
    if (armed) hit (allocations);
    return __libc_memalign (a, n);
}
int posix_memalign (void** out, std::size_t a, std::size_t n)
{
    if (armed) hit (allocations);
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : ENOMEM;
}

int pthread_mutex_lock (pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_mutex_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_mutex_lock");
    if (armed) hit (locks);
    return real (m);
}
int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
{
    using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*);
    static Fn real = (Fn) dlvsym (RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2");
    if (armed) hit (locks);
    return real (c, m);
}
int pthread_rwlock_rdlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_rdlock");
    if (armed) hit (locks);
    return real (l);
}
int pthread_rwlock_wrlock (pthread_rwlock_t* l)
{
    using Fn = int (*) (pthread_rwlock_t*);
    static Fn real = (Fn) dlsym (RTLD_NEXT, "pthread_rwlock_wrlock");
    if (armed) hit (locks);
    return real (l);
}
}

namespace zclaptest
{
bool realtimeProbeAvailable() { return true; }
void armRealtimeProbe (bool on) { armed = on; }
long probedAllocations() { return allocations; }
long probedLocks() { return locks; }
} // namespace zclaptest
#else
namespace zclaptest
{
bool realtimeProbeAvailable() { return false; }
void armRealtimeProbe (bool) {}
long probedAllocations() { return 0; }
long probedLocks() { return 0; }
} // namespace zclaptest
#endif
