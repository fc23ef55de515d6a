#include "editor/ContentParts.h"
#include "editor/PluginEditor.h"

namespace zui
{
namespace
{
// A slice of `wanted` pixels from a free span of `free`.
int slice (int wanted, int free) { return juce::jmin (wanted, juce::jmax (free, 0)); }

// A widget of a fixed size centred on its slot (also when the slot is narrower).
juce::Rectangle<int> centred (juce::Rectangle<int> slot, int w, int h)
{
    return { slot.getX() + (slot.getWidth() - w) / 2, slot.getY() + (slot.getHeight() - h) / 2, w, h };
}

juce::Rectangle<int> takeLeft (juce::Rectangle<int>& r, int w) { return r.removeFromLeft (slice (w, r.getWidth())); }
juce::Rectangle<int> takeRight (juce::Rectangle<int>& r, int w) { return r.removeFromRight (slice (w, r.getWidth())); }
// A button in its slot, 2 px in from either side.
juce::Rectangle<int> inset (juce::Rectangle<int> slot) { return slot.reduced (juce::jmin (2, slot.getWidth() / 2), 0); }

void layoutLogoRow (ZunoContent& c)
{
    auto row = c.logoArea;
    takeLeft (row, 300);
    auto right = takeRight (row, 560);
    auto left = row;

    takeRight (right, 112);
    c.masterKnob->setBounds (takeRight (right, 62));
    takeRight (right, 8);
    c.playModeSel->setBounds (centred (takeRight (right, 200), 200, 32));
    takeRight (right, 10);
    c.tempoSlider.setBounds (centred (takeRight (right, 110), 110, 30));
    takeRight (right, 6);
    c.playButton.setBounds (centred (right, 64, 32));

    const int spanW = juce::jmax (0, juce::jmin (left.getWidth(), 570) - 10);
    juce::Rectangle<int> span (left.getX() + (left.getWidth() - spanW) / 2, left.getY(), spanW, left.getHeight());
    c.presetPrevButton.setBounds (centred (takeLeft (span, 32), 32, 32));
    c.panicButton.setBounds (centred (takeRight (span, 70), 70, 32));
    takeRight (span, 6);
    c.saveButton.setBounds (centred (takeRight (span, 66), 66, 32));
    takeRight (span, 6);
    c.presetNextButton.setBounds (centred (takeRight (span, 32), 32, 32));
    takeLeft (span, 6);
    takeRight (span, 6);
    c.presetBox.setBounds (centred (span, span.getWidth(), 32));
}

void layoutTabRow (ZunoContent& c)
{
    auto row = c.tabArea.withLeft (c.tabs.getRight());
    c.menuButton.setBounds (takeRight (row, 80));
    takeRight (row, 10);
    const std::pair<juce::TextButton*, int> rightToLeft[] = {
        { &c.recButton, 112 }, { &c.vizorButton, 90 }, { &c.logoButton, 90 }, { &c.streamButton, 90 }, { &c.liveAutoButton, 90 }
    };
    bool first = true;
    for (auto& [button, size] : rightToLeft)
    {
        if (! first)
            takeRight (row, 6);
        first = false;
        button->setBounds (takeRight (row, size));
    }
}

void layoutTools (ZunoContent& c)
{
    auto area = c.toolArea;
    auto row1 = area.removeFromTop (slice (27, area.getHeight()));
    area.removeFromTop (slice (4, area.getHeight()));
    auto row2 = area;

    c.undoButton.setBounds (inset (takeLeft (row1, 62)));
    c.redoButton.setBounds (inset (takeLeft (row1, 62)));
    takeLeft (row1, 10);
    c.aButton.setBounds (inset (takeLeft (row1, 40)));
    c.bButton.setBounds (inset (takeLeft (row1, 40)));
    c.copyButton.setBounds (inset (takeLeft (row1, 62)));

    c.favButton.setBounds (inset (takeLeft (row2, 62)));
    c.findButton.setBounds (inset (takeLeft (row2, 62)));
    c.refButton.setBounds (inset (takeLeft (row2, 50)));
    takeLeft (row2, 6);
    c.updateButton.setBounds (inset (takeRight (row2, 84)));
}

void placeModules (ZunoContent& c, int first, juce::Rectangle<int> row, const std::vector<int>& designWidths)
{
    const auto slots = rowSlots (row, designWidths);
    for (size_t i = 0; i < slots.size(); ++i)
        if (first + (int) i < (int) c.modules.size())
            c.modules[(size_t) first + i]->setBounds (slots[i]);
}

void layoutSequencer (ZunoContent& c)
{
    auto* m = c.seqModule;
    if (m == nullptr)
        return;
    const int n = juce::jmax (m->getWidth() - 20, 0);
    const int innerH = juce::jmax (m->getHeight() - 42, 0);
    juce::Rectangle<int> buttons (10, 30, n, slice (24, innerH));
    const int s = juce::jmin (n / 14, 64);
    for (auto& b : c.patternButtons)
        b->setBounds (inset (takeLeft (buttons, s)));
    c.midiButton.setBounds (inset (takeRight (buttons, s + 16)));
    takeRight (buttons, 10);
    c.seqNextButton.setBounds (inset (takeRight (buttons, 34)));
    c.seqPrevButton.setBounds (inset (takeRight (buttons, 34)));

    const int top = 30 + slice (24, innerH) + slice (4, innerH - slice (24, innerH));
    const int h = juce::jmax (0, 30 + innerH - top);
    const float colW = (float) n / 16.0f;
    const int w = juce::roundToInt (juce::jmax (colW - 4.0f, 0.0f));
    for (size_t i = 0; i < c.steps.size(); ++i)
        c.steps[i]->setBounds (juce::roundToInt (12.0f + (float) i * colW), top, w, h);
}
} // namespace

std::vector<juce::Rectangle<int>> rowSlots (juce::Rectangle<int> row, const std::vector<int>& designWidths)
{
    std::vector<juce::Rectangle<int>> out;
    if (designWidths.empty())
        return out;
    int sum = 0;
    for (int w : designWidths)
        sum += w;
    const int gaps = 6 * ((int) designWidths.size() - 1);
    const float scale = sum > 0 ? (float) (row.getWidth() - gaps) / (float) sum : 0.0f;
    int x = row.getX();
    for (size_t i = 0; i < designWidths.size(); ++i)
    {
        const bool last = i + 1 == designWidths.size();
        const int w = last ? row.getRight() - x : juce::roundToInt ((float) designWidths[i] * scale);
        out.push_back ({ x, row.getY(), juce::jmax (0, w), row.getHeight() });
        x += w + 6;
    }
    return out;
}

void layoutContent (ZunoContent& c)
{
    if (c.masterKnob == nullptr || c.playModeSel == nullptr)
        return;
    layoutLogoRow (c);
    layoutTabRow (c);
    layoutTools (c);

    if (c.moduleRows.size() == 3)
    {
        const int seq = c.seqModulesBegin, master = c.masterModulesBegin;
        placeModules (c, 0, c.moduleRows[0], { 200, 250, 150, 320, 150, 150, 200 });
        placeModules (c, 7, c.moduleRows[1], { 165, 165, 430, 150, 140, 210, 150 });
        placeModules (c, seq, c.moduleRows[2], { 330, 1120 });
        placeModules (c, master, c.moduleRows[0], { 115, 300, 255, 95, 170, 520 });
        placeModules (c, master + 6, c.moduleRows[1], { 1456 });
    }
    layoutSequencer (c);
}
} // namespace zui
