// The line canvas against the framework's own path stroker and filler: for
// the kinds of line the analyser draws (smooth, noisy, a saw's drop, a dense
// trace, thin and wide, round and flat ends), the same pixels within the
// rounding of anti-aliasing, and the same amount of colour laid.
#include "editor/LineCanvas.h"
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>

namespace
{
using Points = std::vector<juce::Point<float>>;

Points graph (int count, float left, float width, float middle, const std::function<float (float)>& shape)
{
    Points p;
    for (int i = 0; i < count; ++i)
    {
        const float t = (float) i / (float) (count - 1);
        p.push_back ({ left + t * width, middle + shape (t) });
    }
    return p;
}

// Needs at least one point, as p[0] is read unchecked. The path stays open: a stroke wants it so,
// and the fill test adds the sides and closes it itself.
juce::Path pathOf (const Points& p)
{
    juce::Path path;
    path.startNewSubPath (p[0]);
    for (size_t i = 1; i < p.size(); ++i)
        path.lineTo (p[i]);
    return path;
}

struct Difference
{
    int largest = 0;        // per pixel, of 255
    double laidRatio = 1.0; // colour laid by the canvas over colour laid by the reference
    double offShare = 0.0;  // of the pixels either draws on, those off by more than a quarter
};

// Looks at alpha alone, which is enough where both pictures use one colour. The share of pixels
// that are off is taken of the touched ones, so empty background can't hide an error: 8 off among
// 840 touched is 0.0095, 9 is 0.0107. A blank reference gives laidRatio 0, not a division by zero.
Difference compare (const juce::Image& reference, const juce::Image& canvas)
{
    Difference d;
    double laidReference = 0.0, laidCanvas = 0.0;
    int touched = 0, off = 0;
    for (int y = 0; y < reference.getHeight(); ++y)
        for (int x = 0; x < reference.getWidth(); ++x)
        {
            const int a = reference.getPixelAt (x, y).getAlpha(), b = canvas.getPixelAt (x, y).getAlpha();
            d.largest = std::max (d.largest, std::abs (a - b));
            touched += (a > 0 || b > 0) ? 1 : 0;
            off += std::abs (a - b) > 64 ? 1 : 0;
            laidReference += a;
            laidCanvas += b;
        }
    d.laidRatio = laidReference > 0.0 ? laidCanvas / laidReference : 0.0;
    d.offShare = touched > 0 ? (double) off / touched : 0.0;
    return d;
}

constexpr int width = 420, height = 120;
} // namespace

