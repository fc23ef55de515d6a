// The performance page: the 8 x 8 pad grid, the live effects' settings and a
// short guide to the rows.
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include "engine/DrumVoices.h"
#include "pages/LivePadsView.h"
#include "pages/Pages.h"
#include <cmath>

namespace zui
{
namespace
{
constexpr int noteChannel = 1, drumChannel = 10;

juce::Colour rowColour (int rowIndex)
{
    switch (rowIndex)
    {
        case 0: return Colours::seq;
        case 1: return Colours::live;
        case 2: return Colours::osc;
        case 3: return Colours::mod;
        case 4:
        case 5: return Colours::filter;
        case 6: return Colours::fx;
        default: return Colours::voice;
    }
}
} // namespace

LivePadsView::LivePadsView (ZunoVSTProcessor& p) : proc (p) {}

int LivePadsView::scaleNote (int degree)
{
    static constexpr int scale[] = { 0, 2, 3, 5, 7, 8, 10 };
    return scale[juce::jlimit (0, 6, degree)];
}

int LivePadsView::synthNote (int rowIndex, int column)
{
    const int p = (rowIndex - 4) * 8 + column;
    return 48 + 12 * (p / 7) + scaleNote (p % 7);
}

juce::String LivePadsView::padName (int rowIndex, int column)
{
    static const char* const effects[] = { "STUTTER", "TAPE STOP", "GATER", "RISER", "FILL", "FILTER DOWN", "FILTER UP", "DELAY THROW" };
    static const char* const controls[] = { "REVERB THROW", "OCT -", "OCT +", "-1", "+1", "DRUMS PLAY", "MUTE ALL", "UNMUTE" };
    if (column < 0 || column > 7)
        return {};
    if (rowIndex == 6)
        return effects[column];
    if (rowIndex == 7)
        return controls[column];
    return {};
}

juce::String LivePadsView::label (int rowIndex, int c) const
{
    switch (rowIndex)
    {
        case 0: return zuno::drumShort (c);
        case 1: return juce::String ("MUTE ") + zuno::drumShort (c);
        case 2: return juce::String ("ROLL ") + zuno::drumShort (c);
        case 3: return "PAT " + juce::String (c + 1);
        case 4:
        case 5: return juce::MidiMessage::getMidiNoteName (synthNote (rowIndex, c), true, true, 3).dropLastCharacters (1);
        default: return padName (rowIndex, c);
    }
}

bool LivePadsView::latchOn() const
{
    auto* latch = proc.apvts.getRawParameterValue ("fx_live_latch");
    return latch != nullptr && latch->load() > 0.5f;
}

void LivePadsView::hold (std::atomic<bool>& flag, bool down)
{
    if (latchOn())
    {
        if (down)
            flag.exchange (! flag.load());
        return;
    }
    flag.exchange (down);
}

void LivePadsView::holdF (std::atomic<float>& amount, float value, bool down)
{
    if (latchOn())
    {
        if (down)
            amount.exchange (std::abs (amount.load() - value) < 0.001f ? 0.0f : value);
        return;
    }
    amount.exchange (down ? value : 0.0f);
}

void LivePadsView::press (int rowIndex, int c, bool down)
{
    auto& heldFlag = held[(size_t) (rowIndex * 8 + c)];
    switch (rowIndex)
    {
        case 0:
            if (down)
                proc.keyboardState.noteOn (drumChannel, zuno::noteForDrum (c), 1.0f);
            else
                proc.keyboardState.noteOff (drumChannel, zuno::noteForDrum (c), 0.0f);
            break;
        case 1:
            if (down)
                proc.drums.muteMask.fetch_xor (1 << c);
            break;
        case 2:
            if (down)
                proc.rollDrum.exchange (c);
            else
            {
                int expected = c;
                proc.rollDrum.compare_exchange_strong (expected, -1);
            }
            break;
        case 3:
            if (down)
                proc.selectSlot (c);
            break;
        case 4:
        case 5:
            heldFlag = down;
            if (down)
                proc.keyboardState.noteOn (noteChannel, synthNote (rowIndex, c), 0.9f);
            else
                proc.keyboardState.noteOff (noteChannel, synthNote (rowIndex, c), 0.0f);
            break;
        case 6:
        {
            std::atomic<bool>* effectFlags[] = { &proc.fxStutter, &proc.fxTapeStop, &proc.fxGater, &proc.fxRiser, &proc.fxFill };
            if (c < 5)
                hold (*effectFlags[c], down);
            else if (c == 5)
                holdF (proc.filterThrow, -2.5f, down);
            else if (c == 6)
                holdF (proc.filterThrow, 2.0f, down);
            else
                holdF (proc.delayThrow, 0.8f, down);
            break;
        }
        case 7:
        {
            heldFlag = down;
            if (c == 0)
            {
                holdF (proc.reverbThrow, 0.8f, down);
                break;
            }
            if (! down)
                break;
            const int t = proc.transpose.load();
            switch (c)
            {
                case 1: proc.transpose.exchange (std::max (t - 12, -24)); break;
                case 2: proc.transpose.exchange (std::min (t + 12, 24)); break;
                case 3: proc.transpose.exchange (std::max (t - 1, -24)); break;
                case 4: proc.transpose.exchange (std::min (t + 1, 24)); break;
                case 5:
                    if (auto* play = proc.apvts.getParameter ("dm_play"))
                        play->setValueNotifyingHost (play->getValue() > 0.5f ? 0.0f : 1.0f);
                    break;
                case 6: proc.drums.muteMask.exchange (255); break;
                default: proc.drums.muteMask.exchange (0); break;
            }
            break;
        }
        default: break;
    }
}

bool LivePadsView::isLit (int rowIndex, int c) const
{
    const bool heldFlag = held[(size_t) (rowIndex * 8 + c)];
    switch (rowIndex)
    {
        case 0: return proc.drums.hitLevel[(size_t) c].load() > 0.2f;
        case 1: return (proc.drums.muteMask.load() >> c & 1) != 0;
        case 2: return proc.rollDrum.load() == c;
        case 3: return proc.drumSlot == c;
        case 4:
        case 5: return heldFlag;
        case 6:
            switch (c)
            {
                case 0: return proc.fxStutter.load();
                case 1: return proc.fxTapeStop.load();
                case 2: return proc.fxGater.load();
                case 3: return proc.fxRiser.load();
                case 4: return proc.fxFill.load();
                case 5: return proc.filterThrow.load() < -0.1f;
                case 6: return proc.filterThrow.load() > 0.1f;
                default: return proc.delayThrow.load() > 0.0f;
            }
        default:
            if (c == 0)
                return proc.reverbThrow.load() > 0.0f;
            if (c == 5)
            {
                auto* play = proc.apvts.getRawParameterValue ("dm_play");
                return play != nullptr && play->load() > 0.5f;
            }
            return heldFlag;
    }
}

void LivePadsView::mouseDown (const juce::MouseEvent& e)
{
    const float s = (float) std::min (getWidth(), getHeight()) / 8.0f;
    if (s <= 0.0f)
        return;
    const int column = (int) (e.position.x / s);
    const int row = (int) (e.position.y / s);
    if (e.position.x < 0.0f || e.position.y < 0.0f || column < 0 || column > 7 || row < 0 || row > 7)
        return;
    pressedRow = row;
    pressedColumn = column;
    press (row, column, true);
    repaint();
}

void LivePadsView::mouseUp (const juce::MouseEvent&)
{
    if (pressedRow < 0 || pressedColumn < 0)
        return;
    press (pressedRow, pressedColumn, false);
    pressedRow = pressedColumn = -1;
    repaint();
}

juce::Rectangle<int> LivePadsView::padArea (int rowIndex, int column) const
{
    // The square lies 4 in from its cell's edges; its glow reaches half of that.
    const float s = (float) std::min (getWidth(), getHeight()) / 8.0f;
    return juce::Rectangle<float> ((float) column * s, (float) rowIndex * s, s, s).getSmallestIntegerContainer();
}

void LivePadsView::refresh()
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            if (const bool lit = isLit (r, c); lit != shownLit[(size_t) (r * 8 + c)])
            {
                shownLit[(size_t) (r * 8 + c)] = lit;
                repaint (padArea (r, c));
            }
}

