// The host parameter list. The string ids are the keys of saved states, presets,
// MIDI-learn maps and song lanes, and songs store normalised values, so ids,
// ranges and skews here must never change.
#include "core/Parameters.h"
#include "engine/DrumVoices.h"
#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace zuno
{
namespace
{
using juce::String;
using juce::StringArray;

// Note name with sharps and octave number, middle C (60) in octave 3.
String noteName (int midiNote)
{
    return juce::MidiMessage::getMidiNoteName (midiNote, true, true, 3);
}

String rootNoteText (int value, int)
{
    return noteName (value);
}

// Step notes count semitones above C across two octaves: the octave digit is
// replaced by apostrophes so the text stays the same whatever the root is.
String stepNoteText (int value, int)
{
    auto name = noteName (value + 36).dropLastCharacters (1);
    if (value >= 24)
        return name + "''";
    if (value >= 12)
        return name + "'";
    return name;
}

// Typing a shown note name back in must give that note; plain numbers still work.
template <typename TextFn>
int noteFromText (const String& text, int lo, int hi, TextFn&& textOf)
{
    const auto t = text.trim();
    for (int v = lo; v <= hi; ++v)
        if (t.equalsIgnoreCase (textOf (v, 0)))
            return v;
    return juce::jlimit (lo, hi, t.getIntValue());
}

int rootNoteValue (const String& text) { return noteFromText (text, 24, 72, rootNoteText); }
int stepNoteValue (const String& text) { return noteFromText (text, 0, 24, stepNoteText); }

// An on/off switch that keeps its last position when a host writes a
// position that is no number at all, and takes an endless one as its nearer
// end: the framework stores a switch's position as it comes, so the check
// sits where every write ends up.
class HostSafeBool final : public juce::AudioParameterBool
{
public:
    HostSafeBool (const juce::ParameterID& id, const String& paramName, bool def)
        : juce::AudioParameterBool (id, paramName, def), lastGood (def ? 1.0f : 0.0f)
    {
    }

private:
    void valueChanged (bool) override
    {
        auto& self = static_cast<juce::AudioProcessorParameter&> (*this);
        const float position = self.getValue();
        if (std::isfinite (position))
            lastGood.store (position);
        else
            self.setValue (std::isnan (position) ? lastGood.load() : (position > 0.0f ? 1.0f : 0.0f));
    }

    std::atomic<float> lastGood;
};

// The same mapping as `plain`, over another span.
juce::NormalisableRange<float> spanning (const juce::NormalisableRange<float>& plain, float start, float end)
{
    auto r = plain;
    r.start = start;
    r.end = end;
    return r;
}

// A parameter that refuses a value that is no number: such a value, from a
// host, a text or anything else, snaps to what the parameter holds, so it
// changes nothing (the framework's ranges pass it through, to the sound or
// to a step of its own choosing). Every number maps exactly as the
// framework's range maps it; an endless one is clamped like any other beyond
// the range.
template <typename Base>
class RefusesNonNumbers final : public Base
{
public:
    template <typename... Args>
    explicit RefusesNonNumbers (Args&&... args) : Base (std::forward<Args> (args)...), guarded (makeGuarded())
    {
    }

    const juce::NormalisableRange<float>& getNormalisableRange() const override { return guarded; }

private:
    // The value held now, in the parameter's own units.
    float heldValue() const
    {
        if constexpr (std::is_same_v<Base, juce::AudioParameterChoice>)
            return (float) this->getIndex();
        else
            return (float) this->get();
    }

    juce::NormalisableRange<float> makeGuarded()
    {
        plain = Base::getNormalisableRange();
        juce::NormalisableRange<float> r (
            plain.start, plain.end,
            [this] (float start, float end, float proportion) {
                if (start == plain.start && end == plain.end)
                    return plain.convertFrom0to1 (proportion);
                return spanning (plain, start, end).convertFrom0to1 (proportion);
            },
            [this] (float start, float end, float v) {
                if (start == plain.start && end == plain.end)
                    return plain.convertTo0to1 (v);
                return spanning (plain, start, end).convertTo0to1 (v);
            },
            [this] (float start, float end, float v) {
                if (std::isnan (v))
                    return heldValue();
                if (start == plain.start && end == plain.end)
                    return plain.snapToLegalValue (v);
                return spanning (plain, start, end).snapToLegalValue (v);
            });
        // What the range reports of itself stays the framework's.
        r.interval = plain.interval;
        r.skew = plain.skew;
        r.symmetricSkew = plain.symmetricSkew;
        return r;
    }

    juce::NormalisableRange<float> plain;
    juce::NormalisableRange<float> guarded;
};

String geqBandName (int band)
{
    const float f = geqBandFrequency (band);
    const String freq = f < 1000.0f ? String (juce::roundToInt (f))
                                    : String (f / 1000.0f, 1) + "k";
    return "GEQ " + freq + " Hz";
}
} // namespace

const StringArray& divisionChoices()
{
    static const StringArray list { "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D",
                                    "1/4T", "1/4", "1/4D", "1/2", "1/1", "2/1", "4/1" };
    return list;
}

const StringArray& rateChoices()
{
    static const StringArray list { "1/8", "1/16", "1/32", "1/8T", "1/16T" };
    return list;
}

const StringArray& lfoShapeChoices()
{
    static const StringArray list { "Sine", "Triangle", "Saw Up", "Saw Down", "Square", "S&H", "Smooth Rnd" };
    return list;
}

const StringArray& targetChoices()
{
    static const StringArray list { "Synth", "Drums", "Synth+Drums" };
    return list;
}

const StringArray& modSourceChoices()
{
    static const StringArray list { "---", "LFO 1", "LFO 2", "ENV 1", "ENV 2", "Velocity", "Accent", "Mod Wheel",
                                    "Pitch Bend", "Key Track", "Random", "Aftertouch",
                                    "Macro 1", "Macro 2", "Macro 3", "Macro 4" };
    return list;
}

const StringArray& modDestChoices()
{
    static const StringArray list { "---", "Cutoff", "Resonance", "Pitch", "VCO1 Pitch", "VCO2 Pitch",
                                    "VCO1 Shape", "VCO2 Shape", "Pulse Width", "FM Amount", "Sub Level",
                                    "Noise Level", "Fold", "Filter Drive", "Amp", "LFO1 Rate", "LFO2 Rate",
                                    "Dist Drive", "Delay Mix", "Unison Detune" };
    return list;
}

float geqBandFrequency (int band)
{
    return 25.0f * std::pow (640.0f, (float) band / 19.0f);
}

juce::String decimalText (double value, int decimals)
{
    // String (v, 0) means "default format", not "no decimals".
    auto text = decimals > 0 ? juce::String (value, decimals) : juce::String (juce::roundToInt (value));
    // A tiny negative value (a meter settling on zero, a knob dragged back to
    // its centre) must not read "-0.0".
    if (text.startsWithChar ('-') && text.substring (1).containsOnly ("0."))
        return text.substring (1);
    return text;
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    list.reserve (370);

    auto addFloat = [&list] (const String& id, const String& name, float min, float max, float def,
                             float centre, const String& label, int decimals)
    {
        juce::NormalisableRange<float> range (min, max, 0.0f, 1.0f, false);

        // The centre sits at the middle of the control. A centre of -1 that happens
        // to fall inside the range skews too; stored songs depend on that.
        if (min < centre && centre < max)
            range.skew = -0.6931472f / std::log ((centre - min) / (max - min));

        auto attributes = juce::AudioParameterFloatAttributes()
                              .withLabel (label)
                              // "inf" or "1e999" is no number a control can show: it changes nothing.
                              .withValueFromStringFunction ([] (const String& text) {
                                  const double v = text.getDoubleValue();
                                  return std::isfinite (v) ? (float) v : std::numeric_limits<float>::quiet_NaN();
                              })
                              .withStringFromValueFunction ([label, decimals] (float value, int)
                                                            {
                                                                const auto text = decimalText (value, decimals);
                                                                return label.isEmpty() ? text : text + " " + label;
                                                            });

        list.push_back (std::make_unique<RefusesNonNumbers<juce::AudioParameterFloat>> (juce::ParameterID { id, 1 }, name, range,
                                                                                        def, attributes));
    };

    auto addInt = [&list] (const String& id, const String& name, int min, int max, int def)
    {
        list.push_back (std::make_unique<RefusesNonNumbers<juce::AudioParameterInt>> (juce::ParameterID { id, 1 }, name, min, max, def));
    };

    auto addBool = [&list] (const String& id, const String& name, bool def)
    {
        list.push_back (std::make_unique<HostSafeBool> (juce::ParameterID { id, 1 }, name, def));
    };

    auto addChoice = [&list] (const String& id, const String& name, const StringArray& items, int def)
    {
        list.push_back (std::make_unique<RefusesNonNumbers<juce::AudioParameterChoice>> (juce::ParameterID { id, 1 }, name, items, def));
    };

    const String none;

    // Oscillators, sub, noise, wave folder.
    addFloat ("o1_shape", "VCO1 Shape", 0.0f, 3.0f, 2.0f, -1.0f, none, 2);
    addInt ("o1_oct", "VCO1 Octave", -3, 3, 0);
    addInt ("o1_semi", "VCO1 Semi", -12, 12, 0);
    addFloat ("o1_fine", "VCO1 Fine", -100.0f, 100.0f, 0.0f, -1.0f, "ct", 0);
    addFloat ("o1_pw", "VCO1 PW", 0.05f, 0.95f, 0.5f, -1.0f, none, 2);
    addFloat ("o1_level", "VCO1 Level", 0.0f, 1.0f, 0.8f, -1.0f, none, 2);
    addFloat ("o2_shape", "VCO2 Shape", 0.0f, 3.0f, 3.0f, -1.0f, none, 2);
    addInt ("o2_oct", "VCO2 Octave", -3, 3, 0);
    addInt ("o2_semi", "VCO2 Semi", -12, 12, 0);
    addFloat ("o2_fine", "VCO2 Fine", -100.0f, 100.0f, 7.0f, -1.0f, "ct", 0);
    addFloat ("o2_pw", "VCO2 PW", 0.05f, 0.95f, 0.5f, -1.0f, none, 2);
    addFloat ("o2_level", "VCO2 Level", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("o2_fm", "VCO2 FM", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addBool ("o2_sync", "VCO2 Sync", false);
    addFloat ("sub_level", "Sub Level", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("noise_level", "Noise Level", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("fold_amt", "Fold Amount", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("fold_sym", "Fold Symmetry", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);

    // Filter and accent.
    addChoice ("f_type", "Filter Type", { "Acid 303", "Ladder 24", "SVF LP", "SVF BP", "SVF HP" }, 0);
    addFloat ("f_cutoff", "Cutoff", 20.0f, 18000.0f, 400.0f, 800.0f, "Hz", 0);
    addFloat ("f_reso", "Resonance", 0.0f, 1.0f, 0.7f, -1.0f, none, 2);
    addFloat ("f_env", "Env Mod", -1.0f, 1.0f, 0.6f, -1.0f, none, 2);
    addFloat ("f_drive", "Filter Drive", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("f_key", "Key Track", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("accent", "Accent", 0.0f, 1.0f, 0.7f, -1.0f, none, 2);

    // Envelopes.
    addFloat ("e1_a", "ENV1 Attack", 0.0005f, 5.0f, 0.001f, 0.25f, "s", 3);
    addFloat ("e1_d", "ENV1 Decay", 0.005f, 10.0f, 0.3f, 0.6f, "s", 3);
    addFloat ("e1_s", "ENV1 Sustain", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("e1_r", "ENV1 Release", 0.005f, 10.0f, 0.1f, 0.6f, "s", 3);
    addFloat ("e2_a", "ENV2 Attack", 0.0005f, 5.0f, 0.001f, 0.25f, "s", 3);
    addFloat ("e2_d", "ENV2 Decay", 0.005f, 10.0f, 0.6f, 0.6f, "s", 3);
    addFloat ("e2_s", "ENV2 Sustain", 0.0f, 1.0f, 0.9f, -1.0f, none, 2);
    addFloat ("e2_r", "ENV2 Release", 0.005f, 10.0f, 0.02f, 0.6f, "s", 3);

    // LFOs.
    addFloat ("l1_rate", "LFO1 Rate", 0.01f, 30.0f, 2.0f, 2.0f, "Hz", 2);
    addBool ("l1_sync", "LFO1 Sync", false);
    addChoice ("l1_div", "LFO1 Division", divisionChoices(), 8);
    addChoice ("l1_shape", "LFO1 Shape", lfoShapeChoices(), 0);
    addBool ("l1_retrig", "LFO1 Retrigger", false);
    addFloat ("l2_rate", "LFO2 Rate", 0.01f, 30.0f, 0.5f, 2.0f, "Hz", 2);
    addBool ("l2_sync", "LFO2 Sync", false);
    addChoice ("l2_div", "LFO2 Division", divisionChoices(), 10);
    addChoice ("l2_shape", "LFO2 Shape", lfoShapeChoices(), 1);
    addBool ("l2_retrig", "LFO2 Retrigger", false);

    // Glide, voice, quality, unison.
    addFloat ("glide", "Glide", 0.0f, 1.0f, 0.06f, 0.15f, "s", 3);
    addChoice ("glide_mode", "Glide Mode", { "Off", "Legato", "Always" }, 1);
    addBool ("legato_retrig", "Legato Retrigger", false);
    addInt ("bend_range", "Bend Range", 1, 24, 2);
    addFloat ("vel_sens", "Velocity", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("drift", "Drift", 0.0f, 1.0f, 0.15f, -1.0f, none, 2);
    addChoice ("os_quality", "Quality", { "Normal (2x)", "High (4x)" }, 0);
    addInt ("uni_voices", "Unison Voices", 1, 7, 1);
    addFloat ("uni_detune", "Unison Detune", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);

    for (int n = 1; n <= 4; ++n)
        addFloat ("macro" + String (n), "Macro " + String (n), 0.0f, 1.0f, 0.0f, -1.0f, none, 2);

    for (int i = 0; i < 8; ++i)
    {
        const String slot = "Mod " + String (i + 1);
        addChoice (modId (i, "src"), slot + " Source", modSourceChoices(), 0);
        addChoice (modId (i, "dst"), slot + " Dest", modDestChoices(), 0);
        addFloat (modId (i, "amt"), slot + " Amount", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);
    }

    // Play mode, sequencer, arpeggiator.
    addChoice ("play_mode", "Play Mode", { "Keys", "Sequencer", "Arpeggiator" }, 0);
    addInt ("seq_len", "Seq Length", 1, 16, 16);
    addChoice ("seq_rate", "Seq Rate", rateChoices(), 1);
    addFloat ("seq_swing", "Swing", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("seq_gate", "Gate Length", 0.05f, 1.0f, 0.5f, -1.0f, none, 2);
    list.push_back (std::make_unique<RefusesNonNumbers<juce::AudioParameterInt>> (
        juce::ParameterID { "seq_root", 1 }, "Root Note", 24, 72, 36,
        juce::AudioParameterIntAttributes().withStringFromValueFunction (rootNoteText).withValueFromStringFunction (rootNoteValue)));
    addChoice ("arp_mode", "Arp Mode", { "Up", "Down", "Up/Down", "Random", "As Played" }, 0);
    addInt ("arp_oct", "Arp Octaves", 1, 4, 1);

    for (int i = 0; i < 16; ++i)
    {
        const String step = "Step " + String (i + 1);
        list.push_back (std::make_unique<RefusesNonNumbers<juce::AudioParameterInt>> (
            juce::ParameterID { stepId (i, "note"), 1 }, step + " Note", 0, 24, 0,
            juce::AudioParameterIntAttributes().withStringFromValueFunction (stepNoteText).withValueFromStringFunction (stepNoteValue)));
        addBool (stepId (i, "gate"), step + " Gate", true);
        addBool (stepId (i, "acc"), step + " Accent", false);
        addBool (stepId (i, "slide"), step + " Slide", false);
    }

    // Synth effects.
    addChoice ("d_type", "Dist Type", { "Tube", "Hard Clip", "Fold", "Crush" }, 0);
    addFloat ("d_drive", "Dist Drive", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("d_tone", "Dist Tone", 0.0f, 1.0f, 0.7f, -1.0f, none, 2);
    addFloat ("d_mix", "Dist Mix", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("c_rate", "Chorus Rate", 0.05f, 5.0f, 0.5f, 1.0f, "Hz", 2);
    addFloat ("c_depth", "Chorus Depth", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addFloat ("c_mix", "Chorus Mix", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addChoice ("dl_div", "Delay Time", divisionChoices(), 6);
    addFloat ("dl_fb", "Delay Feedback", 0.0f, 0.95f, 0.4f, -1.0f, none, 2);
    addFloat ("dl_tone", "Delay Tone", 0.0f, 1.0f, 0.6f, -1.0f, none, 2);
    addBool ("dl_pp", "Ping Pong", true);
    addFloat ("dl_mix", "Delay Mix", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("rv_size", "Reverb Size", 0.0f, 1.0f, 0.6f, -1.0f, none, 2);
    addFloat ("rv_damp", "Reverb Damp", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addFloat ("rv_width", "Reverb Width", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addFloat ("rv_mix", "Reverb Mix", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);

    // Output volume and master chain.
    addFloat ("master", "Master", -36.0f, 6.0f, -3.0f, -1.0f, "dB", 1);
    addFloat ("low_cut", "Low Cut", 20.0f, 300.0f, 20.0f, 60.0f, "Hz", 0);
    addBool ("eq_on", "EQ3 On", true);
    addFloat ("eq_lf", "EQ Low Freq", 30.0f, 500.0f, 120.0f, 120.0f, "Hz", 0);
    addFloat ("eq_lg", "EQ Low Gain", -15.0f, 15.0f, 0.0f, -1.0f, "dB", 1);
    addFloat ("eq_mf", "EQ Mid Freq", 150.0f, 8000.0f, 1000.0f, 1000.0f, "Hz", 0);
    addFloat ("eq_mg", "EQ Mid Gain", -15.0f, 15.0f, 0.0f, -1.0f, "dB", 1);
    addFloat ("eq_mq", "EQ Mid Q", 0.3f, 4.0f, 0.8f, 1.0f, none, 2);
    addFloat ("eq_hf", "EQ High Freq", 1500.0f, 16000.0f, 6000.0f, 5000.0f, "Hz", 0);
    addFloat ("eq_hg", "EQ High Gain", -15.0f, 15.0f, 0.0f, -1.0f, "dB", 1);
    addBool ("geq_on", "Graphic EQ On", false);

    for (int b = 0; b < 20; ++b)
        addFloat ("geq_" + String (b), geqBandName (b), -12.0f, 12.0f, 0.0f, -1.0f, "dB", 1);

    addBool ("comp_on", "Comp On", false);
    addFloat ("comp_thr", "Comp Threshold", -40.0f, 0.0f, -18.0f, -1.0f, "dB", 1);
    addFloat ("comp_ratio", "Comp Ratio", 1.0f, 20.0f, 3.0f, 4.0f, ":1", 1);
    addFloat ("comp_att", "Comp Attack", 0.1f, 100.0f, 10.0f, 10.0f, "ms", 1);
    addFloat ("comp_rel", "Comp Release", 10.0f, 1000.0f, 120.0f, 150.0f, "ms", 0);
    addFloat ("comp_makeup", "Comp Makeup", 0.0f, 24.0f, 0.0f, -1.0f, "dB", 1);
    addFloat ("comp_mix", "Comp Mix", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addBool ("sat_on", "Tape On", false);
    addFloat ("sat_drive", "Tape Drive", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("sat_mix", "Tape Mix", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addFloat ("width", "Stereo Width", 0.0f, 2.0f, 1.0f, -1.0f, none, 2);
    addBool ("lim_on", "Limiter On", true);
    addFloat ("lim_gain", "Limiter Gain", 0.0f, 18.0f, 0.0f, -1.0f, "dB", 1);
    addFloat ("lim_ceil", "Limiter Ceiling", -12.0f, 0.0f, -0.3f, -1.0f, "dB", 1);
    addFloat ("lim_rel", "Limiter Release", 5.0f, 1000.0f, 80.0f, 100.0f, "ms", 0);
    addChoice ("lufs_target", "LUFS Target",
               { "YouTube  -14", "Spotify  -14", "Apple Music  -16", "Amazon Music  -14", "Deezer  -15",
                 "Tidal  -14", "SoundCloud  -10", "Club / DJ  -8", "Broadcast EBU  -23", "Custom" },
               0);
    addFloat ("lufs_custom", "LUFS Custom", -30.0f, -5.0f, -14.0f, -1.0f, "LUFS", 1);
    addBool ("lufs_auto", "LUFS Auto Gain", false);

    // Drum machine and its voices.
    addChoice ("dm_model", "Drum Model", { "TR-808", "TR-909", "Gabber" }, 0);
    addFloat ("dm_level", "Drum Level", 0.0f, 1.0f, 0.6f, -1.0f, none, 2);
    addFloat ("dm_accent", "Drum Accent", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addFloat ("dm_shuffle", "Drum Shuffle", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addInt ("dm_length", "Drum Length", 1, 16, 16);
    addChoice ("dm_rate", "Drum Rate", rateChoices(), 1);
    addBool ("dm_play", "Drum Play", false);

    for (int v = 0; v < numDrumVoices; ++v)
    {
        const String id = "dk" + String (v) + "_";
        const String name = "Drum " + String (drumName (v));
        addFloat (id + "level", name + " Level", 0.0f, 1.0f, v == 0 ? 0.9f : 0.7f, -1.0f, none, 2);
        addFloat (id + "tune", name + " Tune", -12.0f, 12.0f, 0.0f, -1.0f, "st", 1);
        addFloat (id + "decay", name + " Decay", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
        addFloat (id + "tone", name + " Tone", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
        addBool (id + "mute", name + " Mute", false);
    }

    // Drum lo-fi stage and the master lock.
    addBool ("lofi_on", "404 Lo-Fi On", false);
    addFloat ("lofi_bits", "404 Bits", 3.0f, 16.0f, 10.0f, -1.0f, "bit", 0);
    addFloat ("lofi_rate", "404 Downsample", 1.0f, 16.0f, 3.0f, -1.0f, "x", 0);
    addFloat ("lofi_crackle", "404 Vinyl", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addFloat ("lofi_tone", "404 Tone", 0.0f, 1.0f, 0.55f, -1.0f, none, 2);
    addFloat ("lofi_drive", "404 Drive", 0.0f, 1.0f, 0.25f, -1.0f, none, 2);
    addFloat ("lofi_mix", "404 Mix", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addBool ("live_lock", "LIVE Master Lock", false);

    // Mixer channels: 1 carries the synth, 2 the drums.
    for (int c = 1; c <= 2; ++c)
    {
        const String id = "mx" + String (c) + "_";
        const String name = String ("Mix ") + (c == 1 ? "Synth" : "Drums");
        addFloat (id + "level", name + " Level", 0.0f, 1.0f, 0.8f, -1.0f, none, 2);
        addFloat (id + "pan", name + " Pan", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);
        addBool (id + "mute", name + " Mute", false);
        addBool (id + "solo", name + " Solo", false);
        addFloat (id + "sendA", name + " Send A", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
        addFloat (id + "sendB", name + " Send B", 0.0f, 1.0f, 0.0f, -1.0f, none, 2);
        addFloat (id + "gain", name + " Gain", -24.0f, 12.0f, 0.0f, -1.0f, "dB", 1);
        addBool (id + "hpf", name + " HPF 100Hz", false);
        addFloat (id + "hi", name + " EQ High", -26.0f, 6.0f, 0.0f, -1.0f, "dB", 1);
        addFloat (id + "mfreq", name + " EQ Mid Freq", 200.0f, 5000.0f, 1000.0f, 1000.0f, "Hz", 0);
        addFloat (id + "mid", name + " EQ Mid", -26.0f, 6.0f, 0.0f, -1.0f, "dB", 1);
        addFloat (id + "lo", name + " EQ Low", -26.0f, 6.0f, 0.0f, -1.0f, "dB", 1);
        addFloat (id + "filt", name + " Filter", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);
        addChoice (id + "xf", name + " Crossfader Assign", { "A", "THRU", "B" }, c == 1 ? 0 : 2);
        addChoice (id + "out", name + " Output", { "Out 1 (Master)", "Out 2" }, 0);
    }

    // Crossfader, send buses (A reverb, B delay) and Out 2.
    addFloat ("mx_xfader", "Crossfader", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addChoice ("mx_xfcurve", "Crossfader Curve", { "Smooth", "Sharp" }, 0);
    addBool ("snd_a_on", "Send A Reverb On", true);
    addFloat ("snd_a_size", "Send A Reverb Size", 0.0f, 1.0f, 0.75f, -1.0f, none, 2);
    addFloat ("snd_a_damp", "Send A Reverb Damp", 0.0f, 1.0f, 0.4f, -1.0f, none, 2);
    addBool ("snd_b_on", "Send B Delay On", true);
    addChoice ("snd_b_div", "Send B Delay Time", divisionChoices(), 6);
    addFloat ("snd_b_fb", "Send B Delay Feedback", 0.0f, 0.95f, 0.45f, -1.0f, none, 2);
    addFloat ("out2_level", "Out 2 Level", 0.0f, 1.0f, 0.8f, -1.0f, none, 2);

    // Insert effects.
    addBool ("fx_flt_on", "FX DJ Filter On", false);
    addChoice ("fx_flt_tgt", "FX DJ Filter Target", targetChoices(), 2);
    addFloat ("fx_flt_freq", "FX DJ Filter", -1.0f, 1.0f, 0.0f, -1.0f, none, 2);
    addFloat ("fx_flt_reso", "FX DJ Filter Reso", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addBool ("fx_ring_on", "FX Ringmod On", false);
    addChoice ("fx_ring_tgt", "FX Ringmod Target", targetChoices(), 0);
    addFloat ("fx_ring_freq", "FX Ringmod Freq", 20.0f, 4000.0f, 220.0f, 300.0f, "Hz", 0);
    addFloat ("fx_ring_mix", "FX Ringmod Mix", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addBool ("fx_cr_on", "FX Bitcrusher On", false);
    addChoice ("fx_cr_tgt", "FX Bitcrusher Target", targetChoices(), 1);
    addFloat ("fx_cr_bits", "FX Bitcrusher Bits", 2.0f, 16.0f, 8.0f, -1.0f, "bit", 0);
    addFloat ("fx_cr_down", "FX Bitcrusher Downsample", 1.0f, 32.0f, 4.0f, -1.0f, "x", 0);
    addFloat ("fx_cr_mix", "FX Bitcrusher Mix", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addBool ("fx_ph_on", "FX Phaser On", false);
    addChoice ("fx_ph_tgt", "FX Phaser Target", targetChoices(), 0);
    addFloat ("fx_ph_rate", "FX Phaser Rate", 0.02f, 8.0f, 0.3f, 0.5f, "Hz", 2);
    addFloat ("fx_ph_depth", "FX Phaser Depth", 0.0f, 1.0f, 0.7f, -1.0f, none, 2);
    addFloat ("fx_ph_fb", "FX Phaser Feedback", 0.0f, 0.95f, 0.5f, -1.0f, none, 2);
    addFloat ("fx_ph_mix", "FX Phaser Mix", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addBool ("fx_fl_on", "FX Flanger On", false);
    addChoice ("fx_fl_tgt", "FX Flanger Target", targetChoices(), 0);
    addFloat ("fx_fl_rate", "FX Flanger Rate", 0.02f, 5.0f, 0.2f, 0.5f, "Hz", 2);
    addFloat ("fx_fl_depth", "FX Flanger Depth", 0.0f, 1.0f, 0.6f, -1.0f, none, 2);
    addFloat ("fx_fl_fb", "FX Flanger Feedback", 0.0f, 0.95f, 0.5f, -1.0f, none, 2);
    addFloat ("fx_fl_mix", "FX Flanger Mix", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addBool ("fx_dl_on", "FX Delay 2 On", false);
    addChoice ("fx_dl_tgt", "FX Delay 2 Target", targetChoices(), 2);
    addChoice ("fx_dl_div", "FX Delay 2 Time", divisionChoices(), 6);
    addFloat ("fx_dl_fb", "FX Delay 2 Feedback", 0.0f, 0.95f, 0.45f, -1.0f, none, 2);
    addFloat ("fx_dl_mix", "FX Delay 2 Mix", 0.0f, 1.0f, 0.3f, -1.0f, none, 2);
    addBool ("fx_dl_pp", "FX Delay 2 Ping-Pong", true);
    addBool ("fx_rv_on", "FX Reverb 2 On", false);
    addChoice ("fx_rv_tgt", "FX Reverb 2 Target", targetChoices(), 2);
    addFloat ("fx_rv_size", "FX Reverb 2 Size", 0.0f, 1.0f, 0.7f, -1.0f, none, 2);
    addFloat ("fx_rv_damp", "FX Reverb 2 Damp", 0.0f, 1.0f, 0.5f, -1.0f, none, 2);
    addFloat ("fx_rv_mix", "FX Reverb 2 Mix", 0.0f, 1.0f, 0.25f, -1.0f, none, 2);

    // Live performance effects (their triggers are processor controls, not parameters).
    addChoice ("fx_live_tgt", "Live FX Target", targetChoices(), 2);
    addChoice ("fx_stut_div", "Stutter Length", { "1/4", "1/8", "1/16", "1/32", "1/64", "1/8T", "1/16T" }, 2);
    addFloat ("fx_tape_time", "Tape Stop Time", 0.1f, 4.0f, 1.0f, -1.0f, "s", 2);
    addChoice ("fx_gate_div", "Gater Rate", { "1/4", "1/8", "1/16", "1/32", "1/8T", "1/16T" }, 2);
    addFloat ("fx_gate_duty", "Gater Length", 0.05f, 0.95f, 0.5f, -1.0f, none, 2);
    addFloat ("fx_gate_depth", "Gater Depth", 0.0f, 1.0f, 1.0f, -1.0f, none, 2);
    addFloat ("fx_riser_time", "Riser Time", 1.0f, 32.0f, 8.0f, -1.0f, "s", 1);
    addBool ("fx_live_latch", "Live FX Latch", false);

    // Recording chain.
    addBool ("rec_mb_on", "Rec Multiband On", true);
    addFloat ("rec_xlo", "Rec Crossover Low", 60.0f, 600.0f, 200.0f, 200.0f, "Hz", 0);
    addFloat ("rec_xhi", "Rec Crossover High", 1000.0f, 10000.0f, 3000.0f, 3000.0f, "Hz", 0);
    addFloat ("rec_lo_thr", "Rec Low Threshold", -40.0f, 0.0f, -18.0f, -1.0f, "dB", 1);
    addFloat ("rec_mid_thr", "Rec Mid Threshold", -40.0f, 0.0f, -18.0f, -1.0f, "dB", 1);
    addFloat ("rec_hi_thr", "Rec High Threshold", -40.0f, 0.0f, -20.0f, -1.0f, "dB", 1);
    addFloat ("rec_ratio", "Rec Ratio", 1.0f, 10.0f, 3.0f, 3.0f, ":1", 1);
    addFloat ("rec_att", "Rec Attack", 0.1f, 100.0f, 10.0f, 10.0f, "ms", 1);
    addFloat ("rec_rel", "Rec Release", 10.0f, 1000.0f, 150.0f, 150.0f, "ms", 0);
    addFloat ("rec_makeup", "Rec Makeup", 0.0f, 18.0f, 3.0f, -1.0f, "dB", 1);
    addBool ("rec_lim_on", "Rec Limiter On", true);
    addFloat ("rec_lim_gain", "Rec Limiter Gain", 0.0f, 18.0f, 0.0f, -1.0f, "dB", 1);
    addFloat ("rec_ceiling", "Rec Ceiling", -6.0f, 0.0f, -0.3f, -1.0f, "dB", 1);
    addBool ("rec_on_out", "Rec Chain On Output", false);
    addChoice ("rec_bits", "Rec Format", { "WAV 16-bit", "WAV 24-bit", "WAV 32-bit float" }, 1);

    jassert (list.size() == 370);
    return { list.begin(), list.end() };
}

juce::String modId (int i, const char* field)
{
    return "m" + juce::String (i) + "_" + field;
}

juce::String stepId (int i, const char* field)
{
    return "s" + juce::String (i) + "_" + field;
}

bool isMasterParam (const juce::String& id)
{
    return id == "low_cut" || id.startsWith ("eq_") || id.startsWith ("geq") || id.startsWith ("comp_")
           || id.startsWith ("sat_") || id == "width" || id.startsWith ("lim_") || id.startsWith ("lufs_");
}

bool isSynthParam (const juce::String& id)
{
    static const char* const rackPrefixes[] = { "dm_", "dk", "lofi_", "live_lock", "mx",
                                                "snd_", "out2_", "fx_", "rec_", "os_quality" };
    for (auto* prefix : rackPrefixes)
        if (id.startsWith (prefix))
            return false;
    return true;
}
} // namespace zuno
