#include "editor/Meters.h"
#include "core/Parameters.h"
#include "editor/Theme.h"
#include "engine/MasterBus.h"
#include <cmath>

namespace zui
{
namespace
{
float toDb (float peak)
{
    if (! (peak > 0.0f))
        return Meters::floorDb;
    return juce::jmax (Meters::floorDb, 20.0f * std::log10 (peak));
}

void advanceHold (float level, float& hold, int& ticks)
{
    if (level >= hold)
    {
        hold = level;
        ticks = Meters::holdUpdates;
        return;
    }
    if (ticks-- <= 1)
    {
        hold = level;
        ticks = Meters::holdUpdates;
    }
}

void levelBar (juce::Graphics& g, juce::Rectangle<float> r, float level, float hold)
{
    g.setColour (fieldBg());
    g.fillRoundedRectangle (r, 3.0f);

    const float bottom = r.getBottom();
    const float zeroY = bottom - 48.0f / 51.0f * r.getHeight();
    if (theme == monochromeTheme)
    {
        g.setGradientFill (juce::ColourGradient (Colours::meter, 0.0f, zeroY, Colours::meter.withAlpha (0.6f), 0.0f, bottom, false));
    }
    else
    {
        juce::ColourGradient grad (Colours::live, 0.0f, zeroY, Colours::meter, 0.0f, bottom, false);
        grad.addColour (0.12, Colours::env);
        g.setGradientFill (grad);
    }
    const float top = bottom - r.getHeight() * Meters::fraction (level);
    g.fillRoundedRectangle ({ r.getX(), top, r.getWidth(), juce::jmax (bottom - top, 0.0f) }, 3.0f);

    g.setColour (hold > -0.5f ? juce::Colour (0xffff3d3d) : Colours::text);
    g.fillRect (juce::Rectangle<float> (r.getX(), bottom - r.getHeight() * Meters::fraction (hold) - 1.0f, r.getWidth(), 2.0f));
}

// The height of a reduction bar's fill, from its top.
float reductionFill (float gr, float areaH) { return juce::jmax (areaH * juce::jlimit (0.0f, 1.0f, gr / 18.0f), 0.0f); }

// Where a reduction bar's figure is written.
juce::Rectangle<float> reductionFigure (juce::Rectangle<float> r)
{
    const float areaH = r.getHeight() - juce::jmin (r.getHeight(), 16.0f);
    return { r.getX(), r.getY() + areaH - 18.0f, r.getWidth(), 16.0f };
}

void reductionBar (juce::Graphics& g, juce::Rectangle<float> r, float gr, const juce::String& label)
{
    const float stripH = juce::jmin (r.getHeight(), 16.0f);
    const float areaH = r.getHeight() - stripH;
    g.setColour (fieldBg());
    g.fillRoundedRectangle ({ r.getX(), r.getY(), r.getWidth(), areaH }, 3.0f);
    g.setColour (Colours::mod);
    g.fillRoundedRectangle ({ r.getX(), r.getY(), r.getWidth(), reductionFill (gr, areaH) }, 3.0f);

    g.setFont (uiFont (10.5f, true));
    g.setColour (Colours::dimText);
    g.drawText (label, juce::Rectangle<float> (r.getX(), r.getY() + r.getHeight() - stripH, r.getWidth(), stripH),
                juce::Justification::centred, true);
    g.setColour (Colours::text);
    g.drawText (zuno::decimalText (gr, 1), reductionFigure (r), juce::Justification::centred, true);
}
} // namespace

Meters::Meters (zdsp::MasterBus& bus) : master (bus) {}

Meters::~Meters() = default;

float Meters::fraction (float db) noexcept { return juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 51.0f); }

