#pragma once
// The 8 x 8 performance grid: drum hits, mutes, rolls, pattern slots, synth
// notes in a minor scale, live effects that hold or latch, throws, transpose
// and the drum computer's play and mute-all pads.
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <atomic>

class ZunoVSTProcessor;

namespace zui
{
class LivePadsView : public juce::Component
{
public:
    explicit LivePadsView (ZunoVSTProcessor& p);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // A pad's action; rowIndex 0..7 from the top, column 0..7.
    void press (int rowIndex, int column, bool down);
    void hold (std::atomic<bool>& flag, bool down);
    void holdF (std::atomic<float>& amount, float value, bool down);

    // Semitone offset of a degree (0..6) of the minor scale.
    static int scaleNote (int degree);
    // The synth note of rows 5 and 6 (rowIndex 4 and 5).
    static int synthNote (int rowIndex, int column);
    // Labels of the effect row (rowIndex 6) and the control row (rowIndex 7).
    static juce::String padName (int rowIndex, int column);

    // Whether a pad shows lit, read from the processor.
    bool isLit (int rowIndex, int column) const;
    // Repaints the pads whose lit state differs from what they show.
    void refresh();
    // The area a pad paints, glow included.
    juce::Rectangle<int> padArea (int rowIndex, int column) const;
    juce::String label (int rowIndex, int column) const;

    ZunoVSTProcessor& proc;
    std::array<bool, 64> held {};
    int pressedRow = -1, pressedColumn = -1;

private:
    std::array<bool, 64> shownLit {};
    bool latchOn() const;
};
} // namespace zui
