#include "ClapTestHost.h"
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <stdexcept>

namespace zclaptest
{
namespace
{
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

std::string& modulePath()
{
    static std::string path = ZUNO_CLAP_PATH;
    return path;
}

bool& moduleLoaded()
{
    static bool loaded = false;
    return loaded;
}

struct Module
{
    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;

    Module()
    {
        moduleLoaded() = true;
        const auto& path = modulePath();
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            std::fprintf (stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
            return;
        }
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        if (entry != nullptr && ! entry->init (path.c_str()))
            entry = nullptr;
    }
};

Module& module()
{
    // Loaded once and never unloaded: the process ends with it.
    static Module m;
    return m;
}
} // namespace

bool useModuleFile (const std::string& path)
{
    if (moduleLoaded())
        return false;
    modulePath() = path;
    return true;
}

const clap_plugin_entry_t* entry() { return module().entry; }

const clap_plugin_factory_t* factory()
{
    auto* e = entry();
    return e != nullptr ? static_cast<const clap_plugin_factory_t*> (e->get_factory (CLAP_PLUGIN_FACTORY_ID)) : nullptr;
}

//==============================================================================
TestHost::TestHost()
{
    mainThread = std::this_thread::get_id();
    host.clap_version = { 1, 2, 10 };
    host.host_data = this;
    host.name = "ZunoVST test host";
    host.vendor = "ZunoVST";
    host.url = "";
    host.version = "1";
    host.get_extension = &TestHost::getExtension;
    host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t* h) { ++self (h).callbackRequests; };
}

TestHost::~TestHost() = default;

const void* TestHost::getExtension (const clap_host_t* h, const char* id)
{
    static const clap_host_thread_check_t threadCheck {
        [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).mainThread; },
        [] (const clap_host_t* h) { return std::this_thread::get_id() == self (h).audioThread; },
    };
    static const clap_host_params_t params {
        [] (const clap_host_t* h, std::uint32_t) { ++self (h).rescans; },
        [] (const clap_host_t*, clap_id, std::uint32_t) {},
        [] (const clap_host_t* h) { ++self (h).flushRequests; },
    };
    static const clap_host_state_t state { [] (const clap_host_t* h) { ++self (h).dirtyMarks; } };
    static const clap_host_latency_t latency { [] (const clap_host_t*) {} };
    static const clap_host_tail_t tail { [] (const clap_host_t*) {} };
    static const clap_host_log_t log {
        [] (const clap_host_t*, clap_log_severity s, const char* msg) { std::fprintf (stderr, "[plug-in log %d] %s\n", (int) s, msg); },
    };
    static const clap_host_gui_t gui {
        [] (const clap_host_t*) {},
        [] (const clap_host_t* h, std::uint32_t w, std::uint32_t hh) {
            self (h).resizeRequests.emplace_back (w, hh);
            return true;
        },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*) { return true; },
        [] (const clap_host_t*, bool) {},
    };
    static const clap_host_timer_support_t timerSupport {
        [] (const clap_host_t* h, std::uint32_t period, clap_id* id) {
            auto& s = self (h);
            if (id == nullptr)
                return false;
            *id = s.nextTimer++;
            s.timers[*id] = period;
            s.timerDue[*id] = nowMs() + period;
            return true;
        },
        [] (const clap_host_t* h, clap_id id) {
            auto& s = self (h);
            s.timerDue.erase (id);
            return s.timers.erase (id) == 1;
        },
    };
    static const clap_host_posix_fd_support_t fdSupport {
        [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto& s = self (h);
            if (s.fds.count (fd) != 0)
                return false;
            s.fds[fd] = flags;
            return true;
        },
        [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
            auto& s = self (h);
            if (s.fds.count (fd) == 0)
                return false;
            s.fds[fd] = flags;
            return true;
        },
        [] (const clap_host_t* h, int fd) { return self (h).fds.erase (fd) == 1; },
    };

    static const clap_host_preset_load_t presetLoad {
        [] (const clap_host_t* h, std::uint32_t, const char*, const char* key, std::int32_t, const char*) {
            self (h).presetErrors.push_back (key != nullptr ? key : "");
        },
        [] (const clap_host_t* h, std::uint32_t, const char*, const char* key) {
            self (h).presetsLoaded.push_back (key != nullptr ? key : "");
        },
    };

    const std::string e = id != nullptr ? id : "";
    if (e == CLAP_EXT_PRESET_LOAD) return &presetLoad;
    if (e == CLAP_EXT_THREAD_CHECK) return &threadCheck;
    if (e == CLAP_EXT_PARAMS) return &params;
    if (e == CLAP_EXT_STATE) return &state;
    if (e == CLAP_EXT_LATENCY) return &latency;
    if (e == CLAP_EXT_TAIL) return &tail;
    if (e == CLAP_EXT_LOG) return &log;
    if (e == CLAP_EXT_GUI) return &gui;
    if (e == CLAP_EXT_TIMER_SUPPORT) return self (h).offerEventLoop ? &timerSupport : nullptr;
    if (e == CLAP_EXT_POSIX_FD_SUPPORT) return self (h).offerEventLoop ? &fdSupport : nullptr;
    return nullptr;
}

