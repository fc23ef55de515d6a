// The MASTER page: the master chain's modules.
#include "core/PluginProcessor.h"
#include "editor/ContentControls.h"
#include "editor/ContentParts.h"
#include "editor/PluginEditor.h"

namespace zui
{
// Each control entry gives its kind, parameter id, label and colour, then column, row, column span
// and row span. In the four-column EQ, live_lock at 3, 0 therefore sits at the right end of the
// top row, level with the On switch at 0, 0.
void buildMasterModules (ZunoContent& c)
{
    using namespace controls::palette;
    using K = controls::Control;
    // Captures the content by reference and is used only during this call.
    auto add = [&c] (Module& m, std::initializer_list<K> list) { controls::add (c, m, list); };

    add (c.module ("Input", Colours::filter, 1, { 1, 1 }),
         { { K::knob, "low_cut", "Low Cut", filter, 0, 0, 1, 1 }, { K::knob, "width", "Width", filter, 0, 1, 1, 1 } });
    add (c.module ("EQ - 3 Band", Colours::filter, 4, { 0.38f, 1, 1 }),
         { { K::toggle, "eq_on", "On", filter, 0, 0, 1, 1 },
           { K::bipolarKnob, "eq_lg", "Low", filter, 0, 1, 1, 1 },
           { K::bipolarKnob, "eq_mg", "Mid", filter, 1, 1, 1, 1 },
           { K::bipolarKnob, "eq_hg", "High", filter, 2, 1, 1, 1 },
           { K::knob, "eq_mq", "Mid Q", filter, 3, 1, 1, 1 },
           { K::knob, "eq_lf", "Low Hz", filter, 0, 2, 1, 1 },
           { K::knob, "eq_mf", "Mid Hz", filter, 1, 2, 1, 1 },
           { K::knob, "eq_hf", "High Hz", filter, 2, 2, 1, 1 },
           { K::toggle, "live_lock", "Live", live, 3, 0, 1, 1 } });
    add (c.module ("Compressor", Colours::mod, 3, { 0.38f, 1, 1 }),
         { { K::toggle, "comp_on", "On", mod, 0, 0, 1, 1 },
           { K::knob, "comp_thr", "Thresh", mod, 0, 1, 1, 1 },
           { K::knob, "comp_ratio", "Ratio", mod, 1, 1, 1, 1 },
           { K::knob, "comp_makeup", "Makeup", mod, 2, 1, 1, 1 },
           { K::knob, "comp_att", "Attack", mod, 0, 2, 1, 1 },
           { K::knob, "comp_rel", "Release", mod, 1, 2, 1, 1 },
           { K::knob, "comp_mix", "Mix", mod, 2, 2, 1, 1 } });
    add (c.module ("Tape", Colours::osc, 1, { 0.38f, 1, 1 }),
         { { K::toggle, "sat_on", "On", osc, 0, 0, 1, 1 },
           { K::knob, "sat_drive", "Drive", osc, 0, 1, 1, 1 },
           { K::knob, "sat_mix", "Mix", osc, 0, 2, 1, 1 } });
    // The Output knob edits the parameter "master", which the mixer page shows as its Master knob.
    add (c.module ("Limiter", Colours::fx, 2, { 0.38f, 1, 1 }),
         { { K::toggle, "lim_on", "On", fx, 0, 0, 1, 1 },
           { K::knob, "lim_gain", "Gain", fx, 0, 1, 1, 1 },
           { K::knob, "lim_ceil", "Ceiling", fx, 1, 1, 1, 1 },
           { K::knob, "lim_rel", "Release", fx, 0, 2, 1, 1 },
           { K::knob, "master", "Output", fx, 1, 2, 1, 1 } });

    auto& loud = c.module ("Meters - Loudness (LUFS)", Colours::seq, 4, { 1.5f, 0.55f, 0.5f, 1 }, { 1.5f, 1, 1, 1 });
    // The content object owns the meters and the module is handed a reference, so the object must
    // be created before it is dereferenced for the add below. The loudness view and the graphic EQ
    // follow the same order.
    c.meters = std::make_unique<Meters> (c.proc.engine.master);
    loud.add (*c.meters, 0, 0, 1, 4);
    c.lufsView = std::make_unique<LufsView> (c.proc);
    loud.add (*c.lufsView, 1, 0, 3, 1);
    add (loud, { { K::choice, "lufs_target", "", seq, 1, 1, 3, 1 }, { K::toggle, "lufs_auto", "Auto", seq, 1, 2, 1, 1 } });
    loud.add (c.resetButton, 2, 2, 2, 1);
    // Gain and ceiling name the same parameters as the Limiter module above, placed here so that
    // they can be set while watching the loudness. A renamed id has to change in both places.
    add (loud,
         { { K::knob, "lufs_custom", "Custom", seq, 1, 3, 1, 1 },
           { K::knob, "lim_gain", "Lim Gain", fx, 2, 3, 1, 1 },
           { K::knob, "lim_ceil", "Ceiling", fx, 3, 3, 1, 1 } });
    // The click just raises a request flag and leaves the meter's readings untouched here. The
    // lambda holds a reference to the content, which owns the button, so the two end together.
    c.resetButton.onClick = [&c] { c.proc.engine.master.meter.resetRequest.store (true); };

    auto& geq = c.module ("Graphic EQ - 20 Band", Colours::filter, 12, { 0.17f, 1 });
    add (geq, { { K::toggle, "geq_on", "On", filter, 0, 0, 1, 1 } });
    geq.add (c.flatButton, 1, 0, 1, 1);
    c.graphicEq = std::make_unique<GraphicEQ> (c.proc.apvts);
    // The equaliser spans all twelve columns of the second row, under the On switch and the Flat
    // button, which take one column each.
    geq.add (*c.graphicEq, 0, 1, 12, 1);
    // The pointer is looked up at the time of the click, so the graphic EQ must exist for as long
    // as the button can be pressed.
    c.flatButton.onClick = [&c] { c.graphicEq->flatten(); };
}
} // namespace zui
