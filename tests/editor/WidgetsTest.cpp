// Knobs, toggles, choice boxes and segmented selectors: their layout, and that
// they are really bound to their parameters, both ways, through real windows.
#include "EditorTestSupport.h"
#include "core/PluginProcessor.h"
#include "core/Parameters.h"
#include "editor/LookAndFeel.h"
#include "editor/Module.h"
#include "editor/StepColumn.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include <gtest/gtest.h>

namespace
{
// Records what a host would hear from the processor.
struct HostEar : juce::AudioProcessorListener
{
    // Stores the value as the host receives it, normalised to 0..1, under the parameter's index.
    // Compare it with real() only where the parameter's own range is also 0..1.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { begun.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ended.push_back (index); }
    // Kept in order of arrival, so changes.back() is the value the host was left with. A test that
    // registers an ear must remove it again before the ear goes out of scope, as the processor
    // outlives it.
    std::vector<std::pair<int, float>> changes;
    std::vector<int> begun, ended;
};

struct WidgetTest : ::testing::Test
{
    ZunoVSTProcessor proc;
    zui::LookAndFeel lf;

    // Dereferences the lookup directly, so the id must exist. Values set through the result are
    // normalised.
    juce::RangedAudioParameter& param (const juce::String& id) { return *proc.apvts.getParameter (id); }
    // Reads the value in the parameter's own units, such as a choice index, unlike the normalised
    // values that param() takes.
    float real (const juce::String& id) { return proc.apvts.getRawParameterValue (id)->load(); }
    // Gives the index that listener callbacks report, so a test can match what HostEar recorded to
    // a parameter id.
    int indexOf (const juce::String& id)
    {
        return dynamic_cast<juce::AudioProcessorParameterWithID*> (proc.apvts.getParameter (id))->getParameterIndex();
    }

    // A window holding one widget at the origin.
    struct Window : juce::Component
    {
        // Adds the widget without owning it, so tests declare the widget before the window. The
        // window is shown last, once the look and the bounds are in place.
        Window (juce::Component& w, juce::LookAndFeel& lf, int width, int height)
        {
            setLookAndFeel (&lf);
            addAndMakeVisible (w);
            setSize (width, height);
            w.setBounds (getLocalBounds());
            ztest::showOnDesktop (*this);
        }
        // Lets go of the look-and-feel before the component goes; JUCE expects none to be in use
        // when it is destroyed.
        ~Window() override { setLookAndFeel (nullptr); }
    };
};
} // namespace

TEST_F (WidgetTest, LayoutsFollowTheirSizeRules)
{
    // The slider is the largest square that fits above a 16 px strip, centred in that space. For
    // 100x60, 44 px of height remain, so the square is 44 wide at x = (100 - 44) / 2 = 28. At
    // 10x10 nothing remains and the side is 0, not negative.
    struct KnobCase { int w, h; juce::Rectangle<int> slider; };
    for (const auto& c : { KnobCase { 60, 80, { 0, 2, 60, 60 } }, KnobCase { 10, 10, { 5, 0, 0, 0 } },
                           KnobCase { 100, 60, { 28, 0, 44, 44 } }, KnobCase { 40, 100, { 0, 22, 40, 40 } } })
    {
        zui::Knob k (proc.apvts, "f_reso", "Reso", zui::Colours::filter);
        k.setSize (c.w, c.h);
        EXPECT_EQ (k.slider.getBounds(), c.slider) << "knob " << c.w << "x" << c.h;
    }

    // The button is at most 30 px high and centred: height 50 gives y = 10. Height 31 gives y = 0,
    // because half of the one spare pixel rounds down, and height 20 shrinks the button.
    struct ToggleCase { int h; juce::Rectangle<int> button; };
    for (const auto& c : { ToggleCase { 50, { 0, 10, 70, 30 } }, ToggleCase { 20, { 0, 0, 70, 20 } }, ToggleCase { 31, { 0, 0, 70, 30 } } })
    {
        zui::Toggle t (proc.apvts, "o2_sync", "Sync", zui::Colours::osc);
        t.setSize (70, c.h);
        EXPECT_EQ (t.button.getBounds(), c.button) << "toggle h " << c.h;
        EXPECT_EQ (t.button.getButtonText(), "SYNC");
    }

    // The box is at most 24 px high and centred in what remains. A label takes 14 px from the top
    // first: of 40 px, 26 remain, so y = 14 + 1 = 15. With a label and a height of 10, the box
    // collapses to zero height.
    struct ChoiceCase { const char* label; int h; juce::Rectangle<int> box; };
    for (const auto& c : { ChoiceCase { "", 40, { 0, 8, 90, 24 } }, ChoiceCase { "Type", 40, { 0, 15, 90, 24 } },
                           ChoiceCase { "", 16, { 0, 0, 90, 16 } }, ChoiceCase { "Type", 10, { 0, 10, 90, 0 } } })
    {
        zui::Choice ch (proc.apvts, "f_type", c.label, zui::Colours::filter);
        ch.setSize (90, c.h);
        EXPECT_EQ (ch.box.getBounds(), c.box) << "choice '" << c.label << "' h " << c.h;
    }
}

