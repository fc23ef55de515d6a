// User presets in the product folder and the A/B compare: file names, the
// round trip, what a preset load leaves alone, and damaged or unwritable files.
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>

namespace
{
float plain (ZunoVSTProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

using ztest::setPlain;

juce::String stateText (ZunoVSTProcessor& p)
{
    return p.createStateXml()->toString (juce::XmlElement::TextFormat().singleLine());
}

juce::String songText (ZunoVSTProcessor& p)
{
    const juce::SpinLock::ScopedLockType sl (p.song.lock);
    return p.song.toXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::File presetFolder()
{
    return ztest::productFolder().getChildFile ("Presets");
}

// A preset element with the given parameter values (plain units) over the
// state of a fresh instance.
std::unique_ptr<juce::XmlElement> presetWith (std::initializer_list<std::pair<const char*, const char*>> values)
{
    ZunoVSTProcessor source;
    auto xml = source.createStateXml();
    for (const auto& v : values)
        for (auto* c : xml->getChildWithTagNameIterator ("PARAM"))
            if (c->getStringAttribute ("id") == v.first)
                c->setAttribute ("value", v.second);
    return xml;
}
} // namespace

TEST (UserPresets, SaveListAndLoadRoundTrip)
{
    presetFolder().deleteRecursively();
    ZunoVSTProcessor a;
    setPlain (a, "f_cutoff", 1234.0f);
    a.seqSlots[4] = "1 2 3 L3";
    a.songSetBlock (0, 8, 4, -1);
    ASSERT_TRUE (a.saveUserPreset ("  My Bass  "));
    EXPECT_EQ (a.presetName, "My Bass");
    EXPECT_TRUE (a.presetError.isEmpty());

    const auto file = presetFolder().getChildFile ("My Bass.zvst");
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (a.getUserPresetFolder(), presetFolder());
    EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFiles, false, "*.zvst").size(), 1);
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    auto onDisk = juce::parseXML (file);
    ASSERT_NE (onDisk, nullptr);
    EXPECT_EQ (onDisk->getStringAttribute ("presetName"), "My Bass");

    ZunoVSTProcessor b;
    ASSERT_TRUE (b.loadUserPreset (file));
    EXPECT_EQ (b.presetName, "My Bass");
    EXPECT_NEAR (plain (b, "f_cutoff"), 1234.0f, 0.01f);
    EXPECT_EQ (b.seqSlots[4], "1 2 3 L3");
    EXPECT_EQ (songText (b), songText (a));

    // Saving again under the same name replaces the file without asking.
    setPlain (a, "f_cutoff", 555.0f);
    ASSERT_TRUE (a.saveUserPreset ("My Bass"));
    ASSERT_TRUE (b.loadUserPreset (file));
    EXPECT_NEAR (plain (b, "f_cutoff"), 555.0f, 0.01f);
}

TEST (UserPresets, NamesThatCannotBeFilesFailCleanly)
{
    struct Case { const char* name; const char* file; };
    const Case cases[] = { { "", nullptr }, { "   ", nullptr }, { "\t\n", nullptr }, { "///", nullptr },
                           { "Acid: 303 / Rave?", "Acid 303  Rave.zvst" }, { " \"Lead\" ", "Lead.zvst" } };
    for (const auto& c : cases)
    {
        presetFolder().deleteRecursively();
        ZunoVSTProcessor p;
        p.presetName = "Before";
        const auto before = stateText (p);
        const bool ok = p.saveUserPreset (c.name);
        EXPECT_EQ (ok, c.file != nullptr) << c.name;
        if (c.file != nullptr)
        {
            EXPECT_TRUE (presetFolder().getChildFile (c.file).existsAsFile()) << c.name;
            EXPECT_EQ (p.presetName, juce::File (c.file).getFileNameWithoutExtension());
        }
        else
        {
            EXPECT_EQ (p.presetName, "Before") << c.name;
            EXPECT_FALSE (p.presetError.isEmpty()) << c.name;
            EXPECT_EQ (presetFolder().findChildFiles (juce::File::findFiles, false).size(), 0) << c.name;
            EXPECT_EQ (stateText (p), before) << c.name;
        }
    }
}

