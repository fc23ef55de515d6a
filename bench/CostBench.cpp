// Cost of the whole audio path (synth, drums, rack, master) for the four cost
// cases, as a multiple of real time and as instructions per sample counted by
// callgrind inside processBlock only, so the figure does not depend on what
// else the machine is doing. Each count runs in its own valgrind process on
// one second of audio after a short settling render that is not counted.
// Small blocks show what every block costs regardless of its length: idle is
// counted at block sizes 32..2048 and fitted as c + C/N instructions per
// sample (C the fixed cost of a block). The same idle counts through a VST3
// host built on the framework, in three scopes: the host's processBlock, the
// plug-in's VST3 process call, the processor's processBlock. Then the memory
// of headless instances (the peak resident set of a process that renders 20 s
// of silence through one and through four of them, here and in that host),
// the time prepareToPlay takes, and (with a display) the private memory of
// the stand-alone app with its editor open.
//   zuno_bench_CostBench                       prints every figure
//   zuno_bench_CostBench --count CASE [BLOCK]  (under callgrind) renders one case
//   zuno_bench_CostBench --resident N          renders 20 s of silence through N instances
#include "TestSupport.h"
#include "core/RenderCases.h"
#include <juce_events/juce_events.h>
#include <juce_core/juce_core.h>
#include <valgrind/callgrind.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ztest::CostCase;
constexpr CostCase cases[] = { CostCase::idle, CostCase::initHeld, CostCase::sequencerDrumsMaster, CostCase::worst };
constexpr int settle = 4096, measured = 48000;
constexpr int fitBlocks[] = { 32, 64, 128, 256, 512, 1024, 2048 };

double benchSeconds()
{
    if (const char* s = std::getenv ("ZUNO_BENCH_SECONDS"))
        if (const double v = std::atof (s); v > 0.0)
            return v;
    return 5.0;
}

int countCase (CostCase c, int block)
{
    ztest::RenderRig r;
    r.p.prepareToPlay (ztest::RenderRig::rate, block);
    ztest::setUpCostCase (r, c);
    std::vector<float> out;
    out.reserve ((size_t) (settle + measured) * 2);
    r.render (settle, out, { block });
    r.beforeBlock = [] { CALLGRIND_TOGGLE_COLLECT; };
    r.afterBlock = [] { CALLGRIND_TOGGLE_COLLECT; };
    r.render (measured, out, { block });
    return 0;
}

double realtimeFactor (CostCase c)
{
    ztest::RenderRig r;
    ztest::setUpCostCase (r, c);
    std::vector<float> out;
    r.render (settle, out);
    const int total = (int) (benchSeconds() * ztest::RenderRig::rate);
    out.clear();
    out.reserve ((size_t) total * 2);
    const auto start = std::chrono::steady_clock::now();
    r.render (total, out);
    const double busy = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return benchSeconds() / busy;
}

long statusKiB (const char* field)
{
    std::ifstream f ("/proc/self/status");
    std::string line;
    while (std::getline (f, line))
        if (line.rfind (field, 0) == 0)
            return std::atol (line.c_str() + std::char_traits<char>::length (field));
    return -1;
}

// What a headless host does: instances made and prepared, then 20 s of
// silence in blocks of 512. Prints the process's peak resident set in KiB.
int renderSilence (int instances)
{
    std::vector<std::unique_ptr<ZunoVSTProcessor>> list;
    for (int k = 0; k < instances; ++k)
    {
        list.push_back (std::make_unique<ZunoVSTProcessor>());
        list.back()->prepareToPlay (ztest::RenderRig::rate, 512);
    }
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    for (int done = 0; done < 20 * (int) ztest::RenderRig::rate; done += 512)
        for (auto& p : list)
        {
            buffer.clear();
            p->processBlock (buffer, midi);
        }
    std::printf ("%ld\n", statusKiB ("VmHWM:"));
    return 0;
}