void LivePadsView::paint (juce::Graphics& g)
{
    const float s = (float) std::min (getWidth(), getHeight()) / 8.0f;
    const float d = std::max (s - 8.0f, 0.0f);
    g.setFont (uiFont (std::min (0.17f * s, 13.5f), true));
    for (int r = 0; r < 8; ++r)
    {
        const auto k = rowColour (r);
        for (int c = 0; c < 8; ++c)
        {
            // A tick repaints only the pads that changed: the others are left alone.
            if (! g.clipRegionIntersects (padArea (r, c)))
                continue;
            const float x = (float) c * s + 4.0f, y = (float) r * s + 4.0f;
            const juce::Rectangle<float> sq (x, y, d, d);
            const bool lit = isLit (r, c);
            const auto outline = theme == monochromeTheme ? juce::Colours::white.withAlpha (0.8f) : k.withAlpha (0.8f);
            if (lit)
            {
                g.setColour (k.withAlpha (0.9f));
                g.fillRoundedRectangle (sq, 7.0f);
                g.setColour (k.withAlpha (0.35f));
                g.drawRoundedRectangle ({ x - 2.0f, y - 2.0f, d + 4.0f, d + 4.0f }, 8.0f, 3.0f);
            }
            else
            {
                g.setColour (k.withAlpha (panelAlpha * 0.35f + 0.12f));
                g.fillRoundedRectangle (sq, 7.0f);
            }
            g.setColour (outline);
            g.drawRoundedRectangle (sq, 7.0f, 1.2f);
            g.setColour (lit ? juce::Colour (Tone::litText) : Colours::text);
            const int inner = juce::roundToInt (std::max (d - 10.0f, 0.0f));
            g.drawFittedText (label (r, c), juce::roundToInt (x + 5.0f), juce::roundToInt (y + 5.0f), inner, inner,
                              juce::Justification::centred, 2, 0.7f);
        }
    }
}

