#pragma once
// The views of the switcher page: connection state, the input buttons and
// the beat indicator of the automatic switch.
#include <juce_gui_basics/juce_gui_basics.h>

class ZunoVSTProcessor;

namespace zui
{
// A dot (green while connected) and the client's status text.
class AtemStatus : public juce::Component
{
public:
    explicit AtemStatus (ZunoVSTProcessor& p);
    void paint (juce::Graphics&) override;
    ZunoVSTProcessor& proc;
};

// One switcher input: red on program, green on preview; a press cuts to it.
class InputButton : public juce::Component
{
public:
    InputButton (ZunoVSTProcessor& p, int inputNumber);
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    // The fill colour the button shows now (program wins over preview).
    juce::Colour stateColour() const;
    ZunoVSTProcessor& proc;
    const int input;
};

// Four beat dots and the countdown to the next automatic cut.
class BeatView : public juce::Component
{
public:
    explicit BeatView (ZunoVSTProcessor& p);
    void paint (juce::Graphics&) override;
    // The beat in the bar that is lit (0..3, -1 for none).
    int litBeat() const;
    juce::String text() const;
    ZunoVSTProcessor& proc;
};
} // namespace zui
