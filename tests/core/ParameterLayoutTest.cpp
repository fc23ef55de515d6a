// The host parameter list is the vocabulary of saved states, presets, MIDI-learn
// maps and song lanes (which store normalised values), so every id, name, range,
// skew, default and value text is pinned here against an independent table.
#include "core/Parameters.h"
#include "engine/DrumVoices.h"
#include <gtest/gtest.h>
#include "TreeHost.h"
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace
{
enum class Kind { Float, Int, Bool, Choice };

// One expected parameter. min, max and def are in real units while normDef is the default's
// position from 0 to 1, so a changed skew shows up even when the default itself is right. items is
// compared for Choice rows only.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    double min, max, def, normDef;
    const char* label;
    const char* items; // choice texts joined by "|"
    const char* defText;
};

// Row order is part of the expectation: row i is compared with the parameter at host index i.
const Row table[] = {
#include "parameter_table.inc"
};

// Text of an exact real value through the host interface: the position is
// nudged by single ulps until it maps back onto the value itself, since a
// skewed continuous range need not return a value bit-exactly.
std::optional<juce::String> exactText (juce::RangedAudioParameter& p, float value)
{
    float n = p.convertTo0to1 (value);
    for (int k = 0; k < 256; ++k)
    {
        const float back = p.convertFrom0to1 (n);
        if (back == value)
            return static_cast<juce::AudioProcessorParameter&> (p).getText (n, 0);
        // The mapping rises with n, so a result below the value means stepping up and one above it
        // means stepping down. The targets 2 and -1 lie outside the range so that a step is
        // possible from 0 and 1 as well. If the value falls between two neighbouring positions, n
        // swings between them until the 256 tries are used up and the caller gets nullopt.
        n = std::nextafter (n, back < value ? 2.0f : -1.0f);
    }
    return std::nullopt;
}

// The layout in a tree, as the host would see it.
struct LayoutHost : ztest::TreeHost
{
    LayoutHost() : ztest::TreeHost (zuno::createLayout()) {}
};

// All tests of the suite share one host, built before the first of them. They only read it, and
// must keep doing so: the check that fresh parameters start at their defaults depends on no other
// test having moved one.
class ParameterLayout : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { host = new LayoutHost(); }
    static void TearDownTestSuite()
    {
        delete host;
        host = nullptr;
    }

    static const juce::Array<juce::AudioProcessorParameter*>& params() { return host->getParameters(); }

    static juce::RangedAudioParameter& param (const juce::String& id)
    {
        auto* p = host->tree.getParameter (id);
        // A reference cannot stand for "not found", so a mistyped id throws, and GoogleTest
        // reports that as a failure of the running test.
        if (p == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *p;
    }

    // Text the host shows for a value given in real units.
    static juce::String textAt (const juce::String& id, float value)
    {
        // The value travels through its normalised position as it would from a host, so the text
        // also carries the rounding of the range's mapping.
        auto& p = param (id);
        return static_cast<juce::AudioProcessorParameter&> (p).getText (p.convertTo0to1 (value), 0);
    }

    static LayoutHost* host;
};

LayoutHost* ParameterLayout::host = nullptr;

