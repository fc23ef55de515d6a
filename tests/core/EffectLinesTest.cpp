// The effects' long lines: an instance holds only those its settings need;
// a setting moved on the message thread has its line before the next block,
// one moved on the audio thread gets it a little later from the message
// thread; the audio thread never allocates for it; an offline render holds
// every line from the start.
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "engine/Modulation.h"
#include <gtest/gtest.h>
#include <functional>
#include <optional>

namespace
{
// Which lines an instance holds, by name.
struct Held
{
    bool synthDelay, sendDelay, insertDelay[3], live[3];
};

Held heldBy (const ZunoVSTProcessor& p)
{
    Held h {};
    h.synthDelay = p.engine.delay.hasLines();
    h.sendDelay = p.sendDelay.hasLines();
    for (int s = 0; s < 3; ++s)
    {
        h.insertDelay[s] = p.inserts[(size_t) s].delay.hasLines();
        h.live[s] = ! p.liveFx[(size_t) s].bufferL.empty();
    }
    return h;
}

int linesHeld (const ZunoVSTProcessor& p)
{
    const auto h = heldBy (p);
    int n = (h.synthDelay ? 1 : 0) + (h.sendDelay ? 1 : 0);
    for (int s = 0; s < 3; ++s)
        n += (h.insertDelay[s] ? 1 : 0) + (h.live[s] ? 1 : 0);
    return n;
}

// Blocks of n samples with the real-time guard around each; returns the
// allocations the callback made.
std::int64_t guardedBlocks (ZunoVSTProcessor& p, int blocks, int n, const std::function<void (juce::MidiBuffer&)>& midi = {})
{
    juce::AudioBuffer<float> buf (2, n);
    juce::MidiBuffer m;
    m.ensureSize (1024);
    std::int64_t allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        buf.clear();
        m.clear();
        if (midi && b == 0)
            midi (m);
        ztest::RealtimeGuard guard;
        p.processBlock (buf, m);
        allocations += guard.allocations();
    }
    return allocations;
}
} // namespace

TEST (EffectLines, AHeadlessInstanceHoldsNone)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    guardedBlocks (p, 8, 512);
    EXPECT_EQ (linesHeld (p), 0);
}

// Each setting that needs a line, moved on the message thread: the line is
// there for the next block, which renders with it and allocates nothing.
TEST (EffectLines, SettingsMovedOnTheMessageThreadHaveTheirLineForTheNextBlock)
{
    struct Case
    {
        const char* what;
        std::function<void (ZunoVSTProcessor&)> set;
        std::function<bool (const Held&)> holds;
    };
    const Case cases[] = {
        { "synth delay mix", [] (auto& p) { ztest::setPlain (p, "dl_mix", 0.4f); }, [] (const Held& h) { return h.synthDelay; } },
        { "matrix slot on the delay mix",
          [] (auto& p) {
              ztest::setPlain (p, "m3_src", 1.0f);
              ztest::setPlain (p, "m3_dst", (float) zuno::dstDelayMix);
          },
          [] (const Held& h) { return h.synthDelay; } },
        { "drum channel's send B", [] (auto& p) { ztest::setPlain (p, "mx2_sendB", 0.3f); }, [] (const Held& h) { return h.sendDelay; } },
        { "insert delay on the drums",
          [] (auto& p) {
              ztest::setPlain (p, "fx_dl_tgt", 1.0f);
              ztest::setPlain (p, "fx_dl_on", 1.0f);
          },
          [] (const Held& h) { return h.insertDelay[1] && ! h.insertDelay[2]; } },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 256);
        guardedBlocks (p, 2, 256);
        c.set (p);
        EXPECT_EQ (guardedBlocks (p, 4, 256), 0) << c.what;
        EXPECT_TRUE (c.holds (heldBy (p))) << c.what;
        EXPECT_EQ (linesHeld (p), 1) << c.what;
    }
}

// A setting the audio thread moves (a learned controller): the blocks go on
// without the line, the message thread makes it, a later block takes it.
// Block sizes 1 to 4096, never an allocation in a block.
TEST (EffectLines, SettingsMovedOnTheAudioThreadGetTheirLineLater)
{
    for (int n : { 1, 64, 4096 })
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, n);
        ztest::setPlain (p, "fx_dl_mix", 1.0f);
        p.learnMap[20] = p.paramIndex ("fx_dl_on");
        std::int64_t allocations = guardedBlocks (p, 1, n, [] (juce::MidiBuffer& m) {
            m.addEvent (juce::MidiMessage::controllerEvent (1, 20, 127), 0);
        });
        allocations += guardedBlocks (p, 1, n);
        EXPECT_TRUE (p.fxParams.delayOn) << n;
        EXPECT_FALSE (heldBy (p).insertDelay[2]) << n << ": made on the audio thread";

        // The message thread serves the request within a few timer ticks.
        for (int tick = 0; tick < 100 && ! heldBy (p).insertDelay[2]; ++tick)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
            allocations += guardedBlocks (p, 1, n);
        }
        EXPECT_TRUE (heldBy (p).insertDelay[2]) << n;
        EXPECT_EQ (allocations, 0) << n;
    }
}

TEST (EffectLines, AnOfflineRenderHoldsEveryLineFromTheStart)
{
    ZunoVSTProcessor p;
    p.setNonRealtime (true);
    p.prepareToPlay (44100.0, 1024);
    EXPECT_EQ (linesHeld (p), 8);
    EXPECT_EQ (p.engine.delay.leftLine.size(), (size_t) (int) (44100.0 * 4.1) + 4);
    EXPECT_EQ (p.liveFx[0].bufferL.size(), (size_t) (6 * 44100));
}

// Lines made for one rate are made again for another: a prepare drops them
// and makes those the settings need at the new rate.
TEST (EffectLines, PrepareMakesTheNeededLinesForItsRate)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    ztest::setPlain (p, "dl_mix", 0.4f);
    guardedBlocks (p, 1, 512);
    ASSERT_TRUE (p.engine.delay.hasLines());
    p.prepareToPlay (96000.0, 512);
    EXPECT_EQ (p.engine.delay.leftLine.size(), (size_t) (int) (96000.0 * 4.1) + 4);
    EXPECT_EQ (linesHeld (p), 1);
}

// The editor's pads play the live target's recording and throw into the send
// delay: opening it makes both; closing it keeps them.
TEST (EffectLines, TheEditorsPadsHaveTheirLinesWhileItIsOpen)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 512);
    ztest::setPlain (p, "fx_live_tgt", 1.0f);
    guardedBlocks (p, 2, 512);
    ASSERT_EQ (linesHeld (p), 0);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
        EXPECT_EQ (guardedBlocks (p, 2, 512), 0);
        const auto h = heldBy (p);
        EXPECT_TRUE (h.live[1] && h.sendDelay);
        EXPECT_EQ (linesHeld (p), 2);
    }
    EXPECT_FALSE (p.editorOpen.load());
    guardedBlocks (p, 2, 512);
    EXPECT_EQ (linesHeld (p), 2);
}
