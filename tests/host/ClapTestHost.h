#pragma once
// A small CLAP host of our own: loads the built module with dlopen and drives
// instances the way a DAW would (main thread for control, a separate thread
// for process, host timers and file descriptors pumped by a poll loop).
// Plain C++ on the CLAP ABI; nothing of JUCE lives in this process.
#include "clap/ClapAbi.h"
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zclaptest
{
// The loaded module (dlopen once per process; init on load).
const clap_plugin_entry_t* entry();
// Loads `path` instead of the built ZunoVST.clap; false once a module is loaded.
bool useModuleFile (const std::string& path);
const clap_plugin_factory_t* factory();

// The X display the test process started for itself ("" when none).
const std::string& virtualDisplay();

// Allocation and blocking-lock counts of the calling thread while armed
// (not available in sanitizer builds, which own the allocator).
bool realtimeProbeAvailable();
void armRealtimeProbe (bool on);
long probedAllocations();
long probedLocks();
struct RealtimeCounts
{
    long allocations = 0, locks = 0;
};

class TestHost
{
public:
    TestHost();
    ~TestHost();

    const clap_host_t* clapHost() const { return &host; }

    // Runs the host's main-thread duties once: ready fds, due timers and
    // requested callbacks. Waits at most maxWaitMs for an fd to become ready.
    void pumpOnce (const clap_plugin_t* plugin, int maxWaitMs);
    // Pumps until done() holds or the bound passes; returns done().
    bool pumpUntil (const clap_plugin_t* plugin, const std::function<bool()>& done, int boundMs);

    // A host may lack timer and fd support; the plug-in must then run JUCE's loop itself.
    bool offerEventLoop = true;
    // A host may never run the main-thread callbacks it is asked for.
    bool runsCallbacks = true;
    std::map<clap_id, std::uint32_t> timers;
    std::map<int, clap_posix_fd_flags_t> fds;
    std::atomic<int> flushRequests { 0 }, callbackRequests { 0 }, restartRequests { 0 };
    std::atomic<int> dirtyMarks { 0 }, rescans { 0 };
    // Preset loads the plug-in reported (loaded, on_error), by load key.
    std::vector<std::string> presetsLoaded, presetErrors;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests;
    std::thread::id mainThread;
    std::thread::id audioThread;

private:
    static TestHost& self (const clap_host_t* h) { return *static_cast<TestHost*> (h->host_data); }
    static const void* getExtension (const clap_host_t*, const char* id);

    clap_host_t host {};
    clap_id nextTimer = 1;
    std::map<clap_id, std::int64_t> timerDue;
};

// A sorted list of input events, built by the test.
class EventList
{
public:
    EventList();
    void noteOn (std::uint32_t time, int key, double velocity, int channel = 0);
    void noteOff (std::uint32_t time, int key, int channel = 0);
    void midi (std::uint32_t time, std::uint8_t s, std::uint8_t d1, std::uint8_t d2);
    void param (std::uint32_t time, clap_id id, double value);
    bool empty() const { return events.empty(); }
    void clear() { events.clear(); }
    const clap_input_events_t* input() const { return &in; }

private:
    void add (const void* event, std::size_t size);
    std::vector<std::vector<std::uint8_t>> events;
    clap_input_events_t in {};
};

// Output events a plug-in pushes, kept as copies of the value events.
class OutputList
{
public:
    OutputList();
    const clap_output_events_t* output() const { return &out; }
    std::vector<clap_event_param_value_t> values;
    int gestures = 0;

private:
    clap_output_events_t out {};
};

// One plug-in instance with its own host; destroyed with the object.
class Instance
{
public:
    explicit Instance (bool callInit = true, bool offerEventLoop = true);
    ~Instance();

    const clap_plugin_t* plugin = nullptr;
    std::unique_ptr<TestHost> host;

    template <typename T>
    const T* ext (const char* id) const { return static_cast<const T*> (plugin->get_extension (plugin, id)); }

    bool activate (double rate = 48000.0, std::uint32_t block = 512);
    void deactivate();

    // Renders blocks on an audio thread of its own: eventsFor(block) gives that
    // block's input events (or null). Output channels are appended to left,
    // right (main) and out2Left, out2Right.
    void render (int blocks, const std::function<const EventList* (int)>& eventsFor,
                 const clap_event_transport_t* transport = nullptr, OutputList* outputs = nullptr,
                 RealtimeCounts* counts = nullptr);

    std::vector<float> left, right, out2Left, out2Right;
    std::uint32_t blockSize = 512;
    double sampleRate = 48000.0;
    bool active = false;
    bool processing = false;
    std::int64_t steadyTime = 0;
};
} // namespace zclaptest