// The text at a float's default. The host reads it through the normalised
// position, which on a skewed range may not map back onto the default bit-exactly
// (o2_fine shows 7.00001 ct): then the default itself is shown when it is
// reachable as a position, and otherwise the host's text must be that number
// to within the position's resolution, followed by the same unit.
void checkDefaultText (juce::AudioParameterFloat& p, const Row& row)
{
    const juce::String expected (row.defText);
    // Three attempts, strictest first: the host's own text, then the text at a position that maps
    // exactly onto the default, and last a comparison by number and unit.
    if (p.getCurrentValueAsText() == expected)
        return;
    if (auto exact = exactText (p, (float) row.def))
    {
        EXPECT_EQ (*exact, expected);
        return;
    }

    const auto shown = p.getCurrentValueAsText();
    const auto unit = juce::String (row.label).isEmpty() ? juce::String() : " " + juce::String (row.label);
    EXPECT_TRUE (shown.endsWith (unit)) << shown;
    const auto number = shown.dropLastCharacters (unit.length());
    EXPECT_FALSE (number.containsChar (' ')) << shown;
    // The tolerance follows the width of the range: a row spanning 200 units may be off by 0.02,
    // one spanning 1 unit by 0.0001.
    EXPECT_NEAR (number.getDoubleValue(), row.def, 1.0e-4 * (row.max - row.min)) << shown;

    // Fixed decimals survive the round trip even where the sign of a zero does not.
    const auto expectedNumber = expected.dropLastCharacters (unit.length());
    // Only the digits after the point are counted, so "-0.00" and "0.00" agree with two each,
    // while "0.0" would fail.
    if (expectedNumber.containsChar ('.'))
    {
        EXPECT_EQ (number.fromLastOccurrenceOf (".", false, false).length(),
                   expectedNumber.fromLastOccurrenceOf (".", false, false).length())
            << shown;
    }
}

// The id lives in the WithID subclass, not in the base type the host list holds. The cast is used
// unchecked, so each parameter passed in must derive from it.
juce::String idAt (const juce::AudioProcessorParameter* p)
{
    return dynamic_cast<const juce::AudioProcessorParameterWithID*> (p)->getParameterID();
}

TEST_F (ParameterLayout, EveryParameterMatchesItsRow)
{
    // This must stop the test on a mismatch, because the loop indexes the table with the
    // parameter's own index.
    ASSERT_EQ (params().size(), (int) std::size (table));

    for (int i = 0; i < params().size(); ++i)
    {
        const auto& row = table[i];
        auto* base = params()[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (base);
        // Positions are counted from 1, as in the group tests below, so a failure here can be
        // looked up there directly.
        SCOPED_TRACE (juce::String ("position ") + juce::String (i + 1) + " " + row.id);
        ASSERT_NE (p, nullptr);

        EXPECT_EQ (p->getParameterID(), juce::String (row.id));
        EXPECT_EQ (p->getVersionHint(), 1);
        // getName cuts the text to the length asked for; 1024 is ample, so the full name is
        // compared.
        EXPECT_EQ (p->getName (1024), juce::String (row.name));
        EXPECT_EQ (p->getLabel(), juce::String (row.label));
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, (float) row.min);
        EXPECT_FLOAT_EQ (range.end, (float) row.max);
        EXPECT_NEAR (p->getDefaultValue(), row.normDef, 2.0e-6);
        EXPECT_NEAR (p->getValue(), row.normDef, 2.0e-6) << "a fresh parameter starts at its default";
        // Float defaults may miss their exact text after the trip through a skewed position, so
        // they go to checkDefaultText instead. The other kinds have to match exactly.
        if (row.kind != Kind::Float)
        {
            EXPECT_EQ (base->getCurrentValueAsText(), juce::String (row.defText));
        }

        // Each case first asserts the concrete class, since the checks after it dereference the
        // cast pointer.
        switch (row.kind)
        {
            case Kind::Float:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*> (p);
                ASSERT_NE (f, nullptr);
                // An interval of 0 means the value is not snapped to steps, and without symmetric
                // skew the curve is measured from the start of the range, not from its middle.
                EXPECT_EQ (range.interval, 0.0f);
                EXPECT_FALSE (range.symmetricSkew);
                // The tolerance is relative for large defaults and absolute for small ones: 2500
                // may be off by 0.0025, while 0 still gets 0.000001 instead of an impossible zero.
                EXPECT_NEAR (f->get(), row.def, 1.0e-6 * std::max (1.0, std::abs (row.def)));
                checkDefaultText (*f, row);
                break;
            }
            case Kind::Int:
            {
                auto* n = dynamic_cast<juce::AudioParameterInt*> (p);
                ASSERT_NE (n, nullptr);
                EXPECT_EQ (n->get(), (int) row.def);
                EXPECT_EQ (n->getRange().getStart(), (int) row.min);
                EXPECT_EQ (n->getRange().getEnd(), (int) row.max);
                break;
            }
            case Kind::Bool:
            {
                auto* b = dynamic_cast<juce::AudioParameterBool*> (p);
                ASSERT_NE (b, nullptr);
                EXPECT_EQ (b->get(), row.def != 0.0);
                break;
            }
            case Kind::Choice:
            {
                auto* c = dynamic_cast<juce::AudioParameterChoice*> (p);
                ASSERT_NE (c, nullptr);
                EXPECT_EQ (c->getIndex(), (int) row.def);
                // Joining the texts checks their order along with their wording. A choice is
                // stored by position, so two swapped items would change what a saved state means.
                EXPECT_EQ (c->choices.joinIntoString ("|"), juce::String (row.items));
                break;
            }
        }
    }
}