TEST_F (WidgetTest, ChoiceListsTheParameterChoicesAndFollowsIt)
{
    zui::Choice ch (proc.apvts, "f_type", "Type", zui::Colours::filter);
    // An ASSERT, because the next checks read the first item and need the list to be filled.
    ASSERT_EQ (ch.box.getNumItems(), 5);
    EXPECT_EQ (ch.box.getItemText (0), "Acid 303");
    // Item ids start at 1, since a juce::ComboBox uses id 0 for nothing selected. Indices still
    // start at 0.
    EXPECT_EQ (ch.box.getItemId (0), 1);
    // The host side speaks in normalised values, so index 3 of five choices is sent as 3 / 4 =
    // 0.75.
    param ("f_type").setValueNotifyingHost (param ("f_type").convertTo0to1 (3.0f));
    ztest::pumpMessages();
    EXPECT_EQ (ch.box.getSelectedItemIndex(), 3);

    // The synchronous notification runs the box's listeners before the call returns, so the
    // parameter can be read on the next line without pumping messages.
    ch.box.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ ((int) real ("f_type"), 1);

    // Not a choice parameter, or no parameter at all: an empty, unbound box.
    zui::Choice notChoice (proc.apvts, "f_reso", "Reso", zui::Colours::filter);
    zui::Choice missing (proc.apvts, "no_such_param", "X", zui::Colours::filter);
    EXPECT_EQ (notChoice.box.getNumItems(), 0);
    EXPECT_EQ (missing.box.getNumItems(), 0);
    // A null attachment means nothing ties the box to the processor.
    EXPECT_EQ (missing.attachment, nullptr);
}

TEST_F (WidgetTest, SegmentClicksThroughTheWindowSelectByPosition)
{
    // Four names share 200 px, so each segment is 50 px wide, while the parameter has only three
    // choices.
    zui::Segmented seg (proc.apvts, "play_mode", { "KEYS", "SEQ", "ARP", "X" }, zui::Colours::seq);
    EXPECT_EQ (seg.getProperties()["paramId"].toString(), "play_mode");
    Window win (seg, lf, 200, 30);
    ztest::PeerMouse mouse (win);
    HostEar ear;
    proc.addListener (&ear);

    // x = 49 and x = 50 lie on either side of the first border, and 0 and 199 are the outermost
    // pixels. The last one hits segment 3 but must end at index 2.
    struct Case { float x; int index; };
    // The fourth segment names no choice of the parameter: the parameter clamps to its last choice.
    for (const auto& c : { Case { 49.0f, 0 }, Case { 50.0f, 1 }, Case { 120.0f, 2 }, Case { 0.0f, 0 }, Case { 199.0f, 2 } })
    {
        mouse.pause();
        mouse.click (seg, { c.x, 15.0f });
        ztest::pumpMessages (10);
        EXPECT_EQ ((int) real ("play_mode"), c.index) << "click at " << c.x;
        // The lit segment has to agree with the parameter rather than with the raw click, which
        // shows on the last case: segment 3 was clicked and 2 is lit.
        EXPECT_EQ (seg.selected, c.index) << "click at " << c.x;
    }
    proc.removeListener (&ear);
    EXPECT_FALSE (ear.changes.empty()) << "the host heard the clicks";
    EXPECT_EQ (ear.begun.size(), ear.ended.size()) << "each click is one complete gesture";
    // Without this the comparison of begins and ends above would also pass with no gesture at all,
    // as 0 == 0.
    EXPECT_FALSE (ear.begun.empty());

    // Automation from the host moves the lit segment without a click.
    param ("play_mode").setValueNotifyingHost (param ("play_mode").convertTo0to1 (1.0f));
    ztest::pumpMessages();
    EXPECT_EQ (seg.selected, 1);
}

