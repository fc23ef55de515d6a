// The drum computer's page: model, clock and levels, pattern presets, random
// and empty patterns, the eight pattern memories, per-voice sound, the lo-fi
// stage and the step grid.
#include "core/DrumPresets.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include "pages/DrumGrid.h"
#include "pages/Pages.h"
#include <array>

namespace zui::pages
{
namespace
{
constexpr int kick = 0, snare = 1, clap = 2, closedHat = 3, openHat = 4, lowTom = 5, hiTom = 6, cowbell = 7;

class DrumPage : public PageBase
{
public:
    explicit DrumPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        auto& tree = proc.apvts;
        const auto seq = Colours::seq;

        auto& computer = addModule ("Drum Computer  (808 / 909 / 404)", seq, 4, { 0.5f, 1.0f, 0.45f, 0.45f, 0.45f });
        computer.add (make<Segmented> (tree, "dm_model", juce::StringArray { "808", "909", "GABBER" }, seq), 0, 0, 2, 1);
        computer.add (make<Toggle> (tree, "dm_play", "Play", seq), 2, 0, 1, 1);
        computer.add (make<Choice> (tree, "dm_rate", juce::String(), seq), 3, 0, 1, 1);
        computer.add (make<Knob> (tree, "dm_level", "Level", seq), 0, 1, 1, 1);
        computer.add (make<Knob> (tree, "dm_accent", "Accent", seq), 1, 1, 1, 1);
        computer.add (make<Knob> (tree, "dm_shuffle", "Shuffle", seq), 2, 1, 1, 1);
        computer.add (make<Knob> (tree, "dm_length", "Length", seq), 3, 1, 1, 1);

        const auto& presets = zuno::drumPresets();
        for (int i = 0; i < (int) presets.size(); ++i)
            presetBox.addItem (presets[(size_t) i].name, i + 1);
        presetBox.setTextWhenNothingSelected ("Pattern presets");
        presetBox.getProperties().set ("solid", true);
        presetBox.setColour (juce::ComboBox::arrowColourId, seq);
        presetBox.onChange = [this] { presetChosen(); };
        computer.add (presetBox, 0, 2, 2, 1);

        randomButton.onClick = [this] { randomPattern(); };
        clearButton.onClick = [this] { clearPattern(); };
        computer.add (randomButton, 2, 2, 1, 1);
        computer.add (clearButton, 3, 2, 1, 1);

        for (int i = 0; i < ZunoVSTProcessor::numSlots; ++i)
        {
            auto& b = make<juce::TextButton> ("PAT " + juce::String (i + 1));
            b.setClickingTogglesState (false);
            b.onClick = [this, i] { slotChosen (i); };
            computer.add (b, i % 4, 3 + i / 4, 1, 1);
            patButtons[(size_t) i] = &b;
        }

        auto& voices = addModule ("Voices", seq, 8, { 0.35f, 1.0f, 1.0f, 1.0f, 1.0f, 0.45f });
        for (int v = 0; v < 8; ++v)
        {
            const juce::String id = "dk" + juce::String (v) + "_";
            auto& label = make<DrumLabel> (proc, v);
            voiceLabels[(size_t) v] = &label;
            voices.add (label, v, 0, 1, 1);
            voices.add (make<Knob> (tree, id + "level", "Level", seq), v, 1, 1, 1);
            voices.add (make<Knob> (tree, id + "tune", "Tune", Colours::osc, true), v, 2, 1, 1);
            voices.add (make<Knob> (tree, id + "decay", "Decay", Colours::env), v, 3, 1, 1);
            voices.add (make<Knob> (tree, id + "tone", "Tone", Colours::filter), v, 4, 1, 1);
            voices.add (make<Toggle> (tree, id + "mute", "Mute", Colours::live), v, 5, 1, 1);
        }

        const auto fx = Colours::fx;
        auto& lofi = addModule ("404 Lo-Fi", fx, 3, { 0.4f, 1.0f, 1.0f });
        lofi.add (make<Toggle> (tree, "lofi_on", "On", fx), 0, 0, 3, 1);
        lofi.add (make<Knob> (tree, "lofi_bits", "Bits", fx), 0, 1, 1, 1);
        lofi.add (make<Knob> (tree, "lofi_rate", "Downsmp", fx), 1, 1, 1, 1);
        lofi.add (make<Knob> (tree, "lofi_crackle", "Vinyl", fx), 2, 1, 1, 1);
        lofi.add (make<Knob> (tree, "lofi_tone", "Tone", fx), 0, 2, 1, 1);
        lofi.add (make<Knob> (tree, "lofi_drive", "Drive", fx), 1, 2, 1, 1);
        lofi.add (make<Knob> (tree, "lofi_mix", "Mix", fx), 2, 2, 1, 1);

