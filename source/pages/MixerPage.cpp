// The two-channel mixer between the sound sources and the master chain:
// channel strips with EQ, filter, sends, fader and meter, the crossfader and
// master levels, and the two send buses.
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include "pages/ChannelMeter.h"
#include "pages/Pages.h"
#include <cmath>

namespace zui
{
namespace pages
{
namespace
{
using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

class MixerPage : public PageBase
{
public:
    explicit MixerPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        auto& tree = proc.apvts;
        for (int n = 1; n <= 2; ++n)
        {
            const auto c = n == 1 ? Colours::osc : Colours::seq;
            const juce::String id = "mx" + juce::String (n) + "_";
            auto& m = addModule (n == 1 ? "Channel 1  -  Synth" : "Channel 2  -  Drums", c, 3, { 1.0f, 1.0f, 1.0f, 0.4f, 2.4f, 0.42f, 0.5f });
            m.add (make<Knob> (tree, id + "gain", "Gain", c, true), 0, 0, 1, 1);
            m.add (make<Knob> (tree, id + "hi", "EQ High", c, true), 1, 0, 1, 1);
            m.add (make<Knob> (tree, id + "sendA", "Send A", Colours::mod, false), 2, 0, 1, 1);
            m.add (make<Knob> (tree, id + "mfreq", "Mid Freq", c, false), 0, 1, 1, 1);
            m.add (make<Knob> (tree, id + "mid", "EQ Mid", c, true), 1, 1, 1, 1);
            m.add (make<Knob> (tree, id + "sendB", "Send B", Colours::mod, false), 2, 1, 1, 1);
            m.add (make<Knob> (tree, id + "lo", "EQ Low", c, true), 0, 2, 1, 1);
            m.add (make<Knob> (tree, id + "filt", "Filter", Colours::fx, true), 1, 2, 1, 1);
            m.add (make<Knob> (tree, id + "pan", "Pan", c, true), 2, 2, 1, 1);
            m.add (make<Toggle> (tree, id + "hpf", "HPF 100", c), 0, 3, 1, 1);
            m.add (make<Toggle> (tree, id + "mute", "Mute", Colours::live), 1, 3, 1, 1);
            m.add (make<Toggle> (tree, id + "solo", "Solo", Colours::env), 2, 3, 1, 1);

            auto& fader = make<juce::Slider>();
            fader.setSliderStyle (juce::Slider::LinearVertical);
            fader.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
            fader.setColour (juce::Slider::trackColourId, c);
            fader.getProperties().set ("fader", true);
            fader.setPopupDisplayEnabled (true, true, nullptr, 1200);
            fader.getProperties().set ("paramId", id + "level");
            attachments.push_back (std::make_unique<Attachment> (tree, id + "level", fader));
            // The attachment gives every slider a double-click return to its default; faders have none.
            fader.setDoubleClickReturnValue (false, 0.0);
            m.add (fader, 0, 4, 2, 1);

            auto& meter = make<ChannelMeter> (proc, n - 1);
            meters.push_back (&meter);
            m.add (meter, 2, 4, 1, 1);
            m.add (make<Segmented> (tree, id + "xf", juce::StringArray { "A", "THRU", "B" }, c), 0, 5, 3, 1);
            m.add (make<Choice> (tree, id + "out", juce::String(), c), 0, 6, 3, 1);
        }

        const auto f = Colours::filter;
        auto& master = addModule ("Crossfader / Master", f, 3, { 0.6f, 0.45f, 1.0f, 0.45f, 1.0f, 1.0f });
        auto& xf = make<juce::Slider>();
        xf.setSliderStyle (juce::Slider::LinearHorizontal);
        xf.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        xf.setColour (juce::Slider::trackColourId, f);
        xf.getProperties().set ("paramId", "mx_xfader");
        attachments.push_back (std::make_unique<Attachment> (tree, "mx_xfader", xf));
        xf.setDoubleClickReturnValue (true, 0.0);
        master.add (xf, 0, 0, 3, 1);
        master.add (make<Segmented> (tree, "mx_xfcurve", juce::StringArray { "SMOOTH", "SHARP" }, f), 0, 1, 3, 1);
        master.add (make<Knob> (tree, "master", "Master", Colours::fx, false), 0, 2, 1, 1);
        master.add (make<Knob> (tree, "out2_level", "Out 2", f, false), 1, 2, 1, 1);
        master.add (make<Knob> (tree, "width", "Width", f, false), 2, 2, 1, 1);
        master.add (make<Toggle> (tree, "live_lock", "LIVE Master Lock", Colours::live), 0, 3, 3, 1);
        auto& help = make<juce::Label> (juce::String(),
                                        "Out 2: turn on the second stereo output of ZunoVST in your DAW (FL Studio: Fruity Wrapper > "
                                        "Processing > output 2) and route a channel to it. LIVE Master Lock keeps EQ, compressor, "
                                        "limiter and LUFS when you change presets.");
        help.setFont (uiFont (12.0f, false));
        help.setColour (juce::Label::textColourId, Colours::dimText.brighter (0.4f));
        help.setJustificationType (juce::Justification::topLeft);
        master.add (help, 0, 4, 3, 2);

        const auto mod = Colours::mod;
        auto& busA = addModule ("Bus A  -  Reverb", mod, 3, { 0.4f, 1.0f });
        busA.add (make<Toggle> (tree, "snd_a_on", "On", mod), 0, 0, 3, 1);
        busA.add (make<Knob> (tree, "snd_a_size", "Size", mod, false), 0, 1, 1, 1);
        busA.add (make<Knob> (tree, "snd_a_damp", "Damp", mod, false), 1, 1, 1, 1);
        auto& busB = addModule ("Bus B  -  Delay", mod, 3, { 0.4f, 1.0f });
        busB.add (make<Toggle> (tree, "snd_b_on", "On", mod), 0, 0, 1, 1);
        busB.add (make<Choice> (tree, "snd_b_div", juce::String(), mod), 1, 0, 2, 1);
        busB.add (make<Knob> (tree, "snd_b_fb", "Feedback", mod, false), 0, 1, 1, 1);
    }

    ~MixerPage() override
    {
        while (! attachments.empty())
            attachments.pop_back();
    }

    void resized() override
    {
        auto area = getLocalBounds();
        const int h = area.getHeight();
        auto take = [&area] (int w) { return area.removeFromLeft (std::min (w, area.getWidth())); };
        auto skip = [&area] { area.removeFromLeft (std::min (8, area.getWidth())); };
        modules[0]->setBounds (take (330));
        skip();
        modules[1]->setBounds (take (330));
        skip();
        modules[2]->setBounds (take (400));
        skip();
        modules[3]->setBounds (area.removeFromTop (std::min (h / 2 - 4, area.getHeight())));
        area.removeFromTop (std::min (8, area.getHeight()));
        modules[4]->setBounds (area);
    }

    void tick() override
    {
        for (auto* m : meters)
        {
            const float v = m->channel == 0 || m->channel == 1 ? proc.channelPeak[(size_t) m->channel].load() : 0.0f;
            m->level = std::max (m->level * 0.85f, v);
            m->repaint();
        }
    }

private:
    std::vector<std::unique_ptr<Attachment>> attachments;
    std::vector<ChannelMeter*> meters;
};
} // namespace

std::unique_ptr<PageBase> makeMixerPage (ZunoVSTProcessor& proc) { return std::make_unique<MixerPage> (proc); }
} // namespace pages
} // namespace zui
