// The page kit: weighted row layout, the unbound segmented selector and the
// momentary button, driven through a real window where the mouse matters.
#include "../editor/EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "pages/PageKit.h"
#include <gtest/gtest.h>

namespace
{
using R = juce::Rectangle<int>;

// The smallest page that has panels: they are titled M0, M1 and so on, and the tests reach them
// through modules in that same order.
struct KitPage : zui::PageBase
{
    KitPage (ZunoVSTProcessor& p, int panels) : zui::PageBase (p)
    {
        for (int i = 0; i < panels; ++i)
            addModule ("M" + juce::String (i), juce::Colours::red, 1, { 1.0f });
    }
};
} // namespace

// Panels are handed out to the rows in the order they were added, one per weight. The checks are
// exact, so a change of rounding or gap shows up here.
TEST (PageKit, LayoutRowsPlacesPanelsInWeightedRows)
{
    using Rows = std::vector<zui::PageBase::Row>;
    struct Case
    {
        const char* what;
        R area;
        Rows rows;
        int panels;
        // Entry i belongs to panel i. A default rectangle also matches a new component's bounds,
        // so {} proves the panel was left alone.
        std::vector<R> expected; // empty rectangles: panels the rows never reached
    };
    // The numbers assume 6 px between panels, 10 px between rows and a last panel that takes what
    // is left. In the first case 1440 - 12 = 1428 px are shared over a weight sum of 1460: 430
    // gives 421, 740 gives 724, and the third starts at 421 + 6 + 724 + 6 = 1157 and keeps 283.
    // Height 0 means the rest of the area: 1000 - 330 - 10 = 660.
    const Case cases[] = {
        { "the DRUMS table", { 0, 0, 1440, 1000 }, { { 330, { 430, 740, 290 } }, { 0, { 1 } } }, 4,
          { { 0, 0, 421, 330 }, { 427, 0, 724, 330 }, { 1157, 0, 283, 330 }, { 0, 340, 1440, 660 } } },
        { "offset area", { 12, 268, 1456, 748 }, { { 330, { 430, 740, 290 } }, { 0, { 1 } } }, 4,
          { { 12, 268, 425, 330 }, { 443, 268, 732, 330 }, { 1181, 268, 287, 330 }, { 12, 608, 1456, 408 } } },
        { "more weights than panels", { 0, 0, 300, 100 }, { { 50, { 1, 1, 1 } } }, 2, { { 0, 0, 96, 50 }, { 102, 0, 96, 50 } } },
        { "panels beyond every row keep their bounds", { 0, 0, 300, 100 }, { { 50, { 1 } } }, 2, { { 0, 0, 300, 50 }, {} } },
        { "a row taller than the area: no gap, later rows get 0", { 0, 0, 200, 100 }, { { 150, { 1 } }, { 40, { 1 } } }, 2,
          { { 0, 0, 200, 100 }, { 0, 100, 200, 0 } } },
        { "a fill row first overlaps the next", { 0, 0, 200, 100 }, { { 0, { 1 } }, { 30, { 1 } } }, 2,
          { { 0, 0, 200, 100 }, { 0, 10, 200, 30 } } },
        { "zero weights divide by one", { 0, 0, 200, 100 }, { { 40, { 0, 0, 0 } } }, 3,
          { { 0, 0, 0, 40 }, { 6, 0, 0, 40 }, { 12, 0, 188, 40 } } },
        { "an empty row places nothing but takes its height", { 0, 0, 200, 100 }, { { 20, {} }, { 30, { 1 } } }, 1,
          { { 0, 30, 200, 30 } } },
    };
    ZunoVSTProcessor proc;
    for (const auto& c : cases)
    {
        // A new page for each case, so bounds left by one layout cannot satisfy the next.
        KitPage page (proc, c.panels);
        page.layoutRows (c.area, c.rows);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ (page.modules[i]->getBounds(), c.expected[i]) << c.what << ", panel " << i;
    }
}

TEST (PageKit, PagesOwnControlsThatOutliveTheirPanels)
{
    ZunoVSTProcessor proc;
    // A SafePointer turns null when its component is deleted, which lets the test tell a detached
    // label from a destroyed one.
    juce::Component::SafePointer<juce::Label> label;
    {
        // The inner scope ends the page's life before the last check.
        KitPage page (proc, 1);
        auto& l = page.make<juce::Label> ("name", "text");
        // make creates the control without a parent; it joins the component tree only when a panel
        // adds it.
        EXPECT_EQ (l.getParentComponent(), nullptr);
        EXPECT_EQ (l.getText(), "text");
        page.modules[0]->add (l, 0, 0, 1, 1);
        EXPECT_EQ (l.getParentComponent(), page.modules[0].get());
        EXPECT_TRUE (page.modules[0]->isVisible() && page.modules[0]->getParentComponent() == &page);
        label = &l;
        page.modules.clear(); // a panel going first only detaches its controls
        ASSERT_NE (label.getComponent(), nullptr);
        EXPECT_EQ (label->getParentComponent(), nullptr);
    }
    EXPECT_EQ (label.getComponent(), nullptr);
}

