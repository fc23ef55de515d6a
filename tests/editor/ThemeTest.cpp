// The palette, the four colour themes, the derived field and panel colours and
// the embedded typeface.
#include "editor/LookAndFeel.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
// Switches the global theme and panel opacity and compares the resulting colours with literal
// tables, then checks which typeface fonts resolve to. The palette consists of globals that
// applyTheme overwrites, so a colour has to be read after the switch it belongs to. Tests that
// change theme or opacity use this fixture, whose TearDown returns to theme 1 and 0.35; the font
// test changes neither and does without it.
struct ThemeRestore : ::testing::Test
{
    void TearDown() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
};

// Copies the current values, so it must be called again after every applyTheme. The order is that
// of the columns in the expected table; a new colour needs its place in both.
std::vector<juce::Colour> palette()
{
    using namespace zui::Colours;
    return { bg, panel, panel2, text, dimText, osc, filter, env, mod, fx, seq, voice, meter, live };
}
} // namespace

TEST_F (ThemeRestore, EachThemeWritesItsWholePaletteAndIndexesAreClamped)
{
    const std::vector<std::vector<juce::uint32>> columns {
        { 0xff0e0f12, 0xff23262c, 0xff1b1d22, 0xffd9dde3, 0xff7d838d, 0xffff8a3d, 0xffc6ff3d, 0xffffd23d, 0xff3dd8ff, 0xffff3da8, 0xffffe14d, 0xffb48cff, 0xffc6ff3d, 0xffff3d3d },
        { 0xff120c08, 0xff2a1d14, 0xff170f0a, 0xfff6ebe0, 0xffb39a86, 0xffff8a3d, 0xffff9f1c, 0xffffc04d, 0xffffb36b, 0xffff6a3d, 0xffffd166, 0xffff7b54, 0xffff9f1c, 0xffff3d3d },
        { 0xff000000, 0xff000000, 0xff000000, 0xffffffff, 0xffd0d0d0, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffff4040 },
        { 0xff0a0e0a, 0xff161c16, 0xff0f140f, 0xffe6f4e3, 0xff8da689, 0xff7dff5a, 0xff38fd14, 0xffc4ff3d, 0xff2ee6a6, 0xff00e5ff, 0xffe1ff4d, 0xff5cffb0, 0xff38fd14, 0xffff3d3d },
    };
    struct Case { int asked, used; const char* name; };
    // The order jumps between themes, and each case starts from the palette the previous one left,
    // so a colour that a theme forgets to write shows up as a stale value. Out-of-range requests
    // go to the nearest end: -3 becomes 0 and 9 becomes 3.
    const Case cases[] = { { 2, 2, "Solara" }, { 0, 0, "Classic" }, { 3, 3, "Zuno Groen" }, { 1, 1, "Orange" },
                           { -3, 0, "Classic" }, { 9, 3, "Zuno Groen" }, { 2, 2, "Solara" }, { 0, 0, "Classic" } };
    for (const auto& c : cases)
    {
        zui::applyTheme (c.asked);
        EXPECT_EQ (zui::theme, c.used) << c.asked;
        EXPECT_EQ (zui::themeName (zui::theme), c.name);
        const auto p = palette();
        for (size_t i = 0; i < p.size(); ++i)
            EXPECT_EQ (p[i].getARGB(), columns[(size_t) c.used][i]) << "theme " << c.used << " colour " << i;
    }
    // Names treat a bad index differently from applyTheme: 7 gives the first theme's name, not the
    // last one's.
    EXPECT_EQ (zui::themeName (7), "Classic");
    EXPECT_EQ (zui::themeName (-1), "Classic");
}