TEST (UserPresets, FailedWriteKeepsTheOldName)
{
    ZunoVSTProcessor p;
    p.presetName = "Old";
    // A folder where the file should go cannot be replaced by a file.
    const auto blocked = presetFolder().getChildFile ("Blocked.zvst");
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (p.saveUserPreset ("Blocked"));
    EXPECT_EQ (p.presetName, "Old");
    EXPECT_TRUE (p.presetError.contains ("Blocked.zvst"));
    EXPECT_TRUE (blocked.getChildFile ("inside").existsAsFile());
    blocked.deleteRecursively();
}

TEST (UserPresets, DamagedFilesChangeNothing)
{
    ztest::TempFolder dir;
    dir.write ("text.zvst", "this is not xml");
    dir.write ("other.zvst", "<?xml version=\"1.0\"?><SomethingElse presetName=\"x\"/>");
    dir.write ("cut.zvst", presetWith ({})->toString().dropLastCharacters (40));
    dir.write ("empty.zvst", "");
    for (const char* name : { "text.zvst", "other.zvst", "cut.zvst", "empty.zvst", "missing.zvst" })
    {
        ZunoVSTProcessor p;
        setPlain (p, "f_cutoff", 777.0f);
        const auto before = stateText (p);
        EXPECT_FALSE (p.loadUserPreset (dir.dir.getChildFile (name))) << name;
        EXPECT_FALSE (p.presetError.isEmpty()) << name;
        EXPECT_EQ (stateText (p), before) << name;
    }
}

TEST (UserPresets, LoadRules)
{
    struct Case
    {
        const char* what;
        bool lockBefore;
        std::initializer_list<std::pair<const char*, const char*>> preset;
        std::initializer_list<std::pair<const char*, float>> expected;
    };
    const Case cases[] = {
        { "quality is never loaded", false, { { "os_quality", "1" }, { "f_reso", "0.25" } }, { { "os_quality", 0.0f }, { "f_reso", 0.25f } } },
        { "master kept under the live lock", true, { { "comp_thr", "-30" }, { "width", "0.3" }, { "f_reso", "0.25" } },
          { { "comp_thr", -18.0f }, { "f_reso", 0.25f } } },
        { "master loads without the lock", false, { { "comp_thr", "-30" } }, { { "comp_thr", -30.0f } } },
        { "the lock is judged from before the load", false, { { "live_lock", "1" }, { "comp_thr", "-30" } },
          { { "live_lock", 1.0f }, { "comp_thr", -30.0f } } },
        { "a preset may switch the lock off", true, { { "live_lock", "0" }, { "comp_thr", "-30" } },
          { { "live_lock", 0.0f }, { "comp_thr", -18.0f } } },
        { "damaged numbers", false, { { "f_reso", "nan" }, { "f_cutoff", "1e9" }, { "comp_thr", "abc" } },
          { { "f_reso", 0.7f }, { "f_cutoff", 18000.0f }, { "comp_thr", -18.0f } } },
    };
    for (const auto& c : cases)
    {
        ZunoVSTProcessor p;
        setPlain (p, "f_reso", 0.9f);
        setPlain (p, "live_lock", c.lockBefore ? 1.0f : 0.0f);
        auto xml = presetWith (c.preset);
        EXPECT_TRUE (p.loadPresetXml (*xml, "From Caller")) << c.what;
        for (const auto& e : c.expected)
            EXPECT_NEAR (plain (p, e.first), e.second, 1e-4f) << c.what << ": " << e.first;
        EXPECT_EQ (p.presetName, "From Caller") << c.what;
    }
}

