// The plug-in state element with its slot attributes: what a save holds, what
// a load restores, and how older or damaged states are read without losing
// anything the state does not replace.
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

juce::String text (ZunoVSTProcessor& p)
{
    return p.createStateXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

// A state element as an older or foreign writer might leave it.
std::unique_ptr<juce::XmlElement> stateWith (std::initializer_list<std::pair<const char*, juce::String>> attributes)
{
    auto xml = std::make_unique<juce::XmlElement> ("ZunoVST");
    for (const auto& a : attributes)
        xml->setAttribute (a.first, a.second);
    return xml;
}
} // namespace

TEST (PluginState, FreshInstanceWritesItsAttributesInOrder)
{
    ZunoVSTProcessor p;
    auto xml = p.createStateXml();
    ASSERT_NE (xml, nullptr);
    const juce::StringArray expected { "presetName", "drumSlots", "drumSlot", "seqSlots", "seqSlot", "bpm" };
    ASSERT_GE (xml->getNumAttributes(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ (xml->getAttributeName (i), expected[i]);

    juce::StringArray drums;
    drums.addTokens (xml->getStringAttribute ("drumSlots"), ";", "");
    ASSERT_EQ (drums.size(), 8);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (drums[k], zuno::patternFromPreset (zuno::drumPresets()[(size_t) k]).toString()) << k;

    // Only the current synth slot holds the captured sequence; the others are empty.
    juce::StringArray seqs;
    seqs.addTokens (xml->getStringAttribute ("seqSlots"), ";", "");
    ASSERT_EQ (seqs.size(), 8);
    EXPECT_EQ (seqs[0], zuno::captureSlot (p.apvts));
    for (int k = 1; k < 8; ++k)
        EXPECT_TRUE (seqs[k].isEmpty()) << k;
    EXPECT_EQ (xml->getStringAttribute ("bpm"), "128.0");
    EXPECT_EQ (xml->getChildByName ("PARAM") != nullptr, true);
}

TEST (PluginState, RoundTripCarriesSlotsIndicesAndTempo)
{
    ZunoVSTProcessor a;
    a.drumSlots[3] = patternWith (2, 0x0F0F);
    a.selectSlot (5);
    a.setLivePattern (patternWith (8, 0x8001));
    a.seqSlots[2] = "7 . 7 . 7 . 7 . 7 . 7 . 7 . 7 . L8";
    zuno::applyPattern (a.apvts, "0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 .");
    setPlain (a, "seq_len", 13.0f);
    a.selectSeqSlot (6); // slot 6 empty: adopts the playing sequence
    a.internalTempo = 140.0f;
    juce::MemoryBlock mb;
    a.getStateInformation (mb);

    ZunoVSTProcessor b;
    b.setStateInformation (mb.getData(), (int) mb.getSize());
    for (int k = 0; k < 8; ++k)
    {
        EXPECT_EQ (b.drumSlots[(size_t) k], a.drumSlots[(size_t) k]) << k;
        EXPECT_EQ (b.seqSlots[(size_t) k], a.seqSlots[(size_t) k]) << k;
    }
    EXPECT_EQ (b.drumSlot, 5);
    EXPECT_EQ (b.seqSlot, 6);
    EXPECT_EQ (b.getLivePattern(), patternWith (8, 0x8001));
    EXPECT_EQ (b.drumSlots[3], patternWith (2, 0x0F0F));
    EXPECT_EQ (b.seqSlots[6], juce::String ("0 12s 0 12s 0 12a 0 . 3 15s 3 15 3 15a 3 . L13"));
    EXPECT_EQ (zuno::captureSlot (b.apvts), b.seqSlots[6]);
    EXPECT_FLOAT_EQ (b.internalTempo.load(), 140.0f);
    EXPECT_EQ (text (b), text (a));
}

TEST (PluginState, SavingTwiceGivesTheSameTextAndStoresTheLivePattern)
{
    ZunoVSTProcessor p;
    p.setLivePattern (patternWith (1, 0x5555));
    zuno::applyPattern (p.apvts, "3as . 5");
    const auto first = text (p);
    EXPECT_EQ (p.drumSlots[0], patternWith (1, 0x5555)); // written back in memory too
    EXPECT_TRUE (p.seqSlots[0].startsWith ("3as . 5 0"));
    EXPECT_EQ (text (p), first);
}

TEST (PluginState, PartialAndClampedSlotAttributes)
{
    const auto a = patternWith (0, 0x1111).toString(), b = patternWith (1, 0x2222).toString(), c = patternWith (2, 0x4444).toString();

    // Table: drumSlot text, expected slot; seqSlot text, expected slot.
    struct Case { const char* drumSlot; int drum; const char* seqSlot; int seq; };
    const Case cases[] = { { "9", 7, "9", 7 }, { "-2", 0, "-2", 0 }, { nullptr, 0, nullptr, 0 }, { "2", 2, "1", 1 }, { "x", 0, "", 0 } };
    for (const auto& k : cases)
    {
        ZunoVSTProcessor p;
        const auto untouched = p.drumSlots;
        p.seqSlots[5] = "0 L4";
        auto xml = stateWith ({ { "drumSlots", a + ";" + b + ";" + c }, { "seqSlots", " 1 L2 ;;3 . L5" } });
        if (k.drumSlot != nullptr)
            xml->setAttribute ("drumSlot", k.drumSlot);
        if (k.seqSlot != nullptr)
            xml->setAttribute ("seqSlot", k.seqSlot);
        p.applyStateXml (*xml);

        EXPECT_EQ (p.drumSlots[0].toString(), a);
        EXPECT_EQ (p.drumSlots[2].toString(), c);
        for (int s = 3; s < 8; ++s)
            EXPECT_EQ (p.drumSlots[(size_t) s], untouched[(size_t) s]) << s;
        EXPECT_EQ (p.drumSlot, k.drum) << (k.drumSlot ? k.drumSlot : "missing");
        EXPECT_EQ (p.getLivePattern(), p.drumSlots[(size_t) p.drumSlot]);

        EXPECT_EQ (p.seqSlots[0], "1 L2"); // trimmed
        EXPECT_EQ (p.seqSlots[1], "");
        EXPECT_EQ (p.seqSlots[2], "3 . L5");
        for (int s = 3; s < 8; ++s)
            EXPECT_TRUE (p.seqSlots[(size_t) s].isEmpty()) << s; // slot 5's text is replaced too
        EXPECT_EQ (p.seqSlot, k.seq) << (k.seqSlot ? k.seqSlot : "missing");
    }
}

TEST (PluginState, LegacyAndMissingAttributesKeepWhatTheyDoNotCarry)
{
    const auto legacy = patternWith (4, 0x0101).toString();
    {
        ZunoVSTProcessor p;
        p.selectSlot (3);
        const auto before = p.drumSlots;
        p.seqSlots[4] = "5 L5";
        p.seqSlot = 4;
        p.applyStateXml (*stateWith ({ { "drumPattern", legacy } }));
        EXPECT_EQ (p.drumSlots[0].toString(), legacy);
        EXPECT_EQ (p.drumSlot, 0);
        EXPECT_EQ (p.getLivePattern().toString(), legacy);
        for (int s = 1; s < 8; ++s)
            EXPECT_EQ (p.drumSlots[(size_t) s], before[(size_t) s]) << s;
        EXPECT_EQ (p.seqSlots[4], "5 L5"); // no seqSlots: synth slots untouched
        EXPECT_EQ (p.seqSlot, 4);
        EXPECT_EQ (p.presetName, "Custom");
        EXPECT_FLOAT_EQ (p.internalTempo.load(), 128.0f); // no bpm: unchanged

        // The legacy attribute stays in the tree and is written back as it came.
        EXPECT_EQ (p.createStateXml()->getStringAttribute ("drumPattern"), legacy);
    }
    {
        // An empty drumSlots falls back to the legacy pattern.
        ZunoVSTProcessor p;
        p.applyStateXml (*stateWith ({ { "drumSlots", "" }, { "drumPattern", legacy }, { "presetName", "Old" } }));
        EXPECT_EQ (p.drumSlots[0].toString(), legacy);
        EXPECT_EQ (p.presetName, "Old");
    }
    {
        // Neither: drum slots, index and live pattern are left alone.
        ZunoVSTProcessor p;
        p.selectSlot (2);
        p.setLivePattern (patternWith (7, 0x00FF));
        const auto before = p.drumSlots;
        p.applyStateXml (*stateWith ({ { "bpm", "99.25" } }));
        EXPECT_EQ (p.drumSlots, before);
        EXPECT_EQ (p.drumSlot, 2);
        EXPECT_EQ (p.getLivePattern(), patternWith (7, 0x00FF));
        EXPECT_FLOAT_EQ (p.internalTempo.load(), 99.25f);
        EXPECT_EQ (p.createStateXml()->getStringAttribute ("bpm"), "99.25");
    }
}

TEST (PluginState, ForeignElementsAndDamagedTextsNeverLoseData)
{
    ZunoVSTProcessor p;
    p.selectSlot (1);
    p.seqSlots[3] = "1 2 3 L3";
    const auto before = text (p);

    p.applyStateXml (juce::XmlElement ("NotZuno"));
    EXPECT_EQ (text (p), before);

    // Damaged pieces read leniently; nothing throws, indices stay in range.
    auto xml = stateWith ({ { "drumSlots", "x|||;;;;;;;;;;;;;;xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx" },
                            { "drumSlot", "123456789012345" },
                            { "seqSlots", ";;;;;;;;;;;;" },
                            { "seqSlot", "-99999999999" },
                            { "bpm", "fast" } });
    p.applyStateXml (*xml);
    EXPECT_GE (p.drumSlot, 0);
    EXPECT_LE (p.drumSlot, 7);
    EXPECT_EQ (p.drumSlots[0].rows[0], 1);
    EXPECT_EQ (p.seqSlot, 0);
    for (const auto& s : p.seqSlots)
        EXPECT_TRUE (s.isEmpty());

    // Rendering after such a state stays finite.
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buf (2, 256);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
        p.processBlock (buf, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE (std::isfinite (buf.getSample (0, i)));
}

TEST (PluginState, SongChildStaysOutOfTheParameterTree)
{
    ZunoVSTProcessor p;
    auto xml = p.createStateXml();
    auto* song = xml->createNewChildElement ("Song");
    song->setAttribute ("bars", 4);
    p.applyStateXml (*xml);
    EXPECT_FALSE (p.apvts.state.getChildWithName ("Song").isValid());
    // The written state holds one song, the instance's own, as its last child.
    auto again = p.createStateXml();
    int songs = 0;
    for (auto* c : again->getChildWithTagNameIterator ("Song"))
    {
        ++songs;
        EXPECT_EQ (c, again->getChildElement (again->getNumChildElements() - 1));
    }
    EXPECT_EQ (songs, 1);
}

// Host sessions that once hung or crashed the host: each block is refused as a
// whole, returns at once and leaves every slot as it was.
TEST (PluginState, HostileStateBlocksChangeNothing)
{
    auto block = [] (const std::string& text) {
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        out.writeByte (0);
        return out.getMemoryBlock();
    };
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<ZunoVST>";
    const std::string cases[] = {
        "<ZunoVST><?p?>x</ZunoVST>",
        "<ZunoVST drumSlots=\";\xBB\" drumSlot=\"0\"/>",
        "<ZunoVST seqSlots=\";\xBB\" seqSlot=\"0\"/>",
        "<ZunoVST seqSlots=\";\xF1 1 L4\" seqSlot=\"1\"/>",
        "<ZunoVST>\xFF",
        "<ZunoVST presetName=\"x\xFF",
        deep,
    };
    ZunoVSTProcessor p;
    p.selectSlot (2);
    p.seqSlots[1] = "1 2 3 L3";
    const auto before = text (p);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.substr (0, 40));
        const auto data = block (c);
        p.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_EQ (text (p), before);
    }
    // Selecting every slot afterwards walks only the texts that were kept.
    for (int i = ZunoVSTProcessor::numSlots; --i >= 1;)
        p.selectSeqSlot (i);
    EXPECT_EQ (p.apvts.getRawParameterValue ("seq_len")->load(), 3.0f);
}
