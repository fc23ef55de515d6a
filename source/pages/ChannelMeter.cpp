/*
 * Draws one channel's level as a rounded bar filled from the bottom. The component takes no input
 * and keeps no timer, so the bar moves when its owner sets level and calls repaint.
 */
#include "pages/ChannelMeter.h"
#include "editor/Theme.h"
#include <cmath>

namespace zui
{
ChannelMeter::ChannelMeter (ZunoVSTProcessor& p, int channelIndex) : proc (p), channel (channelIndex)
{
    setInterceptsMouseClicks (false, false);
}

float ChannelMeter::fillFraction (float l)
{
    // Silence skips the logarithm and gets the value that the -60 dB floor gives, -60 + 48 = -12,
    // which clamps to empty. A level of 1.0 gives 48 / 51, about 0.94.
    const float db = l > 0.0f ? std::max (20.0f * std::log10 (l), -60.0f) + 48.0f : -12.0f;
    return juce::jlimit (0.0f, 1.0f, db / 51.0f);
}

void ChannelMeter::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (b.getX() + 3.0f, b.getY() + 2.0f, std::max (b.getWidth() - 6.0f, 0.0f),
                                    std::max (b.getHeight() - 4.0f, 0.0f));
    g.setColour (fieldBg());
    g.fillRoundedRectangle (r, 3.0f);

    const float f = fillFraction (level);
    if (theme == monochromeTheme)
    {
        g.setGradientFill (juce::ColourGradient::vertical (Colours::meter, r.getY(), Colours::meter.withAlpha (0.6f), r.getBottom()));
    }
    else
    {
        auto grad = juce::ColourGradient::vertical (Colours::live, r.getY(), Colours::meter, r.getBottom());
        grad.addColour (0.15, Colours::env);
        g.setGradientFill (grad);
    }
    // The gradient spans the whole bar, not the filled part, so a colour marks a fixed level.
    g.fillRoundedRectangle ({ r.getX(), r.getBottom() - r.getHeight() * f, r.getWidth(), r.getHeight() * f }, 3.0f);

    g.setColour (outlineCol());
    g.drawRoundedRectangle (r, 3.0f, 1.0f);
}
} // namespace zui