        auto& sequencer = addModule ("Drum Sequencer  -  16 Steps  (MIDI ch.10 plays the kit)", seq, 1, { 1.0f });
        grid = &make<DrumGrid> (proc);
        sequencer.add (*grid, 0, 0, 1, 1);

        shownSlot = proc.drumSlot;
        colourSlotButtons();
    }

    void resized() override { layoutRows (getLocalBounds(), { { 330, { 430, 740, 290 } }, { 0, { 1 } } }); }

    void tick() override
    {
        const int step = proc.drumStep.load();
        if (step != grid->shownStep)
        {
            grid->shownStep = step;
            grid->repaint();
        }
        for (int v = 0; v < 8; ++v)
        {
            auto& level = proc.drums.hitLevel[(size_t) v];
            const float l = level.load();
            if (l > 0.01f)
            {
                level.store (l * 0.75f);
                voiceLabels[(size_t) v]->repaint();
            }
        }
        if (proc.drumSlot != shownSlot)
        {
            shownSlot = proc.drumSlot;
            colourSlotButtons();
        }
    }

private:
    // The current memory always holds what the grid shows.
    void storeLivePattern()
    {
        proc.drumSlots[(size_t) juce::jlimit (0, ZunoVSTProcessor::numSlots - 1, proc.drumSlot)] = proc.getLivePattern();
        grid->repaint();
    }

    void presetChosen()
    {
        const int index = presetBox.getSelectedItemIndex();
        const auto& presets = zuno::drumPresets();
        if (index < 0 || index >= (int) presets.size())
            return;
        proc.setLivePattern (zuno::patternFromPreset (presets[(size_t) index]));
        storeLivePattern();
    }

    void randomPattern()
    {
        juce::Random r;
        zuno::DrumPattern p;
        auto chance = [&r] (float probability) { return r.nextFloat() < probability; };
        auto set = [&p] (int row, int step) { p.rows[row] = (std::uint16_t) (p.rows[row] | (1u << step)); };

        p.rows[kick] = 0x1111;
        if (chance (0.4f))
            set (kick, 2 * r.nextInt (8) + 1);
        p.rows[r.nextBool() ? snare : clap] = 0x1010;
        for (int i = 0; i < 16; ++i)
        {
            if (chance (0.7f))
                set (closedHat, i);
            if (i % 4 == 2 && chance (0.8f))
                set (openHat, i);
            if (chance (0.08f))
                set (r.nextBool() ? lowTom : hiTom, i);
            if (chance (0.06f))
                set (cowbell, i);
        }
        p.rows[closedHat] = (std::uint16_t) (p.rows[closedHat] & ~p.rows[openHat]);
        p.rows[zuno::DrumPattern::accentRow] = 0x1111;
        proc.setLivePattern (p);
        storeLivePattern();
    }

    void clearPattern()
    {
        proc.setLivePattern (zuno::DrumPattern {});
        storeLivePattern();
    }

    void slotChosen (int slot)
    {
        proc.selectSlot (slot);
        grid->repaint();
        shownSlot = proc.drumSlot;
        colourSlotButtons();
    }

    void colourSlotButtons()
    {
        for (int i = 0; i < (int) patButtons.size(); ++i)
        {
            patButtons[(size_t) i]->setColour (juce::TextButton::textColourOffId, i == shownSlot ? Colours::seq : Colours::text);
            patButtons[(size_t) i]->repaint();
        }
    }

    juce::ComboBox presetBox;
    juce::TextButton randomButton { "RANDOM" }, clearButton { "CLEAR" };
    std::array<juce::TextButton*, 8> patButtons {};
    std::array<DrumLabel*, 8> voiceLabels {};
    DrumGrid* grid = nullptr;
    int shownSlot = -1;
};
} // namespace

std::unique_ptr<PageBase> makeDrumPage (ZunoVSTProcessor& proc) { return std::make_unique<DrumPage> (proc); }
} // namespace zui::pages
