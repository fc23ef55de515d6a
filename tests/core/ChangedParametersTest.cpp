// Which parameters moved since the last block, and the blocks brought up to
// date from only those: every way a value moves is heard, and the blocks come
// out as a full read of every parameter would have them.
#include "core/ChangedParameters.h"
#include "core/FactoryPresets.h"
#include "core/EngineParamBinding.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "core/RackParamBinding.h"
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "TreeHost.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <thread>

namespace
{
std::set<int> taken (zuno::ChangedParameters& c)
{
    std::set<int> out;
    c.take ([&] (int index) { out.insert (index); });
    return out;
}

int indexOf (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    return tree.getParameter (id)->getParameterIndex();
}

void setNormalised (juce::AudioProcessorValueTreeState& tree, const char* id, float v)
{
    tree.getParameter (id)->setValueNotifyingHost (v);
}

// A block in storage that starts as all zero bytes, so that two blocks can be
// compared byte for byte, padding included.
template <typename Block>
struct Zeroed
{
    Zeroed() { std::memset (storage, 0, sizeof storage); new (storage) Block(); }
    Block& operator*() { return *std::launder (reinterpret_cast<Block*> (storage)); }
    alignas (Block) unsigned char storage[sizeof (Block)];
};

template <typename Block>
bool sameBytes (Zeroed<Block>& a, Zeroed<Block>& b)
{
    return std::memcmp (a.storage, b.storage, sizeof (Block)) == 0;
}
} // namespace

TEST (ChangedParameters, HearsEveryMoveOnceFromAnyThread)
{
    ztest::TreeHost host (zuno::createLayout());
    zuno::ChangedParameters changes;
    changes.attach (host.tree);
    const int count = host.getParameters().size();
    ASSERT_LE (count, zuno::ChangedParameters::capacity);
    EXPECT_EQ ((int) taken (changes).size(), count) << "the first take reads them all";
    EXPECT_TRUE (taken (changes).empty());

    setNormalised (host.tree, "f_cutoff", 0.25f);
    setNormalised (host.tree, "geq_7", 0.9f);
    EXPECT_EQ (taken (changes), (std::set<int> { indexOf (host.tree, "f_cutoff"), indexOf (host.tree, "geq_7") }));
    EXPECT_TRUE (taken (changes).empty());

    // The same value again moves nothing.
    setNormalised (host.tree, "f_cutoff", 0.25f);
    EXPECT_TRUE (taken (changes).empty());

    std::thread other ([&] { setNormalised (host.tree, "fx_dl_on", 1.0f); });
    other.join();
    EXPECT_EQ (taken (changes), std::set<int> { indexOf (host.tree, "fx_dl_on") });

    // A state replaced as a whole: the parameters whose values differ.
    auto state = host.tree.copyState();
    state.getChildWithProperty ("id", "rv_mix").setProperty ("value", 0.5f, nullptr);
    host.tree.replaceState (state);
    EXPECT_EQ (taken (changes), std::set<int> { indexOf (host.tree, "rv_mix") });

    changes.mark (indexOf (host.tree, "o1_fine"));
    changes.mark (-1);
    changes.mark (zuno::ChangedParameters::capacity);
    EXPECT_EQ (taken (changes), std::set<int> { indexOf (host.tree, "o1_fine") });
}

// Random moves of every parameter, read back after each few: the blocks that
// took only the moved parameters equal blocks filled from every one.
TEST (ChangedParameters, BlocksFromMovedParametersEqualFullReads)
{
    ztest::TreeHost host (zuno::createLayout());
    zuno::EngineParamBinding engineBinding;
    zuno::RackParamBinding rackBinding;
    engineBinding.bind (host.tree);
    rackBinding.bind (host.tree);
    zuno::ChangedParameters changes;
    changes.attach (host.tree);

    Zeroed<zuno::EngineParams> engine, engineFull;
    Zeroed<zuno::DrumParams> drums, drumsFull;
    Zeroed<zuno::ChannelParams> synth, synthFull, drum, drumFull;
    Zeroed<zuno::MixParams> mix, mixFull;
    Zeroed<zuno::FxParams> fx, fxFull;
    Zeroed<zuno::RecParams> rec, recFull;
    const zuno::RackParamBinding::Blocks blocks { *drums, *synth, *drum, *mix, *fx, *rec };

    auto& params = host.getParameters();
    std::mt19937 random (27);
    const int transposes[] = { 0, 5, -12, 7 };
    for (int round = 0; round < 3000; ++round)
    {
        for (int k = 0; k < 1 + round % 5; ++k)
        {
            auto* p = params[(int) (random() % (unsigned) params.size())];
            const int steps = p->getNumSteps();
            float v = std::uniform_real_distribution<float> (0.0f, 1.0f) (random);
            if (steps > 1 && steps < 1000)
                v = std::round (v * (float) (steps - 1)) / (float) (steps - 1);
            p->setValueNotifyingHost (v);
        }
        const int transpose = transposes[round % 4];
        changes.take ([&] (int index) {
            engineBinding.update (index, *engine, transpose);
            rackBinding.update (index, blocks);
        });
        engineBinding.applyTranspose (*engine, transpose);
        (*engine).filterThrow = 0.125f;

        engineBinding.fill (*engineFull, transpose, 0.125f);
        rackBinding.fillDrums (*drumsFull);
        rackBinding.fillSynthChannel (*synthFull);
        rackBinding.fillDrumChannel (*drumFull);
        rackBinding.fillMix (*mixFull);
        rackBinding.fillFx (*fxFull);
        rackBinding.fillRec (*recFull);
        ASSERT_TRUE (sameBytes (engine, engineFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (drums, drumsFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (synth, synthFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (drum, drumFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (mix, mixFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (fx, fxFull)) << "round " << round;
        ASSERT_TRUE (sameBytes (rec, recFull)) << "round " << round;
    }
}

// Every way a value reaches the processor arrives in the next block: the
// editor's thread, another thread, a program written quietly from a host's
// thread before the host hears of it (song lanes: SongPlaybackTest).
TEST (ChangedParameters, EveryWriterReachesTheNextBlock)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer midi;
    auto block = [&] {
        buf.clear();
        p.processBlock (buf, midi);
    };
    block();

    ztest::setPlain (p, "f_cutoff", 2500.0f);
    block();
    EXPECT_FLOAT_EQ (p.engine.params.f_cutoff, 2500.0f);

    std::thread other ([&] { ztest::setPlain (p, "mx1_level", 0.25f); });
    other.join();
    block();
    EXPECT_FLOAT_EQ (p.synthChannel.level, 0.25f);

    // A factory program with another cutoff, set from a host's thread.
    const auto& list = zuno::factoryPresets();
    int program = -1;
    float cutoff = 0.0f;
    for (int k = 0; k < (int) list.size() && program < 0; ++k)
        for (const auto& [id, value] : list[(size_t) k].params)
            if (id == "f_cutoff" && std::abs (value - 2500.0f) > 100.0f)
            {
                program = k;
                cutoff = value;
            }
    ASSERT_GE (program, 0);
    std::thread host ([&] { p.setCurrentProgram (program); });
    host.join();
    block();
    EXPECT_NEAR (p.engine.params.f_cutoff, p.apvts.getRawParameterValue ("f_cutoff")->load(), 1e-3f);
    EXPECT_NEAR (p.engine.params.f_cutoff, cutoff, 1e-3f * cutoff);
}