TEST_F (ParameterLayout, CountsKindsAndDistinctIds)
{
    std::map<Kind, int> kinds;
    std::set<juce::String> ids;

    for (auto* p : params())
    {
        // The set drops repeats, so 370 entries in it prove that no two parameters share an id.
        ids.insert (idAt (p));
        if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
            ++kinds[Kind::Float];
        else if (dynamic_cast<juce::AudioParameterInt*> (p) != nullptr)
            ++kinds[Kind::Int];
        else if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
            ++kinds[Kind::Bool];
        else if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
            ++kinds[Kind::Choice];
    }

    EXPECT_EQ (params().size(), 370);
    EXPECT_EQ (ids.size(), 370u);
    // The four counts add up to 370 (203 + 92 + 49 + 26), so no parameter is of some other class
    // that the chain above would skip.
    EXPECT_EQ (kinds[Kind::Float], 203);
    EXPECT_EQ (kinds[Kind::Bool], 92);
    EXPECT_EQ (kinds[Kind::Choice], 49);
    EXPECT_EQ (kinds[Kind::Int], 26);
    EXPECT_EQ (host->tree.state.getType().toString(), "ZunoVST");
}

TEST_F (ParameterLayout, GroupsStartAtTheirPositions)
{
    // The pairs also fix the size of the repeated groups. Positions 57 to 80 are 8 modulation
    // slots of 3, 89 to 152 are 16 steps of 4, and 225 to 264 are 8 drum voices of 5. A parameter
    // inserted anywhere shifts the starts after it and fails here.
    const std::pair<int, const char*> starts[] = {
        { 1, "o1_shape" },    { 19, "f_type" },     { 26, "e1_a" },       { 34, "l1_rate" },
        { 44, "glide" },      { 53, "macro1" },     { 57, "m0_src" },     { 80, "m7_amt" },
        { 81, "play_mode" },  { 89, "s0_note" },    { 152, "s15_slide" }, { 153, "d_type" },
        { 169, "master" },    { 180, "geq_0" },     { 199, "geq_19" },    { 218, "dm_model" },
        { 225, "dk0_level" }, { 264, "dk7_mute" },  { 265, "lofi_on" },   { 272, "live_lock" },
        { 273, "mx1_level" }, { 288, "mx2_level" }, { 302, "mx2_out" },   { 303, "mx_xfader" },
        { 305, "snd_a_on" },  { 312, "fx_flt_on" }, { 348, "fx_live_tgt" }, { 356, "rec_mb_on" },
        { 370, "rec_bits" },
    };

    for (auto [pos, id] : starts)
        EXPECT_EQ (idAt (params()[pos - 1]), juce::String (id)) << "position " << pos;
}

