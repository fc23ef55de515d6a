// The factory list is the host's program list and the sound every instance starts
// from: its order, its values and what applying it may and may not touch are what
// saved songs and host projects rely on, so they are pinned here from outside.
#include "core/FactoryPresets.h"
#include "core/HandPresets.h"
#include "core/Parameters.h"
#include "core/PresetDesigner.h"
#include "TreeHost.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <map>
#include <regex>
#include <set>

namespace
{
using zuno::pdesign::SoundType;

struct PresetTree : ztest::TreeHost
{
    PresetTree() : ztest::TreeHost (zuno::createLayout()) {}

    juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = tree.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    float value (const juce::String& id) { return tree.getRawParameterValue (id)->load(); }

    void set (const juce::String& id, float plain)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // Every parameter's normalised position, by id.
    std::map<juce::String, float> snapshot()
    {
        std::map<juce::String, float> out;
        for (auto* p : getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p))
                out[r->getParameterID()] = r->getValue();
        return out;
    }

    // Moves every parameter the predicate accepts away from its default.
    template <typename Pred>
    void scramble (Pred accept)
    {
        for (auto* p : getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (p); r != nullptr && accept (r->getParameterID()))
            {
                const float d = r->getDefaultValue();
                r->setValueNotifyingHost (d > 0.5f ? 0.1f : 0.9f);
            }
    }
};

bool isStep (const juce::String& id)
{
    return id.length() >= 2 && id[0] == 's' && juce::CharacterFunctions::isDigit (id[1]);
}

bool isDiscrete (juce::RangedAudioParameter& p)
{
    return dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr || dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr
           || dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr;
}

// A plain value after its trip through the normalised form, as the host stores it.
void expectPlain (PresetTree& t, const juce::String& id, float expected)
{
    auto& p = t.param (id);
    const float got = t.value (id);
    if (isDiscrete (p))
        EXPECT_EQ (got, expected) << id;
    else
        EXPECT_NEAR (got, expected, 1.0e-5f + 1.0e-4f * std::abs (expected)) << id;
}

struct ExpectedStep
{
    float note, gate, acc, slide;
};

void expectSteps (PresetTree& t, const std::vector<ExpectedStep>& steps)
{
    ASSERT_EQ (steps.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
        SCOPED_TRACE ("step " + juce::String (i));
        EXPECT_EQ (t.value (zuno::stepId (i, "note")), steps[(size_t) i].note);
        EXPECT_EQ (t.value (zuno::stepId (i, "gate")), steps[(size_t) i].gate);
        EXPECT_EQ (t.value (zuno::stepId (i, "acc")), steps[(size_t) i].acc);
        EXPECT_EQ (t.value (zuno::stepId (i, "slide")), steps[(size_t) i].slide);
    }
}

// A test's own reading of a step token, used only to compare the tree against a pattern.
std::vector<ExpectedStep> stepsOf (const juce::String& pattern)
{
    auto tokens = juce::StringArray::fromTokens (pattern, " ", "");
    std::vector<ExpectedStep> out;
    for (int i = 0; i < 16; ++i)
    {
        const auto tok = tokens[i];
        if (tok == ".")
            out.push_back ({ 0, 0, 0, 0 });
        else
            out.push_back ({ (float) tok.getIntValue(), 1, tok.containsChar ('a') ? 1.0f : 0.0f,
                             tok.containsChar ('s') ? 1.0f : 0.0f });
    }
    return out;
}

const zuno::FactoryPreset& preset (const juce::String& name)
{
    const int i = zuno::findFactoryPreset (name);
    if (i < 0)
        throw std::runtime_error (("no preset " + name).toStdString());
    return zuno::factoryPresets()[(size_t) i];
}

// The last value a list gives an id (the one that wins when applied).
std::optional<float> lastValue (const zuno::PresetParamList& list, const juce::String& id)
{
    std::optional<float> v;
    for (auto& [k, x] : list)
        if (k == id)
            v = x;
    return v;
}

bool isHandRow (const juce::String& name)
{
    for (auto& h : zuno::handPresets())
        if (name == h.name)
            return true;
    return false;
}

