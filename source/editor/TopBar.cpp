#include "core/PluginProcessor.h"
#include "editor/ContentParts.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"

namespace zui
{
void buildTopBar (ZunoContent& c)
{
    auto& tree = c.proc.apvts;

    c.presetBox.getProperties().set ("solid", true);
    c.presetBox.setColour (juce::ComboBox::arrowColourId, Colours::filter);
    c.presetBox.setTextWhenNothingSelected ("Custom");
    c.addAndMakeVisible (c.presetBox);

    const std::pair<juce::TextButton*, const char*> tools[] = {
        { &c.undoButton, "Undo the last change (knob, preset, pattern ...)" },
        { &c.redoButton, "Redo" },
        { &c.aButton, "A/B compare: sound A" },
        { &c.bButton, "A/B compare: sound B (the first time B is a copy of A)" },
        { &c.copyButton, "Copy the sound you hear now to the other slot (A to B or B to A)" },
        { &c.favButton, "Add or remove this preset from your favourites (top of the preset list)" },
        { &c.findButton, "Search presets by name" },
    };
    for (auto& [button, tip] : tools)
    {
        button->setTooltip (tip);
        c.addAndMakeVisible (*button);
    }
    c.addChildComponent (c.updateButton);
    c.refButton.setTooltip ("Reference track: hear a finished track at the same loudness and see its spectrum (white line). "
                            "Right click: load / remove.");
    c.addAndMakeVisible (c.refButton);

    c.playButton.setTooltip ("Play / stop the internal clock (used when the host is not playing, and in the stand-alone app)");
    c.panicButton.setTooltip ("Stop all sound now: notes, sequencer, drums, rolls, live FX and the ZunoVST clock");
    c.panicButton.setColour (juce::TextButton::textColourOffId, Colours::live);
    for (auto* b : { &c.presetPrevButton, &c.presetNextButton, &c.saveButton, &c.menuButton, &c.playButton, &c.panicButton })
        c.addAndMakeVisible (*b);

    auto& t = c.tempoSlider;
    t.setSliderStyle (juce::Slider::IncDecButtons);
    t.setRange (40.0, 250.0, 0.5);
    t.setValue ((double) c.proc.internalTempo.load(), juce::dontSendNotification);
    t.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 52, 30);
    t.setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Vertical);
    t.setColour (juce::Slider::textBoxTextColourId, Colours::text);
    t.setColour (juce::Slider::textBoxBackgroundColourId, fieldBg());
    t.setColour (juce::Slider::textBoxOutlineColourId, outlineCol());
    t.setTooltip ("Tempo of the internal clock (BPM)");
    c.addAndMakeVisible (t);

    c.playModeSel = std::make_unique<Segmented> (tree, "play_mode", juce::StringArray { "KEYS", "SEQ", "ARP" }, Colours::seq);
    c.addAndMakeVisible (*c.playModeSel);
    c.masterKnob = std::make_unique<Knob> (tree, "master", "Master", Colours::filter, false);
    c.addAndMakeVisible (*c.masterKnob);

    const std::pair<juce::TextButton*, const char*> rig[] = {
        { &c.liveAutoButton, "ATEM auto switch on / off" },
        { &c.vizorButton, "Open Vizor on ZunoHub (log in with your own account)" },
        { &c.streamButton, "ATEM stream" },
        { &c.logoButton, "ATEM logo (downstream key 1) on / off" },
        { &c.recButton, "REC: records the ZunoVST audio to WAV" },
    };
    for (auto& [button, tip] : rig)
    {
        button->setTooltip (tip);
        button->setClickingTogglesState (false);
        c.addAndMakeVisible (*button);
    }
}
} // namespace zui
