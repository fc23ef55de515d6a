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

LufsView::Areas LufsView::areas() const
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float topH = 0.66f * h;
    const float colW = juce::jmax (w - 12.0f, 0.0f) / 3.0f;
    const float capH = juce::jmin (juce::jmax (topH - 8.0f, 0.0f), 14.0f);
    const float valueH = juce::jmax (topH - 8.0f, 0.0f) - capH;

    Areas a;
    for (size_t i = 0; i < 3; ++i)
    {
        const float colX = x + 6.0f + (float) i * colW;
        a.captions[i] = { colX, y + 4.0f, colW, capH };
        a.values[i] = { colX, y + 4.0f + capH, colW, valueH };
    }
    const float lowerY = y + topH, lowerH = h - topH;
    const float lineW = juce::jmax (w - 20.0f, 0.0f);
    const float lineH = juce::jmin (juce::jmax (lowerH - 12.0f, 0.0f), 14.0f);
    a.line = { x + 10.0f, lowerY + 6.0f, lineW, lineH };
    const float rest = juce::jmax (lowerH - 12.0f, 0.0f) - lineH;
    const float barH = juce::jmin (rest, 12.0f);
    a.bar = { x + 10.0f, lowerY + 6.0f + lineH + (rest - barH) / 2.0f, lineW, barH };
    return a;
}

LufsView::Shown LufsView::now() const
{
    auto& master = processor.engine.master;
    const float values[3] = { master.meter.momentary.load(), master.meter.shortTerm.load(), master.meter.integrated.load() };
    const float t = target();
    Shown s;
    for (size_t i = 0; i < 3; ++i)
    {
        s.values[i] = valueText (values[i]);
        s.colours[i] = (values[i] <= silentLimit ? Colours::dimText : valueColour (values[i], t)).getARGB();
    }
    s.target = targetText (t);
    s.gain = autoGainText (master.autoGainDb.load());

    const auto bar = areas().bar;
    const float shortTerm = values[1];
    if (shortTerm > silentLimit)
    {
        const float centreX = bar.getCentreX();
        const float d = juce::jlimit (-10.0f, 10.0f, shortTerm - t);
        const float posX = centreX + (d / 10.0f) * (bar.getWidth() / 2.0f);
        s.bar = { juce::jmin (posX, centreX), bar.getY(), std::abs (posX - centreX) + 2.0f, bar.getHeight() };
        s.barColour = (std::abs (d) <= 1.0f ? Colours::filter : d > 1.0f ? juce::Colour (tooLoud) : Colours::mod).getARGB();
    }
    return s;
}

void LufsView::update()
{
    const auto s = now();
    const auto a = areas();
    for (size_t i = 0; i < 3; ++i)
        if (s.values[i] != shown.values[i] || s.colours[i] != shown.colours[i])
            repaint (a.values[i].getSmallestIntegerContainer());
    if (s.target != shown.target || s.gain != shown.gain)
        repaint (a.line.getSmallestIntegerContainer());
    if (s.bar != shown.bar || s.barColour != shown.barColour)
        repaint (a.bar.getUnion (s.bar).getUnion (shown.bar).expanded (1.0f, 2.0f).getSmallestIntegerContainer());
    shown = s;
}

void LufsView::paint (juce::Graphics& g)
{
    const auto s = now();
    const auto a = areas();

    g.setColour (fieldBg());
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 5.0f);

    static const char* const captions[3] = { "MOMENTARY", "SHORT-TERM", "INTEGRATED" };
    for (size_t i = 0; i < 3; ++i)
    {
        g.setColour (Colours::dimText);
        g.setFont (uiFont (10.0f, true));
        g.drawText (captions[i], a.captions[i], juce::Justification::centred, true);

        g.setColour (juce::Colour (s.colours[i]));
        g.setFont (uiFont (i == 2 ? 26.0f : 22.0f, true));
        g.drawText (s.values[i], a.values[i], juce::Justification::centred, true);
    }

    g.setColour (Colours::dimText);
    g.setFont (uiFont (10.5f, true));
    g.drawText (s.target, a.line, juce::Justification::centredLeft, true);
    g.drawText (s.gain, a.line, juce::Justification::centredRight, true);

    g.setColour (fieldBg());
    g.fillRoundedRectangle (a.bar, 4.0f);
    if (! s.bar.isEmpty())
    {
        g.setColour (juce::Colour (s.barColour));
        g.fillRoundedRectangle (s.bar, 4.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.5f));
    g.fillRect (juce::Rectangle<float> (a.bar.getCentreX() - 1.0f, a.bar.getY() - 2.0f, 2.0f, a.bar.getHeight() + 4.0f));
}
} // namespace zui
