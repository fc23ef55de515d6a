// How the look draws knobs, buttons, boxes and bars: the pixels that tell a
// user what a control's value is.
#include "EditorTestSupport.h"
#include "editor/LookAndFeel.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
// Most tests call lf's drawing methods directly on a transparent image and read pixels back, so no
// window is needed. The theme and panelAlpha are shared by the whole process: a test that depends
// on panelAlpha sets it itself, and TearDown puts both back.
struct LookTest : ::testing::Test
{
    zui::LookAndFeel lf;
    void SetUp() override { zui::applyTheme (0); }
    void TearDown() override
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }

    // A rotary knob drawn at a proportion of its range.
    juce::Image knob (int size, float proportion, bool bipolar)
    {
        // The slider carries the style, the fill colour and the "bipolar" property; the proportion
        // and the two end angles go in as arguments.
        juce::Slider s;
        s.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0xffff0000));
        s.getProperties().set ("bipolar", bipolar);
        // The last argument clears the image to transparent, so a pixel with alpha above 0 was
        // painted by the look.
        juce::Image img (juce::Image::ARGB, size, size, true);
        juce::Graphics g (img);
        // The sweep runs from 1.25 pi to 2.75 pi, 270 degrees in all. Proportion 0.5 therefore
        // falls on 2 pi, straight up, and 0.75 on 2.375 pi, to the right of it.
        lf.drawRotarySlider (g, 0, 0, size, size, proportion, juce::MathConstants<float>::pi * 1.25f,
                             juce::MathConstants<float>::pi * 2.75f, s);
        return img;
    }
    // Loose limits around the pure red set in knob(), so a slightly blended pixel still counts as
    // fill.
    static bool isFill (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60 && c.getAlpha() > 200; }
    // Is the value arc drawn at this angle (radians, 0 = up, clockwise)?
    static bool arcAt (const juce::Image& img, float angle)
    {
        const float c = (float) img.getWidth() / 2.0f;
        // The middle line of the arc, which has to agree with the knob's own geometry. For 80 px:
        // c = 40, r0 = 37, tw = 4.81 and ar about 34.6. If the drawn arc moves or gets thinner,
        // this has to move with it.
        const float r0 = c - 3.0f, tw = juce::jmax (0.13f * r0, 2.5f), ar = r0 - tw / 2.0f;
        // Sine gives x and minus cosine gives y, because angle 0 points up and image rows count
        // downwards.
        return isFill (img.getPixelAt ((int) (c + ar * std::sin (angle)), (int) (c - ar * std::cos (angle))));
    }
};
} // namespace

TEST_F (LookTest, KnobArcShowsTheValueFromStartOrFromTheTopCentre)
{
    using juce::MathConstants;
    const float start = MathConstants<float>::pi * 1.25f, top = MathConstants<float>::twoPi;
    // The samples keep clear of the start and the top, where arcs begin or end and a pixel may be
    // half covered. At 0.75 bipolar the arc reaches 1.18 radians past the top, well beyond the 0.4
    // sampled.
    const float leftOfTop = top - 0.4f, rightOfTop = top + 0.4f, nearStart = start + 0.25f;

    struct Case { float proportion; bool bipolar; bool atNearStart, atLeftOfTop, atRightOfTop; };
    const Case cases[] = {
        { 0.0f, false, false, false, false },  // at its minimum: no arc
        { 1.0f, false, true, true, true },
        { 0.5f, false, true, true, false },    // half way: up to the top
        { 0.5f, true, false, false, false },   // bipolar centre: no arc
        { 0.75f, true, false, false, true },   // grows to the right of the top
        { 0.25f, true, false, true, false },   // grows to the left of the top
    };
    for (const auto& c : cases)
    {
        const auto img = knob (80, c.proportion, c.bipolar);
        EXPECT_EQ (arcAt (img, nearStart), c.atNearStart) << c.proportion << (c.bipolar ? " bipolar" : "");
        EXPECT_EQ (arcAt (img, leftOfTop), c.atLeftOfTop) << c.proportion << (c.bipolar ? " bipolar" : "");
        EXPECT_EQ (arcAt (img, rightOfTop), c.atRightOfTop) << c.proportion << (c.bipolar ? " bipolar" : "");
    }
}