// Runs a command and returns the first line it prints as a number, or -1.
long long firstNumberOf (const std::string& cmd)
{
    std::unique_ptr<FILE, int (*) (FILE*)> pipe (popen (cmd.c_str(), "r"), pclose);
    char line[64] = {};
    if (pipe == nullptr || std::fgets (line, sizeof line, pipe.get()) == nullptr)
        return -1;
    return std::atoll (line);
}

// A callgrind output file of its own for each of the runs going on side by side.
juce::File countFile (const juce::String& what)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("zuno-callgrind-" + juce::String (getpid()) + "-" + what + ".out");
}

// Instructions counted in one callgrind run of `--count name block`, or -1.
long long callgrindCount (const std::string& self, const char* name, int block)
{
    const auto outFile = countFile (juce::String (name) + "-" + juce::String (block));
    const std::string cmd = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file='"
                            + outFile.getFullPathName().toStdString() + "' '" + self + "' --count " + name + " "
                            + std::to_string (block) + " >/dev/null 2>&1";
    const int rc = std::system (cmd.c_str());
    long long ir = -1;
    std::ifstream in (outFile.getFullPathName().toStdString());
    std::string line;
    while (rc == 0 && std::getline (in, line))
        if (line.rfind ("summary:", 0) == 0 || line.rfind ("totals:", 0) == 0)
            ir = std::atoll (line.c_str() + line.find (':') + 1);
    outFile.deleteFile();
    return ir;
}

std::string quoted (const std::string& s) { return "'" + s + "'"; }

// Instructions per sample callgrind counts inside `scope` (a function
// pattern) while the VST3 host renders 1 s of idle in blocks of `block`, or -1.
double hostCount (const char* scope, int block, bool held = false)
{
    const auto outFile = countFile ("host-" + juce::String (block) + (held ? "-held-" : "-")
                                    + juce::String::toHexString (juce::String (scope).hashCode()));
    const std::string cmd = "valgrind --tool=callgrind --collect-atstart=no " + quoted (std::string ("--toggle-collect=") + scope)
                            + " --callgrind-out-file=" + quoted (outFile.getFullPathName().toStdString()) + " "
                            + quoted (ZUNO_VST3_COST_HOST) + " " + quoted (ZUNO_VST3_BUNDLE) + " " + std::to_string (block)
                            + " 1 1" + (held ? " held" : "") + " >/dev/null 2>&1";
    const int rc = std::system (cmd.c_str());
    double ir = -1.0;
    std::ifstream in (outFile.getFullPathName().toStdString());
    std::string line;
    while (rc == 0 && std::getline (in, line))
        if (line.rfind ("summary:", 0) == 0 || line.rfind ("totals:", 0) == 0)
            ir = (double) std::atoll (line.c_str() + line.find (':') + 1) / measured;
    outFile.deleteFile();
    return ir;
}

// Private memory (clean and dirty, KiB) of the stand-alone app once it has
// settled with its editor open; false without a display or when it would not
// start. On a machine without a sound card it runs unprepared. (A binary
// linked moments ago counts its code as dirty until the system has written
// it back; the clean part varies with what else shares the libraries.)
bool standaloneMemory (long& privateClean, long& privateDirty)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0)
        {
            const int null = open ("/dev/null", O_WRONLY);
            dup2 (null, 1);
            dup2 (null, 2);
            execl (ZUNO_STANDALONE_APP, ZUNO_STANDALONE_APP, (char*) nullptr);
            _exit (127);
        }
        auto running = [pid] { return waitpid (pid, nullptr, WNOHANG) == 0; };
        long last = -1, clean = 0, dirty = 0;
        int stable = 0;
        bool alive = true;
        for (int tick = 0; tick < 100 && stable < 10 && (alive = running()); ++tick)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            std::ifstream f ("/proc/" + std::to_string (pid) + "/smaps_rollup");
            std::string line;
            clean = dirty = 0;
            while (std::getline (f, line))
            {
                if (line.rfind ("Private_Clean:", 0) == 0)
                    clean = std::atol (line.c_str() + 14);
                if (line.rfind ("Private_Dirty:", 0) == 0)
                    dirty = std::atol (line.c_str() + 14);
            }
            stable = clean + dirty == last ? stable + 1 : 0;
            last = clean + dirty;
        }
        const bool settled = alive && stable >= 10;
        if (alive)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
        if (settled)
        {
            privateClean = clean;
            privateDirty = dirty;
            return true;
        }
    }
    return false;
}