bool isDesignedRow (const zuno::PresetName& row)
{
    const juce::String name (row.name);
    return name != "Init" && name != "Init Acid Seq" && ! isHandRow (name);
}

unsigned int seedOf (const juce::String& name) { return (unsigned int) name.hashCode(); }
} // namespace

TEST (FactoryPresets, ListFollowsTheNameTableInCategoryRuns)
{
    struct Run
    {
        const char* category;
        int first, last;
    };
    const Run runs[] = {
        { "Acid Bass", 0, 23 },         { "Acid Lead", 24, 35 },         { "Bass", 36, 49 },
        { "Lead", 50, 61 },             { "Arp", 62, 72 },               { "Sequence", 73, 83 },
        { "Rave", 84, 93 },             { "Pad", 94, 102 },              { "FX", 103, 112 },
        { "Drums", 113, 122 },          { "Techno", 123, 133 },          { "House", 134, 143 },
        { "Hard Techno Old", 144, 152 }, { "Hard Techno New", 153, 162 }, { "Hardstyle", 163, 172 },
        { "Rawstyle", 173, 181 },       { "Hardcore", 182, 191 },        { "Uptempo", 192, 199 },
        { "Timeline 1990s", 200, 218 }, { "Timeline 2000s", 219, 228 },  { "Timeline 2010s", 229, 238 },
        { "Timeline 2020s", 239, 245 }, { "80s", 246, 275 },             { "90s", 276, 305 },
        { "Foute Muziek", 306, 340 },   { "Templates", 341, 342 },
    };

    const auto& names = zuno::presetNames();
    const auto& list = zuno::factoryPresets();
    ASSERT_EQ (names.size(), 343u);
    ASSERT_EQ (list.size(), 343u);

    for (auto& run : runs)
        for (int i = run.first; i <= run.last; ++i)
            EXPECT_STREQ (names[(size_t) i].category, run.category) << i;

    std::set<juce::String> seen;
    for (size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ (list[i].category, juce::String (names[i].category)) << i;
        EXPECT_EQ (list[i].name, juce::String (names[i].name)) << i;
        EXPECT_TRUE (seen.insert (list[i].name).second) << "duplicate " << list[i].name;
    }

    // Spot rows at the edges of runs and in the middle of the long ones.
    const std::pair<int, const char*> spots[] = {
        { 0, "Squelch Machine" },      { 23, "Sync Acid" },          { 36, "Rubber Sub Line" },
        { 113, "Kick 909-ish" },       { 200, "1988 Acid House Line (122)" },
        { 245, "2026 Zuno Acid Future (150)" }, { 306, "Apres-Ski Accordeon" },
        { 340, "Tentfeest Siren" },    { 341, "Init" },              { 342, "Init Acid Seq" },
    };
    for (auto& [i, name] : spots)
        EXPECT_EQ (list[(size_t) i].name, juce::String (name)) << i;

    int withPattern = 0;
    for (auto& row : names)
        withPattern += juce::String (row.pattern).isNotEmpty() ? 1 : 0;
    EXPECT_EQ (withPattern, 52);
}