TEST_F (LookTest, KnobTooSmallDrawsNothing)
{
    // 17 is the largest size that must stay blank; 18, tested below, is the smallest that must
    // draw.
    for (int size : { 17, 10, 1 })
    {
        const auto img = knob (size, 1.0f, false);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                ASSERT_EQ (img.getPixelAt (x, y).getAlpha(), 0) << "size " << size;
    }
    const auto drawn = knob (18, 1.0f, false);
    int painted = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 18; ++x)
            painted += drawn.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    // More than 20 painted pixels tells a knob from a stray dot.
    EXPECT_GT (painted, 20) << "18 px is enough for a knob";
}

TEST_F (LookTest, DefaultButtonFaceFadesWithThePanelButNotBelowHalfAndOwnColoursStay)
{
    // The first face follows panelAlpha: the expected figures fit panelAlpha + 0.4 held between
    // 0.5 and 1, so 0.35 gives 0.75, 0.0 gives 0.5 and 0.9 gives 1. The second face stays opaque
    // at both settings.
    struct Case { juce::uint32 face; float panelAlpha; float expectedAlpha; };
    const Case cases[] = {
        { 0xff2b2f36, 0.35f, 0.75f }, { 0xff2b2f36, 0.0f, 0.5f }, { 0xff2b2f36, 0.9f, 1.0f }, { 0xff2b2f36, 1.0f, 1.0f },
        { 0xff803020, 0.0f, 1.0f }, { 0xff803020, 0.35f, 1.0f },
    };
    for (const auto& c : cases)
    {
        zui::panelAlpha = c.panelAlpha;
        juce::TextButton b ("B");
        b.setColour (juce::TextButton::buttonColourId, juce::Colour (c.face));
        b.setSize (60, 30);
        juce::Image img (juce::Image::ARGB, 60, 30, true);
        juce::Graphics g (img);
        // The two flags stand for neither highlighted nor pressed. The button's text is not drawn
        // by this call, so the centre pixel shows the bare face.
        lf.drawButtonBackground (g, b, juce::Colour(), false, false);
        EXPECT_NEAR (img.getPixelAt (30, 15).getFloatAlpha(), c.expectedAlpha, 0.01f) << juce::String::toHexString ((int) c.face) << " at " << c.panelAlpha;
    }
}

TEST_F (LookTest, SolidComboBoxKeepsItsOpaqueFace)
{
    // With the panel fully transparent, a solid box that still followed panelAlpha would show it
    // at once.
    zui::panelAlpha = 0.0f;
    for (bool solid : { false, true })
    {
        juce::ComboBox box;
        box.getProperties().set ("solid", solid);
        box.setSize (100, 24);
        juce::Image img (juce::Image::ARGB, 100, 24, true);
        juce::Graphics g (img);
        lf.drawComboBox (g, 100, 24, false, 0, 0, 0, 0, box);
        const auto px = img.getPixelAt (40, 12);
        if (solid)
            EXPECT_EQ (px, juce::Colour (0xff2a2d33));
        else
            EXPECT_NEAR (px.getFloatAlpha(), 0.45f, 0.01f);
    }
}