TEST (PageKit, SimpleSegReportsEveryClickThroughTheWindow)
{
    // Four segments over 200 px are 50 px each, so segment i covers x from 50 * i up to 50 * (i +
    // 1).
    zui::SimpleSeg seg ({ "A", "B", "C", "D" }, juce::Colours::orange);
    seg.setSize (200, 30);
    std::vector<int> reported;
    seg.onChange = [&] (int i) { reported.push_back (i); };
    ztest::showOnDesktop (seg);
    ztest::PeerMouse mouse (seg);

    struct Case { float x; int expected; };
    // 149.9 lies just inside segment 2 and 199 at the far end of segment 3; 60 comes twice to show
    // that a repeated click is not swallowed.
    for (const auto& c : { Case { 10.0f, 0 }, Case { 60.0f, 1 }, Case { 60.0f, 1 }, Case { 199.0f, 3 }, Case { 149.9f, 2 } })
    {
        mouse.pause();
        mouse.click (seg, { c.x, 15.0f });
        EXPECT_EQ (seg.selected, c.expected) << c.x;
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE (reported.empty());
        EXPECT_EQ (reported.back(), c.expected) << c.x;
    }
    EXPECT_EQ (reported.size(), 5u) << "the same segment clicked again is reported again";

    seg.setSelected (0);
    EXPECT_EQ (seg.selected, 0);
    EXPECT_EQ (reported.size(), 5u) << "a selection set from outside is not reported";

    // The lit segment carries the accent; the others do not.
    auto img = ztest::snapshot (seg);
    ztest::saveScreenshot (img, "pagekit-simpleseg");
    // x = 25 is the middle of segment 0, which was just selected; x = 110 falls in segment 2,
    // which the last click had lit.
    EXPECT_GT (img.getPixelAt (25, 5).getRed(), 150);
    EXPECT_LT (img.getPixelAt (110, 5).getRed(), 80);

    // With no items there is no segment to hit: a click must neither call back nor move the
    // selection from 0.
    zui::SimpleSeg empty ({}, juce::Colours::orange);
    empty.setSize (100, 20);
    bool called = false;
    empty.onChange = [&] (int) { called = true; };
    ztest::showOnDesktop (empty);
    ztest::PeerMouse mouse2 (empty);
    mouse2.click (empty, { 50.0f, 10.0f });
    EXPECT_FALSE (called);
    EXPECT_EQ (empty.selected, 0);
    seg.removeFromDesktop();
    empty.removeFromDesktop();
}

TEST (PageKit, HoldButtonPairsPressAndReleaseAndStaysLit)
{
    // The window is larger than the button, so the drag below can end at a point outside it.
    juce::Component window;
    window.setSize (300, 100);
    zui::HoldButton button ("FILL", juce::Colours::orange);
    button.setBounds (0, 0, 100, 40);
    window.addAndMakeVisible (button);
    std::vector<std::string> events;
    button.onPress = [&] { events.push_back ("press"); };
    button.onRelease = [&] { events.push_back ("release"); };
    ztest::showOnDesktop (window);
    ztest::PeerMouse mouse (window);

    mouse.press (button, { 50.0f, 20.0f });
    EXPECT_TRUE (button.pressed);
    // JUCE keeps sending a drag and its release to the component that took the press, so onRelease
    // still arrives here.
    mouse.dragTo (window, { 250.0f, 80.0f });
    mouse.release (window, { 250.0f, 80.0f }); // released away from the button
    EXPECT_FALSE (button.pressed);
    EXPECT_EQ (events, (std::vector<std::string> { "press", "release" }));

    // Each call renders the button afresh, so the same pixel can be compared before and after lit
    // changes.
    auto fillAt = [&] { return ztest::snapshot (button).getPixelAt (50, 8); };
    const auto off = fillAt();
    button.lit = true;
    const auto on = fillAt();
    EXPECT_FALSE (ztest::near (on, off, 20));
    mouse.pause();
    // The click leaves pressed false again, so only lit can account for the colour checked next.
    mouse.click (button, { 50.0f, 20.0f });
    EXPECT_TRUE (ztest::near (fillAt(), on)) << "lit and released still looks on";
    ztest::saveScreenshot (ztest::snapshot (button), "pagekit-holdbutton-lit");
    window.removeFromDesktop();
}
