#include "pages/SongView.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include <cmath>

namespace zui
{
namespace
{
constexpr double beatsPerBar = 4.0;

juce::Colour blockColour (int slot)
{
    const juce::Colour table[] = { Colours::osc, Colours::seq, Colours::mod, Colours::fx,
                                   Colours::filter, Colours::voice, Colours::env, Colours::live };
    return table[slot & 7];
}

int rulerStep (int bars)
{
    if (bars <= 12) return 1;
    if (bars <= 24) return 2;
    if (bars <= 48) return 4;
    if (bars <= 96) return 8;
    return 16;
}
} // namespace

SongView::SongView (ZunoVSTProcessor& p) : processor (p) {}
SongView::~SongView() = default;

double SongView::totalBeats() const
{
    double total = 0.0;
    for (const auto& b : processor.song.blocks)
        total += b.bars * beatsPerBar;
    return total;
}

double SongView::span() const { return std::max (totalBeats(), beatsPerBar); }

float SongView::xOf (double beat) const
{
    return (float) (4.0 + beat / span() * (getWidth() - 8.0));
}

double SongView::beatAt (float x) const
{
    // A view narrower than its insets still maps every point into the song.
    const double usable = std::max (getWidth() - 8.0, 1.0);
    return juce::jlimit (0.0, span(), (x - 4.0) / usable * span());
}

int SongView::blockAt (double beat) const
{
    const auto& blocks = processor.song.blocks;
    double end = 0.0;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        end += blocks[i].bars * beatsPerBar;
        if (end > beat)
            return (int) i;
    }
    return (int) blocks.size() - 1;
}

float SongView::yOf (float v) const
{
    return laneArea.getBottom() - 6.0f - (laneArea.getHeight() - 12.0f) * v;
}

float SongView::valueAt (float y) const
{
    return juce::jlimit (0.0f, 1.0f, (laneArea.getY() + laneArea.getHeight() - 6.0f - y)
                                         / std::max (laneArea.getHeight() - 12.0f, 1.0f));
}

void SongView::computeAreas()
{
    const auto b = getLocalBounds().toFloat();
    const float header = std::min (b.getHeight(), 20.0f);
    const float g = b.getHeight() - header;
    const float m = std::min (g, std::max (0.42f * g, 60.0f));
    const float gap = std::min (g - m, 8.0f);
    blockRow = { b.getX(), b.getY() + header, b.getWidth(), m };
    laneArea = { b.getX(), b.getY() + header + m + gap, b.getWidth(), g - m - gap };
}

void SongView::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (p.y < blockRow.getBottom() && p.x >= blockRow.getX() && p.x < blockRow.getRight())
    {
        // In the block row or the ruler above it.
        drawing = false;
        if (! processor.song.blocks.empty())
        {
            const int b = blockAt (beatAt (p.x));
            selectedBlock = b;
            if (onSelect)
                onSelect (b);
            repaint();
        }
        return;
    }
    if (laneArea.contains (p) && selectedLane >= 0)
    {
        drawing = true;
        lastBeat = beatAt (p.x);
        lastValue = valueAt (p.y);
        processor.songDrawLane (selectedLane, lastBeat, lastBeat, lastValue, lastValue);
        repaint();
    }
}

void SongView::mouseDrag (const juce::MouseEvent& e)
{
    if (! drawing)
        return;
    const double beat = beatAt (e.position.x);
    const float v = valueAt (e.position.y);
    processor.songDrawLane (selectedLane, lastBeat, beat, lastValue, v);
    lastBeat = beat;
    lastValue = v;
    repaint();
}

void SongView::mouseUp (const juce::MouseEvent&) { drawing = false; }

void SongView::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (! blockRow.contains (e.position) || processor.song.blocks.empty())
        return;
    if (onPlay)
        onPlay (blockAt (beatAt (e.position.x)));
}

// The areas follow the size at once: the first paint after a resize comes
// later, and clicks in between must land where the new layout puts them.
void SongView::resized() { computeAreas(); }

