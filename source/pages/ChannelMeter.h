#pragma once
// The level bar beside a mixer channel's fader: the channel's published peak,
// linear in dB from -48 dBFS (empty) to +3 dBFS (full).
#include <juce_gui_basics/juce_gui_basics.h>

class ZunoVSTProcessor;

namespace zui
{
class ChannelMeter : public juce::Component
{
public:
    ChannelMeter (ZunoVSTProcessor& p, int channelIndex);
    void paint (juce::Graphics&) override;

    // The bar's filled fraction for a linear level.
    static float fillFraction (float level);

    ZunoVSTProcessor& proc;
    int channel = 0; // 0 synth, 1 drums
    float level = 0.0f;
};
} // namespace zui
