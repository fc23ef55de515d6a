// The page tab strip: which tab a click picks, and how the selection and the
// divider are drawn.
#include "EditorTestSupport.h"
#include "editor/LookAndFeel.h"
#include "editor/PageTabs.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
struct PageTabsTest : ::testing::Test
{
    zui::PageTabs tabs;
    std::vector<int> selected;

    void SetUp() override
    {
        zui::applyTheme (0);
        zui::panelAlpha = 1.0f;
        // The content's nine tabs, divider before MASTER.
        const std::pair<const char*, int> names[] = { { "SYNTH", 0 }, { "DRUMS", 2 }, { "FX", 5 }, { "PADS", 3 }, { "MIXER", 4 },
                                                      { "SONG", 9 }, { "MASTER", 1 }, { "ATEM", 7 }, { "STREAM", 8 } };
        for (auto [n, p] : names)
            tabs.tabs.push_back ({ n, p, p == 0 ? zui::Colours::osc : zui::Colours::mod });
        tabs.divider = 6;
        tabs.onSelect = [this] (int p) { selected.push_back (p); };
        tabs.setSize (882, 34);
    }
    void TearDown() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
};
} // namespace

TEST_F (PageTabsTest, ClickSelectsTheTabUnderTheMouseOnce)
{
    ztest::showOnDesktop (tabs);
    ztest::PeerMouse mouse (tabs);
    struct Case { float x; int page; bool calls; };
    const Case cases[] = {
        { 0.0f, 0, false },      // already selected: no callback
        { 97.0f, 0, false },
        { 98.0f, 2, true },
        { 98.5f, 2, false },     // same tab again
        { 881.0f, 8, true },
        { 600.0f, 1, true },
        { 0.0f, 0, true },
    };
    for (const auto& c : cases)
    {
        selected.clear();
        mouse.pause();
        mouse.click (tabs, { c.x, 17.0f });
        EXPECT_EQ (tabs.current, c.page) << "click at " << c.x;
        EXPECT_EQ (selected, c.calls ? std::vector<int> { c.page } : std::vector<int> {}) << "click at " << c.x;
    }
    EXPECT_EQ (tabs.tabIndexAt (882), 8) << "the very right edge belongs to the last tab";
    EXPECT_EQ (tabs.tabIndexAt (100000), 8);
    EXPECT_EQ (tabs.tabIndexAt (-5), 0);
    tabs.removeFromDesktop();
}

TEST_F (PageTabsTest, SelectedTabIsLitAndTheDividerSitsBeforeMaster)
{
    auto img = ztest::snapshot (tabs);
    ztest::saveScreenshot (img, "pagetabs_theme0");
    const float tabW = 881.0f / 9.0f;
    // The lit tab's gradient runs from the accent brightened at the top to darker below.
    const auto top = img.getPixelAt (10, 4), bottom = img.getPixelAt (10, 29);
    EXPECT_GT (top.getPerceivedBrightness(), zui::Colours::osc.getPerceivedBrightness() - 0.05f);
    EXPECT_LT (bottom.getPerceivedBrightness(), top.getPerceivedBrightness() - 0.2f);
    EXPECT_GT (top.getRed(), top.getBlue() + 80) << "the SYNTH accent";
    // An unlit tab shows the field background.
    EXPECT_TRUE (ztest::near (img.getPixelAt ((int) (tabW * 2.5f), 5), zui::fieldBg()));
    // The divider: 3 px centred on the boundary between SONG and MASTER.
    const int dx = (int) (0.5f + 6.0f * tabW);
    EXPECT_GT (img.getPixelAt (dx, 17).getPerceivedBrightness(), 0.5f);
    EXPECT_LT (img.getPixelAt (dx + 4, 17).getPerceivedBrightness(), 0.2f);
    EXPECT_LT (img.getPixelAt (dx - 4, 17).getPerceivedBrightness(), 0.2f);

    // A page without a tab (the REC page): nothing is lit.
    tabs.current = 6;
    img = ztest::snapshot (tabs);
    EXPECT_TRUE (ztest::near (img.getPixelAt (10, 4), zui::fieldBg()));
}

TEST_F (PageTabsTest, EmptyStripPaintsAndIgnoresClicks)
{
    tabs.tabs.clear();
    ztest::showOnDesktop (tabs);
    ztest::PeerMouse mouse (tabs);
    mouse.click (tabs, { 100.0f, 10.0f });
    EXPECT_TRUE (selected.empty());
    EXPECT_EQ (tabs.tabIndexAt (5), -1);
    tabs.setSize (0, 0);
    (void) tabs.createComponentSnapshot ({ 0, 0, 1, 1 });
    tabs.removeFromDesktop();
}