SongView::Shown SongView::shownNow() const
{
    const auto& song = processor.song;
    Shown now;
    now.blocks.reserve (song.blocks.size() * 3);
    for (const auto& b : song.blocks)
        now.blocks.insert (now.blocks.end(), { b.bars, b.synth, b.drums });
    for (const auto& lane : song.lanes)
    {
        // A lane's picture changes with its points: their count, and a
        // sample of them that any redraw or recording moves.
        const size_t n = lane.points.size();
        now.lanes.insert (now.lanes.end(), { (float) n, lane.enabled ? 1.0f : 0.0f });
        const size_t stride = std::max<size_t> (1, n / 64);
        for (size_t i = 0; i < n; i += stride)
            now.lanes.insert (now.lanes.end(), { (float) lane.points[i].beat, lane.points[i].value });
        if (n > 0)
            now.lanes.insert (now.lanes.end(), { (float) lane.points.back().beat, lane.points.back().value });
    }
    now.view = { selectedBlock, selectedLane, song.on.load() ? 1 : 0, song.playing.load() ? 1 : 0, song.currentBlock.load(),
                 getWidth(), getHeight() };
    return now;
}

juce::Rectangle<int> SongView::playheadStrip (juce::Range<float> x) const
{
    // The line is 1.6 wide; a pixel more on each side holds its anti-aliasing.
    return juce::Rectangle<float>::leftTopRightBottom (x.getStart() - 2.0f, blockRow.getY() - 5.0f, x.getEnd() + 2.0f,
                                                       laneArea.getBottom() + 1.0f)
        .getSmallestIntegerContainer()
        .getIntersection (getLocalBounds());
}

void SongView::refresh()
{
    auto now = shownNow();
    if (! (now == shown))
    {
        shown = std::move (now);
        repaint();
        return;
    }
    if (! processor.song.on.load())
        return;
    const float x = xOf (processor.song.position.load());
    if (playheadDrawn.isEmpty() && playheadDrawn.getStart() == x)
        return;
    repaint (playheadStrip (playheadDrawn.getStart() < 0.0f ? juce::Range<float> (x, x) : playheadDrawn.getUnionWith (x)));
}

