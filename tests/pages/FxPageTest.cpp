// The FX page in a real window: every control moves the parameter its label
// names, and the live-effect buttons hold, latch and light through clicks.
#include "PageWindow.h"
#include "editor/Widgets.h"
#include <gtest/gtest.h>

namespace
{
// The state a bound control shows for its parameter.
double shown (juce::Component& c)
{
    // The first cast that matches decides how the state is read: the slider's value for a knob, 1
    // or 0 for a toggle, the selected index for a choice.
    if (auto* k = dynamic_cast<zui::Knob*> (&c))
        return k->slider.getValue();
    if (auto* t = dynamic_cast<zui::Toggle*> (&c))
        return t->button.getToggleState() ? 1.0 : 0.0;
    if (auto* ch = dynamic_cast<zui::Choice*> (&c))
        return ch->box.getSelectedItemIndex();
    // Another kind of component reads -1 at both ends of the parameter's range, so the strict
    // comparison in the label test fails for it instead of passing by accident.
    return -1.0;
}

// Needed because the visible text sits in a different place for each control type: knobs and
// choices carry a label, toggles carry it on their button.
juce::String labelOf (juce::Component& c)
{
    if (auto* k = dynamic_cast<zui::Knob*> (&c))
        return k->label;
    if (auto* t = dynamic_cast<zui::Toggle*> (&c))
        return t->button.getButtonText();
    if (auto* ch = dynamic_cast<zui::Choice*> (&c))
        return ch->label;
    return "?";
}

// Returns the first item whose text matches, ignoring case, or null. An empty label matches the
// control that has no text, which is how the target choices are found. The module keeps ownership.
juce::Component* control (zui::Module& m, const juce::String& label)
{
    for (auto& item : m.items)
        if (labelOf (*item.component).equalsIgnoreCase (label))
            return item.component;
    return nullptr;
}

// The value is the host's 0 to 1 range, not the parameter's own units. The id must exist, because
// the looked-up parameter is used directly.
void setNormalised (ZunoVSTProcessor& p, const juce::String& id, float v)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (v);
}

struct FxPageTest : ::testing::Test
{
    // GoogleTest builds a new fixture for each test, so parameters and flags do not carry over
    // between tests. The windows are locals of the test bodies and are gone before the processor
    // is destroyed.
    ZunoVSTProcessor proc;
};
} // namespace