TEST (FactoryPresets, TemplatesAndHandWrittenEntriesCarryTheirOwnValues)
{
    const auto& list = zuno::factoryPresets();
    const juce::String flat ("0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ (list[341].name, "Init");
    EXPECT_EQ (list[341].pattern, flat);
    EXPECT_EQ (list[341].params, (zuno::PresetParamList { { "play_mode", 0.0f } }));
    EXPECT_EQ (list[342].name, "Init Acid Seq");
    EXPECT_EQ (list[342].pattern, flat);
    EXPECT_EQ (list[342].params, (zuno::PresetParamList { { "play_mode", 1.0f } }));
    EXPECT_EQ (zuno::findFactoryPreset ("Init"), 341);

    const char* handOrder[] = { "Init", "Squelch Machine", "Square Acid", "Acid Rain Delay", "Distorted Warehouse",
                                "Folded Acid", "Rubber Sub Line", "Rave Arp", "Sync Scream", "Wobble Acid",
                                "Deep Hypnotic", "Bitcrush Acid", "Acid Lead", "Random Walk", "Noise Snap" };
    const auto& hand = zuno::handPresets();
    ASSERT_EQ (hand.size(), std::size (handOrder));
    for (size_t i = 0; i < hand.size(); ++i)
        EXPECT_STREQ (hand[i].name, handOrder[i]);

    // Each hand-written sound sits on exactly one row and the factory entry is it, value for value.
    std::set<int> handRows;
    for (auto& h : hand)
    {
        SCOPED_TRACE (h.name);
        int count = 0;
        for (size_t i = 0; i < zuno::presetNames().size(); ++i)
            if (juce::String (zuno::presetNames()[i].name) == h.name)
            {
                ++count;
                handRows.insert ((int) i);
            }
        EXPECT_EQ (count, 1);

        auto& f = preset (h.name);
        EXPECT_EQ (f.pattern, juce::String (h.pattern));
        ASSERT_EQ (f.params.size(), h.params.size());
        for (size_t k = 0; k < h.params.size(); ++k)
        {
            EXPECT_EQ (f.params[k].first, juce::String (h.params[k].first));
            EXPECT_EQ (f.params[k].second, h.params[k].second);
        }
    }
    EXPECT_EQ (handRows, (std::set<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 24, 25, 36, 62, 73, 341 }));

    // A few hand values that a mistyped table would lose.
    EXPECT_EQ (lastValue (preset ("Distorted Warehouse").params, "master"), -8.0f);
    EXPECT_EQ (lastValue (preset ("Deep Hypnotic").params, "seq_len"), 12.0f);
    EXPECT_EQ (preset ("Acid Rain Delay").pattern, "0 0 12s 12 0a . 3 3 0 0 15as 15 0 . 10 12a");
}

TEST (FactoryPresets, EveryValueNamesAParameterAndLiesInsideItsRange)
{
    PresetTree t;
    for (auto& p : zuno::factoryPresets())
    {
        SCOPED_TRACE (p.name);
        EXPECT_FALSE (p.params.empty());
        for (auto& [id, v] : p.params)
        {
            ASSERT_NE (id, "__pattern");
            auto* param = t.tree.getParameter (id);
            ASSERT_NE (param, nullptr) << id;
            EXPECT_TRUE (zuno::isSynthParam (id)) << id;
            const auto range = param->getNormalisableRange();
            EXPECT_GE (v, range.start) << id;
            EXPECT_LE (v, range.end) << id;
            if (isDiscrete (*param))
            {
                EXPECT_EQ (v, std::round (v)) << id;
            }
        }

        // Patterns: 16 tokens of the step grammar, notes inside the step range.
        static const std::regex token (R"(\.|([0-9]|1[0-9]|2[0-4])a?s?)");
        auto tokens = juce::StringArray::fromTokens (p.pattern, " ", "");
        ASSERT_EQ (tokens.size(), 16) << p.pattern;
        for (auto& tok : tokens)
            EXPECT_TRUE (std::regex_match (tok.toStdString(), token)) << p.pattern;
    }
}

TEST (FactoryPresets, BuildingAgainGivesTheSameListAndOnlyDrawsDependOnTheSeed)
{
    const auto& list = zuno::factoryPresets();
    const auto& names = zuno::presetNames();
    for (size_t i = 0; i < names.size(); ++i)
    {
        if (! isDesignedRow (names[i]))
            continue;
        const juce::String category (names[i].category), name (names[i].name);
        SCOPED_TRACE (name);
        const auto seed = seedOf (name);

        auto again = zuno::pdesign::design (category, name, seed);
        again.erase (std::remove_if (again.begin(), again.end(), [] (auto& e) { return e.first == "__pattern"; }),
                     again.end());
        EXPECT_EQ (again, list[i].params);
        if (juce::String (names[i].pattern).isEmpty())
        {
            // Stabs take a fixed rhythm; the rest must replay their own line exactly.
            if (zuno::pdesign::soundType (category, name) != SoundType::Stab)
            {
                EXPECT_EQ (zuno::pdesign::defaultPattern (category, name, seed), list[i].pattern);
            }
        }

        // Another seed: the same ids in the same order, fixed values kept.
        const auto other = zuno::pdesign::design (category, name, seed ^ 0x9e3779b9u);
        const auto first = zuno::pdesign::design (category, name, seed);
        ASSERT_EQ (other.size(), first.size());
        for (size_t k = 0; k < other.size(); ++k)
            EXPECT_EQ (other[k].first, first[k].first);
    }
}