// A centre inside the range sits at the middle of the control, including the
// rows that pass -1 as "no centre" but whose range happens to contain -1.
TEST_F (ParameterLayout, CentreSitsAtTheMiddle)
{
    const std::pair<const char*, float> centres[] = {
        { "f_cutoff", 800.0f },  { "e1_a", 0.25f },      { "l2_rate", 2.0f },    { "glide", 0.15f },
        { "c_rate", 1.0f },      { "low_cut", 60.0f },   { "eq_hf", 5000.0f },   { "comp_rel", 150.0f },
        { "fx_ring_freq", 300.0f }, { "rec_ratio", 3.0f },
        { "o1_fine", -1.0f },    { "o2_fine", -1.0f },   { "master", -1.0f },    { "eq_mg", -1.0f },
        { "geq_0", -1.0f },      { "geq_19", -1.0f },    { "dk7_tune", -1.0f },  { "comp_thr", -1.0f },
        { "rec_lo_thr", -1.0f }, { "rec_hi_thr", -1.0f }, { "lim_ceil", -1.0f }, { "rec_ceiling", -1.0f },
        { "mx1_gain", -1.0f },   { "mx2_lo", -1.0f },    { "mx1_hi", -1.0f },
    };

    for (auto [id, centre] : centres)
        EXPECT_NEAR (param (id).convertTo0to1 (centre), 0.5f, 2.0e-6) << id;
}

TEST_F (ParameterLayout, SkewFactors)
{
    // Songs store normalised positions, so the exponents are part of the file format.
    const std::pair<const char*, float> skews[] = {
        { "o1_fine", 0.9857f },  { "master", 3.8018f },    { "eq_lg", 0.9095f },     { "eq_hg", 0.9095f },
        { "geq_11", 0.8885f },   { "dk0_tune", 0.8885f },  { "comp_thr", 27.3779f }, { "rec_mid_thr", 27.3779f },
        { "lim_ceil", 7.9662f }, { "rec_ceiling", 3.8018f }, { "mx2_gain", 1.5471f }, { "mx1_mid", 2.8079f },
        // centre -1 on or outside the range: linear
        { "f_reso", 1.0f },      { "fold_sym", 1.0f },     { "f_env", 1.0f },        { "m3_amt", 1.0f },
        { "mx1_pan", 1.0f },     { "mx_xfader", 1.0f },    { "lufs_custom", 1.0f },  { "fx_flt_freq", 1.0f },
    };

    for (auto [id, skew] : skews)
        EXPECT_NEAR (param (id).getNormalisableRange().skew, skew, 1.0e-4) << id;

    // A linear row maps value to position proportionally.
    EXPECT_FLOAT_EQ (param ("f_reso").convertTo0to1 (0.25f), 0.25f);
    EXPECT_FLOAT_EQ (param ("lufs_custom").convertTo0to1 (-17.5f), 0.5f);

    // The threshold's default sits at the very bottom of its control.
    EXPECT_LT (param ("comp_thr").getDefaultValue(), 0.0001f);
    // The steep exponent makes the default's position tiny, but it must not round to 0: that would
    // map back to the range's minimum instead of the -18 checked next.
    EXPECT_GT (param ("comp_thr").getDefaultValue(), 0.0f);
    EXPECT_NEAR (param ("comp_thr").convertFrom0to1 (param ("comp_thr").getDefaultValue()), -18.0f, 1.0e-3);

    // Positions round-trip to values across a skewed range.
    auto& cutoff = param ("f_cutoff");
    // The allowed error grows with the frequency, from 0.0002 Hz at 20 Hz to 0.18 Hz at 18000 Hz,
    // because a float's precision is relative too.
    for (float v : { 20.0f, 55.0f, 800.0f, 2500.0f, 18000.0f })
        EXPECT_NEAR (cutoff.convertFrom0to1 (cutoff.convertTo0to1 (v)), v, v * 1.0e-5f);
}