namespace pages
{
namespace
{
class PadsPage : public PageBase
{
public:
    explicit PadsPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        auto& tree = proc.apvts;
        auto& padsModule = addModule ("Live Pads  -  8 x 8 MIDI Grid", Colours::seq, 1, { 1.0f });
        view = &make<LivePadsView> (proc);
        padsModule.add (*view, 0, 0, 1, 1);

        const auto fx = Colours::fx;
        auto& live = addModule ("Live FX", fx, 3, { 0.55f, 1.0f, 1.0f, 0.5f });
        live.add (make<Choice> (tree, "fx_live_tgt", "Target", fx), 0, 0, 1, 1);
        live.add (make<Choice> (tree, "fx_stut_div", "Stutter", fx), 1, 0, 1, 1);
        live.add (make<Choice> (tree, "fx_gate_div", "Gater", fx), 2, 0, 1, 1);
        live.add (make<Knob> (tree, "fx_tape_time", "Tape Stop", fx, false), 0, 1, 1, 1);
        live.add (make<Knob> (tree, "fx_gate_duty", "Gate Len", fx, false), 1, 1, 1, 1);
        live.add (make<Knob> (tree, "fx_gate_depth", "Gate Depth", fx, false), 2, 1, 1, 1);
        live.add (make<Knob> (tree, "fx_riser_time", "Riser", fx, false), 0, 2, 1, 1);
        live.add (make<Toggle> (tree, "fx_live_latch", "Latch", fx), 1, 2, 2, 1);
        auto& roll = make<SimpleSeg> (juce::StringArray { "ROLL 1/8", "1/16", "1/32", "1/64" }, Colours::osc);
        roll.setSelected (proc.rollDivision.load());
        roll.onChange = [this] (int k) { proc.rollDivision.exchange (k); };
        live.add (roll, 0, 3, 3, 1);

        auto& helpModule = addModule ("How the pads work", Colours::mod, 1, { 1.0f });
        auto& help = make<juce::Label> (juce::String(),
                                        "Row 1: drum hits (MIDI ch.10)\n"
                                        "Row 2: mute a drum (live only, never saved)\n"
                                        "Row 3: hold to roll a drum\n"
                                        "Row 4: switch drum pattern 1-8\n"
                                        "Row 5-6: play the synth / transpose the sequence\n"
                                        "Row 7: hold for stutter, tape stop, gater, riser, fill, filter and delay throw\n"
                                        "Row 8: reverb throw, octave and semitone transpose, drums on/off, mute all\n"
                                        "\n"
                                        "Turn on LATCH to make the FX pads stay on until you press them again.");
        help.setFont (uiFont (13.0f, false));
        help.setColour (juce::Label::textColourId, Colours::text);
        help.setJustificationType (juce::Justification::topLeft);
        helpModule.add (help, 0, 0, 1, 1);
    }

    void resized() override
    {
        auto area = getLocalBounds();
        const int w = area.getWidth(), h = area.getHeight();
        const int padsWidth = std::min (std::min ((int) (0.55 * w), h - 40) + 22, w);
        modules[0]->setBounds (area.removeFromLeft (std::max (padsWidth, 0)));
        area.removeFromLeft (std::min (8, area.getWidth()));
        modules[1]->setBounds (area.removeFromTop (std::min (h, h / 2 + 40)));
        area.removeFromTop (std::min (10, area.getHeight()));
        modules[2]->setBounds (area);
    }

    void tick() override { view->refresh(); }

private:
    LivePadsView* view = nullptr;
};
} // namespace

std::unique_ptr<PageBase> makePadsPage (ZunoVSTProcessor& proc) { return std::make_unique<PadsPage> (proc); }
} // namespace pages
} // namespace zui
