// A plain VST3 host for the cost benchmark: loads the built bundle as a host
// built on the framework does and renders silence through it, so that the
// benchmark can count what a host pays around the instrument.
//   zuno_vst3_cost_host BUNDLE BLOCK SECONDS INSTANCES [held]
// After a settling render, SECONDS of silence in blocks of BLOCK through each
// instance (with "held", a note held from the first block on); callgrind's
// counters start after the settling render. Prints the process's peak
// resident set in KiB.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>
#include <valgrind/callgrind.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 5)
        return 2;
    juce::ScopedJuceInitialiser_GUI init;
    const int block = juce::jlimit (1, 4096, std::atoi (argv[2]));
    const int total = (int) (std::atof (argv[3]) * 48000.0);
    const int instances = juce::jlimit (1, 16, std::atoi (argv[4]));
    const bool held = argc > 5 && std::strcmp (argv[5], "held") == 0;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, argv[1]);
    if (found.isEmpty())
        return 1;
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int k = 0; k < instances; ++k)
    {
        juce::String error;
        auto p = format.createInstanceFromDescription (*found[0], 48000.0, block, error);
        if (p == nullptr)
            return 1;
        p->prepareToPlay (48000.0, block);
        plugins.push_back (std::move (p));
    }

    juce::AudioBuffer<float> buffer (plugins[0]->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    bool first = true;
    auto render = [&] (int samples) {
        for (int done = 0; done < samples; done += block)
            for (auto& p : plugins)
            {
                buffer.clear();
                midi.clear();
                if (held && first)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 45, 0.9f), 0);
                p->processBlock (buffer, midi);
            }
        first = false;
    };
    render (4096);
    CALLGRIND_ZERO_STATS;
    render (total);

    long peak = -1;
    if (FILE* f = std::fopen ("/proc/self/status", "r"))
    {
        char line[256];
        while (std::fgets (line, sizeof line, f) != nullptr)
            if (std::strncmp (line, "VmHWM:", 6) == 0)
                peak = std::atol (line + 6);
        std::fclose (f);
    }
    std::printf ("%ld\n", peak);
    for (auto& p : plugins)
        p->releaseResources();
    return 0;
}
