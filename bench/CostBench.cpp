// Cost of the whole audio path (synth, drums, rack, master) for the four cost
// cases, as a multiple of real time and as instructions per sample counted by
// callgrind inside processBlock only, so the figure does not depend on what
// else the machine is doing. Each count runs in its own valgrind process on
// one second of audio after a short settling render that is not counted.
// Small blocks show what every block costs regardless of its length: idle is
// counted at block sizes 32..2048 and fitted as c + C/N instructions per
// sample (C the fixed cost of a block). Then the memory of headless instances
// (the peak resident set of a process that renders 20 s of silence through
// one and through four of them) and the time prepareToPlay takes.
//   zuno_bench_CostBench                       prints every figure
//   zuno_bench_CostBench --count CASE [BLOCK]  (under callgrind) renders one case
//   zuno_bench_CostBench --resident N          renders 20 s of silence through N instances
#include "TestSupport.h"
#include "core/RenderCases.h"
#include <juce_events/juce_events.h>
#include <valgrind/callgrind.h>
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

// Instructions counted in one callgrind run of `--count name block`, or -1.
long long callgrindCount (const std::string& self, const char* name, int block)
{
    const auto outFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile (juce::String ("zuno-callgrind-") + name, ".out");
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

    for (int instances : { 1, 4 })
    {
        const long long kib = firstNumberOf ("'" + self + "' --resident " + std::to_string (instances));
        if (kib >= 0)
            std::printf ("peak resident, %d headless instance%s, 20 s of silence: %.1f MiB\n", instances,
                         instances > 1 ? "s" : "", (double) kib / 1024.0);
    }

    double fresh = 0, again = 0;
    preparedTimes (fresh, again);
    std::printf ("prepareToPlay (48 kHz, 512): %.2f ms fresh, %.2f ms again\n", fresh, again);
    return 0;
}