TEST_F (ThemeRestore, FieldOutlineAndPanelOpacityFollowThemeAndTransparency)
{
    struct Case { int theme; float alpha; juce::uint32 field; float fieldAlpha; juce::uint32 outline; float module; };
    // Outside theme 2 the field is 0.3 more opaque than the panel, held between 0.45 and 1: 0.35
    // gives 0.65, 0.0 gives 0.45 and 0.9 gives 1. The module takes the panel's opacity unchanged.
    // Theme 2 fixes the field at 0.35 and caps the module at 0.15, so 0.35 gives 0.15 while 0.1
    // stays 0.1.
    const Case cases[] = {
        { 0, 0.35f, 0xff121418, 0.65f, 0xff3a3e46, 0.35f },
        { 0, 0.0f, 0xff121418, 0.45f, 0xff3a3e46, 0.0f },
        { 0, 0.9f, 0xff121418, 1.0f, 0xff3a3e46, 0.9f },
        { 0, 1.0f, 0xff121418, 1.0f, 0xff3a3e46, 1.0f },
        { 1, 0.35f, 0xff121418, 0.65f, 0xff6b4a33, 0.35f },
        { 3, 0.2f, 0xff121418, 0.5f, 0xff3a3e46, 0.2f },
        { 2, 0.35f, 0xff000000, 0.35f, 0xffffffff, 0.15f },
        { 2, 0.1f, 0xff000000, 0.35f, 0xffffffff, 0.1f },
        { 2, 1.0f, 0xff000000, 0.35f, 0xffffffff, 0.15f },
    };
    for (const auto& c : cases)
    {
        zui::applyTheme (c.theme);
        zui::panelAlpha = c.alpha;
        const auto f = zui::fieldBg();
        // Opacity is forced to full here so that only red, green and blue are compared; it is
        // checked separately below.
        EXPECT_EQ (f.withAlpha ((juce::uint8) 255).getARGB(), c.field) << c.theme << "/" << c.alpha;
        // A colour stores its alpha in 8 bits, in steps of about 0.004, hence the wider tolerance
        // than for moduleAlpha, which is a plain float.
        EXPECT_NEAR (f.getFloatAlpha(), c.fieldAlpha, 0.005f) << c.theme << "/" << c.alpha;
        EXPECT_EQ (zui::outlineCol().withAlpha ((juce::uint8) 255).getARGB(), c.outline) << c.theme;
        EXPECT_NEAR (zui::moduleAlpha(), c.module, 1e-6f) << c.theme << "/" << c.alpha;
    }
    zui::applyTheme (2);
    // The loop above ignores the outline's own alpha; in theme 2 the white outline is translucent.
    EXPECT_NEAR (zui::outlineCol().getFloatAlpha(), 0.8f, 0.005f);
}

TEST (EditorFont, IsTheEmbeddedCondensedFaceInBothWeights)
{
    const auto regular = zui::uiFont (14.0f, false);
    const auto bold = zui::uiFont (14.0f, true);
    EXPECT_EQ (regular.getTypefacePtr()->getName(), "Roboto Condensed");
    EXPECT_EQ (bold.getTypefacePtr()->getName(), "Roboto Condensed");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    EXPECT_EQ (regular.getTypefacePtr()->getStyle(), "Regular");
    EXPECT_FLOAT_EQ (bold.getHeight(), 14.0f);
    // A real bold face, not a regular one smeared: its strokes cover more.
    auto ink = [] (const juce::Font& f) {
        // With a single channel, a pixel's alpha is the glyph coverage, so the sum over the image
        // measures the inked area.
        juce::Image img (juce::Image::SingleChannel, 200, 40, true);
        {
            // The inner scope ends the drawing context before the pixels are read.
            juce::Graphics g (img);
            g.setColour (juce::Colours::white);
            g.setFont (f);
            g.drawText ("STEP 303", 0, 0, 200, 40, juce::Justification::centred, false);
        }
        double sum = 0.0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 200; ++x)
                sum += img.getPixelAt (x, y).getFloatAlpha();
        return sum;
    };
    // Text, size and image are the same for both, so only the weight can make the difference.
    EXPECT_GT (ink (bold), ink (regular) * 1.2);

    // Fonts the framework makes for its own components (labels, alerts, the
    // keyboard) are drawn in the same face, keeping their weight.
    zui::LookAndFeel lf;
    // Asks the look directly, without making it the default, so this result does not depend on the
    // module-wide setting below.
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (15.0f, juce::Font::bold))->getStyle(), "Bold");
    EXPECT_EQ (lf.getTypefaceForFont (juce::Font (15.0f))->getName(), "Roboto Condensed");

    // Fonts that name no typeface at all (a keyboard's labels, an alert's
    // title) resolve through the module's default look.
    zui::useUiTypefaceEverywhere();
    // The second call checks that repeating the setup does no harm.
    zui::useUiTypefaceEverywhere();
    // Created after the setup, so they cannot hold a typeface resolved before it.
    const juce::Font plainDefault (15.0f), boldDefault (15.0f, juce::Font::bold);
    EXPECT_EQ (plainDefault.getTypefacePtr()->getName(), "Roboto Condensed");
    EXPECT_EQ (plainDefault.getTypefacePtr()->getStyle(), "Regular");
    EXPECT_EQ (boldDefault.getTypefacePtr()->getStyle(), "Bold");
}
