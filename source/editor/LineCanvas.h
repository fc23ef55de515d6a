#pragma once
// Anti-aliased lines and fills drawn straight into the pixels of an image, for
// pictures of many short segments drawn 30 times a second (the analyser's
// history rows and its scope trace). A path stroker builds an outline with
// joints for every line and scan-converts it; here each pixel near a segment
// takes its cover from its distance to the line, which gives the same round
// joints and ends for a small part of the cost.
#include <juce_graphics/juce_graphics.h>
#include <limits>
#include <vector>

namespace zui
{
class LineCanvas
{
public:
    // A canvas of this many pixels, all transparent (kept when the size is the same).
    void setSize (int width, int height);
    int getWidth() const noexcept { return image.isValid() ? image.getWidth() : 0; }
    int getHeight() const noexcept { return image.isValid() ? image.getHeight() : 0; }
    const juce::Image& getImage() const noexcept { return image; }

    // Where drawing may land, within the canvas.
    void setClip (juce::Rectangle<int> area);

    // A line through points that run from left to right (in pixels), with
    // round joints and round ends, `width` pixels wide, laid over what is
    // there. Each pixel takes the colour once, by its distance to the nearest
    // segment, as a filled outline would (where the segments within a
    // pixel's reach bend by less than a twentieth of a pixel, by its distance
    // to the one under it).
    // With flat ends the line stops at its first and last points' x.
    void stroke (const juce::Point<float>* points, int count, float width, juce::Colour colour, bool roundEnds = true);
    // Lines of several widths along the same points, each laid over the ones
    // before it, as that many strokes would lay them, in one pass (at most four).
    struct Pen
    {
        float width;
        juce::Colour colour;
    };
    void stroke (const juce::Point<float>* points, int count, const Pen* pens, int numPens, bool roundEnds = true);

    // The area between a line whose points run from left to right and the
    // horizontal at `baseline`, closed by verticals at both ends, laid over
    // what is there.
    void fillToBaseline (const juce::Point<float>* points, int count, float baseline, juce::Colour colour);
    // A colour that runs from `top` at height y0 to `bottom` at height y1, held beyond them.
    struct Shade
    {
        juce::Colour top, bottom;
        float y0, y1;
    };
    void fillToBaseline (const juce::Point<float>* points, int count, float baseline, const Shade& shade);
    // Shades laid one over another in their order, as that many fills of the
    // same area would lay them, in one pass.
    void fillToBaseline (const juce::Point<float>* points, int count, float baseline, const Shade* layers, int numLayers);

    // The pixels drawn on since the last call (empty when none); they stay as
    // drawn until cleared.
    juce::Rectangle<int> takeDrawnArea() noexcept;
    // Makes an area transparent again.
    void clear (juce::Rectangle<int> area);

    // A segment of the line being drawn: start, direction, inverse of the
    // squared length, slope, cosine of the slope, the height the line's
    // reach spans across it, and the pixel rows its reach spans over its length.
    struct Segment
    {
        float x, y, dx, dy, inverse, slope, across, half;
        int top, bottom;
    };

private:
    void mark (int x, int top, int bottom) noexcept;

    juce::Image image;
    juce::Rectangle<int> clip;
    int drawnLeft = std::numeric_limits<int>::max(), drawnTop = std::numeric_limits<int>::max();
    int drawnRight = std::numeric_limits<int>::min(), drawnBottom = std::numeric_limits<int>::min();
    std::vector<Segment> lines;
    std::vector<float> column;
    std::vector<juce::PixelARGB> shades;
    std::vector<int> fullFrom, fullTo;
    std::vector<float> slopes;
    std::vector<juce::Point<float>> kept;
};
} // namespace zui
