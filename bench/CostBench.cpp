// Cost of the whole audio path (synth, drums, rack, master) for the four cost
// cases, as a multiple of real time and as instructions per sample counted by
// callgrind inside processBlock only, so the figure does not depend on what
// else the machine is doing. Each count runs in its own valgrind process on
// one second of audio after a short settling render that is not counted.
//   zuno_bench_CostBench                 prints both figures for every case
//   zuno_bench_CostBench --count CASE    (under callgrind) renders one case
#include "TestSupport.h"
#include "core/RenderCases.h"
#include <juce_events/juce_events.h>
#include <valgrind/callgrind.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ztest::CostCase;
constexpr CostCase cases[] = { CostCase::idle, CostCase::initHeld, CostCase::sequencerDrumsMaster, CostCase::worst };
constexpr int settle = 4096, measured = 48000;

double benchSeconds()
{
    if (const char* s = std::getenv ("ZUNO_BENCH_SECONDS"))
        if (const double v = std::atof (s); v > 0.0)
            return v;
    return 5.0;
}

int countCase (CostCase c)
{
    ztest::RenderRig r;
    ztest::setUpCostCase (r, c);
    std::vector<float> out;
    out.reserve ((size_t) (settle + measured) * 2);
    r.render (settle, out);
    r.beforeBlock = [] { CALLGRIND_TOGGLE_COLLECT; };
    r.afterBlock = [] { CALLGRIND_TOGGLE_COLLECT; };
    r.render (measured, out);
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

// Instructions counted in one callgrind run of `--count name`, or -1.
long long callgrindCount (const std::string& self, const char* name)
{
    const auto outFile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getNonexistentChildFile (juce::String ("zuno-callgrind-") + name, ".out");
    const std::string cmd = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file='"
                            + outFile.getFullPathName().toStdString() + "' '" + self + "' --count " + name
                            + " >/dev/null 2>&1";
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
} // namespace

int main (int argc, char** argv)
{
    ztest::useFreshHome();
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc >= 3 && std::string (argv[1]) == "--count")
    {
        for (auto c : cases)
            if (std::string (argv[2]) == ztest::costCaseName (c))
                return countCase (c);
        return 2;
    }

    const std::string self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const bool haveValgrind = std::system ("valgrind --version >/dev/null 2>&1") == 0;
    long long counts[4] = { -1, -1, -1, -1 };
    std::vector<std::thread> counters;
    if (haveValgrind)
        for (int k = 0; k < 4; ++k)
            counters.emplace_back ([&, k] { counts[k] = callgrindCount (self, ztest::costCaseName (cases[k])); });

    double factors[4];
    for (int k = 0; k < 4; ++k)
        factors[k] = realtimeFactor (cases[k]);
    for (auto& t : counters)
        t.join();

    std::printf ("%-18s %14s %16s\n", "case (48 kHz)", "realtime_x", "instr/sample");
    for (int k = 0; k < 4; ++k)
    {
        char instr[32] = "n/a";
        if (counts[k] >= 0)
            std::snprintf (instr, sizeof instr, "%.0f", (double) counts[k] / measured);
        std::printf ("%-18s %14.1f %16s\n", ztest::costCaseName (cases[k]), factors[k], instr);
    }
    if (! haveValgrind)
        std::printf ("(valgrind is not installed: no instruction counts)\n");
    return 0;
}