// Draws each line twice on empty pictures, by the framework and by the canvas. Opaque white makes
// a pixel's alpha its cover, so compare measures shape and width directly.
TEST (LineCanvas, StrokesMatchTheFrameworksStroker)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> jitter (-2.5f, 2.5f);
    // Built once and shared by three cases, so thin, front and glow widths are tried on the very
    // same points.
    const Points noisy = graph (160, 10.3f, 400.0f, 60.4f, [&] (float t) { return 20.0f * std::sin (9.0f * t) + jitter (random); });
    struct Case { const char* what; Points points; float width; bool round; };
    const Case cases[] = {
        { "thin smooth row", graph (160, 10.0f, 400.0f, 60.0f, [] (float t) { return 25.0f * std::sin (12.0f * t); }), 0.95f, true },
        { "thin noisy row", noisy, 0.95f, true },
        { "front row", noisy, 1.9f, true },
        { "front row's glow", noisy, 5.2f, true },
        { "a saw's drop", graph (160, 20.7f, 380.0f, 60.0f, [] (float t) { return 80.0f * std::fmod (3.0f * t, 1.0f) - 40.0f; }), 1.55f, true },
        { "dense scope trace and its glow", graph (512, 12.2f, 300.0f, 60.0f, [&] (float t) { return 35.0f * std::sin (12.6f * t) + 0.3f * jitter (random); }), 6.0f, true },
        { "spectrum curve, flat ends", graph (160, 10.0f, 400.0f, 70.0f, [] (float t) { return -30.0f * std::abs (std::sin (7.0f * t)); }), 1.4f, false },
    };
    for (const auto& k : cases)
    {
        juce::Image reference (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (reference);
            g.setColour (juce::Colours::white);
            // The joint and end styles must follow k.round just as the canvas call does, or the
            // ends and corners would differ by design.
            g.strokePath (pathOf (k.points), k.round ? juce::PathStrokeType (k.width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
                                                     : juce::PathStrokeType (k.width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
        zui::LineCanvas canvas;
        canvas.setSize (width, height);
        canvas.stroke (k.points.data(), (int) k.points.size(), k.width, juce::Colours::white, k.round);
        const auto d = compare (reference, canvas.getImage());
        // The stroker itself approximates its round joints on sub-pixel
        // segments: a few edge pixels may differ by more than a quarter.
        EXPECT_LE (d.offShare, 0.01) << k.what;
        EXPECT_LE (d.largest, 160) << k.what;
        // Catches a line slightly too thin or too wide all along, which the per-pixel limits let
        // through: at width 0.95 the 4 % allow about 0.04 px of error.
        EXPECT_NEAR (d.laidRatio, 1.0, 0.04) << k.what;
        EXPECT_FALSE (canvas.takeDrawnArea().isEmpty()) << k.what;
    }
}

TEST (LineCanvas, FillsMatchTheFrameworksFiller)
{
    const float baseline = 100.0f;
    struct Case { const char* what; Points points; };
    // The steep peaks are one point wide at most: t * 20 grows by 20 / 159 = 0.126 a point, more
    // than the 0.1 window. The curve thus climbs 80 px and falls back within two steps of 2.5 px.
    const Case cases[] = {
        { "smooth spectrum", graph (160, 10.0f, 400.0f, 60.0f, [] (float t) { return -30.0f * std::abs (std::sin (5.0f * t)); }) },
        { "steep peaks", graph (160, 10.5f, 400.0f, 90.0f, [] (float t) { return std::fmod (t * 20.0f, 1.0f) < 0.1f ? -80.0f : 0.0f; }) },
    };
    for (const auto& k : cases)
    {
        juce::Image reference (juce::Image::ARGB, width, height, true);
        {
            // Closes the curve into an area by going down to the baseline under its last point,
            // back along it and up to the first. Both curves stay above y = 100, so the outline
            // never crosses itself.
            auto area = pathOf (k.points);
            area.lineTo (k.points.back().x, baseline);
            area.lineTo (k.points.front().x, baseline);
            area.closeSubPath();
            juce::Graphics g (reference);
            g.setColour (juce::Colours::white.withAlpha (0.5f));
            g.fillPath (area);
        }
        zui::LineCanvas canvas;
        canvas.setSize (width, height);
        canvas.fillToBaseline (k.points.data(), (int) k.points.size(), baseline, juce::Colours::white.withAlpha (0.5f));
        const auto d = compare (reference, canvas.getImage());
        // At half alpha a fully covered pixel holds about 128, so 64 is half a pixel's cover, a
        // tighter limit than the strokes get.
        EXPECT_LE (d.largest, 64) << k.what;
        EXPECT_LE (d.offShare, 0.0) << k.what;
        EXPECT_NEAR (d.laidRatio, 1.0, 0.01) << k.what;
    }
}

// Several colours laid in one pass give the picture of as many passes laid
// one after another: lines of two widths (a glow under its line) and fills
// of two colours (a shadow under a tint), over a picture already there.
TEST (LineCanvas, OnePassOfSeveralColoursMatchesOnePassEach)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> jitter (-2.0f, 2.0f);
    const Points row = graph (160, 10.4f, 400.0f, 60.0f, [&] (float t) { return 25.0f * std::sin (9.0f * t) + jitter (random); });
    const Points trace = graph (512, 12.2f, 300.0f, 60.0f, [] (float t) { return 35.0f * std::sin (12.6f * t); });
    const Points spectrum = graph (160, 10.0f, 400.0f, 70.0f, [&] (float t) { return -30.0f * std::abs (std::sin (7.0f * t)) + jitter (random); });
    auto underneath = [] (zui::LineCanvas& c) {
        const Points base = graph (40, 0.0f, 420.0f, 80.0f, [] (float t) { return 30.0f * std::cos (5.0f * t); });
        c.fillToBaseline (base.data(), (int) base.size(), 20.0f, juce::Colour (0x80306090));
    };
    // Pens are listed bottom first, the order in which the separate passes lay them. The fill case
    // leaves the widths at 0 because fills read only the colours.
    struct Case { const char* what; const Points* points; std::vector<zui::LineCanvas::Pen> pens; bool round; bool fill; };
    const Case cases[] = {
        { "front row and its glow", &row, { { 5.2f, juce::Colour (0x40a0ff40) }, { 1.9f, juce::Colour (0xe0a0ff40) } }, true, false },
        { "scope trace and its glow", &trace, { { 6.0f, juce::Colour (0x2e40c0ff) }, { 1.55f, juce::Colour (0xff40c0ff) } }, true, false },
        { "the spectrum's two curves, flat ends", &spectrum, { { 1.6f, juce::Colour (0xffff40a0) }, { 1.4f, juce::Colour (0xf0ffffff) } }, false, false },
        { "shadow and tint", &spectrum, { { 0.0f, juce::Colour (0x8c0b0d10) }, { 0.0f, juce::Colour (0x30ff40a0) } }, false, true },
    };
    for (const auto& k : cases)
    {
        zui::LineCanvas apart, together;
        for (auto* c : { &apart, &together })
        {
            c->setSize (width, height);
            underneath (*c);
        }
        const auto& p = *k.points;
        std::vector<zui::LineCanvas::Shade> shades;
        for (const auto& pen : k.pens)
        {
            if (k.fill)
                apart.fillToBaseline (p.data(), (int) p.size(), 100.0f, pen.colour);
            else
                apart.stroke (p.data(), (int) p.size(), pen.width, pen.colour, k.round);
            // The shade gets the same colour twice, to be held against the single colour that
            // apart is filled with. The list has to be complete before the one call after this
            // loop; the stroke cases don't read it.
            shades.push_back ({ pen.colour, pen.colour, 0.0f, 1.0f });
        }
        if (k.fill)
            together.fillToBaseline (p.data(), (int) p.size(), 100.0f, shades.data(), (int) shades.size());
        else
            together.stroke (p.data(), (int) p.size(), k.pens.data(), (int) k.pens.size(), k.round);
        int largest = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                const auto a = apart.getImage().getPixelAt (x, y), b = together.getImage().getPixelAt (x, y);
                // All four channels count, because alpha can't show a wrong order of colours. On
                // an empty pixel, shadow then tint gives a premultiplied red of about 53, tint
                // then shadow about 28, with the same alpha both ways.
                for (auto [u, v] : { std::pair { a.getRed(), b.getRed() }, { a.getGreen(), b.getGreen() }, { a.getBlue(), b.getBlue() }, { a.getAlpha(), b.getAlpha() } })
                    largest = std::max (largest, std::abs ((int) u - (int) v));
            }
        // Where the wider line's reach decides how a column is measured, the
        // narrower one's cover may round differently.
        EXPECT_LE (largest, 3) << k.what;
        EXPECT_EQ (apart.takeDrawnArea(), together.takeDrawnArea()) << k.what;
    }
}

// Each bad line has something that would show if it were drawn in part, so a blank picture at the
// end means that the whole line was dropped.
TEST (LineCanvas, LinesOutsideTheClipOrNotFiniteDrawNothing)
{
    zui::LineCanvas canvas;
    canvas.setSize (100, 50);
    const Points backwards { { 50.0f, 10.0f }, { 40.0f, 20.0f } };
    // The first and last points are finite and inside the picture: one bad point in the middle
    // must stop the whole line.
    const Points broken { { 10.0f, 10.0f }, { std::nanf (""), 20.0f }, { 30.0f, 10.0f } };
    // Lies below the 50 px picture, and so does the baseline of 60, so the area between them
    // misses it too.
    const Points outside { { 10.0f, 200.0f }, { 90.0f, 210.0f } };
    for (const auto* p : { &backwards, &broken, &outside })
    {
        canvas.stroke (p->data(), (int) p->size(), 2.0f, juce::Colours::white);
        canvas.fillToBaseline (p->data(), (int) p->size(), 60.0f, juce::Colours::white);
    }
    // Set only after the loop, so the lines above are not refused merely for the clip. The next
    // line fits the 100 px picture but starts at x = 60; even with its width of 2 it stays clear
    // of the clip's edge at 50.
    canvas.setClip ({ 0, 0, 50, 50 });
    const Points right { { 60.0f, 10.0f }, { 90.0f, 30.0f } };
    canvas.stroke (right.data(), 2, 2.0f, juce::Colours::white);
    EXPECT_TRUE (canvas.takeDrawnArea().isEmpty());
    // The reported area and the pixels are checked separately, since an empty report alone would
    // not prove the picture untouched.
    const auto blank = juce::Image (juce::Image::ARGB, 100, 50, true);
    EXPECT_EQ (compare (blank, canvas.getImage()).largest, 0);
}
