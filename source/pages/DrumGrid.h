#pragma once
// The drum computer's 16-step grid (eight voices and the accent row, painted
// by press-and-drag) and the name plates that play and flash each voice.
#include <juce_gui_basics/juce_gui_basics.h>

class ZunoVSTProcessor;

namespace zui
{
class DrumGrid : public juce::Component
{
public:
    explicit DrumGrid (ZunoVSTProcessor&);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // Brings the cell under a local point to the state the press decided.
    void toggleAt (juce::Point<float> p);

    static constexpr int nameWidth = 90;

    ZunoVSTProcessor& proc;
    int shownStep = -2;
    int paintMode = -1; // -1 undecided, 1 the press sets cells, 0 it clears them

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumGrid)
};

class DrumLabel : public juce::Component
{
public:
    DrumLabel (ZunoVSTProcessor&, int voice);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    ZunoVSTProcessor& proc;
    int voice = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DrumLabel)
};
} // namespace zui