TEST (UserPresets, LoadLeavesTempoLegacyPatternAndMissingValuesAlone)
{
    ZunoVSTProcessor p;
    p.internalTempo = 101.0f;
    setPlain (p, "f_cutoff", 999.0f);
    setPlain (p, "live_lock", 1.0f);
    const auto slots = p.drumSlots;
    const auto live = p.getLivePattern();

    juce::XmlElement preset ("ZunoVST");
    preset.setAttribute ("presetName", "Inside Name");
    preset.setAttribute ("bpm", "150.0");
    preset.setAttribute ("drumPattern", zuno::DrumPattern {}.toString());
    preset.setAttribute ("seqSlots", "5 5 L2;;");
    auto* param = preset.createNewChildElement ("PARAM");
    param->setAttribute ("id", "f_reso");
    param->setAttribute ("value", 0.1);
    auto* songXml = preset.createNewChildElement ("Song");
    songXml->createNewChildElement ("Block")->setAttribute ("bars", 3);
    ASSERT_TRUE (p.loadPresetXml (preset, "Caller"));
    EXPECT_FLOAT_EQ (p.internalTempo.load(), 101.0f);
    EXPECT_NEAR (plain (p, "f_cutoff"), 999.0f, 0.01f);
    EXPECT_NEAR (plain (p, "f_reso"), 0.1f, 1e-6f);
    EXPECT_EQ (p.drumSlots, slots);
    EXPECT_EQ (p.getLivePattern(), live);
    EXPECT_EQ (p.seqSlots[0], "5 5 L2");
    EXPECT_EQ (p.song.blocks.size(), 1u);
    EXPECT_EQ (p.song.blocks[0].bars, 3) << "the song loads under the live lock too";
    EXPECT_EQ (p.presetName, "Caller");

    juce::XmlElement foreign ("NotZuno");
    const auto before = stateText (p);
    EXPECT_FALSE (p.loadPresetXml (foreign, "X"));
    EXPECT_EQ (stateText (p), before);
}

TEST (ABCompare, SwitchingAndCopying)
{
    ZunoVSTProcessor p;
    setPlain (p, "f_cutoff", 500.0f);
    EXPECT_EQ (p.abIndex, 0);

    // The first switch fills both slots with the current state.
    p.selectAB (1);
    EXPECT_EQ (p.abIndex, 1);
    ASSERT_NE (p.abSnapshots[0], nullptr);
    ASSERT_NE (p.abSnapshots[1], nullptr);
    EXPECT_TRUE (p.abSnapshots[0]->isEquivalentTo (p.abSnapshots[1].get(), false));
    EXPECT_NEAR (plain (p, "f_cutoff"), 500.0f, 0.01f);

    // Edit B, go back to A: B keeps the edit, A comes back.
    setPlain (p, "f_cutoff", 3000.0f);
    p.internalTempo = 90.0f;
    p.selectAB (0);
    EXPECT_NEAR (plain (p, "f_cutoff"), 500.0f, 0.01f);
    EXPECT_FLOAT_EQ (p.internalTempo.load(), 128.0f) << "a snapshot is the whole state, tempo included";
    p.selectAB (1);
    EXPECT_NEAR (plain (p, "f_cutoff"), 3000.0f, 0.01f);

    // Switching to the current slot takes no snapshot.
    const auto* held = p.abSnapshots[1].get();
    setPlain (p, "f_cutoff", 4000.0f);
    p.selectAB (5);
    EXPECT_EQ (p.abSnapshots[1].get(), held);
    EXPECT_NEAR (plain (p, "f_cutoff"), 4000.0f, 0.01f);

    // Copy to the other slot, then switching there changes nothing audible.
    p.copyABToOther();
    EXPECT_EQ (p.abIndex, 1);
    p.selectAB (-3);
    EXPECT_EQ (p.abIndex, 0);
    EXPECT_NEAR (plain (p, "f_cutoff"), 4000.0f, 0.01f);
}