// Drives each parameter to 0 and then to 1 and expects the named control to show a larger value
// the second time. Afterwards it checks the panel grid and which knobs are bipolar.
TEST_F (FxPageTest, EveryLabelMovesItsParameter)
{
    struct Row
    {
        const char* panel;
        const char* label; // "" is the panel's target choice
        const char* id;
    };
    const Row rows[] = {
        { "DJ Filter", "On", "fx_flt_on" },        { "DJ Filter", "", "fx_flt_tgt" },
        { "DJ Filter", "LP <> HP", "fx_flt_freq" }, { "DJ Filter", "Reso", "fx_flt_reso" },
        { "Ringmod", "On", "fx_ring_on" },          { "Ringmod", "Freq", "fx_ring_freq" },
        { "Ringmod", "Mix", "fx_ring_mix" },        { "Bitcrusher", "Bits", "fx_cr_bits" },
        { "Bitcrusher", "Downsmp", "fx_cr_down" },  { "Bitcrusher", "Mix", "fx_cr_mix" },
        { "Phaser", "Rate", "fx_ph_rate" },         { "Phaser", "Depth", "fx_ph_depth" },
        { "Phaser", "Feedback", "fx_ph_fb" },       { "Phaser", "Mix", "fx_ph_mix" },
        { "Flanger", "Rate", "fx_fl_rate" },        { "Flanger", "Depth", "fx_fl_depth" },
        { "Flanger", "Feedback", "fx_fl_fb" },      { "Flanger", "Mix", "fx_fl_mix" },
        { "Delay 2", "Time", "fx_dl_div" },         { "Delay 2", "Feedback", "fx_dl_fb" },
        { "Delay 2", "Mix", "fx_dl_mix" },          { "Delay 2", "P-Pong", "fx_dl_pp" },
        { "Delay 2", "", "fx_dl_tgt" },             { "Reverb 2", "Size", "fx_rv_size" },
        { "Reverb 2", "Damp", "fx_rv_damp" },       { "Reverb 2", "Mix", "fx_rv_mix" },
        { "Reverb 2", "On", "fx_rv_on" },           { "Live FX  (hold)", "", "fx_live_tgt" },
        { "Live FX  (hold)", "Latch", "fx_live_latch" }, { "Live FX  (hold)", "Stutter", "fx_stut_div" },
        { "Live FX  (hold)", "Tape", "fx_tape_time" },   { "Live FX  (hold)", "Gater", "fx_gate_div" },
        { "Live FX  (hold)", "Riser", "fx_riser_time" },
    };
    ztest::PageWindow w (proc, 5);
    for (const auto& r : rows)
    {
        // The panel is looked up first because labels such as "Mix" and "Feedback" occur in
        // several panels.
        auto* c = control (ztest::moduleTitled (*w.page, r.panel), r.label);
        // Must be an ASSERT: the lines below dereference the control.
        ASSERT_NE (c, nullptr) << r.panel << " / " << r.label;
        setNormalised (proc, r.id, 0.0f);
        ztest::pumpMessages (5);
        // The low end is read from the control rather than assumed, since the ranges differ
        // between knobs, toggles and choices.
        const double low = shown (*c);
        setNormalised (proc, r.id, 1.0f);
        ztest::pumpMessages (5);
        // A control bound to some other parameter shows the same value both times, so the strict
        // comparison catches a swapped id.
        EXPECT_GT (shown (*c), low) << r.panel << " / " << r.label << " is not bound to " << r.id;
    }

    // Seven effect panels of three columns, then the live panel of four.
    ASSERT_EQ (w.page->modules.size(), 8u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (w.page->modules[i]->columns, 3) << w.page->modules[i]->title;
    EXPECT_EQ (w.page->modules[7]->columns, 4);
    EXPECT_EQ (w.page->modules[0]->getY(), w.page->modules[3]->getY());
    EXPECT_EQ (w.page->modules[4]->getY(), w.page->modules[7]->getY());
    // The bottom edge is already the first pixel row below a panel, so strictly greater means a
    // gap of at least one pixel between the two rows.
    EXPECT_GT (w.page->modules[4]->getY(), w.page->modules[0]->getBottom());

    // The cast of a null pointer gives null, so an unknown label counts as not bipolar. The loop
    // above has already asserted that the labels used here exist.
    auto bipolar = [&] (const char* panel, const char* label) {
        auto* k = dynamic_cast<zui::Knob*> (control (ztest::moduleTitled (*w.page, panel), label));
        return k != nullptr && (bool) k->slider.getProperties()["bipolar"];
    };
    EXPECT_TRUE (bipolar ("DJ Filter", "LP <> HP"));
    EXPECT_FALSE (bipolar ("Ringmod", "Freq"));
    EXPECT_FALSE (bipolar ("Live FX  (hold)", "Tape"));
}

// The steps build on each other: the latch setting and the flag left by one block are the starting
// point of the next, so their order matters.
TEST_F (FxPageTest, LiveButtonsHoldOrLatchAndLight)
{
    ztest::PageWindow w (proc, 5);
    auto& stutter = ztest::holdButton (*w.page, "STUTTER");

    // Without latch the effect runs exactly while the button is held.
    setNormalised (proc, "fx_live_latch", 0.0f);
    w.press (stutter);
    EXPECT_TRUE (proc.fxStutter.load());
    // The flag is checked before the tick and the light after it, because the light is refreshed
    // by the page's tick.
    w.page->tick();
    EXPECT_TRUE (stutter.lit);
    w.release (stutter);
    EXPECT_FALSE (proc.fxStutter.load());
    w.page->tick();
    EXPECT_FALSE (stutter.lit);

    // With latch each press switches it; releases do nothing.
    setNormalised (proc, "fx_live_latch", 1.0f);
    // A click is a press and a release, so the flag still being set proves that the release did
    // not end the effect.
    w.click (stutter);
    EXPECT_TRUE (proc.fxStutter.load());
    w.page->tick();
    EXPECT_TRUE (stutter.lit);

    // Latch off while latched on: it stays on until one more press and release.
    setNormalised (proc, "fx_live_latch", 0.0f);
    w.page->tick();
    EXPECT_TRUE (proc.fxStutter.load());
    EXPECT_TRUE (stutter.lit);
    w.click (stutter);
    EXPECT_FALSE (proc.fxStutter.load());

    // Two latched clicks cancel out. This also leaves stutter off, which the last check of the
    // test relies on.
    setNormalised (proc, "fx_live_latch", 1.0f);
    w.click (stutter);
    w.click (stutter);
    EXPECT_FALSE (proc.fxStutter.load());

    // Each button drives its own flag; a flag set elsewhere lights after one tick.
    const std::pair<const char*, std::atomic<bool>*> flags[] = {
        { "TAPE STOP", &proc.fxTapeStop }, { "GATER", &proc.fxGater }, { "RISER", &proc.fxRiser } };
    for (auto& [label, flag] : flags)
    {
        // Latch is still on here, so the flag survives the release inside the click and can be
        // read afterwards.
        w.click (ztest::holdButton (*w.page, label));
        EXPECT_TRUE (flag->load()) << label;
        // Cleared by hand so that the riser is off again when its light is checked below.
        flag->store (false);
    }
    proc.fxGater = true;
    w.page->tick();
    EXPECT_TRUE (ztest::holdButton (*w.page, "GATER").lit);
    EXPECT_FALSE (ztest::holdButton (*w.page, "RISER").lit);
    EXPECT_FALSE (proc.fxStutter.load());
}

TEST_F (FxPageTest, ScreenshotsInEveryTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        ztest::PageWindow w (proc, 5, t);
        // Lights one button for the picture; the tick has to come before the screenshot for the
        // light to show.
        proc.fxTapeStop = true;
        w.page->tick();
        EXPECT_TRUE (w.screenshot ("fx-page-theme-" + juce::String (t)).existsAsFile());
        proc.fxTapeStop = false;
    }
}
