// One step of the synth sequencer: layout, binding of its four parameters and
// the running-step light.
#include "EditorTestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/LookAndFeel.h"
#include "editor/StepColumn.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
// Builds step columns on a real processor's parameter tree and checks them from outside: child
// bounds after a resize, parameter values after mouse input, and pixels of a snapshot. Each test
// gets its own processor and look, and both outlive the columns, which are locals of the test
// body. Theme and panel opacity are globals shared by the whole process, so TearDown puts back
// theme 1 and 0.35 whatever a test has set.
struct StepColumnTest : ::testing::Test
{
    ZunoVSTProcessor proc;
    zui::LookAndFeel lf;
    void TearDown() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
    // Reads the value in the parameter's own range, not 0 to 1, so a note of 17 reads 17. The
    // lookup is dereferenced unchecked: the step and field must name an existing parameter.
    float real (int step, const char* field) { return proc.apvts.getRawParameterValue (zuno::stepId (step, field))->load(); }
    juce::RangedAudioParameter& param (int step, const char* field) { return *proc.apvts.getParameter (zuno::stepId (step, field)); }
};
} // namespace

TEST_F (StepColumnTest, LayoutSplitsHeaderNoteBarAndButtonRows)
{
    struct Case { int w, h; juce::Rectangle<int> bar, gate, acc, slide; };
    // The button rows are stacked from the bottom: 4 px margin, 20 px rows, 2 px gaps. At height
    // 200 that puts them at 176, 154 and 132, and the bar gets what is left under the header. At
    // height 80 the bar is down to 0 and the gate row is cut to the 8 px between 24 and 32. At 4 x
    // 4 no size may go negative.
    const Case cases[] = {
        { 60, 200, { 4, 25, 52, 104 }, { 4, 132, 52, 20 }, { 4, 154, 52, 20 }, { 4, 176, 52, 20 } },
        { 60, 80, { 4, 25, 52, 0 }, { 4, 24, 52, 8 }, { 4, 34, 52, 20 }, { 4, 56, 52, 20 } },
        { 65, 160, { 4, 25, 57, 64 }, { 4, 92, 57, 20 }, { 4, 114, 57, 20 }, { 4, 136, 57, 20 } }, // the SYNTH page's size
        { 4, 4, { 4, 5, 0, 0 }, { 4, 4, 0, 0 }, { 4, 4, 0, 0 }, { 4, 4, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        zui::StepColumn col (proc.apvts, 0);
        col.setSize (c.w, c.h);
        EXPECT_EQ (col.noteBar.getBounds(), c.bar) << c.w << "x" << c.h;
        EXPECT_EQ (col.gateButton.getBounds(), c.gate) << c.w << "x" << c.h;
        EXPECT_EQ (col.accButton.getBounds(), c.acc) << c.w << "x" << c.h;
        EXPECT_EQ (col.slideButton.getBounds(), c.slide) << c.w << "x" << c.h;
    }
}

TEST_F (StepColumnTest, ControlsAreBoundToTheirStepThroughTheWindow)
{
    zui::StepColumn col (proc.apvts, 9);
    EXPECT_FALSE (col.getProperties().contains ("paramId")) << "step columns offer no MIDI learn";
    col.setLookAndFeel (&lf);
    col.setSize (65, 160);
    ztest::showOnDesktop (col);
    ztest::PeerMouse mouse (col);

    // Toggles: one click each flips that step's parameter only.
    const bool gateBefore = real (9, "gate") > 0.5f;
    mouse.click (col.gateButton, { 20.0f, 10.0f });
    mouse.pause();
    mouse.click (col.accButton, { 20.0f, 10.0f });
    mouse.pause();
    mouse.click (col.slideButton, { 20.0f, 10.0f });
    mouse.pause();
    ztest::pumpMessages();
    // Gate is compared with its earlier state, so its default may be either. Accent and slide must
    // start off for a single click to leave them on.
    EXPECT_NE (real (9, "gate") > 0.5f, gateBefore);
    EXPECT_GT (real (9, "acc"), 0.5f);
    EXPECT_GT (real (9, "slide"), 0.5f);
    // The neighbouring step must stay untouched, which catches a binding that is off by one.
    EXPECT_LT (real (8, "acc"), 0.5f);

    // The note bar follows the host and returns to 0 on a double-click.
    param (9, "note").setValueNotifyingHost (param (9, "note").convertTo0to1 (17.0f));
    ztest::pumpMessages();
    EXPECT_DOUBLE_EQ (col.noteBar.getValue(), 17.0);
    EXPECT_EQ (col.noteBar.getTextFromValue (17.0), param (9, "note").getText (param (9, "note").getValue(), 0))
        << "the bar shows the parameter's note name";
    mouse.doubleClick (col.noteBar, { 20.0f, 20.0f });
    ztest::pumpMessages();
    // Reads the parameter rather than the bar, so the reset must have travelled back from the
    // control to the processor.
    EXPECT_FLOAT_EQ (real (9, "note"), 0.0f);
    col.removeFromDesktop();
    col.setLookAndFeel (nullptr);
}

TEST_F (StepColumnTest, LightShowsTheRunningStepAndBeatGroupsAreWashed)
{
    zui::applyTheme (0);
    zui::panelAlpha = 1.0f;
    // Every picture comes from a new column that is never put on the desktop, so nothing carries
    // over from one step or light state to the next.
    auto paintColumn = [&] (int step, bool lit) {
        zui::StepColumn col (proc.apvts, step);
        col.setLookAndFeel (&lf);
        col.lit = lit;
        col.setSize (65, 160);
        auto img = ztest::snapshot (col);
        col.setLookAndFeel (nullptr);
        return img;
    };
    // The light's centre: (x + 12.5, hh / 2) with hh = 22.
    const auto lit = paintColumn (2, true);
    const auto unlit = paintColumn (2, false);
    EXPECT_TRUE (ztest::near (lit.getPixelAt (12, 11), zui::Colours::fx)) << lit.getPixelAt (12, 11).toString();
    EXPECT_TRUE (ztest::near (unlit.getPixelAt (12, 11), juce::Colour (0xff3a1726)));
    ztest::saveScreenshot (lit, "stepcolumn_lit_theme0");

    struct Case { int step; bool washed; };
    // Step 4 is the unwashed reference. The point lies in the header, to the right of the light,
    // and must show plain background at every step because the unwashed cases are compared for
    // exact equality.
    const auto plain = paintColumn (4, false).getPixelAt (40, 12);
    // First and last step of each group of four: 0 to 3 and 8 to 11 are washed, 4 to 7 and 12 to
    // 15 are not.
    for (const auto& c : { Case { 0, true }, Case { 3, true }, Case { 4, false }, Case { 7, false },
                           Case { 8, true }, Case { 11, true }, Case { 12, false }, Case { 15, false } })
    {
        const auto px = paintColumn (c.step, false).getPixelAt (40, 12);
        if (c.washed)
            EXPECT_GT (px.getPerceivedBrightness(), plain.getPerceivedBrightness()) << "step " << c.step;
        else
            EXPECT_EQ (px, plain) << "step " << c.step;
    }
}
