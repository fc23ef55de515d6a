#include "pages/DrumGrid.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "engine/DrumVoices.h"

namespace zui
{
namespace
{
void storeInCurrentSlot (ZunoVSTProcessor& proc)
{
    proc.drumSlots[(size_t) juce::jlimit (0, ZunoVSTProcessor::numSlots - 1, proc.drumSlot)] = proc.getLivePattern();
}

constexpr int drumChannel = 10;
} // namespace

DrumGrid::DrumGrid (ZunoVSTProcessor& p) : proc (p) {}

void DrumGrid::mouseDown (const juce::MouseEvent& e)
{
    paintMode = -1;
    toggleAt (e.position);
}

void DrumGrid::mouseDrag (const juce::MouseEvent& e) { toggleAt (e.position); }

void DrumGrid::toggleAt (juce::Point<float> p)
{
    if (p.x < (float) nameWidth)
        return;
    const float cw = (float) (getWidth() - nameWidth) / 16.0f;
    const float rh = (float) getHeight() / 9.0f;
    if (cw <= 0.0f || rh <= 0.0f)
        return;
    const int row = (int) (p.y / rh);
    const int column = (int) ((p.x - (float) nameWidth) / cw);
    if (row < 0 || row > 8 || column < 0 || column > 15)
        return;

    auto& word = proc.livePattern[(size_t) row];
    const auto bits = word.load();
    const auto mask = (std::uint16_t) (1u << column);
    const bool on = (bits & mask) != 0;
    if (paintMode == -1)
        paintMode = on ? 0 : 1;
    else if (on == (paintMode == 1))
        return;

    word.exchange (paintMode == 1 ? (std::uint16_t) (bits | mask) : (std::uint16_t) (bits & ~mask));
    storeInCurrentSlot (proc);
    repaint();
}

void DrumGrid::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float cw = (b.getWidth() - (float) nameWidth) / 16.0f;
    const float rh = b.getHeight() / 9.0f;
    int length = 16;
    if (auto* raw = proc.apvts.getRawParameterValue ("dm_length"))
        length = (int) raw->load();
    const int step = proc.drumStep.load();

    for (int r = 0; r < 9; ++r)
    {
        const auto bits = proc.livePattern[(size_t) r].load();
        const auto rowColour = r < 8 ? Colours::seq : Colours::fx;
        const float top = b.getY() + (float) r * rh;

        g.setColour (Colours::text.withAlpha (0.85f));
        g.setFont (uiFont (12.0f, true));
        const juce::String name = r == 8 ? juce::String ("ACCENT") : juce::String (zuno::drumName (r)).toUpperCase();
        g.drawText (name, juce::Rectangle<float> (b.getX(), top, 84.0f, rh), juce::Justification::centredLeft, true);

        for (int i = 0; i < 16; ++i)
        {
            const juce::Rectangle<float> cell (b.getX() + (float) nameWidth + (float) i * cw + 2.5f, top + 2.5f,
                                               juce::jmax (cw - 5.0f, 0.0f), juce::jmax (rh - 5.0f, 0.0f));
            g.setColour ((i & 4) != 0 ? fieldBg().brighter (0.08f) : fieldBg());
            g.fillRoundedRectangle (cell, 3.0f);
            if ((bits >> i) & 1)
            {
                g.setColour (rowColour.withAlpha (i < length ? 0.95f : 0.35f));
                g.fillRoundedRectangle (cell.reduced (1.5f), 3.0f);
            }
            if (i == step)
            {
                g.setColour (Colours::text.withAlpha (0.8f));
                g.drawRoundedRectangle (cell, 3.0f, 1.6f);
            }
            else
            {
                const auto outline = outlineCol();
                g.setColour (outline.withAlpha (outline.getFloatAlpha() * 0.6f));
                g.drawRoundedRectangle (cell, 3.0f, 1.0f);
            }
        }
    }
}

//==============================================================================
DrumLabel::DrumLabel (ZunoVSTProcessor& p, int v) : proc (p), voice (v) {}

void DrumLabel::mouseDown (const juce::MouseEvent&)
{
    proc.keyboardState.noteOn (drumChannel, zuno::noteForDrum (voice), 0.9f);
}

void DrumLabel::mouseUp (const juce::MouseEvent&)
{
    proc.keyboardState.noteOff (drumChannel, zuno::noteForDrum (voice), 0.0f);
}

void DrumLabel::paint (juce::Graphics& g)
{
    const float level = voice >= 0 && voice < zuno::numDrumVoices ? proc.drums.hitLevel[(size_t) voice].load() : 0.0f;
    const auto b = getLocalBounds().toFloat();
    const juce::Rectangle<float> r (b.getX() + 2.0f, b.getY() + 1.0f, juce::jmax (0.0f, b.getWidth() - 4.0f),
                                    juce::jmax (0.0f, b.getHeight() - 2.0f));
    g.setColour (Colours::seq.withAlpha (juce::jlimit (0.0f, 1.0f, 0.15f + 0.6f * level)));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (Colours::text);
    g.setFont (uiFont (12.5f, true));
    const juce::String name = voice >= 0 && voice < zuno::numDrumVoices ? juce::String (zuno::drumName (voice)).toUpperCase()
                                                                        : juce::String();
    g.drawFittedText (name, r.toNearestInt(), juce::Justification::centred, 1, 0.7f);
}
} // namespace zui
