// Drawing of the analyser's three panels.
#include "editor/Visualizer.h"
#include "editor/VisualizerStyle.h"
#include "editor/PixelPhase.h"
#include "core/PluginProcessor.h"
#include "core/Parameters.h"
#include <cmath>

namespace zui
{
namespace
{
// The gap is an upper limit: panelAreas shrinks it to what is left when the component is very
// narrow.
constexpr float panelGap = 6.0f;
constexpr float corner = 6.0f;
constexpr float figureWidth = 112.0f; // the strip right of a title that its figure takes

struct Plot
{
    float x, y, w, h;
};

// The plot area of a panel: below the title strip, inset left and right.
Plot plotOf (juce::Rectangle<float> r, float inset)
{
    // 26 units go to the title strip and 10 stay free below, so a 300 x 120 panel with an inset of
    // 12 gives a plot of 276 x 84. The clamps keep a tiny panel from giving a negative size, which
    // the painters would otherwise multiply into mirrored drawings.
    return { r.getX() + inset, r.getY() + 26.0f, std::max (0.0f, r.getWidth() - 2.0f * inset), std::max (0.0f, r.getHeight() - 36.0f) };
}

juce::String frequencyLabel (int f)
{
    // The division drops the remainder, so only whole thousands come out exact: 2000 gives "2k",
    // but 1500 would give "1k".
    return f < 1000 ? juce::String (f) : juce::String (f / 1000) + "k";
}
} // namespace

float Visualizer::panelFillAlpha (int themeIndex, float alpha)
{
    // The monochrome theme keeps its panels glassy however solid the others are.
    const float a = (themeIndex == 2 && alpha > 0.15f) ? 0.23f : alpha + 0.08f;
    // An alpha above 0.92 would pass 1 after the 0.08 is added. For theme 2 the two branches meet
    // without a jump: 0.15 + 0.08 is the same 0.23 that larger values are held at.
    return std::min (a, 1.0f);
}

juce::String Visualizer::correlationVerdict (float c)
{
    // Exactly 0 counts as stereo and exactly 0.95 is not yet mono.
    if (c < 0.0f)
        return "phase problem: mono will lose sound";
    return c > 0.95f ? "mono" : "stereo, mono-safe";
}

juce::Colour Visualizer::correlationColour (float c)
{
    // Only the limit at 0 is shared with correlationVerdict. A value of 0.2 takes the middle
    // colour here while its text is still "stereo, mono-safe".
    return c < 0.0f ? style::live() : (c < 0.3f ? style::env() : style::filter());
}

juce::String Visualizer::loudnessText (float lufs)
{
    // Readings at or below -69.9 show dashes instead of a number, while -69.8 is still printed
    // with one decimal.
    return (lufs <= -69.9f ? juce::String ("--.-") : zuno::decimalText (lufs, 1)) + " LUFS-S";
}

juce::String Visualizer::leftTitle() const
{
    // The title names the view on show, and the brackets name the other one, so both change with
    // the flag.
    return showSpectrum3D ? "3D SPECTRUM  (click: wave)" : "3D WAVE  (click: spectrum)";
}

juce::String Visualizer::middleTitle() const
{
    return showVector ? "STEREO  (click: scope)" : "2D OSCILLOSCOPE  (click: stereo)";
}

std::array<juce::Rectangle<float>, 3> Visualizer::panelAreas() const
{
    // Each width is cut from what the earlier ones left, so the panels and gaps fill the component
    // exactly. At a width of 1000, the left panel takes 460, the gap 6, the middle 47 % of the
    // remaining 534 (about 251), the second gap 6 and the right panel the last 277.
    const auto b = getLocalBounds().toFloat();
    const float leftW = b.getWidth() * 0.46f;
    const float gap1 = std::min (panelGap, std::max (0.0f, b.getWidth() - leftW));
    const float rest = std::max (0.0f, b.getWidth() - leftW - gap1);
    const float midW = rest * 0.47f;
    const float gap2 = std::min (panelGap, std::max (0.0f, rest - midW));
    const float rightW = std::max (0.0f, rest - midW - gap2);
    const juce::Rectangle<float> left { b.getX(), b.getY(), leftW, b.getHeight() };
    const juce::Rectangle<float> middle { b.getX() + leftW + gap1, b.getY(), midW, b.getHeight() };
    return { left, middle, { middle.getRight() + gap2, b.getY(), rightW, b.getHeight() } };
}

juce::RectangleList<int> Visualizer::liveAreas() const
{
    // Each panel's plot (the 3D panel's back rows of a spectrum reach above
    // it), and the strip on the right of its title where a figure is shown:
    // wide enough for the widest figure, clear of the title's letters.
    const auto areas = panelAreas();
    juce::RectangleList<int> live;
    for (size_t i = 0; i < areas.size(); ++i)
    {
        const auto r = areas[i];
        const auto plot = juce::Rectangle<float> (r.getX() + 2.0f, r.getY() + 24.0f, r.getWidth() - 4.0f, r.getHeight() - 26.0f);
        // In the 3D spectrum, the back row's baseline lies 0.28 H below the plot's top and a full
        // value rises 0.62 x 0.68 = 0.42 H, so it ends about 0.14 H above the plot. Hence nearly
        // the whole panel is taken for that view. Rounding outwards includes pixels that are only
        // partly covered.
        live.add ((i == 0 && showSpectrum3D ? r.reduced (2.0f) : plot).getSmallestIntegerContainer());
        if (i > 0)
            live.add (juce::Rectangle<float> (r.getRight() - figureWidth, r.getY() + 4.0f, figureWidth, 22.0f).getSmallestIntegerContainer());
    }
    // Rounding outwards, or a very small panel, can push an area past the component's edge.
    live.clipTo (getLocalBounds());
    return live;
}

void Visualizer::paintPanels (juce::Graphics& g, const std::array<juce::Rectangle<float>, 3>& areas, Layer layer)
{
    // The painters run one after another because they share a single line canvas, which each must
    // have emptied before the next begins.
    paint3D (g, areas[0], layer);
    if (showVector)
        paintVector (g, areas[1], layer);
    else
        paintScope (g, areas[1], layer);
    paintSpectrum (g, areas[2], layer);
}

void Visualizer::paint (juce::Graphics& g)
{
    const auto areas = panelAreas();
    // These two members hold the layout of the last paint. A resize does not change them until the
    // component is painted again, and paintFrames leaves them alone.
    panel3DArea = areas[0];
    middleArea = areas[1];
    // With the flag set, this draws no frames or grids at all, so the parent has to call
    // paintFrames for its background and refresh it when the size or theme changes.
    paintPanels (g, areas, parentPaintsFrames ? Layer::live : Layer::both);
}

// Uses the same panelAreas as paint, which keeps the separately drawn frames lined up with the
// live parts.
void Visualizer::paintFrames (juce::Graphics& g) { paintPanels (g, panelAreas(), Layer::frames); }

void Visualizer::panelBg (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent,
                          Layer layer)
{
    // The title changes with the view, so it belongs to the live layer; it
    // shares no pixel with the grids drawn after the frame.
    if (layer == Layer::live)
    {
        paintTitle (g, area, title);
        return;
    }
    const float alpha = panelFillAlpha (style::theme(), style::panelAlpha());

    juce::ColourGradient grad (style::panel().darker (0.3f).withAlpha (alpha), area.getX(), area.getY(),
                               style::panel2().darker (0.4f).withAlpha (alpha), area.getX(), area.getBottom(), false);
    g.setGradientFill (grad);
    g.fillRoundedRectangle (area, corner);
    g.setColour (style::outline());
    g.drawRoundedRectangle (area, corner, 1.0f);

    g.setColour (accent);
    // The accent mark ends 14 units from the panel's left edge, and the title's box starts at 20.
    g.fillRoundedRectangle (area.getX() + 10.0f, area.getY() + 10.0f, 4.0f, 10.0f, 2.0f);

    if (layer == Layer::both)
        paintTitle (g, area, title);
}

void Visualizer::paintTitle (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title)
{
    // A change of the sound redraws the plots and the figures only: a title
    // is drawn when the area being redrawn reaches its letters.
    const auto font = style::font (12.0f, true);
    const juce::Rectangle<float> box (area.getX() + 20.0f, area.getY() + 6.0f, 300.0f, 18.0f);
    // The box is 300 wide whatever the text, so the test uses the measured width instead. Trimmed
    // by 2 above and below, the letters end 22 units down the panel, clear of the plot area that
    // liveAreas starts at 24. A title long enough to reach the figure strip is still redrawn with
    // it.
    const auto letters = box.withWidth (std::min (box.getWidth(), font.getStringWidthFloat (title) + 2.0f)).reduced (0.0f, 2.0f);
    if (! g.clipRegionIntersects (letters.getSmallestIntegerContainer()))
        return;
    g.setColour (style::text().withAlpha (0.85f));
    g.setFont (font);
    g.drawText (title, box, juce::Justification::centredLeft, true);
}

void Visualizer::paint3D (juce::Graphics& g, juce::Rectangle<float> r, Layer layer)
{
    panelBg (g, r, leftTitle(), style::filter(), layer);

    juce::Graphics::ScopedSaveState save (g);
    // Set after panelBg, which needs the whole panel for its outline. The saved state is restored
    // on the early return too.
    g.reduceClipRegion (r.reduced (2.0f).toNearestInt());

    const auto p = plotOf (r, 14.0f);
    const float x0 = p.x, W = p.w, H = p.h;
    // The floor is drawn in perspective: the front row is F wide, and the back row starts Dx
    // further right, sits Dy higher and is 0.68 F wide. With W = 400, the front row spans 0 to 292
    // and the back row 108 to about 307.
    const float F = 0.73f * W, Dx = 0.27f * W, Dy = 0.5f * H;
    const float yb = p.y + 0.78f * H;

    if (layer != Layer::live)
    {
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        for (int i = 0; i <= 8; ++i)
        {
            const float t = (float) i / 8.0f;
            g.drawLine (x0 + t * F, yb, x0 + Dx + 0.68f * t * F, yb - Dy, 1.0f);
        }
        for (int i = 0; i <= 6; ++i)
        {
            const float d = (float) i / 6.0f;
            const float start = x0 + d * Dx, base = yb - d * Dy;
            // The shrink factor must equal the one used for the rows below, or the rows would no
            // longer stand on the grid.
            g.drawLine (start, base, start + F * (1.0f - 0.32f * d), base, 1.0f);
        }
        if (layer == Layer::frames)
            return;
    }

    // Height of a value of 1 in the front row, before the perspective shrinks it.
    const float J = H * (showSpectrum3D ? 0.62f : 0.24f);
    const auto front = style::filter(), middle = style::mod(), back = style::voice();
    const auto px = beginLines (g, r.reduced (2.0f).toNearestInt().toFloat());
    std::array<juce::Point<float>, numBands> points;
    // Rows are drawn from back to front, so that nearer rows cover farther ones.
    for (int n = numRows - 1; n >= 0; --n)
    {
        const float d = (float) n / (float) (numRows - 1);
        // Row n is n steps back from the slot before rowIndex. In C++ the remainder of a negative
        // number is negative, hence the added numRows: with rowIndex 0 and n 0, -1 becomes 39.
        // With rowIndex 3 and n 39, -37 becomes 3, the slot at rowIndex itself.
        const int row = ((rowIndex - 1 - n) % numRows + numRows) % numRows;
        const float* values = showSpectrum3D ? spectrumRows[row] : waveRows[row];
        const float start = x0 + d * Dx, base = yb - d * Dy, width = F * (1.0f - 0.32f * d);
        const float scale = J * (1.0f - 0.32f * d);
        for (int i = 0; i < numBands; ++i)
            points[(size_t) i] = px (start + (float) i / (float) (numBands - 1) * width, base - values[i] * scale);

        // The first blend is complete at d = 0.71, and the second starts at d = 0.375 and is
        // complete at the back, so the two overlap in between.
        const auto colour = front.interpolatedWith (middle, std::min (1.4f * d, 1.0f))
                                .interpolatedWith (back, std::max (1.6f * d - 0.6f, 0.0f));
        // Opacity falls from 0.96 in front through about 0.43 halfway to 0.06 at the back, so the
        // last row never vanishes entirely.
        const float a = std::pow (1.0f - d, 1.3f) * 0.9f + 0.06f;

        // Wave rows get no fill, so the rows behind them stay visible.
        if (showSpectrum3D)
        {
            // The row's area down to its baseline hides the rows behind it.
            const float baseline = px (start, base).y;
            const auto shadow = juce::Colour (0xff0b0d10).withAlpha (0.55f), tint = colour.withAlpha (0.25f * a);
            const LineCanvas::Shade layers[] = { { shadow, shadow, 0.0f, 1.0f }, { tint, tint, 0.0f, 1.0f } };
            lines.fillToBaseline (points.data(), numBands, baseline, layers, 2);
        }
        // The front row lies over a glow of its own.
        const LineCanvas::Pen pens[] = { { 6.0f * px.scale, colour.withAlpha (0.25f) }, { (n == 0 ? 2.2f : 1.1f) * px.scale, colour.withAlpha (a) } };
        // The glow is the first pen and goes under the line. The other rows skip it by starting at
        // the second pen.
        lines.stroke (points.data(), numBands, n == 0 ? pens : pens + 1, n == 0 ? 2 : 1);
    }
    layLines (g, px);
}

// Every panel follows the same sequence: beginLines, map points through the returned grid, draw on
// the canvas, then layLines. Points and pen widths on the canvas are in physical pixels, so widths
// have to be multiplied by the grid's scale.
Visualizer::PixelGrid Visualizer::beginLines (juce::Graphics& g, juce::Rectangle<float> clip)
{
    PixelGrid grid;
    grid.scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    grid.offset = pixelPhase (*this, grid.scale);

    // The offset can push the right and bottom edges on by up to a pixel, which the extra 2
    // covers. A width of 801 at scale 1.25 is 1001.25 pixels, giving a canvas 1004 wide.
    lines.setSize ((int) std::ceil ((float) getWidth() * grid.scale) + 2, (int) std::ceil ((float) getHeight() * grid.scale) + 2);
    const auto a = grid (clip.getX(), clip.getY()), b = grid (clip.getRight(), clip.getBottom());
    lines.setClip (juce::Rectangle<int>::leftTopRightBottom (juce::roundToInt (a.x), juce::roundToInt (a.y),
                                                            juce::roundToInt (b.x), juce::roundToInt (b.y)));
    return grid;
}

void Visualizer::layLines (juce::Graphics& g, const PixelGrid& grid)
{
    const auto area = lines.takeDrawnArea();
    // Nothing was drawn, for example because everything fell outside the clip.
    if (area.isEmpty())
        return;
    juce::Graphics::ScopedSaveState save (g);
    // The canvas lies on the context's pixels: a plain copy, never resampled.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    // Images are drawn with the context's current opacity, which an earlier translucent colour
    // would have left below 1.
    g.setOpacity (1.0f);
    // Only the drawn part is copied, through the inverse of PixelGrid. At scale 2 with offset 0.5,
    // pixel 101 goes to local 50.25, which the grid maps back to 101.
    g.drawImageTransformed (lines.getImage().getClippedImage (area),
                            juce::AffineTransform::translation ((float) area.getX() - grid.offset.x, (float) area.getY() - grid.offset.y)
                                .scaled (1.0f / grid.scale));
    // The canvas is shared by the panels and kept between paints, so leftovers would show up in
    // the next drawing.
    lines.clear (area);
}

void Visualizer::paintVector (juce::Graphics& g, juce::Rectangle<float> r, Layer layer)
{
    panelBg (g, r, middleTitle(), style::mod(), layer);
    const bool frames = layer != Layer::live, live = layer != Layer::frames;

    const auto p = plotOf (r, 12.0f);
    const float meterW = std::min (0.4f * p.w, 150.0f);
    const juce::Rectangle<float> scopeArea (p.x, p.y, p.w - meterW, p.h);

    const float s = std::min (p.h, scopeArea.getWidth());
    // The box is at most 1.6 times as wide as s. A plot of 276 x 84 leaves 165.6 beside the meter,
    // so the box becomes 134.4 x 84, centred in that space.
    const float boxW = std::min (scopeArea.getWidth(), 1.6f * s), boxH = std::min (p.h, s);
    const auto box = juce::Rectangle<float> (boxW, boxH).withCentre (scopeArea.getCentre());
    const float cx = box.getCentreX(), bottom = box.getBottom();

    if (frames)
    {
        g.setColour (juce::Colours::white.withAlpha (0.07f));
        g.drawLine (cx, box.getY(), cx, bottom, 1.0f);
        g.drawLine (box.getX(), bottom, cx, box.getY(), 1.0f);
        g.drawLine (box.getRight(), bottom, cx, box.getY(), 1.0f);
    }

    if (live)
    {
        float peak = 0.0f;
        for (int i = 0; i < vectorSize; ++i)
            peak = std::max ({ peak, std::abs (vectorL[(size_t) i]), std::abs (vectorR[(size_t) i]) });
        // The loudest sample is scaled to 0.95, but peaks below 0.1 all get the fixed gain 9.5, so
        // quiet sound stays visibly small: 0.5 becomes 0.95 and 0.01 becomes 0.095. Below 0.0001
        // the gain is 0 and every dot falls on the bottom centre.
        const float gain = peak < 0.0001f ? 0.0f : 0.95f / std::max (0.1f, peak);

        g.setColour (style::mod().withAlpha (0.55f));
        for (int i = 0; i < vectorSize; i += 2)
        {
            const float L = gain * vectorL[(size_t) i], R = gain * vectorR[(size_t) i];
            // Turns the pair by 45 degrees. Equal channels give side 0 and stand on the centre
            // line, while opposite channels give mid 0 and lie along the bottom. Taking the
            // absolute value of mid folds the lower half upwards. The order of the samples does
            // not matter to a cloud of dots.
            const float side = (L - R) * 0.7071f, mid = (L + R) * 0.7071f;
            g.fillRect (cx + side * boxW * 0.5f, bottom - std::abs (mid) * boxH * 0.95f, 1.6f, 1.6f);
        }
    }

    const float mx = p.x + p.w - meterW + 8.0f, mw = std::max (meterW - 16.0f, 0.0f);
    float y = p.y, left = p.h;
    // Hands out rows from the top of the meter column and moves y and left on, so the calls depend
    // on their order. Once the height is used up, rows come out with height 0 instead of running
    // past the plot.
    auto take = [&] (float want) {
        const float h = std::min (left, want);
        const juce::Rectangle<float> row (mx, y, mw, h);
        y += h;
        left -= h;
        return row;
    };

    const float c = correlation;
    const auto K = correlationColour (c);

    // Taken in both layers, even though only the frames draw in it. Moving the call into the
    // condition would shift the live rows below away from their frames.
    const auto label = take (16.0f);
    if (frames)
    {
        g.setColour (style::dimText());
        g.setFont (style::font (11.0f, false));
        g.drawText ("CORRELATION", label, juce::Justification::centredLeft, true);
    }

    const auto bar = take (14.0f);
    const auto scale = take (16.0f);
    if (frames)
    {
        g.setColour (style::fieldBg());
        g.fillRoundedRectangle (bar, 3.0f);
    }
    const float centre = bar.getCentreX();
    if (live)
    {
        // The centre mark lies over the bar, so it is drawn with it.
        const float end = mx + (juce::jlimit (-1.0f, 1.0f, c) * 0.5f + 0.5f) * mw;
        g.setColour (K.withAlpha (0.8f));
        // The fill runs between the centre and the value on either side, hence min and max. With
        // mw = 100, a correlation of -0.5 ends at 25 and fills from 25 to 50.
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (centre, end), bar.getY() + 2.0f,
                                                               std::max (centre, end), std::max (bar.getY() + 2.0f, bar.getBottom() - 2.0f)));
        g.setColour (style::text().withAlpha (0.4f));
        g.fillRect (std::floor (centre), bar.getY(), 1.0f, bar.getHeight());
    }

    if (frames)
    {
        g.setColour (style::dimText());
        g.setFont (style::font (11.0f, false));
        g.drawText ("-1", scale, juce::Justification::centredLeft, false);
        g.drawText ("+1", scale, juce::Justification::centredRight, false);
    }
    if (! live)
        return;

    g.setColour (K);
    g.setFont (style::font (18.0f, true));
    g.drawText (zuno::decimalText (c, 2), take (26.0f), juce::Justification::centredLeft, true);

    // Takes all the height that remains, so it must be the last row.
    const auto verdict = take (left).toNearestInt();
    g.setColour (style::dimText());
    g.setFont (style::font (10.5f, false));
    g.drawFittedText (correlationVerdict (c), verdict, juce::Justification::topLeft, 2);
}

