#pragma once
// Loudness read-out of the master output: momentary, short-term and integrated
// LUFS coloured by their distance from the target, the target and automatic
// gain, and a bar of the short-term deviation. Every paint reads the master
// bus's loudness meter and the target parameters; update() repaints only the
// parts whose text, colour or bar changed since it last asked.
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

class ZunoVSTProcessor;

namespace zui
{
class LufsView : public juce::Component
{
public:
    explicit LufsView (ZunoVSTProcessor&);
    ~LufsView() override;
    void paint (juce::Graphics&) override;
    void update();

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
    // What the view shows, part by part: the three read-outs, the line of
    // target and gain, the deviation bar.
    struct Shown
    {
        std::array<juce::String, 3> values;
        std::array<juce::uint32, 3> colours {};
        juce::String target, gain;
        juce::Rectangle<float> bar; // empty in silence
        juce::uint32 barColour = 0;
    };
    Shown now() const;
    // Where the parts lie for the current size.
    struct Areas
    {
        std::array<juce::Rectangle<float>, 3> captions, values;
        juce::Rectangle<float> line, bar;
    };
    Areas areas() const;
    Shown shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LufsView)
};
} // namespace zui
