// The SYNTH page: the modules of the sound and of the sequencer, and the
// on-screen keyboard beneath them.
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/ContentControls.h"
#include "editor/ContentParts.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"

namespace zui
{
namespace
{
using namespace controls::palette;
using K = controls::Control;
// Fills the synth page's content object with modules and controls, mostly from tables:
// addControls() hands a list of entries to the shared control builder, and each entry gives a
// control's kind, parameter id, label, colour and grid cell. buildSynthModules() runs the sound
// part and then the sequencer part, recording in the content object where the groups meet in the
// shared module list, so the order of the module() calls matters. The amount sliders of the
// modulation matrix are built by hand instead. setUpKeyboard() stands apart and only configures
// the keyboard the content object already holds.
void addControls (ZunoContent& c, Module& m, std::initializer_list<K> list) { controls::add (c, m, list); }

// The four numbers that end an entry are column, row, columns spanned and rows spanned, counted
// from 0. They must fit the column count and the list of row sizes given to module(): in VCO 1,
// with 3 columns and 2 rows, "o1_fine" at 0, 1 is the first knob of the second row. Adding or
// moving a module here also shifts the group boundaries that buildSynthModules() records.
void buildSoundModules (ZunoContent& c)
{
    addControls (c, c.module ("VCO 1", Colours::osc, 3, { 1, 1 }),
                 { { K::knob, "o1_shape", "Shape", osc, 0, 0, 1, 1 },
                   { K::bipolarKnob, "o1_oct", "Octave", osc, 1, 0, 1, 1 },
                   { K::bipolarKnob, "o1_semi", "Semi", osc, 2, 0, 1, 1 },
                   { K::bipolarKnob, "o1_fine", "Fine", osc, 0, 1, 1, 1 },
                   { K::knob, "o1_pw", "PW", osc, 1, 1, 1, 1 },
                   { K::knob, "o1_level", "Level", osc, 2, 1, 1, 1 } });
    addControls (c, c.module ("VCO 2", Colours::osc, 4, { 1, 1 }),
                 { { K::knob, "o2_shape", "Shape", osc, 0, 0, 1, 1 },
                   { K::bipolarKnob, "o2_oct", "Octave", osc, 1, 0, 1, 1 },
                   { K::bipolarKnob, "o2_semi", "Semi", osc, 2, 0, 1, 1 },
                   { K::bipolarKnob, "o2_fine", "Fine", osc, 3, 0, 1, 1 },
                   { K::knob, "o2_pw", "PW", osc, 0, 1, 1, 1 },
                   { K::knob, "o2_level", "Level", osc, 1, 1, 1, 1 },
                   { K::knob, "o2_fm", "FM 1>2", osc, 2, 1, 1, 1 },
                   { K::toggle, "o2_sync", "Sync", osc, 3, 1, 1, 1 } });
    // One module holds three pairs, a row each, and the colour of the knobs tells them apart:
    // sources, folding and unison.
    addControls (c, c.module ("Mix / Unison", Colours::osc, 2, { 1, 1, 1 }),
                 { { K::knob, "sub_level", "Sub", osc, 0, 0, 1, 1 },
                   { K::knob, "noise_level", "Noise", osc, 1, 0, 1, 1 },
                   { K::knob, "fold_amt", "Fold", fx, 0, 1, 1, 1 },
                   { K::bipolarKnob, "fold_sym", "Symmetry", fx, 1, 1, 1, 1 },
                   { K::knob, "uni_voices", "Unison", voice, 0, 2, 1, 1 },
                   { K::knob, "uni_detune", "Detune", voice, 1, 2, 1, 1 } });
    // For the segmented control the label field carries the segment names, separated by bars. It
    // spans all five columns of the low first row, and the cutoff knob takes a block of two by two
    // cells beneath it.
    addControls (c, c.module ("VCF", Colours::filter, 5, { 0.42f, 1, 1 }),
                 { { K::segmented, "f_type", "303|LADDER|LP|BP|HP", filter, 0, 0, 5, 1 },
                   { K::knob, "f_cutoff", "Cutoff", filter, 0, 1, 2, 2 },
                   { K::knob, "f_reso", "Reso", filter, 2, 1, 1, 1 },
                   { K::bipolarKnob, "f_env", "Env Mod", filter, 3, 1, 1, 1 },
                   { K::knob, "accent", "Accent", filter, 4, 1, 1, 1 },
                   { K::knob, "f_drive", "Drive", filter, 2, 2, 1, 1 },
                   { K::knob, "f_key", "Key Trk", filter, 3, 2, 1, 1 } });
    addControls (c, c.module ("Env 1 - Filter", Colours::env, 2, { 1, 1 }),
                 { { K::knob, "e1_a", "Attack", env, 0, 0, 1, 1 },
                   { K::knob, "e1_d", "Decay", env, 1, 0, 1, 1 },
                   { K::knob, "e1_s", "Sustain", env, 0, 1, 1, 1 },
                   { K::knob, "e1_r", "Release", env, 1, 1, 1, 1 } });
    addControls (c, c.module ("Env 2 - Amp", Colours::env, 2, { 1, 1 }),
                 { { K::knob, "e2_a", "Attack", env, 0, 0, 1, 1 },
                   { K::knob, "e2_d", "Decay", env, 1, 0, 1, 1 },
                   { K::knob, "e2_s", "Sustain", env, 0, 1, 1, 1 },
                   { K::knob, "e2_r", "Release", env, 1, 1, 1, 1 } });
    addControls (c, c.module ("Voice", Colours::voice, 3, { 1, 1 }),
                 { { K::knob, "glide", "Glide", voice, 0, 0, 1, 1 },
                   { K::choice, "glide_mode", "Glide Mode", voice, 1, 0, 2, 1 },
                   { K::knob, "bend_range", "Bend", voice, 0, 1, 1, 1 },
                   { K::knob, "vel_sens", "Velocity", voice, 1, 1, 1, 1 },
                   { K::knob, "drift", "Drift", voice, 2, 1, 1, 1 } });

    for (int n = 1; n <= 2; ++n)
    {
        const juce::String prefix = "l" + juce::String (n) + "_";
        auto& m = c.module ("LFO " + juce::String (n), Colours::mod, 2, { 1, 0.5f, 0.5f });
        // toRawUTF8() returns a pointer into the string, so these are named locals that live
        // through the addControls() call below. For n = 1 the rate's id is "l1_rate".
        const auto rate = prefix + "rate", shape = prefix + "shape", sync = prefix + "sync", retrig = prefix + "retrig",
                   div = prefix + "div";
        addControls (c, m,
                     { { K::knob, rate.toRawUTF8(), "Rate", mod, 0, 0, 1, 1 },
                       { K::choice, shape.toRawUTF8(), "", mod, 1, 0, 1, 1 },
                       { K::toggle, sync.toRawUTF8(), "Sync", mod, 0, 1, 1, 1 },
                       { K::toggle, retrig.toRawUTF8(), "Retrig", mod, 1, 1, 1, 1 },
                       { K::choice, div.toRawUTF8(), "", mod, 0, 2, 2, 1 } });
    }

    // Six columns form two groups of source, target and amount, with the amount columns a little
    // narrower. Four rows hold the slots and the taller fifth row the macros.
    auto& matrix = c.module ("Mod Matrix + Macros", Colours::mod, 6, { 1, 1, 1, 1, 2.3f }, { 1.05f, 1.05f, 0.9f, 1.05f, 1.05f, 0.9f });
    // Columns 2 and 5 are left out, because they are the narrow amount columns; macro 3, for
    // example, lands in column 3.
    const int macroColumns[4] = { 0, 1, 3, 4 };
    for (int n = 1; n <= 4; ++n)
    {
        const auto id = "macro" + juce::String (n);
        const auto label = "Macro " + juce::String (n);
        addControls (c, matrix, { { K::knob, id.toRawUTF8(), label.toRawUTF8(), mod, macroColumns[n - 1], 4, 1, 1 } });
    }
    for (int s = 0; s < 8; ++s)
    {
        // Slots 0 to 3 fill the left group from the top and 4 to 7 the right one. Slot 5 gives
        // column (5 / 4) * 3 = 3 and row 5 % 4 = 1, so its source, target and amount sit in
        // columns 3, 4 and 5.
        const int col = (s / 4) * 3, row = s % 4;
        const auto src = zuno::modId (s, "src"), dst = zuno::modId (s, "dst"), amt = zuno::modId (s, "amt");
        addControls (c, matrix,
                     { { K::choice, src.toRawUTF8(), "", mod, col, row, 1, 1 },
                       { K::choice, dst.toRawUTF8(), "", mod, col + 1, row, 1, 1 } });
        auto slider = std::make_unique<juce::Slider>();
        slider->setSliderStyle (juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setColour (juce::Slider::trackColourId, Colours::mod);
        // With no text box the value would be invisible, so a popup shows it while dragging and on
        // hovering.
        slider->setPopupDisplayEnabled (true, true, nullptr, 1200);
        slider->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
        // The attachment keeps a reference to the slider and unregisters from it when destroyed,
        // so it has to be destroyed before the slider.
        c.attachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (c.proc.apvts, amt, *slider));
        matrix.add (*slider, col + 2, row, 1, 1);
        // Moving the pointer hands over ownership but leaves the slider at its address, so the
        // references taken by the attachment and the matrix stay valid.
        c.widgets.push_back (std::move (slider));
    }

    addControls (c, c.module ("Distortion", Colours::fx, 2, { 0.45f, 1, 1 }),
                 { { K::choice, "d_type", "", fx, 0, 0, 2, 1 },
                   { K::knob, "d_drive", "Drive", fx, 0, 1, 1, 1 },
                   { K::knob, "d_tone", "Tone", fx, 1, 1, 1, 1 },
                   { K::knob, "d_mix", "Mix", fx, 0, 2, 2, 1 } });
    addControls (c, c.module ("Chorus", Colours::fx, 2, { 1, 1 }),
                 { { K::knob, "c_rate", "Rate", fx, 0, 0, 1, 1 },
                   { K::knob, "c_depth", "Depth", fx, 1, 0, 1, 1 },
                   { K::knob, "c_mix", "Mix", fx, 0, 1, 2, 1 } });
    addControls (c, c.module ("Delay", Colours::fx, 3, { 0.45f, 1, 1 }),
                 { { K::choice, "dl_div", "", fx, 0, 0, 2, 1 },
                   { K::toggle, "dl_pp", "P-Pong", fx, 2, 0, 1, 1 },
                   { K::knob, "dl_fb", "Feedback", fx, 0, 1, 1, 1 },
                   { K::knob, "dl_tone", "Tone", fx, 1, 1, 1, 1 },
                   { K::knob, "dl_mix", "Mix", fx, 2, 1, 1, 1 } });
    addControls (c, c.module ("Reverb", Colours::fx, 2, { 1, 1 }),
                 { { K::knob, "rv_size", "Size", fx, 0, 0, 1, 1 },
                   { K::knob, "rv_damp", "Damp", fx, 1, 0, 1, 1 },
                   { K::knob, "rv_width", "Width", fx, 0, 1, 1, 1 },
                   { K::knob, "rv_mix", "Mix", fx, 1, 1, 1, 1 } });
}

// Must run after the sound modules, since the caller marks the start of this group by the length
// of the module list. The buttons used here are members of the content object; they are only given
// tooltips and a place.
void buildSequencerModules (ZunoContent& c)
{
    auto& arp = c.module ("Sequencer / Arp", Colours::seq, 5, { 0.5f, 1, 0.42f });
    addControls (c, arp,
                 { { K::choice, "seq_rate", "Rate", seq, 0, 0, 2, 1 },
                   { K::choice, "arp_mode", "Arp Mode", seq, 2, 0, 3, 1 },
                   { K::knob, "seq_len", "Length", seq, 0, 1, 1, 1 },
                   { K::knob, "seq_swing", "Swing", seq, 1, 1, 1, 1 },
                   { K::knob, "seq_gate", "Gate", seq, 2, 1, 1, 1 },
                   { K::knob, "seq_root", "Root", seq, 3, 1, 1, 1 },
                   { K::knob, "arp_oct", "Arp Oct", seq, 4, 1, 1, 1 } });
    c.randomButton.setTooltip ("Generate a new acid line");
    c.mutateButton.setTooltip ("Change a few steps of the current line");
    // The three buttons share the five columns of the last row as 2, 2 and 1.
    arp.add (c.randomButton, 0, 2, 2, 1);
    arp.add (c.mutateButton, 2, 2, 2, 1);
    arp.add (c.clearButton, 4, 2, 1, 1);

    auto& steps = c.module ("Step Sequencer  -  303 Style", Colours::seq, 1, { 1 });
    // Keeps the module's address for use outside this function, so the module must not move in
    // memory while the pointer is in use.
    c.seqModule = &steps;
    for (int i = 0; i < 16; ++i)
    {
        // Each column gets the parameter state and its step index from 0 to 15. The children of
        // this module are added directly, without a grid cell, so their bounds have to be set
        // separately from the grid.
        c.steps.push_back (std::make_unique<StepColumn> (c.proc.apvts, i));
        steps.addAndMakeVisible (*c.steps.back());
    }
    // The loop follows the number of buttons the content object holds, so their count is not
    // repeated here. Users see the memories numbered from 1.
    for (int i = 0; i < (int) c.patternButtons.size(); ++i)
    {
        auto& b = *c.patternButtons[(size_t) i];
        b.setTooltip ("Pattern memory " + juce::String (i + 1) + ". An empty memory starts as a copy of the current pattern.");
        steps.addAndMakeVisible (b);
    }
    c.seqPrevButton.setTooltip ("Shift the pattern one step to the left");
    c.seqNextButton.setTooltip ("Shift the pattern one step to the right");
    steps.addAndMakeVisible (c.seqPrevButton);
    steps.addAndMakeVisible (c.seqNextButton);
    steps.addAndMakeVisible (c.midiButton);
}
} // namespace

// Both marks are list lengths taken between the steps, so the sequencer group runs from
// seqModulesBegin up to, but not including, masterModulesBegin. If the list starts empty and every
// module() call appends one entry, the 14 sound modules and 2 sequencer modules give 14 and 16.
// Whatever is appended afterwards falls behind the second mark.
void buildSynthModules (ZunoContent& c)
{
    buildSoundModules (c);
    c.seqModulesBegin = (int) c.modules.size();
    buildSequencerModules (c);
    c.masterModulesBegin = (int) c.modules.size();
}

void setUpKeyboard (ZunoContent& c)
{
    auto& k = c.keyboard;
    // MIDI notes 24 to 96 are six octaves plus the closing C. With middle C, note 60, named C4 by
    // the next call, the keys run from C1 to C7.
    k.setAvailableRange (24, 96);
    k.setOctaveForMiddleC (4);
    // In the monochrome theme the white keys are partly transparent, which tones them down against
    // the background. The theme is read here once, so the colours follow a later change only if
    // this function runs again.
    k.setColour (juce::MidiKeyboardComponent::whiteNoteColourId,
                 juce::Colour (0xffd8dbe0).withAlpha (theme == monochromeTheme ? 0.75f : 1.0f));
    k.setColour (juce::MidiKeyboardComponent::blackNoteColourId, juce::Colour (0xff16181c));
    k.setColour (juce::MidiKeyboardComponent::keySeparatorLineColourId, juce::Colour (0xff60656e));
    // The overlays are translucent so that the key beneath stays visible; a held key is tinted
    // much more strongly than one under the mouse.
    k.setColour (juce::MidiKeyboardComponent::keyDownOverlayColourId, Colours::filter.withAlpha (0.8f));
    k.setColour (juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId, Colours::filter.withAlpha (0.3f));
    k.setColour (juce::MidiKeyboardComponent::shadowColourId, juce::Colours::black.withAlpha (0.4f));
}
} // namespace zui