// The draw order is the contract that keeps every sound the same across builds:
// replay the generator and check where each draw lands.
TEST (PresetDesigner, DrawsLandOnTheirParametersInOrder)
{
    {
        const juce::String name ("Kick Hard");
        juce::Random r ((juce::int64) seedOf (name));
        const float cutoff = 900.0f + r.nextFloat() * 1600.0f;
        const float decay = 0.25f + r.nextFloat() * 0.25f; // hard kicks decay shorter
        const float pitch = 0.25f + r.nextFloat() * 0.2f;
        const float drive = 0.6f + r.nextFloat() * 0.35f;
        const float tone = 0.3f + r.nextFloat() * 0.3f;
        const auto& p = preset (name).params;
        EXPECT_FLOAT_EQ (*lastValue (p, "f_cutoff"), cutoff);
        EXPECT_FLOAT_EQ (*lastValue (p, "e2_d"), decay);
        EXPECT_FLOAT_EQ (*lastValue (p, "m0_amt"), pitch);
        EXPECT_FLOAT_EQ (*lastValue (p, "d_drive"), drive);
        EXPECT_FLOAT_EQ (*lastValue (p, "d_tone"), tone);
        EXPECT_EQ (*lastValue (p, "d_type"), 0.0f);
    }
    {
        // A hard lead: the hard row's drive comes last and replaces the screech row's 0.8.
        const juce::String name ("Raw Screech");
        juce::Random r ((juce::int64) seedOf (name));
        const float glide = 0.03f + r.nextFloat() * (0.12f - 0.03f);
        const float fine = 8.0f + r.nextFloat() * 10.0f;
        const float cutoff = 1500.0f + r.nextFloat() * 2500.0f;
        r.nextFloat(); // resonance, overridden by the screech row
        const float drive = 0.5f + r.nextFloat() * (0.8f - 0.5f);
        const auto& p = preset (name).params;
        EXPECT_FLOAT_EQ (*lastValue (p, "glide"), glide);
        EXPECT_FLOAT_EQ (*lastValue (p, "o2_fine"), fine);
        EXPECT_FLOAT_EQ (*lastValue (p, "f_cutoff"), cutoff);
        EXPECT_FLOAT_EQ (*lastValue (p, "f_reso"), 0.75f);
        EXPECT_FLOAT_EQ (*lastValue (p, "d_drive"), drive);
        EXPECT_NE (*lastValue (p, "d_drive"), 0.8f);
        EXPECT_EQ (*lastValue (p, "d_type"), 1.0f);
    }
    {
        // Acid: the waveform coin comes first.
        const juce::String name ("Chicago 1987");
        juce::Random r ((juce::int64) seedOf (name));
        const float shape = r.nextBool() ? 2.0f : 3.0f;
        const float cutoff = 200.0f + r.nextFloat() * 220.0f;
        const auto& p = preset (name).params;
        EXPECT_EQ (*lastValue (p, "o1_shape"), shape);
        EXPECT_FLOAT_EQ (*lastValue (p, "f_cutoff"), cutoff);
        EXPECT_EQ (*lastValue (p, "seq_swing"), 0.4f);
        EXPECT_EQ (*lastValue (p, "play_mode"), 1.0f);
    }
}

TEST (PresetDesigner, NameTableFallsIntoTheSoundTypes)
{
    std::map<SoundType, int> counts;
    for (auto& row : zuno::presetNames())
        if (isDesignedRow (row))
            ++counts[zuno::pdesign::soundType (row.category, row.name)];

    EXPECT_EQ (counts[SoundType::Lead], 78);
    EXPECT_EQ (counts[SoundType::BassLine], 76);
    EXPECT_EQ (counts[SoundType::Stab], 42);
    EXPECT_EQ (counts[SoundType::Acid], 31);
    EXPECT_EQ (counts[SoundType::Pad], 24);
    EXPECT_EQ (counts[SoundType::Kick], 24);
    EXPECT_EQ (counts[SoundType::Effect], 23);
    EXPECT_EQ (counts[SoundType::Arp], 15);
    EXPECT_EQ (counts[SoundType::Percussion], 14);
}