TEST_F (WidgetTest, SegmentedWithoutParameterShowsFirstItemAndIgnoresClicks)
{
    zui::Segmented seg (proc.apvts, "no_such_param", { "A", "B" }, zui::Colours::seq);
    Window win (seg, lf, 100, 30);
    ztest::PeerMouse mouse (win);
    // x = 80 of 100 lies in the second half, over "B", so a click that was taken would move the
    // selection to 1.
    mouse.click (seg, { 80.0f, 10.0f });
    EXPECT_EQ (seg.selected, 0);
    EXPECT_EQ (seg.attachment, nullptr);

    // The opposite case: a real parameter but an empty list, so there is no segment width to work
    // a position out from.
    zui::Segmented none (proc.apvts, "play_mode", {}, zui::Colours::seq);
    Window win2 (none, lf, 100, 30);
    ztest::PeerMouse mouse2 (win2);
    mouse2.click (none, { 80.0f, 10.0f }); // no items: nothing to pick, no crash
    EXPECT_EQ ((int) real ("play_mode"), 0);
}

TEST_F (WidgetTest, KnobDragThroughTheWindowChangesTheParameterAndTheHostHearsIt)
{
    zui::Knob knob (proc.apvts, "f_reso", "Reso", zui::Colours::filter);
    EXPECT_EQ (knob.getProperties()["paramId"].toString(), "f_reso");
    Window win (knob, lf, 80, 100);
    ztest::PeerMouse mouse (win);
    HostEar ear;
    proc.addListener (&ear);

    // Starts in the middle, leaving room for the drag. The parameter's real range is 0..1 as well,
    // so the same numbers serve for both the parameter and the host's copy.
    param ("f_reso").setValueNotifyingHost (0.5f);
    ztest::pumpMessages();
    EXPECT_NEAR (knob.slider.getValue(), 0.5, 1e-6) << "host automation moves the knob";
    // Setting the parameter above also reached the listener. Clearing here leaves only changes
    // made by the drag.
    ear.changes.clear();

    // 220 px of drag cover the whole range: 55 px up is a quarter of it.
    const juce::Point<float> centre = knob.slider.getBounds().getCentre().toFloat();
    mouse.press (knob, centre);
    for (int dy = 5; dy <= 55; dy += 5)
        mouse.dragTo (knob, centre.translated (0.0f, (float) -dy));
    // Releases at the last drag position, so the release adds no movement of its own.
    mouse.release (knob, centre.translated (0.0f, -55.0f));
    // Pumped before the listener is removed, so a notification still waiting in the queue is
    // recorded too.
    ztest::pumpMessages();
    proc.removeListener (&ear);

    // 0.5 + 55 / 220 = 0.75. The tolerance of 0.02 corresponds to 4.4 px of travel.
    EXPECT_NEAR (real ("f_reso"), 0.75f, 0.02f);
    // Guards the calls to back() below, which would be undefined on an empty vector.
    ASSERT_FALSE (ear.changes.empty());
    EXPECT_EQ (ear.changes.back().first, indexOf ("f_reso"));
    EXPECT_NEAR (ear.changes.back().second, 0.75f, 0.02f);
    // Eleven drag steps still make one gesture: exactly one begin and one end, both for this
    // parameter. A host relies on such pairs to record a single edit.
    EXPECT_EQ (ear.begun, std::vector<int> { indexOf ("f_reso") });
    EXPECT_EQ (ear.ended, std::vector<int> { indexOf ("f_reso") });
}