void SongView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float y = bounds.getY();
    auto& song = processor.song;
    const double sp = span();
    const int bars = (int) std::ceil (sp / beatsPerBar);
    const int step = rulerStep (bars);
    // Parts wholly outside the area being painted are skipped.
    const auto clipArea = g.getClipBounds().toFloat().expanded (3.0f);

    // Ruler.
    g.setFont (uiFont (11.0f, false));
    for (int i = 0; i <= bars; ++i)
    {
        const bool major = i % step == 0;
        const auto col = Colours::dimText.withAlpha (major ? 0.7f : 0.25f);
        g.setColour (col);
        const float x = std::floor (xOf (beatsPerBar * i));
        g.drawVerticalLine ((int) x, y + (major ? 10.0f : 15.0f), blockRow.getY());
        if (major && i < bars && clipArea.intersects (juce::Rectangle<float> (xOf (beatsPerBar * i) + 2.0f, y, 30.0f, 12.0f)))
            g.drawText (juce::String (i + 1), juce::Rectangle<float> (xOf (beatsPerBar * i) + 2.0f, y, 30.0f, 12.0f),
                        juce::Justification::centredLeft, true);
    }

    // Blocks.
    const float m = blockRow.getHeight();
    const float bh = std::max (m - 4.0f, 0.0f);
    const float by = blockRow.getY() + 2.0f;
    const float fs = std::min (0.22f * bh, 14.0f);
    const bool playing = song.playing.load();
    const int current = song.currentBlock.load();
    double a = 0.0;
    for (size_t i = 0; i < song.blocks.size(); ++i)
    {
        const auto& blk = song.blocks[i];
        const double e = a + blk.bars * beatsPerBar;
        const float left = xOf (a) + 1.5f;
        const float bw = std::max (xOf (e) - xOf (a) - 3.0f, 0.0f);
        const auto c = blk.synth >= 0 ? blockColour (blk.synth)
                     : blk.drums >= 0 ? blockColour (blk.drums)
                                      : Colours::dimText;
        const juce::Rectangle<float> r (left, by, bw, bh);
        if (! clipArea.intersects (r))
        {
            a = e;
            continue;
        }
        g.setColour (c.withAlpha (playing && (int) i == current ? 0.55f : 0.28f));
        g.fillRoundedRectangle (r, 5.0f);
        if ((int) i == selectedBlock)
        {
            g.setColour (Colours::text);
            g.drawRoundedRectangle (r, 5.0f, 2.2f);
        }
        else
        {
            g.setColour (c.withAlpha (0.8f));
            g.drawRoundedRectangle (r, 5.0f, 1.0f);
        }
        if (bw > 26.0f)
        {
            const int rowH = juce::roundToInt (std::max (bh - 8.0f, 0.0f) / 3.0f);
            const int tx = (int) (left + 5.0f);
            const int tw = (int) std::max (bw - 10.0f, 0.0f);
            const int ty = (int) (by + 4.0f);
            const juce::String rows[] = {
                blk.synth >= 0 ? "SYN " + juce::String (blk.synth + 1) : juce::String ("SYN -"),
                blk.drums >= 0 ? "DRM " + juce::String (blk.drums + 1) : juce::String ("DRM -"),
                juce::String (blk.bars) + (blk.bars == 1 ? " bar" : " bars"),
            };
            for (int k = 0; k < 3; ++k)
            {
                g.setColour (k < 2 ? Colours::text : Colours::dimText);
                g.setFont (uiFont (fs, true));
                g.drawFittedText (rows[k], tx, ty + k * rowH, tw, rowH, juce::Justification::centredLeft, 1, 0.55f);
            }
        }
        a = e;
    }

    // Lane area and its grid.
    g.setColour (fieldBg());
    g.fillRoundedRectangle (laneArea, 5.0f);
    g.setColour (outlineCol());
    g.drawRoundedRectangle (laneArea, 5.0f, 1.0f);
    g.setColour (Colours::dimText.withAlpha (0.12f));
    for (int i = 0; i <= bars; i += step)
    {
        const float x = xOf (beatsPerBar * i);
        g.drawLine (x, laneArea.getY(), x, laneArea.getBottom());
    }

    // Lanes, the selected one on top of its own stroke order.
    for (size_t li = 0; li < song.lanes.size(); ++li)
    {
        const auto& lane = song.lanes[li];
        if (lane.points.empty())
            continue;
        // Only the stretch of the curve that crosses what is being painted
        // (a playhead's strip, most of the time) is built.
        juce::Path path;
        juce::Point<float> previous (laneArea.getX(), yOf (lane.points.front().value));
        bool started = false;
        auto add = [&] (juce::Point<float> p) {
            if (previous.x > clipArea.getRight())
                return;
            if (p.x >= clipArea.getX())
            {
                if (! started)
                    path.startNewSubPath (previous);
                started = true;
                path.lineTo (p);
            }
            previous = p;
        };
        for (const auto& pt : lane.points)
            add ({ xOf (std::min (pt.beat, sp)), yOf (pt.value) });
        add ({ laneArea.getRight(), yOf (lane.points.back().value) });
        if (! started)
            continue;
        if ((int) li == selectedLane)
        {
            g.setColour (Colours::filter.withAlpha (lane.enabled ? 0.95f : 0.4f));
            g.strokePath (path, juce::PathStrokeType (2.0f));
        }
        else
        {
            g.setColour (Colours::mod.withAlpha (0.25f));
            g.strokePath (path, juce::PathStrokeType (1.0f));
        }
    }

    // Caption.
    g.setFont (uiFont (12.0f, false));
    g.setColour (Colours::dimText);
    if (selectedLane < 0 || selectedLane >= (int) song.lanes.size())
    {
        const auto text = song.lanes.empty()
                            ? juce::String ("No automation yet: arm REC, press PLAY and turn a knob (or pick a lane and draw here)")
                            : juce::String ("Pick a lane on the left to see and draw it");
        g.drawText (text, laneArea.reduced (10.0f), juce::Justification::centred, true);
    }
    else
    {
        const auto names = processor.songLaneNames();
        const juce::Rectangle<float> r (laneArea.getX() + 8.0f, laneArea.getY() + 4.0f,
                                        std::max (laneArea.getWidth() - 16.0f, 0.0f),
                                        std::max (laneArea.getHeight() - 8.0f, 0.0f));
        g.drawText (names[selectedLane] + "  -  drag to draw", r, juce::Justification::topLeft, true);
    }

    // Playhead.
    if (song.on.load())
    {
        const float x = xOf (song.position.load());
        g.setColour (Colours::text.withAlpha (playing ? 0.95f : 0.4f));
        g.drawLine (x, blockRow.getY() - 4.0f, x, laneArea.getBottom(), 1.6f);
        // A paint that covered every line drawn before leaves only this one.
        const auto drawn = playheadDrawn.isEmpty() && playheadDrawn.getStart() < 0.0f ? juce::Range<float> (x, x)
                                                                                      : playheadDrawn.getUnionWith (x);
        playheadDrawn = g.getClipBounds().contains (playheadStrip (drawn)) ? juce::Range<float> (x, x) : drawn;
    }
}
} // namespace zui
