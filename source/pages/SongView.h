#pragma once
// The arrangement view of the SONG page: a bar ruler, the row of blocks (their
// widths follow their lengths) and one automation area in which every lane is
// drawn as a curve and the selected lane is drawn with the mouse.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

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

    // Called by the page 30 times a second: repaints what changed in the
    // song since the view was drawn, and only the playhead's path when
    // nothing but the play position moved.
    void refresh();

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

    // What the picture shows apart from the play position.
    struct Shown
    {
        std::vector<int> blocks;    // bars, synth and drum slot of each block
        std::vector<float> lanes;   // per lane: points, enabled, and a sample of its values
        std::vector<int> view;      // selections, song on, playing, current block, size
        bool operator== (const Shown& o) const { return blocks == o.blocks && lanes == o.lanes && view == o.view; }
    };
    Shown shownNow() const;
    Shown shown;
    // The strip the playhead is drawn in at x.
    juce::Rectangle<int> playheadStrip (juce::Range<float> x) const;
    // Where a playhead line may still be on screen (none drawn yet: below 0).
    juce::Range<float> playheadDrawn { -1.0f, -1.0f };
};
} // namespace zui