TEST_F (WidgetTest, DoubleClickAndAltClickReturnAKnobToItsDefault)
{
    // Bipolar env amount, default 0.6 of -1 .. 1; resonance default 0.7.
    struct Case { const char* id; bool bipolar; float defaultValue; bool alt; };
    for (const auto& c : { Case { "f_env", true, 0.6f, false }, Case { "f_reso", false, 0.7f, false },
                           Case { "f_env", true, 0.6f, true }, Case { "f_reso", false, 0.7f, true } })
    {
        zui::Knob knob (proc.apvts, c.id, c.id, zui::Colours::filter, c.bipolar);
        EXPECT_EQ ((bool) knob.slider.getProperties()["bipolar"], c.bipolar);
        Window win (knob, lf, 60, 80);
        ztest::PeerMouse mouse (win);
        // Starts near the bottom of the range, away from both defaults, so a click that did
        // nothing would fail. The 0.1 is normalised, whereas the defaults in the table are real
        // values.
        param (c.id).setValueNotifyingHost (0.1f);
        ztest::pumpMessages();
        const auto at = knob.slider.getBounds().getCentre().toFloat();
        if (c.alt)
            mouse.click (knob, at, juce::ModifierKeys::altModifier);
        else
            mouse.doubleClick (knob, at);
        ztest::pumpMessages();
        EXPECT_NEAR (real (c.id), c.defaultValue, 1e-4f) << c.id << (c.alt ? " alt-click" : " double-click");
    }
}

TEST_F (WidgetTest, UnknownParameterLeavesTheKnobUnbound)
{
    zui::Knob knob (proc.apvts, "no_such_param", "X", zui::Colours::filter);
    EXPECT_EQ (knob.attachment, nullptr);
    // Without a parameter there is no default to go back to, so the double-click return must stay
    // off.
    EXPECT_FALSE (knob.slider.isDoubleClickReturnEnabled());
    Window win (knob, lf, 60, 80);
    ztest::PeerMouse mouse (win);
    const auto at = knob.slider.getBounds().getCentre().toFloat();
    mouse.press (knob, at);
    mouse.dragTo (knob, at.translated (0.0f, -40.0f));
    mouse.release (knob, at.translated (0.0f, -40.0f));
    // The slider keeps a value of its own when unbound; 40 px upwards is enough to lift it off
    // zero.
    EXPECT_GT (knob.slider.getValue(), 0.0) << "it still moves";
}

TEST_F (WidgetTest, ToggleClickThroughTheWindowFlipsTheParameter)
{
    zui::Toggle t (proc.apvts, "o2_sync", "Sync", zui::Colours::osc);
    Window win (t, lf, 70, 40);
    ztest::PeerMouse mouse (win);
    EXPECT_FALSE (t.button.getToggleState());
    // The centre of the 70x40 toggle. Its 30 px button covers y from 5 to 35, so the click lands
    // on it.
    mouse.click (t, { 35.0f, 20.0f });
    ztest::pumpMessages();
    EXPECT_GT (real ("o2_sync"), 0.5f);
    // The way back: the parameter changes first and the button has to follow without a click.
    param ("o2_sync").setValueNotifyingHost (0.0f);
    ztest::pumpMessages();
    EXPECT_FALSE (t.button.getToggleState()) << "the host's change shows";
}

