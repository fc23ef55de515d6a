#pragma once
// The arrangement view of the SONG page: a bar ruler, the row of blocks (their
// widths follow their lengths) and one automation area in which every lane is
// drawn as a curve and the selected lane is drawn with the mouse.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class ZunoVSTProcessor;

namespace zui
{
class SongView : public juce::Component
{
public:
    explicit SongView (ZunoVSTProcessor&);
    ~SongView() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (int)> onSelect; // a click chose this block
    std::function<void (int)> onPlay;   // a double-click asks to play from this block
    int selectedBlock = 0;
    int selectedLane = -1;

    // Geometry shared by painting and the mouse (4 beats a bar).
    double span() const;
    float xOf (double beat) const;
    double beatAt (float x) const;
    int blockAt (double beat) const;
    float yOf (float v) const;
    float valueAt (float y) const;

    juce::Rectangle<float> getLaneArea() const { return laneArea; }
    juce::Rectangle<float> getBlockRow() const { return blockRow; }
    bool isDrawing() const { return drawing; }

private:
    ZunoVSTProcessor& processor;
    juce::Rectangle<float> laneArea, blockRow;
    bool drawing = false;
    double lastBeat = 0.0;
    float lastValue = 0.0f;

    double totalBeats() const;
    void computeAreas();
};
} // namespace zui