void Visualizer::paintScope (juce::Graphics& g, juce::Rectangle<float> r, Layer layer)
{
    panelBg (g, r, middleTitle(), style::mod(), layer);

    const auto p = plotOf (r, 12.0f);
    if (layer != Layer::live)
    {
        g.setColour (juce::Colours::white.withAlpha (0.05f));
        for (int k = 1; k <= 7; ++k)
            g.drawVerticalLine ((int) std::round (p.x + (float) k * p.w / 8.0f), p.y, p.y + p.h);
        for (int k = 1; k <= 3; ++k)
            g.drawHorizontalLine ((int) std::round (p.y + (float) k * p.h / 4.0f), p.x, p.x + p.w);
        if (layer == Layer::frames)
            return;
    }

    const auto px = beginLines (g, getLocalBounds().toFloat());
    std::array<juce::Point<float>, traceSize> trace;
    // Dividing by traceSize - 1 puts the last point on the right edge. Samples are held to ±1.1,
    // so the line strays at most 0.462 of the height from the middle and stays inside the plot
    // whatever the level.
    for (int m = 0; m < traceSize; ++m)
        trace[(size_t) m] = px (p.x + (float) m * p.w / (float) (traceSize - 1),
                                p.y + p.h * 0.5f - juce::jlimit (-1.1f, 1.1f, scopeTrace[m]) * 0.42f * p.h);
    const LineCanvas::Pen pens[] = { { 7.0f * px.scale, style::mod().withAlpha (0.18f) }, { 1.8f * px.scale, style::mod() } };
    lines.stroke (trace.data(), traceSize, pens, 2);
    // Laid down before the text, so the frequency figure is on top of the trace.
    layLines (g, px);

    g.setColour (style::dimText());
    g.setFont (style::font (11.0f, false));
    // A relaxed read is enough, since the number is only displayed and no other data depends on
    // its order.
    g.drawText (juce::String (proc.engine.voiceHz.load (std::memory_order_relaxed), 1) + " Hz",
                juce::Rectangle<float> (r.getX() + 12.0f, r.getY() + 6.0f, std::max (r.getWidth() - 24.0f, 0.0f), 18.0f),
                juce::Justification::centredRight, true);
}

