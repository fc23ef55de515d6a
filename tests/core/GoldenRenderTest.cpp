// Golden renders: a fixed set of renders of the whole instrument (every
// factory sound through a phrase and through the sequencer, every drum
// pattern, the cost cases) compared with the fingerprints in
// golden/renders.txt. A render equal bit for bit passes; one that differs
// passes only if it has a stored excerpt and nulls against it to -90 dB of the
// signal. ZUNO_GOLDEN_WRITE=1 (scripts/make-golden.sh) rewrites the file from
// the renders of this build. ZUNO_GOLDEN_DUMP=<folder> also writes every
// render there as raw interleaved floats (<name>.f32), so a change that is not
// bit-exact can be null-tested over whole renders against an earlier build.
#include "RenderCases.h"
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <cinttypes>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace
{
constexpr int excerptLength = 128; // stereo frames

struct Golden
{
    std::uint64_t hash = 0;
    long long samples = 0;
    double rms = 0.0;
    std::vector<float> excerpt; // interleaved stereo, from the middle of the render
};

juce::File goldenFile() { return juce::File (ZUNO_TESTS_DIR "/core/golden/renders.txt"); }

bool writing()
{
    const char* w = std::getenv ("ZUNO_GOLDEN_WRITE");
    return w != nullptr && std::string (w) == "1";
}

std::map<std::string, Golden> loadGolden()
{
    std::map<std::string, Golden> out;
    std::ifstream in (goldenFile().getFullPathName().toStdString());
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls (line);
        std::string kind, name;
        ls >> kind >> name;
        auto& g = out[name];
        if (kind == "render")
            ls >> std::hex >> g.hash >> std::dec >> g.samples >> g.rms;
        else if (kind == "excerpt")
        {
            std::string word;
            while (ls >> word)
            {
                const auto bits = (std::uint32_t) std::stoul (word, nullptr, 16);
                float v;
                std::memcpy (&v, &bits, sizeof v);
                g.excerpt.push_back (v);
            }
        }
    }
    return out;
}

void saveGolden (const std::map<std::string, Golden>& all)
{
    std::ofstream out (goldenFile().getFullPathName().toStdString());
    out << "# Made by scripts/make-golden.sh: render <name> <fingerprint> <samples> <rms>, and\n"
           "# excerpt <name> <float bits...> for the renders a null test may compare.\n";
    for (const auto& [name, g] : all)
    {
        char buf[128];
        std::snprintf (buf, sizeof buf, "render %s %016" PRIx64 " %lld %.9g\n", name.c_str(), g.hash, g.samples, g.rms);
        out << buf;
        if (! g.excerpt.empty())
        {
            out << "excerpt " << name;
            for (float v : g.excerpt)
            {
                std::uint32_t bits;
                std::memcpy (&bits, &v, sizeof bits);
                std::snprintf (buf, sizeof buf, " %08x", bits);
                out << buf;
            }
            out << "\n";
        }
    }
}

double rmsOf (const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += (double) v * v;
    return x.empty() ? 0.0 : std::sqrt (e / (double) x.size());
}

std::vector<float> middle (const std::vector<float>& x)
{
    const size_t start = x.size() / 2 & ~(size_t) 1;
    const size_t n = std::min ((size_t) excerptLength * 2, x.size() - start);
    return { x.begin() + (long) start, x.begin() + (long) (start + n) };
}

// Compares one render with its stored fingerprint, or records it when writing.
void checkRender (const std::string& name, const std::vector<float>& out, bool keepExcerpt)
{
    static std::map<std::string, Golden> stored = loadGolden();
    Golden now;
    now.hash = ztest::fingerprint (out);
    now.samples = (long long) out.size();
    now.rms = rmsOf (out);
    if (keepExcerpt)
        now.excerpt = middle (out);

    for (float v : out)
        ASSERT_TRUE (std::isfinite (v)) << name;

    if (const char* dump = std::getenv ("ZUNO_GOLDEN_DUMP"); dump != nullptr && *dump != 0)
    {
        std::ofstream raw (std::string (dump) + "/" + name + ".f32", std::ios::binary);
        raw.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) (out.size() * sizeof (float)));
    }

    if (writing())
    {
        stored[name] = now;
        saveGolden (stored);
        return;
    }
    const auto it = stored.find (name);
    ASSERT_NE (it, stored.end()) << name << ": no stored fingerprint (run scripts/make-golden.sh)";
    const auto& ref = it->second;
    ASSERT_EQ (now.samples, ref.samples) << name;
    if (now.hash == ref.hash)
        return;

    // Not bit-exact: only a render with an excerpt may pass, by nulling against it.
    ASSERT_FALSE (ref.excerpt.empty()) << name << ": output changed and the render has no excerpt to null against";
    const auto ex = middle (out);
    ASSERT_EQ (ex.size(), ref.excerpt.size()) << name;
    double diff = 0.0, sig = 0.0;
    for (size_t i = 0; i < ex.size(); ++i)
    {
        diff += ((double) ex[i] - ref.excerpt[i]) * ((double) ex[i] - ref.excerpt[i]);
        sig += (double) ref.excerpt[i] * ref.excerpt[i];
    }
    if (sig == 0.0)
    {
        EXPECT_EQ (diff, 0.0) << name << ": the stored excerpt is silent, this one is not";
    }
    else
    {
        EXPECT_LE (10.0 * std::log10 (diff / sig + 1e-30), -90.0) << name << ": the null test fails";
    }
    EXPECT_NEAR (now.rms, ref.rms, 3.2e-5 * ref.rms + 1e-12) << name << ": the level of the whole render moved";
}

