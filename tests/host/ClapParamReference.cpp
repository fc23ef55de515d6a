// Reference for the CLAP host test: what the processor itself reports, read
// through juce::AudioProcessor exactly as JUCE's VST3 client reads it (names,
// defaults, value texts at fixed points, latency, a fresh instance's state).
// Runs in a process of its own so the test host never holds two JUCEs.
//
// Output, one record per line, fields separated by tabs (tab, newline and
// backslash escaped as \t, \n, \\):
//   N <count>   L <latency>   S <hex state>
//   P <index> <id> <name> <default 0..1> <steps, 0 when continuous> <lowest stepped value>
//   G <program> <name>            every host program
//   R <index> <value 0..1>        every parameter after choosing program 40
//   T <index> <value 0..1> <text> <the processor's value for that text, 0..1>
#include "TestSupport.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
std::string esc (const juce::String& s)
{
    std::string out;
    for (const char* p = s.toRawUTF8(); *p != 0; ++p)
    {
        if (*p == '\t') out += "\\t";
        else if (*p == '\n') out += "\\n";
        else if (*p == '\\') out += "\\\\";
        else out += *p;
    }
    return out;
}

std::string num (double v)
{
    char b[64];
    std::snprintf (b, sizeof (b), "%.9g", v);
    return b;
}
} // namespace

// The program whose values the host test compares after a preset load.
constexpr int presetProbe = 40;

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }

    // A private HOME of its own, seeded like every test process.
    const char* tmp = std::getenv ("TMPDIR");
    std::string home = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zunotest-home-XXXXXX";
    if (mkdtemp (home.data()) == nullptr)
        return 2;
    setenv ("HOME", home.c_str(), 1);
    for (auto* v : { "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
        unsetenv (v);
    ztest::seedProductFolder();

    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juceInit;
        std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
        std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);

        const auto& params = p->getParameters();
        out << "N\t" << params.size() << "\n";
        out << "L\t" << p->getLatencySamples() << "\n";
        for (int i = 0; i < params.size(); ++i)
        {
            auto* prm = params[i];
            juce::String id = "#" + juce::String (i);
            if (auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (prm))
                id = h->getParameterID();
            const int steps = prm->getNumSteps();
            // Choices, switches and whole numbers are expected as steps.
            const bool whole = prm->isDiscrete() || prm->isBoolean() || dynamic_cast<juce::AudioParameterInt*> (prm) != nullptr;
            const bool stepped = whole && steps >= 2 && steps <= 65536;
            // A whole number counts from its own lowest value, choices and switches from 0.
            double first = 0.0;
            if (auto* intParam = dynamic_cast<juce::AudioParameterInt*> (prm))
                first = intParam->getRange().getStart();
            out << "P\t" << i << "\t" << esc (id) << "\t" << esc (prm->getName (1024)) << "\t"
                << num (prm->getDefaultValue()) << "\t" << (stepped ? steps : 0) << "\t" << num (first) << "\n";

            std::vector<double> points;
            if (stepped)
                for (int k = 0; k < std::min (steps, 64); ++k)
                    points.push_back ((double) k / (steps - 1));
            else
                points = { 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0 };
            for (double v : points)
            {
                const auto text = prm->getText ((float) v, 1024);
                out << "T\t" << i << "\t" << num (v) << "\t" << esc (text) << "\t" << num (prm->getValueForText (text)) << "\n";
            }
        }

        juce::MemoryBlock state;
        p->getStateInformation (state);
        out << "S\t" << juce::String::toHexString (state.getData(), (int) state.getSize(), 0) << "\n";

        // The host programs, and every value after choosing one of them.
        for (int i = 0; i < p->getNumPrograms(); ++i)
            out << "G\t" << i << "\t" << esc (p->getProgramName (i)) << "\n";
        if (p->getNumPrograms() > presetProbe)
        {
            p->setCurrentProgram (presetProbe);
            for (int i = 0; i < params.size(); ++i)
                out << "R\t" << i << "\t" << num (params[i]->getValue()) << "\n";
        }
        rc = out.good() ? 0 : 1;
        p.reset();
    }

    juce::File (home).deleteRecursively();
    return rc;
}
