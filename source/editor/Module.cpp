#include "editor/Module.h"
#include "editor/Theme.h"
#include <cmath>
#include <numeric>

namespace zui
{
namespace
{
constexpr float gridTop = 30.0f;     // under the title bar
constexpr float gridBottom = 14.0f;
constexpr float gridSide = 8.0f;
constexpr float cellInsetX = 3.0f, cellInsetY = 2.0f;

// Edges of a weighted split of `length` starting at `start`.
std::vector<float> edges (float start, float length, const std::vector<float>& weights)
{
    std::vector<float> e { start };
    const float sum = std::accumulate (weights.begin(), weights.end(), 0.0f);
    for (float w : weights)
        e.push_back (e.back() + (sum > 0.0f ? w * length / sum : 0.0f));
    return e;
}

int roundEven (float v) { return (int) std::nearbyint (v); }

void screw (juce::Graphics& g, float cx, float cy)
{
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffa9aeb6), cx - 3.0f, cy - 3.0f,
                                             juce::Colour (0xff4a4e55), cx + 3.0f, cy + 3.0f, false));
    g.fillEllipse (cx - 3.5f, cy - 3.5f, 7.0f, 7.0f);
    g.setColour (juce::Colour (0xff2a2d32));
    g.drawLine (cx - 2.5f, cy + 1.0f, cx + 2.5f, cy - 1.0f, 1.2f);
}
} // namespace

Module::Module (const juce::String& t, juce::Colour c, int cols, std::vector<float> rows, std::vector<float> colWeights)
    : colour (c), title (t), columns (cols), rowWeights (std::move (rows)), columnWeights (std::move (colWeights))
{
    if (columnWeights.empty())
        columnWeights.assign ((size_t) juce::jmax (0, columns), 1.0f);
}

Module::~Module() = default;

void Module::add (juce::Component& component, int column, int row, int columnSpan, int rowSpan)
{
    items.push_back ({ &component, column, row, columnSpan, rowSpan });
    addAndMakeVisible (component);
}

juce::Rectangle<int> Module::cellBounds (juce::Rectangle<int> local, const std::vector<float>& rowW,
                                         const std::vector<float>& colW, const Item& it)
{
    const float W = (float) juce::jmax (local.getWidth() - 16, 0);
    const float H = (float) juce::jmax (local.getHeight() - 44, 0);
    const auto X = edges ((float) local.getX() + gridSide, W, colW);
    const auto Y = edges ((float) local.getY() + gridTop, H, rowW);
    const int nc = (int) colW.size(), nr = (int) rowW.size();
    // Callers keep indices inside the grid; a start past the edge collapses onto it.
    const int c0 = juce::jlimit (0, nc, it.column), r0 = juce::jlimit (0, nr, it.row);
    const int c1 = juce::jlimit (c0, nc, it.column + it.columnSpan);
    const int r1 = juce::jlimit (r0, nr, it.row + it.rowSpan);
    return { roundEven (X[(size_t) c0] + cellInsetX), roundEven (Y[(size_t) r0] + cellInsetY),
             roundEven (juce::jmax (X[(size_t) c1] - X[(size_t) c0] - 2.0f * cellInsetX, 0.0f)),
             roundEven (juce::jmax (Y[(size_t) r1] - Y[(size_t) r0] - 2.0f * cellInsetY, 0.0f)) };
}

void Module::resized()
{
    for (const auto& it : items)
        if (it.component != nullptr)
            it.component->setBounds (cellBounds (getLocalBounds(), rowWeights, columnWeights, it));
}

void Module::paint (juce::Graphics& g)
{
    if (! parentPaintsPanel)
        paintPanel (g);
}

void Module::paintPanel (juce::Graphics& g)
{
    auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (b.getX() + 0.5f, b.getY() + 0.5f, juce::jmax (0.0f, b.getWidth() - 1.0f),
                                    juce::jmax (0.0f, b.getHeight() - 1.0f));
    const float a = moduleAlpha();
    const bool mono = theme == monochromeTheme;

    g.setGradientFill (juce::ColourGradient (Colours::panel.brighter (0.06f).withAlpha (a), 0.0f, 0.0f,
                                             Colours::panel2.withAlpha (a), 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 6.0f);

    if (! mono)
    {
        g.setColour (juce::Colours::white.withAlpha (0.012f));
        for (float y = r.getY() + 3.0f; y < r.getBottom(); y += 3.0f)
            g.drawHorizontalLine ((int) y, r.getX() + 2.0f, r.getRight() - 2.0f);
    }

    g.setColour (outlineCol());
    g.drawRoundedRectangle (r, 6.0f, mono ? 1.3f : 1.0f);

    g.setColour (colour);
    g.fillRoundedRectangle (r.getX() + 14.0f, r.getY() + 8.0f, 4.0f, 10.0f, 2.0f);

    g.setColour (Colours::text);
    g.setFont (uiFont (13.5f, true));
    g.drawText (title.toUpperCase(),
                juce::Rectangle<float> (r.getX() + 24.0f, r.getY(), juce::jmax (juce::jmax (r.getWidth() - 28.0f, 0.0f) - 10.0f, 0.0f), 26.0f),
                juce::Justification::centredLeft, true);

    g.setColour (mono ? juce::Colours::white.withAlpha (0.5f) : colour.withAlpha (0.55f));
    g.fillRect (r.getX() + 8.0f, r.getY() + 26.0f, r.getWidth() - 16.0f, 1.0f);

    if (! mono)
    {
        screw (g, r.getRight() - 9.0f, r.getY() + 13.0f);
        screw (g, r.getRight() - 9.0f, r.getBottom() - 9.0f);
        screw (g, r.getX() + 9.0f, r.getBottom() - 9.0f);
    }
}
} // namespace zui