// Samples below the smallest normal float in a tail that decays from a
// played sound: a stage whose state sinks into denormals leaks them out.
int denormals (const std::vector<float>& x, size_t from)
{
    int n = 0;
    for (size_t i = from; i < x.size(); ++i)
        if (x[i] != 0.0f && std::abs (x[i]) < FLT_MIN)
            ++n;
    return n;
}
} // namespace

// The cost cases, each rendered in 512-sample blocks and in blocks of
// changing length (1 to 4096; the transport is read per block); the audio
// thread neither allocates nor locks; a long tail after transport and notes
// stop sinks to silence without denormals.
class GoldenCostCase : public ::testing::TestWithParam<ztest::CostCase>
{
};

TEST_P (GoldenCostCase, RendersAsStoredWithoutAllocationsAndDenormals)
{
    const auto c = GetParam();
    const std::string name = ztest::costCaseName (c);
    struct Run { const char* suffix; std::vector<int> blocks; };
    const Run runs[] = { { "", { 512 } }, { "_mixed_blocks", { 1, 4096, 37, 512, 2, 1000, 64, 4095 } } };
    for (const auto& run : runs)
    {
        ztest::RenderRig r;
        ztest::setUpCostCase (r, c);
        EXPECT_TRUE (r.missing.empty()) << "unknown parameter " << r.missing.front();
        std::vector<float> out;
        r.render (4096, out, run.blocks); // settle, unmeasured

        std::int64_t allocs = 0, locks = 0;
        std::optional<ztest::RealtimeGuard> guard;
        r.beforeBlock = [&] { guard.emplace(); };
        r.afterBlock = [&] { allocs += guard->allocations(); locks += guard->locks(); guard.reset(); };
        r.render (48000 - 4096, out, run.blocks);
        EXPECT_EQ (allocs, 0) << name << run.suffix;
        EXPECT_EQ (locks, 0) << name << run.suffix;
        r.beforeBlock = r.afterBlock = nullptr;

        checkRender (name + run.suffix, out, true);

        // The tail: notes released and transport stopped, then 4 s to decay.
        r.midi = [] (int, juce::MidiBuffer& m, int) { m.addEvent (juce::MidiMessage::allNotesOff (1), 0); };
        r.head.playing = false;
        std::vector<float> tail;
        r.render (4 * 48000, tail, run.blocks);
        EXPECT_EQ (denormals (tail, 0), 0) << name << run.suffix;
        if (c != ztest::CostCase::worst) // its vinyl crackle never stops
        {
            EXPECT_LT (ztest::peak (tail.data() + tail.size() - 2048, 2048), 1e-3f) << name << run.suffix << ": the tail does not decay";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, GoldenCostCase,
                          ::testing::Values (ztest::CostCase::idle, ztest::CostCase::initHeld,
                                             ztest::CostCase::sequencerDrumsMaster, ztest::CostCase::worst),
                          [] (const auto& param) { return std::string (ztest::costCaseName (param.param)); });

// Every built-in drum pattern, with the sequencer playing the Init sound.
TEST (GoldenRender, DrumPatterns)
{
    for (size_t k = 0; k < zuno::drumPresets().size(); ++k)
    {
        ztest::RenderRig r;
        ztest::runTransport (r, 124.0, (int) k);
        std::vector<float> out;
        r.render (48000, out);
        checkRender ("drums_" + std::to_string (k), out, true);
    }
}

// Every factory sound through a played phrase and through its own step
// pattern; in eight slices so they render side by side.
class GoldenPresets : public ::testing::TestWithParam<int>
{
};

TEST_P (GoldenPresets, RenderAsStored)
{
    const int slices = 8;
    const int count = (int) zuno::factoryPresets().size();
    for (int k = GetParam(); k < count; k += slices)
    {
        char tag[16];
        std::snprintf (tag, sizeof tag, "%03d", k);
        {
            ztest::RenderRig r;
            zuno::applyFactoryPreset (r.p.apvts, k);
            r.set ("play_mode", 0.0f);
            ztest::playPhrase (r);
            std::vector<float> out;
            r.render (12288, out);
            checkRender (std::string ("preset_") + tag + "_phrase", out, k % 32 == 0);
        }
        {
            ztest::RenderRig r;
            zuno::applyFactoryPreset (r.p.apvts, k);
            ztest::runTransport (r, 132.0, -1);
            std::vector<float> out;
            r.render (24576, out);
            checkRender (std::string ("preset_") + tag + "_sequencer", out, k % 32 == 16);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Slices, GoldenPresets, ::testing::Range (0, 8));