TEST_F (WidgetTest, KitScreenshotsPerTheme)
{
    // One module of every kind of control, over the theme's background, for a
    // person to look at (build/screenshots/kit_theme*.png).
    param ("f_env").setValueNotifyingHost (0.8f);
    param ("f_reso").setValueNotifyingHost (0.35f);
    param ("o2_sync").setValueNotifyingHost (1.0f);
    param (zuno::stepId (1, "note")).setValueNotifyingHost (0.7f);
    param (zuno::stepId (1, "acc")).setValueNotifyingHost (1.0f);
    ztest::pumpMessages();
    for (int t = 0; t < zui::numThemes; ++t)
    {
        // Comes before everything else in the loop because the controls below are handed their
        // theme colours in their constructors.
        zui::applyTheme (t);
        zui::LookAndFeel look;
        juce::Component frame;
        frame.setLookAndFeel (&look);
        zui::Module m ("VCF", zui::Colours::filter, 6, { 1.0f, 1.0f, 1.3f }, {});
        zui::Knob cutoff (proc.apvts, "f_cutoff", "Cutoff", zui::Colours::filter);
        zui::Knob reso (proc.apvts, "f_reso", "Reso", zui::Colours::filter);
        zui::Knob env (proc.apvts, "f_env", "Env Mod", zui::Colours::env, true);
        zui::Toggle sync (proc.apvts, "o2_sync", "Sync", zui::Colours::osc);
        zui::Choice type (proc.apvts, "f_type", "Type", zui::Colours::filter);
        zui::Segmented mode (proc.apvts, "play_mode", { "KEYS", "SEQ", "ARP" }, zui::Colours::seq);
        zui::StepColumn s0 (proc.apvts, 0), s1 (proc.apvts, 1), s4 (proc.apvts, 4);
        // Set by hand, as nothing plays in this test that could light a step.
        s1.lit = true;
        m.add (cutoff, 0, 0, 1, 1);
        m.add (reso, 1, 0, 1, 1);
        m.add (env, 2, 0, 1, 1);
        m.add (sync, 3, 0, 1, 1);
        m.add (type, 4, 0, 2, 1);
        m.add (mode, 0, 1, 3, 1);
        m.add (s0, 0, 2, 1, 1);
        m.add (s1, 1, 2, 1, 1);
        m.add (s4, 2, 2, 1, 1);
        frame.addAndMakeVisible (m);
        frame.setSize (520, 420);
        m.setBounds (10, 10, 500, 400);
        juce::Image img (juce::Image::ARGB, 520, 420, true);
        {
            // The inner scope ends the Graphics before the image is saved and read, so all drawing
            // has reached the pixels by then.
            juce::Graphics g (img);
            g.fillAll (zui::Colours::bg);
            frame.paintEntireComponent (g, true);
        }
        ztest::saveScreenshot (img, "kit_theme" + juce::String (t) + "_" + zui::themeName (t).replace (" ", ""));
        // The module sits at (10, 10) in the frame, so this reads the point (16, 13) within it. It
        // is the only automatic check of the picture, and it shows that the theme's colour was
        // used.
        EXPECT_TRUE (ztest::near (img.getPixelAt (10 + 16, 10 + 13), zui::Colours::filter)) << "title marker, theme " << t;
        frame.setLookAndFeel (nullptr);
    }
    // The theme is shared by the whole process, so the loop would otherwise leave its last one
    // active for the tests that follow.
    zui::applyTheme (1);
}

TEST_F (WidgetTest, ShiftDragMovesAKnobInFineSteps)
{
    // Builds a new knob, window and mouse for each run and starts from 0.5 again, so the two drags
    // differ only in the modifier. Returns how far the parameter moved.
    auto dragBy = [this] (juce::ModifierKeys mods) {
        zui::Knob knob (proc.apvts, "f_reso", "Reso", zui::Colours::filter);
        Window win (knob, lf, 80, 100);
        ztest::PeerMouse mouse (win);
        param ("f_reso").setValueNotifyingHost (0.5f);
        ztest::pumpMessages();
        const auto centre = knob.slider.getBounds().getCentre().toFloat();
        mouse.pause();
        // The modifier is passed on the press, on each move and on the release, as if the key were
        // held for the whole drag.
        mouse.press (knob, centre, mods);
        for (int dy = 5; dy <= 55; dy += 5)
            mouse.dragTo (knob, centre.translated (0.0f, (float) -dy), mods);
        mouse.release (knob, centre.translated (0.0f, -55.0f), mods);
        ztest::pumpMessages();
        return real ("f_reso") - 0.5f;
    };
    const float normal = dragBy ({});
    const float fine = dragBy (juce::ModifierKeys::shiftModifier);
    EXPECT_NEAR (normal, 0.25f, 0.02f);
    EXPECT_GT (fine, 0.0f) << "a fine drag still moves the knob";
    // With a normal drag of about 0.25, the fine one has to stay below about 0.15. The exact ratio
    // is left open.
    EXPECT_LT (fine, normal * 0.6f) << "and moves it less for the same hand movement";
}