void Meters::update()
{
    levelL = toDb (master.peakL.load (std::memory_order_relaxed));
    levelR = toDb (master.peakR.load (std::memory_order_relaxed));
    compGr = master.compGr.load (std::memory_order_relaxed);
    limitGr = master.limitGr.load (std::memory_order_relaxed);
    advanceHold (levelL, holdL, holdTicksL);
    advanceHold (levelR, holdR, holdTicksR);

    // The levels move the bars by their fractions; the reductions show a
    // bar and a figure with one decimal.
    const std::array<float, 6> now { fraction (levelL), fraction (levelR), fraction (holdL), fraction (holdR),
                                     std::round (compGr * 10.0f), std::round (limitGr * 10.0f) };
    auto changed = [&] (size_t from, size_t to, float by) {
        for (size_t i = from; i < to; ++i)
            if (std::abs (now[i] - shown[i]) > by)
                return true;
        return false;
    };
    // Each level bar from where its fill or hold mark was to where it is now
    // (and the fill's rounded top around it).
    const auto bars = levelBars();
    for (size_t i = 0; i < 2; ++i)
    {
        const float moved[4] = { shown[i], now[i], shown[i + 2], now[i + 2] };
        if (std::abs (moved[0] - moved[1]) <= 0.0005f && std::abs (moved[2] - moved[3]) <= 0.0005f)
            continue;
        const auto bar = bars[i];
        if (moved[0] < 0.0f)
        {
            // Nothing shown yet: whatever the first paint drew goes.
            repaint (bar.getSmallestIntegerContainer());
            continue;
        }
        float top = bar.getBottom(), bottom = bar.getY();
        for (float f : moved)
        {
            const float at = bar.getBottom() - bar.getHeight() * juce::jlimit (0.0f, 1.0f, f);
            top = std::min (top, at);
            bottom = std::max (bottom, at);
        }
        // A fill this short rounds its foot as well.
        if (bottom > bar.getBottom() - 8.0f)
            bottom = bar.getBottom();
        repaint (juce::Rectangle<float>::leftTopRightBottom (bar.getX(), top - 4.0f, bar.getRight(), bottom + 4.0f)
                     .getIntersection (bar)
                     .getSmallestIntegerContainer());
    }
    // Each reduction bar from where its fill ended to where it ends now, and
    // its figure when the figure changed.
    const auto grBars = reductionBars();
    const float grNow[2] = { compGr, limitGr };
    for (size_t i = 0; i < 2; ++i)
    {
        const bool figureChanged = changed (4 + i, 5 + i, 0.0f);
        if (! figureChanged && std::abs (grNow[i] - shownGr[i]) <= 0.005f)
            continue;
        const auto bar = grBars[i];
        if (shownGr[i] < 0.0f)
        {
            repaint (bar.getSmallestIntegerContainer());
            continue;
        }
        const float areaH = bar.getHeight() - juce::jmin (bar.getHeight(), 16.0f);
        const float was = bar.getY() + reductionFill (shownGr[i], areaH), is = bar.getY() + reductionFill (grNow[i], areaH);
        // A fill this short rounds its top as well.
        const float top = std::min (was, is) < bar.getY() + 8.0f ? bar.getY() : std::min (was, is) - 4.0f;
        repaint (juce::Rectangle<float>::leftTopRightBottom (bar.getX(), top, bar.getRight(), std::max (was, is) + 4.0f)
                     .getIntersection (bar.withHeight (areaH))
                     .getSmallestIntegerContainer());
        if (figureChanged)
            repaint (reductionFigure (bar).expanded (1.0f).getSmallestIntegerContainer());
    }
    shownGr = { compGr, limitGr };
    shown = now;
}

float Meters::splitX() const
{
    const float w = (float) getWidth();
    const float meterW = 0.55f * w;
    return meterW + 0.5f * juce::jmin (w - meterW, 10.0f);
}

std::array<juce::Rectangle<float>, 2> Meters::levelBars() const
{
    const auto b = getLocalBounds().toFloat();
    const float h = b.getHeight(), w = b.getWidth();
    const float barH = h - juce::jmin (h, 16.0f);
    const float meterW = 0.55f * w;
    const float labelW = juce::jmin (meterW, 26.0f);
    const float barW = (meterW - labelW - 8.0f) / 2.0f;
    const float leftX = b.getX() + labelW + 2.0f;
    return { juce::Rectangle<float> { leftX, b.getY(), barW, barH }, juce::Rectangle<float> { leftX + barW + 4.0f, b.getY(), barW, barH } };
}

std::array<juce::Rectangle<float>, 2> Meters::reductionBars() const
{
    const auto b = getLocalBounds().toFloat();
    const float w = b.getWidth(), meterW = 0.55f * w;
    const float gap = juce::jmin (w - meterW, 10.0f);
    const float grW = juce::jmax ((w - meterW - gap - 6.0f) / 2.0f, 0.0f);
    const float compX = b.getX() + meterW + gap;
    return { juce::Rectangle<float> { compX, b.getY(), grW, b.getHeight() },
             juce::Rectangle<float> { compX + grW + 6.0f, b.getY(), grW, b.getHeight() } };
}

void Meters::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float stripH = juce::jmin (h, 16.0f);
    const float barH = h - stripH;
    const float bottom = y + barH;
    const float meterW = 0.55f * w;
    const float labelW = juce::jmin (meterW, 26.0f);
    const float barW = (meterW - labelW - 8.0f) / 2.0f;
    const float leftX = x + labelW + 2.0f;
    const float rightX = leftX + barW + 4.0f;

    // A tick redraws a bar or a figure: the parts it does not reach are left alone.
    const auto clip = g.getClipBounds().toFloat();
    if (clip.getX() < splitX())
    {
        g.setFont (uiFont (10.0f, false));
        for (int mark : { 0, -6, -12, -24, -36, -48 })
        {
            const float lineY = bottom - barH * (float) (mark + 48) / 51.0f;
            g.setColour (Colours::dimText);
            g.drawText (juce::String (mark), juce::Rectangle<float> (x, lineY - 6.0f, labelW, 12.0f),
                        juce::Justification::centredRight, true);
            g.setColour (juce::Colours::white.withAlpha (0.06f));
            g.drawHorizontalLine ((int) lineY, leftX, rightX + barW);
        }

        levelBar (g, { leftX, y, barW, barH }, levelL, holdL);
        levelBar (g, { rightX, y, barW, barH }, levelR, holdR);

        g.setFont (uiFont (11.0f, true));
        g.setColour (Colours::dimText);
        g.drawText ("L", juce::Rectangle<float> (leftX, y + h - stripH, barW, 16.0f), juce::Justification::centred, true);
        g.drawText ("R", juce::Rectangle<float> (rightX, y + h - stripH, barW, 16.0f), juce::Justification::centred, true);
    }

    const auto grBars = reductionBars();
    if (grBars[0].intersects (clip))
        reductionBar (g, grBars[0], compGr, "COMP");
    if (grBars[1].intersects (clip))
        reductionBar (g, grBars[1], limitGr, "LIMIT");
}
} // namespace zui