void Visualizer::paintSpectrum (juce::Graphics& g, juce::Rectangle<float> r, Layer layer)
{
    panelBg (g, r, "2D SPECTRUM", style::fx(), layer);

    const auto p = plotOf (r, 12.0f);
    const float sx = p.x, W = p.w, top = p.y;
    // Keeps 12 units under the curve for the frequency labels, or all of the height if there is
    // less.
    const float H = p.h - std::min (p.h, 12.0f);
    const float bottom = top + H;
    // 20 Hz to 20 kHz is a ratio of 1000, so each decade takes a third of the width: 200 Hz lies
    // at W / 3 and 2 kHz at 2 W / 3. The curves space their bands evenly over the same width,
    // which matches because the bands are on a log scale too.
    auto xOf = [&] (float f) { return sx + std::log (f / 20.0f) * W / std::log (1000.0f); };

    if (layer != Layer::live)
    {
        g.setFont (style::font (10.0f, false));
        for (int f : { 50, 100, 200, 500, 1000, 2000, 5000, 10000 })
        {
            const float x = xOf ((float) f);
            g.setColour (juce::Colours::white.withAlpha (0.05f));
            g.drawLine (x, top, x, bottom, 1.0f);
            g.setColour (style::dimText().withAlpha (0.8f));
            g.drawText (frequencyLabel (f), juce::Rectangle<float> (x - 15.0f, bottom, 30.0f, 12.0f), juce::Justification::centred, false);
        }
        if (layer == Layer::frames)
            return;
    }

    const auto px = beginLines (g, getLocalBounds().toFloat());
    std::array<juce::Point<float>, numBands> curve;
    // Both curves use the same buffer, so the spectrum has to be drawn before the reference is
    // mapped over it.
    auto mapCurve = [&] (const float* values) {
        for (int k = 0; k < numBands; ++k)
            curve[(size_t) k] = px (sx + (float) k * W / (float) (numBands - 1), bottom - values[k] * H);
    };
    mapCurve (spectrum);
    // The fill's gradient is given in canvas pixels, like the points, so its ends go through the
    // grid as well.
    const float topY = px (sx, top).y, bottomY = px (sx, bottom).y;
    lines.fillToBaseline (curve.data(), numBands, bottomY, LineCanvas::Shade { style::fx().withAlpha (0.45f), style::fx().withAlpha (0.03f), topY, bottomY });
    lines.stroke (curve.data(), numBands, 1.6f * px.scale, style::fx(), false);

    // Any other size, including an empty vector, means no reference is drawn, which also keeps
    // mapCurve from reading past the end.
    const bool reference = proc.referenceSpectrum.size() == (size_t) numBands;
    // The reference curve and its name are brighter while referenceOn is set, but both are shown
    // either way.
    const auto referenceColour = juce::Colours::white.withAlpha (proc.referenceOn.load() ? 0.95f : 0.6f);
    if (reference)
    {
        mapCurve (proc.referenceSpectrum.data());
        lines.stroke (curve.data(), numBands, 1.4f * px.scale, referenceColour, false);
    }
    layLines (g, px);
    // The name is drawn straight on the context, after the canvas was laid down, so that the
    // curves cannot cover it.
    if (reference)
    {
        g.setColour (referenceColour);
        g.setFont (style::font (10.5f, false));
        g.drawText ("REF: " + proc.referenceName, juce::Rectangle<float> (r.getX() + 12.0f, r.getY() + 26.0f, 0.6f * W, 14.0f),
                    juce::Justification::centredLeft, true);
    }

    const float lufs = proc.engine.master.meter.shortTerm.load (std::memory_order_relaxed);
    g.setColour (style::text());
    g.setFont (style::font (12.0f, true));
    g.drawText (loudnessText (lufs),
                juce::Rectangle<float> (r.getX() + 12.0f, r.getY() + 6.0f, std::max (r.getWidth() - 24.0f, 0.0f), 18.0f),
                juce::Justification::centredRight, true);
}
} // namespace zui