void TestHost::pumpOnce (const clap_plugin_t* plugin, int maxWaitMs)
{
    std::int64_t wait = maxWaitMs;
    const auto now = nowMs();
    for (auto& [id, due] : timerDue)
        wait = std::min<std::int64_t> (wait, std::max<std::int64_t> (0, due - now));

    std::vector<pollfd> polled;
    for (auto& [fd, flags] : fds)
    {
        pollfd p {};
        p.fd = fd;
        p.events = (short) (((flags & CLAP_POSIX_FD_READ) != 0 ? POLLIN : 0) | ((flags & CLAP_POSIX_FD_WRITE) != 0 ? POLLOUT : 0));
        polled.push_back (p);
    }
    if (poll (polled.data(), (nfds_t) polled.size(), (int) wait) > 0)
    {
        auto* fdExt = static_cast<const clap_plugin_posix_fd_support_t*> (plugin->get_extension (plugin, CLAP_EXT_POSIX_FD_SUPPORT));
        for (auto& p : polled)
        {
            clap_posix_fd_flags_t f = 0;
            if ((p.revents & POLLIN) != 0) f |= CLAP_POSIX_FD_READ;
            if ((p.revents & POLLOUT) != 0) f |= CLAP_POSIX_FD_WRITE;
            if ((p.revents & (POLLERR | POLLHUP)) != 0) f |= CLAP_POSIX_FD_ERROR;
            if (f != 0 && fdExt != nullptr && fds.count (p.fd) != 0)
                fdExt->on_fd (plugin, p.fd, f);
        }
    }

    auto* timerExt = static_cast<const clap_plugin_timer_support_t*> (plugin->get_extension (plugin, CLAP_EXT_TIMER_SUPPORT));
    std::vector<clap_id> due;
    for (auto& [id, at] : timerDue)
        if (at <= nowMs())
            due.push_back (id);
    for (auto id : due)
    {
        if (timerDue.count (id) == 0)
            continue;
        timerDue[id] = nowMs() + timers[id];
        if (timerExt != nullptr)
            timerExt->on_timer (plugin, id);
    }

    if (runsCallbacks && callbackRequests.exchange (0) > 0)
        plugin->on_main_thread (plugin);
}

bool TestHost::pumpUntil (const clap_plugin_t* plugin, const std::function<bool()>& done, int boundMs)
{
    const auto end = nowMs() + boundMs;
    while (! done())
    {
        const auto left = end - nowMs();
        if (left <= 0)
            return done();
        pumpOnce (plugin, (int) std::min<std::int64_t> (left, 20));
    }
    return true;
}

//==============================================================================
EventList::EventList()
{
    in.ctx = this;
    in.size = [] (const clap_input_events_t* l) { return (std::uint32_t) static_cast<const EventList*> (l->ctx)->events.size(); };
    in.get = [] (const clap_input_events_t* l, std::uint32_t i) -> const clap_event_header_t* {
        auto& ev = static_cast<const EventList*> (l->ctx)->events;
        return i < ev.size() ? reinterpret_cast<const clap_event_header_t*> (ev[i].data()) : nullptr;
    };
}

void EventList::add (const void* event, std::size_t size)
{
    auto* h = static_cast<const clap_event_header_t*> (event);
    std::vector<std::uint8_t> bytes (size);
    std::memcpy (bytes.data(), event, size);
    // Keep time order, stable for equal times.
    auto it = events.end();
    while (it != events.begin() && reinterpret_cast<const clap_event_header_t*> ((it - 1)->data())->time > h->time)
        --it;
    events.insert (it, std::move (bytes));
}

void EventList::noteOn (std::uint32_t time, int key, double velocity, int channel)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, CLAP_EVENT_IS_LIVE };
    e.note_id = -1;
    e.port_index = 0;
    e.channel = (std::int16_t) channel;
    e.key = (std::int16_t) key;
    e.velocity = velocity;
    add (&e, sizeof (e));
}

void EventList::noteOff (std::uint32_t time, int key, int channel)
{
    clap_event_note_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF, CLAP_EVENT_IS_LIVE };
    e.note_id = -1;
    e.port_index = 0;
    e.channel = (std::int16_t) channel;
    e.key = (std::int16_t) key;
    e.velocity = 0.0;
    add (&e, sizeof (e));
}