TEST_F (LookTest, BarSliderFillsToItsValueAndTurnsItsTextDarkWhenFull)
{
    zui::panelAlpha = 1.0f;
    for (double v : { 0.0, 0.3, 0.9 })
    {
        juce::Slider s;
        s.setSliderStyle (juce::Slider::LinearBarVertical);
        s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s.setRange (0.0, 1.0);
        s.setValue (v, juce::dontSendNotification);
        // The same wide text for each value, so the scan at the end finds plenty of glyph pixels
        // and differences come from the bar alone.
        s.textFromValueFunction = [] (double) { return juce::String ("WWWWWW"); };
        s.setColour (juce::Slider::trackColourId, juce::Colour (0xffffe14d));
        s.setSize (50, 120);
        // Here the slider paints itself through the look. It does not own lf, so it is detached
        // once the picture is taken.
        s.setLookAndFeel (&lf);
        const auto img = ztest::snapshot (s);
        s.setLookAndFeel (nullptr);
        // Level reaches from the bottom up to v of the inner height.
        const int levelTop = (int) (2.0 + 116.0 * (1.0 - v));
        // Row 50 is covered once v passes about 0.59. The level starts at row 83 for 0.3 and at
        // row 13 for 0.9, so the two fall on either side.
        const auto mid = img.getPixelAt (25, 50);
        if (v < 0.5)
            EXPECT_TRUE (ztest::near (mid, zui::fieldBg(), 8)) << "no level at the middle for " << v;
        else
            EXPECT_GT (mid.getRed(), 120) << "level at the middle for " << v;
        if (v > 0.0)
        {
            // Three rows below the level's edge, past any blending: row 86 for 0.3 and row 16 for
            // 0.9. The cap keeps the sample inside the bar for tiny values.
            EXPECT_GT (img.getPixelAt (25, juce::jmin (115, levelTop + 3)).getRed(), 60) << v;
        }

        // Text at the bottom: light on a short bar, dark on a full one.
        float brightest = 0.0f, darkest = 1.0f;
        // Looks for the extremes over the whole text area, since where the strokes fall depends on
        // the font. At 0.3 the bar already lies behind these rows, yet the text must still be
        // light.
        for (int x = 5; x < 45; ++x)
            for (int y = 100; y < 116; ++y)
            {
                brightest = juce::jmax (brightest, img.getPixelAt (x, y).getPerceivedBrightness());
                darkest = juce::jmin (darkest, img.getPixelAt (x, y).getPerceivedBrightness());
            }
        if (v > 0.55)
            EXPECT_LT (darkest, 0.15f) << "dark text on the full bar";
        else
            EXPECT_GT (brightest, 0.8f) << "light text on an empty bar";
    }
}

// A value bubble keeps the shadow the framework's effect casts, drawn from a
// kept picture once the effect is gone, at the editor's default scale: around
// the bubble's body, where only the shadow lies, the same pixels.
TEST_F (LookTest, ValueBubbleCastsTheSameShadowWithoutTheEffect)
{
    struct Bubble : juce::BubbleComponent
    {
        void getContentSize (int& w, int& h) override
        {
            w = 74;
            h = 21;
        }
        void paintContent (juce::Graphics& g, int w, int h) override
        {
            g.setColour (juce::Colours::white);
            g.drawFittedText ("1.25 kHz", { w, h }, juce::Justification::centred, 1);
        }
    };
    // The look, noting where it draws the bubble's body.
    struct Look : zui::LookAndFeel
    {
        void drawBubble (juce::Graphics& g, juce::BubbleComponent& b, const juce::Point<float>& tip, const juce::Rectangle<float>& r) override
        {
            body = r;
            zui::LookAndFeel::drawBubble (g, b, tip, r);
        }
        juce::Rectangle<float> body;
    } look;
    juce::Component target;
    target.setBounds (40, 60, 50, 50);
    juce::Component parent;
    parent.setBounds (0, 0, 200, 200);
    parent.addAndMakeVisible (target);
    Bubble bubble;
    bubble.setLookAndFeel (&look);
    parent.addAndMakeVisible (bubble);
    bubble.setPosition (&target);
    ASSERT_NE (bubble.getComponentEffect(), nullptr);

    const float scale = 0.86f;
    const auto withEffect = bubble.createComponentSnapshot (bubble.getLocalBounds(), true, scale);
    // The effect draws the bubble at its picture's whole-pixel size, a hair
    // off the window's scale: the body's own edge may fall a row apart.
    const auto body = (look.body * scale).expanded (2.5f);
    bubble.setComponentEffect (nullptr);
    for (int paint = 0; paint < 2; ++paint) // made, then kept
    {
        const auto kept = bubble.createComponentSnapshot (bubble.getLocalBounds(), true, scale);
        ASSERT_EQ (kept.getBounds(), withEffect.getBounds());
        int differing = 0, shadowed = 0;
        for (int y = 0; y < kept.getHeight(); ++y)
            for (int x = 0; x < kept.getWidth(); ++x)
                if (! body.contains ((float) x + 0.5f, (float) y + 0.5f))
                {
                    differing += ztest::near (kept.getPixelAt (x, y), withEffect.getPixelAt (x, y), 2) ? 0 : 1;
                    shadowed += kept.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
                }
        EXPECT_EQ (differing, 0) << "paint " << paint;
        EXPECT_GT (shadowed, 200) << "a soft shadow around the bubble";
    }
    bubble.setLookAndFeel (nullptr);
}
