// The insert effects of the rack, each with its switch and target, and the
// live effects that run while their buttons are held (or toggle in latch mode).
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include "pages/Pages.h"
#include <atomic>
#include <utility>
#include <vector>

namespace zui::pages
{
namespace
{
using KnobList = std::vector<std::pair<const char*, const char*>>;

class FxPage : public PageBase
{
public:
    explicit FxPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        setName ("FX");
        setInterceptsMouseClicks (false, true);

        insert ("DJ Filter", "fx_flt_", { { "freq", "LP <> HP" }, { "reso", "Reso" } });
        insert ("Ringmod", "fx_ring_", { { "freq", "Freq" }, { "mix", "Mix" } });
        insert ("Bitcrusher", "fx_cr_", { { "bits", "Bits" }, { "down", "Downsmp" }, { "mix", "Mix" } });
        insert ("Phaser", "fx_ph_", { { "rate", "Rate" }, { "depth", "Depth" }, { "fb", "Feedback" }, { "mix", "Mix" } });
        insert ("Flanger", "fx_fl_", { { "rate", "Rate" }, { "depth", "Depth" }, { "fb", "Feedback" }, { "mix", "Mix" } });
        insert ("Delay 2", "fx_dl_", { { "fb", "Feedback" }, { "mix", "Mix" } }, "fx_dl_pp", "fx_dl_div");
        insert ("Reverb 2", "fx_rv_", { { "size", "Size" }, { "damp", "Damp" }, { "mix", "Mix" } });

        auto& tree = proc.apvts;
        const auto c = Colours::live;
        auto& live = addModule ("Live FX  (hold)", c, 4, { 0.55f, 1.0f, 1.0f });
        live.add (make<Choice> (tree, "fx_live_tgt", juce::String(), c), 0, 0, 2, 1);
        live.add (make<Toggle> (tree, "fx_live_latch", "Latch", c), 2, 0, 2, 1);
        const std::pair<const char*, std::atomic<bool>*> buttons[] = {
            { "STUTTER", &proc.fxStutter }, { "TAPE STOP", &proc.fxTapeStop },
            { "GATER", &proc.fxGater }, { "RISER", &proc.fxRiser } };
        for (int i = 0; i < 4; ++i)
        {
            auto& b = make<HoldButton> (buttons[i].first, c);
            auto* flag = buttons[i].second;
            b.onPress = [this, flag] {
                if (latched())
                    flag->store (! flag->load());
                else
                    flag->store (true);
            };
            b.onRelease = [this, flag] {
                if (! latched())
                    flag->store (false);
            };
            live.add (b, i, 1, 1, 1);
            holds.emplace_back (&b, flag);
        }
        live.add (make<Choice> (tree, "fx_stut_div", "Stutter", c), 0, 2, 1, 1);
        live.add (make<Knob> (tree, "fx_tape_time", "Tape", c), 1, 2, 1, 1);
        live.add (make<Choice> (tree, "fx_gate_div", "Gater", c), 2, 2, 1, 1);
        live.add (make<Knob> (tree, "fx_riser_time", "Riser", c), 3, 2, 1, 1);
    }

    ~FxPage() override { holds.clear(); }

    void resized() override
    {
        const int top = (getHeight() - 10) / 2;
        layoutRows (getLocalBounds(), { { top, { 1, 1, 1, 1 } }, { 0, { 1, 1, 1, 1 } } });
    }

    void tick() override
    {
        for (auto& [button, flag] : holds)
        {
            const bool on = flag->load();
            if (button->lit != on)
            {
                button->lit = on;
                button->repaint();
            }
        }
    }

private:
    bool latched() const
    {
        auto* latch = proc.apvts.getRawParameterValue ("fx_live_latch");
        return latch != nullptr && latch->load() > 0.5f;
    }

    void insert (const juce::String& title, const juce::String& prefix, const KnobList& knobs,
                 const char* toggleId = nullptr, const char* choiceId = nullptr)
    {
        auto& tree = proc.apvts;
        const auto c = Colours::fx;
        auto& m = addModule (title, c, 3, { 0.55f, 1.0f, 1.0f });
        m.add (make<Toggle> (tree, prefix + "on", "On", c), 0, 0, 1, 1);
        m.add (make<Choice> (tree, prefix + "tgt", juce::String(), c), 1, 0, 2, 1);
        int k = 0;
        if (choiceId != nullptr)
        {
            m.add (make<Choice> (tree, choiceId, "Time", c), 0, 1, 1, 1);
            k = 1;
        }
        for (const auto& [suffix, label] : knobs)
        {
            const bool bipolar = prefix == "fx_flt_" && juce::String (suffix) == "freq";
            m.add (make<Knob> (tree, prefix + suffix, label, c, bipolar), k % 3, k / 3 + 1, 1, 1);
            ++k;
        }
        if (toggleId != nullptr)
            m.add (make<Toggle> (tree, toggleId, "P-Pong", c), k % 3, k / 3 + 1, 1, 1);
    }

    std::vector<std::pair<HoldButton*, std::atomic<bool>*>> holds;
};
} // namespace

std::unique_ptr<PageBase> makeFxPage (ZunoVSTProcessor& p) { return std::make_unique<FxPage> (p); }
} // namespace zui::pages
