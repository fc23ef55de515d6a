#include "pages/PageKit.h"
#include "editor/Theme.h"
#include <cmath>

namespace zui
{
PageBase::PageBase (ZunoVSTProcessor& p) : proc (p) {}

PageBase::~PageBase()
{
    // Panels go first, newest first, then the controls they showed.
    while (! modules.empty())
        modules.pop_back();
    while (! widgets.empty())
        widgets.pop_back();
}

Module& PageBase::addModule (const juce::String& title, juce::Colour colour, int columns, std::vector<float> rowWeights)
{
    modules.push_back (std::make_unique<Module> (title, colour, columns, std::move (rowWeights), std::vector<float> {}));
    addAndMakeVisible (*modules.back());
    return *modules.back();
}

void PageBase::layoutRows (juce::Rectangle<int> area, const std::vector<Row>& rows)
{
    size_t nextModule = 0;
    for (const auto& [h, weights] : rows)
    {
        const int top = area.getY();
        int rowH = 0;
        if (h >= 1)
        {
            rowH = juce::jmin (h, area.getHeight());
            const int rest = area.getHeight() - rowH;
            const int gap = juce::jmin (10, rest);
            area = { area.getX(), top + rowH + gap, area.getWidth(), rest - gap };
        }
        else
        {
            rowH = area.getHeight();
            const int gap = juce::jmin (10, area.getHeight());
            area = { area.getX(), top + gap, area.getWidth(), area.getHeight() - gap };
        }
        if (weights.empty())
            continue;

        int sum = 0;
        for (int w : weights)
            sum += w;
        sum = juce::jmax (sum, 1);
        const int n = (int) weights.size();
        const float unit = (float) (area.getWidth() - 6 * (n - 1)) / (float) sum;
        int x = area.getX();
        for (int k = 0; k < n; ++k)
        {
            if (nextModule >= modules.size())
                return;
            const int width = k < n - 1 ? (int) std::nearbyint ((float) weights[(size_t) k] * unit) : area.getRight() - x;
            modules[nextModule]->setBounds (x, top, width, rowH);
            x += width + 6;
            ++nextModule;
        }
    }
}

//==============================================================================
SimpleSeg::SimpleSeg (juce::StringArray itemTexts, juce::Colour c) : items (std::move (itemTexts)), colour (c) {}

void SimpleSeg::setSelected (int index)
{
    if (index == selected)
        return;
    selected = index;
    repaint();
}

void SimpleSeg::paint (juce::Graphics& g)
{
    auto b = getLocalBounds().toFloat();
    juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                              juce::jmax (0.0f, b.getHeight() - 1.0f));
    g.setColour (fieldBg());
    g.fillRoundedRectangle (r, 4.0f);

    const int count = items.size();
    if (count > 0)
    {
        const float s = r.getWidth() / (float) count;
        for (int i = 0; i < count; ++i)
        {
            const auto inner = juce::Rectangle<float> (r.getX() + (float) i * s, r.getY(), s, r.getHeight()).reduced (2.0f);
            g.setFont (uiFont (juce::jmin (0.55f * inner.getHeight(), 13.0f), true));
            if (i == selected)
            {
                g.setGradientFill (juce::ColourGradient (colour.brighter (0.25f), 0.0f, inner.getY(), colour.darker (0.35f), 0.0f,
                                                         inner.getBottom(), false));
                g.fillRoundedRectangle (inner, 3.0f);
                g.setColour (juce::Colour (Tone::litText));
            }
            else
            {
                g.setColour (Colours::text.withAlpha (0.75f));
            }
            g.drawFittedText (items[i], inner.toNearestInt(), juce::Justification::centred, 1, 0.7f);
        }
    }
    g.setColour (outlineCol());
    g.drawRoundedRectangle (r, 4.0f, 1.0f);
}

void SimpleSeg::mouseDown (const juce::MouseEvent& e)
{
    const int count = items.size();
    if (count == 0)
        return;
    const float segment = (float) getWidth() / (float) count;
    const int index = juce::jlimit (0, count - 1, segment > 0.0f ? (int) (e.position.x / segment) : 0);
    setSelected (index);
    if (onChange)
        onChange (index);
}

//==============================================================================
HoldButton::HoldButton (const juce::String& text, juce::Colour c) : label (text), colour (c) {}

void HoldButton::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (2.0f);
    const bool on = pressed || lit;
    g.setColour (on ? colour.withAlpha (0.9f) : fieldBg());
    g.fillRoundedRectangle (r, 6.0f);
    if (on)
    {
        g.setColour (colour.withAlpha (0.3f));
        g.drawRoundedRectangle (r.expanded (1.5f), 7.0f, 3.0f);
    }
    g.setColour (on ? colour : outlineCol());
    g.drawRoundedRectangle (r, 6.0f, 1.2f);
    g.setColour (on ? juce::Colour (Tone::litText) : Colours::text);
    g.setFont (uiFont (juce::jmin (0.32f * r.getHeight(), 14.0f), true));
    g.drawFittedText (label, r.reduced (4.0f).toNearestInt(), juce::Justification::centred, 2, 0.75f);
}

void HoldButton::mouseDown (const juce::MouseEvent&)
{
    pressed = true;
    repaint();
    if (onPress)
        onPress();
}

void HoldButton::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    repaint();
    if (onRelease)
        onRelease();
}
} // namespace zui
