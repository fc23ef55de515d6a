// The module panel: its weighted grid and how it is painted per theme.
#include "EditorTestSupport.h"
#include "editor/Module.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
struct ModuleTest : ::testing::Test
{
    void TearDown() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
};
} // namespace

TEST_F (ModuleTest, GridPlacesItemsByWeightWithSpansCutAtTheEdge)
{
    struct Case { int w, h; std::vector<float> cols, rows; int c, r, cs, rs; juce::Rectangle<int> expected; };
    const Case cases[] = {
        { 300, 200, { 1, 1, 1 }, { 1, 1 }, 1, 0, 1, 1, { 106, 32, 89, 74 } },
        { 300, 200, { 1, 1, 1 }, { 1, 1 }, 0, 1, 3, 1, { 11, 110, 278, 74 } },
        { 300, 200, { 1, 1, 1 }, { 1, 1 }, 0, 0, 5, 1, { 11, 32, 278, 74 } },     // span past the edge
        { 300, 200, { 1, 1, 1 }, { 1, 1 }, 2, 1, 1, 9, { 200, 110, 89, 74 } },
        { 300, 44, { 1, 1, 1 }, { 1, 1 }, 1, 1, 1, 1, { 106, 32, 89, 0 } },       // no usable height
        { 300, 20, { 1, 1, 1 }, { 1, 1 }, 0, 0, 1, 1, { 11, 32, 89, 0 } },
        { 10, 200, { 1, 1 }, { 1 }, 1, 0, 1, 1, { 11, 32, 0, 152 } },              // no usable width
        { 416, 100, { 3, 1 }, { 1 }, 0, 0, 1, 1, { 11, 32, 294, 52 } },           // weighted 3:1 of 400
        { 416, 100, { 3, 1 }, { 1 }, 1, 0, 1, 1, { 311, 32, 94, 52 } },
        { 300, 200, { 1, 1, 1 }, {}, 0, 0, 1, 1, { 11, 32, 89, 0 } },             // no rows at all
    };
    for (const auto& c : cases)
    {
        zui::Module m ("VCF", zui::Colours::filter, (int) c.cols.size(), c.rows, c.cols);
        juce::Component child;
        m.add (child, c.c, c.r, c.cs, c.rs);
        EXPECT_TRUE (child.isVisible());
        EXPECT_EQ (child.getParentComponent(), &m);
        m.setSize (c.w, c.h);
        EXPECT_EQ (child.getBounds(), c.expected) << c.w << "x" << c.h << " cell " << c.c << "," << c.r;
    }

    // Empty column weights give `columns` equal columns.
    zui::Module m ("LFO 1", zui::Colours::mod, 3, { 1.0f, 1.0f }, {});
    EXPECT_EQ (m.columnWeights, (std::vector<float> { 1.0f, 1.0f, 1.0f }));
}

TEST_F (ModuleTest, PanelShowsTitleMarkerRuleAndScrewsPerTheme)
{
    zui::panelAlpha = 1.0f; // opaque panels: what is painted is what is read back
    for (int t = 0; t < zui::numThemes; ++t)
    {
        zui::applyTheme (t);
        zui::Module m ("Delay", zui::Colours::fx, 2, { 1.0f }, {});
        m.setSize (200, 120);
        const auto img = ztest::snapshot (m);
        ztest::saveScreenshot (img, "module_theme" + juce::String (t));

        // The title marker bar (14.5 .. 18.5, 8.5 .. 18.5) is the module colour.
        EXPECT_TRUE (ztest::near (img.getPixelAt (16, 13), zui::Colours::fx)) << "theme " << t;
        // The title rule under the title bar stands out from the panel.
        const auto rule = img.getPixelAt (100, 26);
        EXPECT_GT (rule.getPerceivedBrightness(), img.getPixelAt (100, 40).getPerceivedBrightness() + 0.08f) << "theme " << t;

        // Screw heads sit at the top right and both bottom corners, never in theme 2.
        // (the upper left of the head, away from its slot)
        const auto screw = img.getPixelAt (189, 11);
        const auto plain = img.getPixelAt (169, 11);
        if (t == zui::monochromeTheme)
            EXPECT_TRUE (ztest::near (screw, plain, 2)) << "no screws in the monochrome theme";
        else
            EXPECT_GT (std::abs (screw.getPerceivedBrightness() - plain.getPerceivedBrightness()), 0.15f) << "theme " << t;
    }
}

TEST_F (ModuleTest, MonochromePanelIsAtMostFaintlyFilled)
{
    zui::applyTheme (2);
    zui::panelAlpha = 1.0f;
    zui::Module m ("Reverb", zui::Colours::fx, 1, { 1.0f }, {});
    m.setSize (120, 100);
    juce::Image img (juce::Image::ARGB, 120, 100, true);
    {
        juce::Graphics g (img);
        g.fillAll (juce::Colours::white); // a bright photo behind the panel
        m.paintEntireComponent (g, true);
    }
    // Black panel at alpha 0.15 over white keeps the photo mostly visible.
    EXPECT_NEAR (img.getPixelAt (60, 60).getFloatRed(), 0.85f, 0.02f);
}