TEST (PresetDesigner, KeywordsPickTypeAndRows)
{
    struct Case
    {
        const char* name;
        SoundType type;
        std::vector<std::pair<const char*, float>> last; // final values of some ids
    };
    const Case cases[] = {
        { "Acid Whistle", SoundType::Effect, { { "f_reso", 1.0f }, { "l1_rate", 5.0f } } },
        { "House Whistle Lead", SoundType::Effect, { { "f_cutoff", 1800.0f } } },
        { "Zap Perc", SoundType::Percussion, { { "o1_shape", 3.0f }, { "o2_semi", 7.0f }, { "f_type", 3.0f } } },
        { "Laser Tom Fill", SoundType::Percussion, { { "m0_amt", 0.3f }, { "f_cutoff", 3000.0f } } },
        { "Wedding DJ Clap Riser", SoundType::Percussion, { { "rv_mix", 0.35f }, { "noise_level", 0.8f } } },
        { "Snare", SoundType::Percussion, { { "rv_mix", 0.15f } } },
        { "Open Hat", SoundType::Percussion, { { "e2_d", 0.35f }, { "f_type", 4.0f }, { "noise_level", 1.0f } } },
        { "Closed Hat", SoundType::Percussion, { { "e2_d", 0.06f } } },
        { "Sub Drop", SoundType::Effect, { { "m0_amt", -0.5f }, { "o1_shape", 0.0f }, { "e1_d", 1.5f } } },
        { "Alarm", SoundType::Effect, { { "o1_shape", 3.0f }, { "l1_rate", 4.0f }, { "l1_shape", 1.0f } } },
        { "Glitch Random", SoundType::Effect, { { "play_mode", 2.0f }, { "arp_mode", 3.0f }, { "seq_rate", 2.0f } } },
        { "Polonaise Tuba (128)", SoundType::Lead, { { "f_cutoff", 900.0f }, { "o1_oct", 0.0f } } },
        { "Sweep Pad", SoundType::Pad, { { "m0_src", 2.0f }, { "m0_dst", 1.0f }, { "m0_amt", 0.45f }, { "l2_rate", 0.1f } } },
        { "Dark Drone", SoundType::Pad, { { "f_cutoff", 300.0f }, { "l2_rate", 0.07f } } },
        { "Square Pad", SoundType::Pad, { { "o1_shape", 3.0f }, { "o2_shape", 3.0f } } },
        { "Acid Arp", SoundType::Arp, { { "f_type", 0.0f }, { "f_reso", 0.8f }, { "play_mode", 2.0f } } },
        { "Pluck Arp", SoundType::Arp, { { "f_type", 1.0f }, { "f_reso", 0.4f } } },
        { "Down Arp", SoundType::Arp, { { "arp_mode", 1.0f } } },
        { "Fast Arp 1-32", SoundType::Arp, { { "seq_rate", 2.0f } } },
        { "Slow Arp 1-8", SoundType::Arp, { { "seq_rate", 0.0f } } },
        { "Wide Arp", SoundType::Arp, { { "arp_oct", 3.0f }, { "arp_mode", 2.0f } } },
        { "Hoover-ish", SoundType::Lead, { { "o2_oct", -1.0f }, { "glide_mode", 2.0f }, { "o2_fine", 25.0f } } },
        { "Sync Lead", SoundType::Lead, { { "o2_sync", 1.0f }, { "m0_dst", 5.0f } } },
        { "Minor Stab", SoundType::Stab, { { "o2_semi", 3.0f } } },
        { "Rave Piano-ish", SoundType::Stab, { { "o2_semi", 12.0f }, { "e2_d", 0.6f } } },
        { "Organ Stab", SoundType::Stab, { { "o1_shape", 3.0f } } },
        { "Reese Bass", SoundType::BassLine, { { "play_mode", 0.0f }, { "o2_fine", 22.0f }, { "seq_root", 33.0f } } },
        { "Pure Sub", SoundType::BassLine, { { "o1_shape", 0.0f }, { "f_cutoff", 300.0f }, { "sub_level", 0.8f } } },
        { "Donk Bass", SoundType::BassLine, { { "o1_shape", 0.5f }, { "fold_amt", 0.5f } } },
        { "Minimal Blip", SoundType::BassLine, { { "e2_s", 0.0f }, { "e2_d", 0.12f }, { "f_env", 0.7f } } },
        { "Tube Acid", SoundType::Acid, { { "d_drive", 0.5f }, { "d_mix", 0.7f } } },
        { "Triplet Acid", SoundType::Acid, { { "seq_rate", 4.0f } } },
        { "Acid Drill", SoundType::Acid, { { "seq_rate", 2.0f } } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int i = zuno::findFactoryPreset (c.name);
        ASSERT_GE (i, 0);
        const auto& row = zuno::presetNames()[(size_t) i];
        EXPECT_EQ (zuno::pdesign::soundType (row.category, row.name), c.type);
        const auto& p = zuno::factoryPresets()[(size_t) i].params;
        for (auto& [id, v] : c.last)
        {
            const auto got = lastValue (p, id);
            ASSERT_TRUE (got.has_value()) << id;
            EXPECT_FLOAT_EQ (*got, v) << id;
        }
        if (juce::String (c.name) == "Minimal Blip")
        {
            EXPECT_FALSE (lastValue (p, "seq_root").has_value()); // not a bass: the root stays
        }
    }
}

TEST (PresetDesigner, CategoryTakesPartOnlyThroughHardArpAndAcid)
{
    using zuno::pdesign::design;
    using zuno::pdesign::soundType;
    const juce::String plain ("Plain Thing");
    EXPECT_EQ (soundType ("Bass", plain), SoundType::BassLine);
    EXPECT_EQ (soundType ("Arp", plain), SoundType::Arp);
    EXPECT_EQ (soundType ("arp", plain), SoundType::BassLine);     // the arp category test is exact
    EXPECT_EQ (soundType ("Acid Lead", plain), SoundType::Acid);   // category starting with "Acid"
    EXPECT_EQ (soundType ("Deep Acid", plain), SoundType::BassLine);
    EXPECT_EQ (soundType ("Techno", "Acid Whistle"), SoundType::Effect);

    // Hard categories add the closing drive row; the same name elsewhere does not.
    for (const char* category : { "Hard Techno Old", "Rawstyle", "Hardcore", "Uptempo", "Hardstyle" })
    {
        SCOPED_TRACE (category);
        const auto list = design (category, plain, 42);
        ASSERT_GE (list.size(), 3u);
        EXPECT_EQ (list[list.size() - 3].first, "d_type");
        EXPECT_EQ (list.back().first, "d_mix");
        const float drive = list[list.size() - 2].second;
        EXPECT_GE (drive, 0.55f);
        EXPECT_LE (drive, 0.85f);
    }
    const auto soft = design ("Techno", plain, 42);
    EXPECT_FALSE (lastValue (soft, "d_mix").has_value());

    // Trance names open up the lead's reverb and chorus.
    EXPECT_EQ (*lastValue (design ("Lead", "Dream Lead", 1), "rv_mix"), 0.4f);
    EXPECT_EQ (*lastValue (design ("Lead", "Dream Lead", 1), "c_mix"), 0.6f);
    EXPECT_EQ (*lastValue (design ("Lead", "Plain Lead", 1), "rv_mix"), 0.25f);

    EXPECT_FALSE (zuno::pdesign::has ("Sequence", {}));
    EXPECT_TRUE (zuno::pdesign::has ("Sequence", { "xyz", "seq" }));
    EXPECT_FALSE (zuno::pdesign::has ("Sequence", { "xyz" }));
}

TEST (PresetDesigner, PatternsOfDesignedPresets)
{
    const std::pair<const char*, const char*> fixed[] = {
        { "House Chord Pluck", ". . 0 . . 0 . . . . 7 . . 5 . ." }, // its own row wins over the stab rhythm
        { "Kick Hard", "0a . . . 0a . . . 0a . . . 0a . . ." },
        { "Dub Chord Seq", ". . 0 . . . . . . . 0 . . . . ." },
        { "Rave Stab", ". . 0 . . . 0 . . . 0 . . . 0 ." },
        { "Snare", ". . . . 0a . . . . . . . 0a . . ." },
        { "Clap-ish", ". . . . 0a . . . . . . . 0a . . ." },
        { "Open Hat", ". . 0 . . . 0 . . . 0 . . . 0 ." },
        { "Closed Hat", "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0" },
        { "Uptempo Kick Roll", "0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 12a 0" },
    };
    for (auto& [name, pattern] : fixed)
        EXPECT_EQ (preset (name).pattern, juce::String (pattern)) << name;
    EXPECT_EQ (zuno::pdesign::defaultPattern ("Drums", "Kick Roll", 5), "0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0 0a 0");

    // Random lines: notes of the pentatonic table, rests only outside the dense categories.
    static const std::regex note (R"((0|3|5|7|10|12|15)a?s?)");
    int steps = 0, rests = 0;
    for (size_t i = 0; i < zuno::presetNames().size(); ++i)
    {
        const auto& row = zuno::presetNames()[i];
        const juce::String category (row.category), name (row.name);
        if (! isDesignedRow (row) || juce::String (row.pattern).isNotEmpty()
            || zuno::pdesign::soundType (category, name) == SoundType::Stab
            || zuno::pdesign::has (name, { "Kick", "Snare", "Clap", "Hat" }))
            continue;
        SCOPED_TRACE (name);
        const bool dense = zuno::pdesign::has (category, { "Hardcore", "Uptempo" });
        for (auto& tok : juce::StringArray::fromTokens (zuno::factoryPresets()[i].pattern, " ", ""))
        {
            if (tok == ".")
            {
                EXPECT_FALSE (dense);
                ++rests;
            }
            else
                EXPECT_TRUE (std::regex_match (tok.toStdString(), note)) << tok;
            if (! dense)
                ++steps;
        }
    }
    ASSERT_GT (steps, 1000);
    EXPECT_NEAR ((double) rests / steps, 0.15, 0.04);
}

class ApplyPreset : public ::testing::Test
{
protected:
    PresetTree t;
};

TEST_F (ApplyPreset, EveryPresetSetsTheSynthAndLeavesTheRackAlone)
{
    auto rackId = [] (const juce::String& id) { return ! zuno::isSynthParam (id) && id != "live_lock"; };
    const auto& list = zuno::factoryPresets();
    for (int i = 0; i < (int) list.size(); ++i)
    {
        const auto& p = list[(size_t) i];
        SCOPED_TRACE (p.name);
        t.scramble ([] (const juce::String& id) { return id != "live_lock"; });
        const auto before = t.snapshot();

        zuno::applyFactoryPreset (t.tree, i);

        for (auto* base : t.getParameters())
        {
            auto* r = dynamic_cast<juce::RangedAudioParameter*> (base);
            const auto id = r->getParameterID();
            if (rackId (id))
                EXPECT_EQ (r->getValue(), before.at (id)) << id;
            else if (! isStep (id) && id != "live_lock")
            {
                if (auto v = lastValue (p.params, id))
                    expectPlain (t, id, *v);
                else
                    expectPlain (t, id, r->convertFrom0to1 (r->getDefaultValue()));
            }
        }
        expectSteps (t, stepsOf (p.pattern));
    }
}

TEST_F (ApplyPreset, IndexOutsideTheListChangesNothing)
{
    t.scramble ([] (const juce::String& id) { return id != "live_lock"; });
    const auto before = t.snapshot();
    for (int index : { -1, 343, 100000 })
    {
        zuno::applyFactoryPreset (t.tree, index);
        EXPECT_EQ (t.snapshot(), before) << index;
    }
}

TEST_F (ApplyPreset, LiveLockKeepsTheMasterSection)
{
    const int snap = zuno::findFactoryPreset ("Noise Snap");
    ASSERT_EQ (snap, 73);

    // Locked: every master parameter stays where the user put it; the output level is not master.
    t.scramble ([] (const juce::String& id) { return zuno::isMasterParam (id); });
    t.set ("live_lock", 1);
    const auto before = t.snapshot();
    zuno::applyFactoryPreset (t.tree, snap);
    for (auto& [id, v] : before)
        if (zuno::isMasterParam (id))
        {
            EXPECT_EQ (t.snapshot().at (id), v) << id;
        }
    EXPECT_EQ (t.value ("live_lock"), 1.0f);
    expectPlain (t, "noise_level", 0.45f);

    zuno::applyFactoryPreset (t.tree, zuno::findFactoryPreset ("Distorted Warehouse"));
    expectPlain (t, "master", -8.0f);

    // Unlocked: the preset's master values land, the rest of the master section returns to defaults.
    t.set ("live_lock", 0);
    zuno::applyFactoryPreset (t.tree, snap);
    expectPlain (t, "comp_on", 1.0f);
    expectPlain (t, "comp_makeup", 9.0f);
    expectPlain (t, "comp_thr", -24.0f);
    for (auto* base : t.getParameters())
    {
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (base);
        const auto id = r->getParameterID();
        if (zuno::isMasterParam (id) && id != "comp_on" && id != "comp_makeup" && id != "comp_thr")
            expectPlain (t, id, r->convertFrom0to1 (r->getDefaultValue()));
    }
    expectPlain (t, "master", -3.0f);

    zuno::applyFactoryPreset (t.tree, zuno::findFactoryPreset ("Distorted Warehouse"));
    expectPlain (t, "master", -8.0f);
    expectPlain (t, "comp_on", 0.0f);
}

TEST_F (ApplyPreset, InitIsKeysOnSixteenRootSteps)
{
    t.scramble ([] (const juce::String&) { return true; });
    t.set ("live_lock", 0);
    zuno::applyFactoryPreset (t.tree, zuno::findFactoryPreset ("Init"));
    expectPlain (t, "play_mode", 0.0f);
    expectPlain (t, "seq_len", 16.0f);
    expectPlain (t, "f_cutoff", 400.0f);
    expectSteps (t, std::vector<ExpectedStep> (16, ExpectedStep { 0, 1, 0, 0 }));

    zuno::applyFactoryPreset (t.tree, zuno::findFactoryPreset ("Init Acid Seq"));
    expectPlain (t, "play_mode", 1.0f);

    // Steps written from an independent reading of one hand pattern.
    zuno::applyFactoryPreset (t.tree, zuno::findFactoryPreset ("Acid Rain Delay"));
    expectSteps (t, { { 0, 1, 0, 0 }, { 0, 1, 0, 0 }, { 12, 1, 0, 1 }, { 12, 1, 0, 0 },
                      { 0, 1, 1, 0 }, { 0, 0, 0, 0 }, { 3, 1, 0, 0 }, { 3, 1, 0, 0 },
                      { 0, 1, 0, 0 }, { 0, 1, 0, 0 }, { 15, 1, 1, 1 }, { 15, 1, 0, 0 },
                      { 0, 1, 0, 0 }, { 0, 0, 0, 0 }, { 10, 1, 0, 0 }, { 12, 1, 1, 0 } });
    expectPlain (t, "dl_div", 6.0f);
    expectPlain (t, "dl_fb", 0.55f);
}

// Host projects recall factory sounds by program number, so the list must come out
// bit for bit the same on every machine and compiler: a fingerprint over every
// name, pattern, id and value bit pattern, fixed when the list was first built.
TEST (FactoryPresets, FingerprintIsStableAcrossBuilds)
{
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h] (const void* data, size_t size)
    {
        auto* b = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    auto mixText = [&mix] (const juce::String& s)
    {
        mix (s.toRawUTF8(), s.getNumBytesAsUTF8() + 1);
    };
    for (auto& p : zuno::factoryPresets())
    {
        mixText (p.category);
        mixText (p.name);
        mixText (p.pattern);
        for (auto& [id, v] : p.params)
        {
            mixText (id);
            std::uint32_t bits = 0;
            std::memcpy (&bits, &v, sizeof bits);
            mix (&bits, sizeof bits);
        }
    }
    EXPECT_EQ (h, 0xcf0cc16a77aa82c3ull) << std::hex << h;
}
