// The MIDI button: a short press is a click that writes and shows a file, a
// longer movement is one external drag of one new file.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "editor/LookAndFeel.h"
#include "editor/MidiDragButton.h"
#include "media/ShellOpener.h"
#include <gtest/gtest.h>

namespace
{
// Puts a real button on the desktop, with recorders in place of its file provider, its external
// drag and the shell opener. The tests then read from written, dragged and opener what one gesture
// caused.
struct MidiDragTest : ::testing::Test
{
    ztest::TempFolder folder;
    zui::LookAndFeel lf;
    MidiDragButton button { "MIDI" };
    zuno::RecordingShellOpener opener;
    std::vector<juce::File> written, dragged;
    bool failWrites = false;

    void SetUp() override
    {
        zuno::setShellOpener (&opener);
        // The number follows from the files written so far: pattern_01.mid while written is empty,
        // then pattern_02.mid. A test that clears written starts at 01 again and overwrites that
        // file.
        button.fileProvider = [this] {
            auto f = folder.dir.getChildFile ("pattern_" + juce::String ((int) written.size() + 1).paddedLeft ('0', 2) + ".mid");
            // Simulates a failed write: nothing is written or recorded, and the returned path lies
            // in a folder the fixture does not create.
            if (failWrites)
                return folder.dir.getChildFile ("missing/never.mid");
            f.replaceWithText ("MThd");
            written.push_back (f);
            return f;
        };
        button.startExternalDrag = [this] (const juce::File& f, juce::Component& source) {
            EXPECT_EQ (&source, &button);
            dragged.push_back (f);
            return true;
        };
        button.setLookAndFeel (&lf);
        button.setSize (76, 24);
        ztest::showOnDesktop (button);
    }
    void TearDown() override
    {
        // The look and feel and the opener are members that die with the fixture, so the pointers
        // to them are cleared here first.
        button.removeFromDesktop();
        button.setLookAndFeel (nullptr);
        zuno::setShellOpener (nullptr);
    }

    // Presses at (20, 12), moves out in four steps, comes half way back and releases there. With
    // dx = 30 the x positions are 27.5, 35, 42.5, 50 and then 35.
    void gesture (float dx, float dy)
    {
        ztest::PeerMouse mouse (button);
        mouse.pause();
        const juce::Point<float> start (20.0f, 12.0f);
        mouse.press (button, start);
        // Several movements out to (dx, dy) and back: one gesture however long it is.
        for (int i = 1; i <= 4; ++i)
            mouse.dragTo (button, start.translated (dx * (float) i / 4.0f, dy * (float) i / 4.0f));
        // Coming back matters for small distances: a 6 px gesture is released only 3 px from its
        // start, so a drag must be decided during the movement and not at the release.
        mouse.dragTo (button, start.translated (dx / 2.0f, dy / 2.0f));
        mouse.release (button, start.translated (dx / 2.0f, dy / 2.0f));
        ztest::pumpMessages (10);
    }
};
} // namespace

TEST_F (MidiDragTest, ShortMovementIsAClickThatWritesAndShowsAFile)
{
    struct Case { float dx, dy; };
    // The last case is 5 px long, as 3 and 4 are the sides of a right triangle with 5. With the 6
    // px case of the next test this pins the drag threshold between the two, measured along the
    // line and not per axis.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 5.0f, 0.0f }, Case { 3.0f, 4.0f } })
    {
        written.clear();
        dragged.clear();
        // The opener keeps its list between the cases, so the count before the gesture is also the
        // index of the entry the gesture adds.
        const auto shown = opener.openedTargets().size();
        gesture (c.dx, c.dy);
        ASSERT_EQ (written.size(), 1u) << c.dx << "," << c.dy;
        EXPECT_TRUE (dragged.empty());
        ASSERT_EQ (opener.openedTargets().size(), shown + 1);
        EXPECT_EQ (opener.openedTargets()[shown], written[0].getParentDirectory().getFullPathName()) << "the file manager shows it";
    }
}

TEST_F (MidiDragTest, MovingSixPixelsStartsExactlyOneDragOfOneNewFile)
{
    // The last movement ends at (-180, -78), far outside the 76 x 24 button, and must still be the
    // same single drag.
    for (const auto d : { juce::Point<float> (6.0f, 0.0f), juce::Point<float> (0.0f, 40.0f), juce::Point<float> (-200.0f, -90.0f) })
    {
        written.clear();
        dragged.clear();
        const auto shown = opener.openedTargets().size();
        gesture (d.x, d.y);
        ASSERT_EQ (written.size(), 1u) << "one file per gesture, not one per movement";
        ASSERT_EQ (dragged.size(), 1u);
        EXPECT_EQ (dragged[0], written[0]);
        EXPECT_EQ (opener.openedTargets().size(), shown) << "releasing after a drag is no click";
    }
}

TEST_F (MidiDragTest, TwoClicksWriteTwoFilesAndShowTheSecond)
{
    // written is not cleared between the clicks, so the provider hands out two different names.
    gesture (0.0f, 0.0f);
    gesture (0.0f, 0.0f);
    ASSERT_EQ (written.size(), 2u);
    EXPECT_NE (written[0], written[1]);
    EXPECT_TRUE (written[0].existsAsFile()) << "earlier files stay";
    EXPECT_EQ (opener.openedTargets().size(), 2);
}

TEST_F (MidiDragTest, FailedWritesAndMissingProviderEndSilently)
{
    // Each half tries both paths, a click with no movement and a drag of 30 px: first with a file
    // that does not exist, then without a provider.
    failWrites = true;
    gesture (0.0f, 0.0f);
    gesture (30.0f, 0.0f);
    EXPECT_TRUE (dragged.empty());
    EXPECT_TRUE (opener.openedTargets().isEmpty());

    button.fileProvider = nullptr;
    gesture (0.0f, 0.0f);
    gesture (30.0f, 0.0f);
    EXPECT_TRUE (dragged.empty());
    EXPECT_TRUE (opener.openedTargets().isEmpty());
}

TEST_F (MidiDragTest, PlatformDragHandsTheFileToTheDesktop)
{
    // The real drag of the platform, from a real window: it must accept our
    // file (the drop itself needs a target application, which the test has not).
    auto f = folder.dir.getChildFile ("real.mid");
    f.replaceWithText ("MThd");
    ztest::PeerMouse mouse (button);
    mouse.press (button, { 20.0f, 12.0f });
    mouse.dragTo (button, { 40.0f, 12.0f });
    // Called while the simulated mouse button is still down; the release comes after it, so the
    // drag starts in the middle of a gesture.
    const bool started = MidiDragButton::platformDrag (f, button);
    mouse.release (button, { 40.0f, 12.0f });
    ztest::pumpMessages (50);
    EXPECT_TRUE (started);
}