TEST_F (ParameterLayout, FloatValueTexts)
{
    // Each row fixes the number of decimals, the unit and the rounding together. For example, 7.6
    // on a row without decimals reads "8 bit", and -0.004 on a row with two rounds to zero and
    // loses its sign.
    const struct { const char* id; float value; const char* text; } cases[] = {
        { "f_cutoff", 400.0f, "400 Hz" },
        { "f_cutoff", 1234.4f, "1234 Hz" },      // no decimals: whole numbers
        { "f_cutoff", 18000.0f, "18000 Hz" },
        { "f_cutoff", 1234.567f, "1235 Hz" },
        { "e1_a", 0.001f, "0.001 s" },
        { "e1_d", 1.23456f, "1.235 s" },
        { "o1_shape", 2.0f, "2.00" },              // no label, no trailing blank
        { "m0_amt", -0.5f, "-0.50" },
        { "macro4", 0.0f, "0.00" },
        { "master", -3.0f, "-3.0 dB" },
        { "comp_ratio", 3.0f, "3.0 :1" },
        { "lofi_rate", 3.0f, "3 x" },
        { "fx_cr_bits", 7.6f, "8 bit" },
        { "fx_cr_bits", 8.0f, "8 bit" },
        { "o1_fine", 0.0f, "0 ct" },
        { "o2_fine", -3.4f, "-3 ct" },
        { "c_rate", 0.5f, "0.50 Hz" },
        { "lufs_custom", -14.0f, "-14.0 LUFS" },
        { "seq_gate", 0.5f, "0.50" },
        { "dk2_tune", 0.0f, "0.0 st" },
        { "dk2_tune", -0.03f, "0.0 st" },          // back near the centre: no "-0.0"
        { "m0_amt", -0.004f, "0.00" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textAt (c.id, c.value), juce::String (c.text)) << c.id << " at " << c.value;

    // Text-to-value is the framework's: the leading number, in real units.
    EXPECT_NEAR (param ("f_cutoff").getValueForText ("800 Hz"), 0.5f, 2.0e-6);
}

TEST (DecimalText, RoundsAndNeverShowsMinusZero)
{
    // The sign goes only when every digit left after rounding is zero: with one decimal -0.04
    // gives "0.0" but -0.06 gives "-0.1". The values keep clear of exact halves, whose rounding
    // would depend on their binary form.
    const struct { double value; int decimals; const char* text; } cases[] = {
        { 0.0, 1, "0.0" },       { -0.0, 1, "0.0" },      { -0.04, 1, "0.0" },    { 0.04, 1, "0.0" },
        { -0.06, 1, "-0.1" },    { -3.24, 1, "-3.2" },    { 12.96, 1, "13.0" },   { -14.0, 1, "-14.0" },
        { -0.004, 2, "0.00" },   { -0.006, 2, "-0.01" },  { 0.5, 2, "0.50" },     { -1.0e-9, 3, "0.000" },
        { -0.4, 0, "0" },        { -0.6, 0, "-1" },       { 1234.4, 0, "1234" },  { -10.0, 0, "-10" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zuno::decimalText (c.value, c.decimals), juce::String (c.text)) << c.value << " with " << c.decimals;
}

TEST_F (ParameterLayout, IntValueTexts)
{
    // seq_root names absolute notes with 60 as C3, so the octave is the number divided by 12, less
    // 2: 71 gives 5 - 2 = 3 and remainder 11, hence B3. Step notes are offsets and take one
    // apostrophe per full octave: 13 is 12 + 1, so C#'.
    const struct { const char* id; int value; const char* text; } cases[] = {
        { "seq_root", 24, "C0" },  { "seq_root", 36, "C1" },  { "seq_root", 37, "C#1" },
        { "seq_root", 60, "C3" },  { "seq_root", 71, "B3" },  { "seq_root", 72, "C4" },
        { "s0_note", 0, "C" },     { "s0_note", 1, "C#" },    { "s0_note", 11, "B" },
        { "s0_note", 12, "C'" },   { "s0_note", 13, "C#'" },  { "s0_note", 23, "B'" },
        { "s0_note", 24, "C''" },  { "s15_note", 24, "C''" }, { "s7_note", 10, "A#" },
        { "uni_voices", 3, "3" },  { "o1_oct", -3, "-3" },    { "bend_range", 24, "24" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (textAt (c.id, (float) c.value), juce::String (c.text)) << c.id << " at " << c.value;
        // What a host shows, typed back in, gives the same value.
        auto& p = param (c.id);
        // getValueForText returns a position from 0 to 1, so it has to be converted back to real
        // units and rounded before it can be compared with the integer.
        EXPECT_EQ (juce::roundToInt (p.convertFrom0to1 (p.getValueForText (c.text))), c.value) << c.id << " from " << c.text;
    }
    // Typed input is looser than the shown text: a plain number is taken as the note number, and
    // note names may be in lower case.
    EXPECT_EQ (juce::roundToInt (param ("seq_root").convertFrom0to1 (param ("seq_root").getValueForText ("48"))), 48);
    EXPECT_EQ (juce::roundToInt (param ("s3_note").convertFrom0to1 (param ("s3_note").getValueForText ("c#'"))), 13);

    EXPECT_EQ (textAt ("o2_sync", 1.0f), "On");
    EXPECT_EQ (textAt ("lufs_target", 9.0f), "Custom");
}

TEST_F (ParameterLayout, SharedChoiceLists)
{
    const std::pair<const char*, const juce::StringArray*> uses[] = {
        { "l1_div", &zuno::divisionChoices() },   { "l2_div", &zuno::divisionChoices() },
        { "dl_div", &zuno::divisionChoices() },   { "snd_b_div", &zuno::divisionChoices() },
        { "fx_dl_div", &zuno::divisionChoices() }, { "seq_rate", &zuno::rateChoices() },
        { "dm_rate", &zuno::rateChoices() },      { "l1_shape", &zuno::lfoShapeChoices() },
        { "l2_shape", &zuno::lfoShapeChoices() }, { "fx_flt_tgt", &zuno::targetChoices() },
        { "fx_rv_tgt", &zuno::targetChoices() },  { "fx_live_tgt", &zuno::targetChoices() },
        { "m0_src", &zuno::modSourceChoices() },  { "m7_dst", &zuno::modDestChoices() },
    };

    // The lists are compared by content. Casting to a reference throws if the id is not a choice
    // parameter, which fails the test rather than reading a null pointer.
    for (auto [id, list] : uses)
        EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param (id)).choices, *list) << id;

    // List lengths matter because a choice's normalised position is its index divided by the
    // length less one. In a list of 14, index 1 sits at 1/13; a fifteenth entry would move it to
    // 1/14 and shift stored positions.
    EXPECT_EQ (zuno::divisionChoices().size(), 14);
    EXPECT_EQ (zuno::rateChoices().size(), 5);
    EXPECT_EQ (zuno::lfoShapeChoices().size(), 7);
    EXPECT_EQ (zuno::targetChoices().size(), 3);
    EXPECT_EQ (zuno::modSourceChoices().size(), 16);
    EXPECT_EQ (zuno::modDestChoices().size(), 20);
    EXPECT_FLOAT_EQ (zuno::geqBandFrequency (0), 25.0f);
    EXPECT_NEAR (zuno::geqBandFrequency (19), 16000.0f, 0.05f);
}

TEST (ParameterIds, MasterSection)
{
    // The false rows include near misses such as "widths", "low_cut2" and a bare "eq", so a loose
    // prefix match would be caught. The output volume "master" is not itself part of the section.
    const std::pair<const char*, bool> cases[] = {
        { "low_cut", true },     { "width", true },      { "eq_on", true },       { "geq_on", true },
        { "geq_7", true },       { "comp_mix", true },   { "sat_on", true },      { "lim_rel", true },
        { "lufs_target", true }, { "lufs_custom", true }, { "eq_hg", true },
        { "master", false },     { "mx1_level", false }, { "widths", false },     { "rv_width", false },
        { "low_cut2", false },   { "eq", false },        { "rec_lim_on", false }, { "", false },
    };

    for (auto [id, expected] : cases)
        EXPECT_EQ (zuno::isMasterParam (id), expected) << id;
}

TEST (ParameterIds, SynthSection)
{
    // The two tests overlap: comp_thr belongs to the master section and still counts as a synth
    // parameter. "master" is a synth parameter only.
    const std::pair<const char*, bool> cases[] = {
        { "dk3_tune", false },  { "live_lock", false },    { "mx_xfader", false }, { "snd_b_fb", false },
        { "out2_level", false }, { "fx_riser_time", false }, { "rec_bits", false }, { "os_quality", false },
        { "dm_play", false },   { "lofi_mix", false },     { "mx2_sendB", false },
        { "master", true },     { "comp_thr", true },      { "s3_note", true },    { "dl_mix", true },
        { "macro2", true },     { "m7_amt", true },        { "d_type", true },     { "uni_voices", true },
    };

    for (auto [id, expected] : cases)
        EXPECT_EQ (zuno::isSynthParam (id), expected) << id;
}

TEST (ParameterIds, SeriesIds)
{
    EXPECT_EQ (zuno::modId (0, "src"), "m0_src");
    EXPECT_EQ (zuno::modId (3, "amt"), "m3_amt");
    EXPECT_EQ (zuno::modId (7, "dst"), "m7_dst");
    EXPECT_EQ (zuno::stepId (0, "note"), "s0_note");
    EXPECT_EQ (zuno::stepId (9, "acc"), "s9_acc");
    EXPECT_EQ (zuno::stepId (15, "slide"), "s15_slide");
}

// The id tests must agree with where the ids sit in the list: the master chain
// after the output volume, and the rack from the drum machine onwards.
TEST_F (ParameterLayout, IdTestsFollowTheGroups)
{
    for (int pos = 1; pos <= params().size(); ++pos)
    {
        const auto id = idAt (params()[pos - 1]);
        // Positions 170 to 217 are the 48 parameters after "master" and before "dm_model".
        // Checking the whole list also catches an id that the hand-picked cases above leave out,
        // such as one newly added to a group.
        EXPECT_EQ (zuno::isMasterParam (id), pos >= 170 && pos <= 217) << id;
        EXPECT_EQ (zuno::isSynthParam (id), pos < 218 && id != "os_quality") << id;
    }
}

TEST (DrumVoiceTable, NamesShortNamesAndNotes)
{
    // Rows follow the voice index, not the note: Open Hat (46) comes before Low Tom (45). The
    // table needs a row for each of the numDrumVoices voices the loop visits.
    const struct { const char* name; const char* shortName; int note; } voices[] = {
        { "Kick", "BD", 36 },     { "Snare", "SD", 38 },    { "Clap", "CP", 39 },   { "Closed Hat", "CH", 42 },
        { "Open Hat", "OH", 46 }, { "Low Tom", "LT", 45 },  { "Hi Tom", "HT", 50 }, { "Cowbell", "CB", 56 },
    };

    for (int v = 0; v < zuno::numDrumVoices; ++v)
    {
        EXPECT_STREQ (zuno::drumName (v), voices[v].name);
        EXPECT_STREQ (zuno::drumShort (v), voices[v].shortName);
        EXPECT_EQ (zuno::noteForDrum (v), voices[v].note);
    }
    // Voices outside the table are clamped to its ends: -1 gives the Kick's note and 12 the
    // Cowbell's.
    EXPECT_EQ (zuno::noteForDrum (-1), 36);
    EXPECT_EQ (zuno::noteForDrum (12), 56);
}
} // namespace
