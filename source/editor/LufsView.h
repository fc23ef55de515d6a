#pragma once
// Loudness read-out of the master output: momentary, short-term and integrated
// LUFS coloured by their distance from the target, the target and automatic
// gain, and a bar of the short-term deviation. It keeps no state: every paint
// reads the master bus's loudness meter and the target parameters.
#include <juce_gui_basics/juce_gui_basics.h>

class ZunoVSTProcessor;

namespace zui
{
class LufsView : public juce::Component
{
public:
    explicit LufsView (ZunoVSTProcessor&);
    ~LufsView() override;
    void paint (juce::Graphics&) override;

    // The target in LUFS from the target choice and the custom target.
    float target() const;
    // Colour of a read-out against the target.
    static juce::Colour valueColour (float lufs, float target);
    // Text of a read-out: "--.-" at -69.9 and below.
    static juce::String valueText (float lufs);
    static juce::String targetText (float target);
    static juce::String autoGainText (float db);

    ZunoVSTProcessor& processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LufsView)
};
} // namespace zui
