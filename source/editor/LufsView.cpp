#include "editor/LufsView.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include <cmath>

namespace zui
{
namespace
{
constexpr juce::uint32 tooLoud = 0xffff5a4d;
constexpr float silentLimit = -69.9f;

float rawValue (juce::AudioProcessorValueTreeState& tree, const char* id)
{
    auto* v = tree.getRawParameterValue (id);
    return v != nullptr ? v->load() : 0.0f;
}
} // namespace

LufsView::LufsView (ZunoVSTProcessor& p) : processor (p) {}

LufsView::~LufsView() = default;

float LufsView::target() const
{
    return zuno::lufsTargetValue ((int) rawValue (processor.apvts, "lufs_target"), rawValue (processor.apvts, "lufs_custom"));
}

juce::Colour LufsView::valueColour (float lufs, float t)
{
    const float d = lufs - t;
    if (std::abs (d) <= 1.0f)
        return Colours::filter;
    return d > 1.0f ? juce::Colour (tooLoud) : Colours::text;
}

juce::String LufsView::valueText (float lufs) { return lufs <= silentLimit ? juce::String ("--.-") : zuno::decimalText (lufs, 1); }

juce::String LufsView::targetText (float t) { return "TARGET " + zuno::decimalText (t, 1) + " LUFS"; }

juce::String LufsView::autoGainText (float db)
{
    // The sign follows the number shown: a gain that reads 0.0 is "+0.0".
    const auto value = zuno::decimalText (db, 1);
    return "AUTO GAIN " + juce::String (value.startsWithChar ('-') ? "" : "+") + value + " dB";
}

void LufsView::paint (juce::Graphics& g)
{
    auto& master = processor.engine.master;
    const float values[3] = { master.meter.momentary.load(), master.meter.shortTerm.load(), master.meter.integrated.load() };
    const float gainDb = master.autoGainDb.load();
    const float t = target();

    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float topH = 0.66f * h;
    const float colW = juce::jmax (w - 12.0f, 0.0f) / 3.0f;
    const float capH = juce::jmin (juce::jmax (topH - 8.0f, 0.0f), 14.0f);
    const float valueH = juce::jmax (topH - 8.0f, 0.0f) - capH;

    g.setColour (fieldBg());
    g.fillRoundedRectangle (b, 5.0f);

    static const char* const captions[3] = { "MOMENTARY", "SHORT-TERM", "INTEGRATED" };
    for (int i = 0; i < 3; ++i)
    {
        const float colX = x + 6.0f + (float) i * colW;
        g.setColour (Colours::dimText);
        g.setFont (uiFont (10.0f, true));
        g.drawText (captions[i], juce::Rectangle<float> (colX, y + 4.0f, colW, capH), juce::Justification::centred, true);

        const float v = values[i];
        g.setColour (v <= silentLimit ? Colours::dimText : valueColour (v, t));
        g.setFont (uiFont (i == 2 ? 26.0f : 22.0f, true));
        g.drawText (valueText (v), juce::Rectangle<float> (colX, y + 4.0f + capH, colW, valueH), juce::Justification::centred, true);
    }

    const float lowerY = y + topH, lowerH = h - topH;
    const float lineW = juce::jmax (w - 20.0f, 0.0f);
    const float lineH = juce::jmin (juce::jmax (lowerH - 12.0f, 0.0f), 14.0f);
    const juce::Rectangle<float> line (x + 10.0f, lowerY + 6.0f, lineW, lineH);
    g.setColour (Colours::dimText);
    g.setFont (uiFont (10.5f, true));
    g.drawText (targetText (t), line, juce::Justification::centredLeft, true);
    g.drawText (autoGainText (gainDb), line, juce::Justification::centredRight, true);

    const float rest = juce::jmax (lowerH - 12.0f, 0.0f) - lineH;
    const float barH = juce::jmin (rest, 12.0f);
    const juce::Rectangle<float> bar (x + 10.0f, lowerY + 6.0f + lineH + (rest - barH) / 2.0f, lineW, barH);
    const float centreX = bar.getX() + lineW / 2.0f;
    g.setColour (fieldBg());
    g.fillRoundedRectangle (bar, 4.0f);

    const float shortTerm = values[1];
    if (shortTerm > silentLimit)
    {
        const float d = juce::jlimit (-10.0f, 10.0f, shortTerm - t);
        const float posX = centreX + (d / 10.0f) * (lineW / 2.0f);
        g.setColour (std::abs (d) <= 1.0f ? Colours::filter : d > 1.0f ? juce::Colour (tooLoud) : Colours::mod);
        g.fillRoundedRectangle ({ juce::jmin (posX, centreX), bar.getY(), std::abs (posX - centreX) + 2.0f, barH }, 4.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float> (centreX - 1.0f, bar.getY() - 2.0f, 2.0f, barH + 4.0f));
}
} // namespace zui