void EventList::midi (std::uint32_t time, std::uint8_t s, std::uint8_t d1, std::uint8_t d2)
{
    clap_event_midi_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, CLAP_EVENT_IS_LIVE };
    e.port_index = 0;
    e.data[0] = s;
    e.data[1] = d1;
    e.data[2] = d2;
    add (&e, sizeof (e));
}

void EventList::param (std::uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t e {};
    e.header = { sizeof (e), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    e.param_id = id;
    e.note_id = -1;
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    add (&e, sizeof (e));
}

OutputList::OutputList()
{
    out.ctx = this;
    out.try_push = [] (const clap_output_events_t* o, const clap_event_header_t* e) {
        auto& self = *static_cast<OutputList*> (o->ctx);
        if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
            self.values.push_back (*reinterpret_cast<const clap_event_param_value_t*> (e));
        else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
            ++self.gestures;
        return true;
    };
}

//==============================================================================
Instance::Instance (bool callInit, bool offerEventLoop) : host (std::make_unique<TestHost>())
{
    host->offerEventLoop = offerEventLoop;
    auto* f = factory();
    if (f == nullptr)
        throw std::runtime_error ("no plug-in factory");
    auto* d = f->get_plugin_descriptor (f, 0);
    plugin = f->create_plugin (f, host->clapHost(), d->id);
    if (plugin == nullptr)
        throw std::runtime_error ("create_plugin failed");
    if (callInit && ! plugin->init (plugin))
        throw std::runtime_error ("init failed");
}

Instance::~Instance()
{
    deactivate();
    plugin->destroy (plugin);
}

bool Instance::activate (double rate, std::uint32_t block)
{
    sampleRate = rate;
    blockSize = block;
    active = plugin->activate (plugin, rate, 1, block);
    return active;
}

void Instance::deactivate()
{
    if (! active)
        return;
    if (processing)
    {
        std::thread t ([this] { plugin->stop_processing (plugin); });
        t.join();
        processing = false;
    }
    plugin->deactivate (plugin);
    active = false;
}

void Instance::render (int blocks, const std::function<const EventList* (int)>& eventsFor,
                       const clap_event_transport_t* transport, OutputList* outputs, RealtimeCounts* counts)
{
    std::vector<float> ch[4];
    for (auto& c : ch)
        c.assign (blockSize, 0.0f);
    float* mainPtrs[2] = { ch[0].data(), ch[1].data() };
    float* out2Ptrs[2] = { ch[2].data(), ch[3].data() };
    clap_audio_buffer_t outs[2] {};
    outs[0].data32 = mainPtrs;
    outs[0].channel_count = 2;
    outs[1].data32 = out2Ptrs;
    outs[1].channel_count = 2;

    EventList none;
    OutputList discard;
    // The host's transport moves on by each block while it plays.
    clap_event_transport_t moving {};
    if (transport != nullptr)
        moving = *transport;

    std::thread audio ([&] {
        host->audioThread = std::this_thread::get_id();
        if (! processing)
            processing = plugin->start_processing (plugin);
        for (int b = 0; b < blocks; ++b)
        {
            for (auto& c : ch)
                std::fill (c.begin(), c.end(), 1.0e9f); // must be overwritten
            const EventList* ev = eventsFor ? eventsFor (b) : nullptr;
            clap_process_t p {};
            p.steady_time = steadyTime;
            p.frames_count = blockSize;
            p.transport = transport != nullptr ? &moving : nullptr;
            p.audio_outputs = outs;
            p.audio_outputs_count = 2;
            p.in_events = (ev != nullptr ? ev : &none)->input();
            p.out_events = (outputs != nullptr ? outputs : &discard)->output();
            const long a0 = probedAllocations(), l0 = probedLocks();
            if (counts != nullptr)
                armRealtimeProbe (true);
            plugin->process (plugin, &p);
            armRealtimeProbe (false);
            if (transport != nullptr && (moving.flags & CLAP_TRANSPORT_IS_PLAYING) != 0)
            {
                const double beats = blockSize / sampleRate * moving.tempo / 60.0;
                moving.song_pos_beats += (clap_beattime) std::llround (beats * (double) CLAP_BEATTIME_FACTOR);
                moving.song_pos_seconds += (clap_sectime) std::llround (blockSize / sampleRate * (double) CLAP_SECTIME_FACTOR);
            }
            if (counts != nullptr)
            {
                counts->allocations += probedAllocations() - a0;
                counts->locks += probedLocks() - l0;
            }
            steadyTime += blockSize;
            left.insert (left.end(), ch[0].begin(), ch[0].end());
            right.insert (right.end(), ch[1].begin(), ch[1].end());
            out2Left.insert (out2Left.end(), ch[2].begin(), ch[2].end());
            out2Right.insert (out2Right.end(), ch[3].begin(), ch[3].end());
        }
    });
    audio.join();
}
} // namespace zclaptest
