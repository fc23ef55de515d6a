// The eight drum and eight synth slots and the live drum pattern: switching
// keeps edits, clamps indices, and the audio thread plays the live rows.
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "core/DrumPresets.h"
#include "core/PluginProcessor.h"
#include "core/SeqPattern.h"
#include <gtest/gtest.h>

namespace
{
zuno::DrumPattern patternWith (int row, std::uint16_t bits)
{
    zuno::DrumPattern p;
    p.rows[row] = bits;
    return p;
}

using ztest::setPlain;
} // namespace

TEST (PatternSlots, NewInstanceHoldsTheFirstEightBuiltInPatterns)
{
    ASSERT_EQ (zuno::drumPresets().size(), 13u);
    EXPECT_STREQ (zuno::drumPresets().front().name, "Four To The Floor");
    EXPECT_STREQ (zuno::drumPresets().back().name, "Empty");
    for (const auto& preset : zuno::drumPresets())
        for (auto* row : preset.rows)
            EXPECT_EQ (juce::String (row).length(), 16) << preset.name;

    ZunoVSTProcessor p;
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (p.drumSlots[(size_t) k], zuno::patternFromPreset (zuno::drumPresets()[(size_t) k])) << k;
    EXPECT_EQ (p.drumSlot, 0);
    EXPECT_EQ (p.getLivePattern(), p.drumSlots[0]);
    EXPECT_EQ (p.getLivePattern().rows[0], 0x1111); // kick on every beat
    EXPECT_EQ (p.seqSlot, 0);
    for (const auto& s : p.seqSlots)
        EXPECT_TRUE (s.isEmpty());
}

TEST (PatternSlots, LiveEditsFollowTheSlotTheyWereMadeIn)
{
    ZunoVSTProcessor p;
    const auto slot2 = p.drumSlots[2];
    const auto edit = patternWith (3, 0xAAAA);

    p.setLivePattern (edit);
    EXPECT_EQ (p.getLivePattern(), edit);
    EXPECT_NE (p.drumSlots[0], edit); // the slot lags until it is left

    p.selectSlot (2);
    EXPECT_EQ (p.drumSlots[0], edit);
    EXPECT_EQ (p.getLivePattern(), slot2);

    p.selectSlot (2); // selecting the current slot again changes nothing
    EXPECT_EQ (p.getLivePattern(), slot2);
    EXPECT_EQ (p.drumSlots[2], slot2);

    p.selectSlot (0);
    EXPECT_EQ (p.getLivePattern(), edit);

    // Table: requested slot, slot selected.
    const std::pair<int, int> cases[] = { { 9, 7 }, { -1, 0 }, { 1000000, 7 }, { -1000000, 0 }, { 4, 4 } };
    for (auto [asked, got] : cases)
    {
        p.selectSlot (asked);
        EXPECT_EQ (p.drumSlot, got) << asked;
        EXPECT_EQ (p.getLivePattern(), p.drumSlots[(size_t) got]) << asked;
    }
}

TEST (PatternSlots, SynthSlotsAdoptOrRestoreTheSequence)
{
    ZunoVSTProcessor p;
    zuno::applyPattern (p.apvts, "0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 .");
    setPlain (p, "seq_len", 12.0f);
    const auto first = zuno::captureSlot (p.apvts);

    // An empty slot takes over what plays: nothing audible changes.
    p.selectSeqSlot (1);
    EXPECT_EQ (p.seqSlot, 1);
    EXPECT_EQ (p.seqSlots[0], first);
    EXPECT_EQ (p.seqSlots[1], first);
    EXPECT_EQ (zuno::captureSlot (p.apvts), first);

    // Edit in slot 1, then visit a filled slot 3: its text sets the steps.
    zuno::applyPattern (p.apvts, "7 7 7 7");
    const auto second = zuno::captureSlot (p.apvts);
    p.seqSlots[3] = "5a . 5a . 0 0 0 0 0 0 0 0 0 0 0 0 L4";
    p.selectSeqSlot (3);
    EXPECT_EQ (p.seqSlots[1], second);
    EXPECT_EQ (zuno::capturePattern (p.apvts), "5a . 5a . 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ (juce::roundToInt (p.apvts.getRawParameterValue ("seq_len")->load()), 4);

    p.selectSeqSlot (0);
    EXPECT_EQ (zuno::captureSlot (p.apvts), first);
    EXPECT_EQ (p.seqSlots[3], "5a . 5a . 0 0 0 0 0 0 0 0 0 0 0 0 L4");

    const std::pair<int, int> cases[] = { { 9, 7 }, { -1, 0 }, { 8, 7 } };
    for (auto [asked, got] : cases)
    {
        p.selectSeqSlot (asked);
        EXPECT_EQ (p.seqSlot, got) << asked;
    }
}

TEST (PatternSlots, AudioThreadPlaysTheLivePatternWithoutLocking)
{
    // Only the kick on step 0 of a bar: one onset per bar at 120 bpm, 48 kHz.
    ZunoVSTProcessor p;
    p.selectSlot (7);
    zuno::DrumPattern kick;
    kick.rows[0] = 0x0001;
    p.setLivePattern (kick);
    setPlain (p, "dm_play", 1.0f);
    setPlain (p, "snd_a_on", 0.0f); // no send tails in the silence check
    setPlain (p, "snd_b_on", 0.0f);
    p.prepareToPlay (48000.0, 512);
    p.internalTempo = 120.0f;
    p.clockRunning = true;

    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    std::vector<float> out;
    {
        ztest::RealtimeGuard guard;
        for (int b = 0; b < 400; ++b) // about 4.3 s
        {
            buf.clear();
            p.processBlock (buf, midi);
            out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
        }
        EXPECT_EQ (guard.locks(), 0);
    }
    const float kickPeak = ztest::peak (out.data(), (int) out.size());
    EXPECT_GT (kickPeak, 1e-2f);

    // Clearing the live pattern stops the hits: once the last kick's tail has
    // died away, more than a bar passes in silence.
    p.setLivePattern ({});
    std::vector<float> quiet;
    for (int b = 0; b < 700; ++b)
    {
        buf.clear();
        p.processBlock (buf, midi);
        if (b >= 450)
            quiet.insert (quiet.end(), buf.getReadPointer (0), buf.getReadPointer (0) + 512);
    }
    ASSERT_GT (quiet.size(), 96000u); // one bar at 120 bpm
    EXPECT_LT (ztest::peak (quiet.data(), (int) quiet.size()), 1e-4f);
}
