#include "editor/PageTabs.h"
#include "editor/Theme.h"

namespace zui
{
PageTabs::PageTabs() = default;
PageTabs::~PageTabs() = default;

int PageTabs::tabIndexAt (int x) const
{
    const int n = (int) tabs.size();
    if (n == 0)
        return -1;
    const float tabW = (float) getWidth() / (float) n;
    if (tabW <= 0.0f)
        return 0;
    return juce::jlimit (0, n - 1, (int) ((float) x / tabW));
}

void PageTabs::mouseDown (const juce::MouseEvent& e)
{
    const int index = tabIndexAt (e.getPosition().x);
    if (index < 0)
        return;
    const int page = tabs[(size_t) index].page;
    if (page == current)
        return;
    current = page;
    repaint();
    if (onSelect)
        onSelect (page);
}

void PageTabs::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x0 = b.getX() + 0.5f, y0 = b.getY() + 0.5f;
    const float W = juce::jmax (b.getWidth() - 1.0f, 0.0f), H = juce::jmax (b.getHeight() - 1.0f, 0.0f);

    g.setColour (fieldBg());
    g.fillRoundedRectangle (x0, y0, W, H, 5.0f);
    const int n = (int) tabs.size();
    if (n == 0)
        return;

    const float tabW = W / (float) n;
    g.setFont (uiFont (13.5f, true));
    for (int i = 0; i < n; ++i)
    {
        const auto& tab = tabs[(size_t) i];
        const float tx = x0 + (float) i * tabW + 2.0f, ty = y0 + 2.0f;
        const float tw = juce::jmax (tabW - 4.0f, 0.0f), th = juce::jmax (H - 4.0f, 0.0f);
        if (tab.page == current)
        {
            g.setGradientFill (juce::ColourGradient (tab.colour.brighter (0.2f), 0.0f, ty, tab.colour.darker (0.4f), 0.0f, ty + th, false));
            g.fillRoundedRectangle (tx, ty, tw, th, 4.0f);
            g.setColour (juce::Colour (Tone::litText));
        }
        else
        {
            g.setColour (Colours::text);
        }
        g.drawFittedText (tab.name, juce::Rectangle<float> (tx, ty, tw, th).toNearestInt(), juce::Justification::centred, 1, 0.7f);
    }

    if (divider > 0 && divider < n)
    {
        g.setColour (Colours::text.withAlpha (0.6f));
        g.fillRect (x0 + (float) divider * tabW - 1.5f, y0 + 4.0f, 3.0f, H - 8.0f);
    }
    g.setColour (outlineCol());
    g.drawRoundedRectangle (x0, y0, W, H, 5.0f, 1.0f);
}
} // namespace zui