struct Count
{
    CostCase c;
    int block;
    long long ir = -1;
    double perSample() const { return ir >= 0 ? (double) ir / measured : -1.0; }
};

// Least-squares fit of per-sample cost y = c + C / N; false without data.
bool fitFixedCost (const std::vector<Count>& counts, double& perSample, double& perBlock)
{
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (const auto& k : counts)
        if (k.c == CostCase::idle && k.ir >= 0)
        {
            const double x = 1.0 / k.block, y = k.perSample();
            sx += x, sy += y, sxx += x * x, sxy += x * y, ++n;
        }
    if (n < 2)
        return false;
    perBlock = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    perSample = (sy - perBlock * sx) / n;
    return true;
}

// Milliseconds prepareToPlay takes on a fresh instance (median of five), and
// again on an instance already prepared at the same settings.
void preparedTimes (double& fresh, double& again)
{
    auto timeOf = [] (ZunoVSTProcessor& p) {
        const auto start = std::chrono::steady_clock::now();
        p.prepareToPlay (48000.0, 512);
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    std::vector<double> a, b;
    for (int k = 0; k < 5; ++k)
    {
        ZunoVSTProcessor p;
        a.push_back (timeOf (p));
        b.push_back (timeOf (p));
    }
    std::sort (a.begin(), a.end());
    std::sort (b.begin(), b.end());
    fresh = a[2];
    again = b[2];
}
} // namespace

int main (int argc, char** argv)
{
    ztest::useFreshHome();
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc >= 3 && std::string (argv[1]) == "--count")
    {
        const int block = argc >= 4 ? juce::jlimit (1, 4096, std::atoi (argv[3])) : 512;
        for (auto c : cases)
            if (std::string (argv[2]) == ztest::costCaseName (c))
                return countCase (c, block);
        return 2;
    }
    if (argc >= 3 && std::string (argv[1]) == "--resident")
        return renderSilence (juce::jlimit (1, 16, std::atoi (argv[2])));

    const std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const bool haveValgrind = std::system ("valgrind --version >/dev/null 2>&1") == 0;

    std::vector<Count> counts;
    for (auto c : cases)
        counts.push_back ({ c, 512 });
    for (int block : fitBlocks)
        if (block != 512)
            counts.push_back ({ CostCase::idle, block });
    counts.push_back ({ CostCase::initHeld, 32 });
    counts.push_back ({ CostCase::initHeld, 2048 });

    if (haveValgrind)
    {
        // A few valgrind processes at a time; each counts one case.
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> counters;
        for (int t = 0; t < 4; ++t)
            counters.emplace_back ([&] {
                for (size_t k; (k = next++) < counts.size();)
                    counts[k].ir = callgrindCount (self, ztest::costCaseName (counts[k].c), counts[k].block);
            });
        for (auto& t : counters)
            t.join();
    }

    double factors[4];
    for (int k = 0; k < 4; ++k)
        factors[k] = realtimeFactor (cases[k]);

    std::printf ("%-18s %6s %14s %16s\n", "case (48 kHz)", "block", "realtime_x", "instr/sample");
    for (const auto& k : counts)
    {
        char instr[32] = "n/a";
        if (k.ir >= 0)
            std::snprintf (instr, sizeof instr, "%.0f", k.perSample());
        char rt[32] = "";
        for (int c = 0; c < 4; ++c)
            if (k.block == 512 && k.c == cases[c])
                std::snprintf (rt, sizeof rt, "%.1f", factors[c]);
        std::printf ("%-18s %6d %14s %16s\n", ztest::costCaseName (k.c), k.block, rt, instr);
    }
    if (double c = 0, C = 0; fitFixedCost (counts, c, C))
        std::printf ("idle fit over blocks 32..2048: %.1f instr/sample + %.0f instr/block\n", c, C);
    if (! haveValgrind)
        std::printf ("(valgrind is not installed: no instruction counts)\n");

    if (haveValgrind)
    {
        // Through the VST3 host: the host's processBlock, the plug-in's VST3
        // process call inside it, the processor's processBlock inside that.
        static const char* const scopes[3] = { "juce::VST3PluginInstance::processBlock(juce::AudioBuffer<float>&*",
                                               "juce::JuceVST3Component::process(*",
                                               "ZunoVSTProcessor::processBlock(juce::AudioBuffer<float>&*" };
        std::vector<Count> hosted[3];
        std::vector<std::pair<int, int>> jobs;
        for (int s = 0; s < 3; ++s)
        {
            for (int block : fitBlocks)
                hosted[s].push_back ({ CostCase::idle, block });
            for (int block : { 32, 2048 })
                hosted[s].push_back ({ CostCase::initHeld, block });
            for (int k = 0; k < (int) hosted[s].size(); ++k)
                jobs.push_back ({ s, k });
        }
        std::atomic<size_t> next { 0 };
        std::vector<std::thread> counters;
        for (int t = 0; t < 4; ++t)
            counters.emplace_back ([&] {
                for (size_t k; (k = next++) < jobs.size();)
                {
                    auto& c = hosted[jobs[k].first][(size_t) jobs[k].second];
                    const double perSample = hostCount (scopes[jobs[k].first], c.block, c.c == CostCase::initHeld);
                    c.ir = perSample >= 0.0 ? (long long) std::llround (perSample * measured) : -1;
                }
            });
        for (auto& t : counters)
            t.join();
        std::printf ("\nthrough a VST3 host (instr/sample)\n%-10s %6s %12s %12s %12s\n", "case", "block", "host",
                     "vst3 client", "processor");
        for (size_t k = 0; k < hosted[0].size(); ++k)
        {
            std::printf ("%-10s %6d", ztest::costCaseName (hosted[0][k].c), hosted[0][k].block);
            for (auto& h : hosted)
                std::printf (" %12.0f", h[k].perSample());
            std::printf ("\n");
        }
        const char* names[3] = { "host", "vst3 client", "processor" };
        for (int s = 0; s < 3; ++s)
            if (double c = 0, C = 0; fitFixedCost (hosted[s], c, C))
                std::printf ("fit, %s: %.1f instr/sample + %.0f instr/block\n", names[s], c, C);
    }

    std::printf ("\n");
    for (int instances : { 1, 4 })
    {
        const long long kib = firstNumberOf (quoted (self) + " --resident " + std::to_string (instances));
        const long long hostKib = firstNumberOf (quoted (ZUNO_VST3_COST_HOST) + " " + quoted (ZUNO_VST3_BUNDLE) + " 512 20 "
                                                 + std::to_string (instances));
        std::printf ("peak resident, %d headless instance%s, 20 s of silence: %.1f MiB here, %.1f MiB in the VST3 host\n",
                     instances, instances > 1 ? "s" : "", (double) kib / 1024.0, (double) hostKib / 1024.0);
    }

    double fresh = 0, again = 0;
    preparedTimes (fresh, again);
    std::printf ("prepareToPlay (48 kHz, 512): %.2f ms fresh, %.2f ms again\n", fresh, again);

    if (long clean = 0, dirty = 0; standaloneMemory (clean, dirty))
        std::printf ("stand-alone app, editor open: private dirty %.1f MiB (and %.1f MiB private clean)\n",
                     (double) dirty / 1024.0, (double) clean / 1024.0);
    else
        std::printf ("stand-alone app: not measured (no display, or it would not start)\n");
    return 0;
}
