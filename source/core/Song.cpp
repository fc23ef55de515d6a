#include "core/Song.h"
#include <algorithm>
#include <charconv>
#include <cmath>

namespace zuno
{
namespace
{
// An integer attribute read digit by digit so that absurd lengths saturate
// instead of overflowing; text without digits reads as 0, a missing attribute
// as the default.
int intAttribute (const juce::XmlElement& e, const char* name, int fallback)
{
    if (! e.hasAttribute (name))
        return fallback;
    const auto text = e.getStringAttribute (name).trim();
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = std::min (v * 10 + (int) (*p - '0'), 100000);
    return negative ? -v : v;
}

int slotValue (int v) noexcept
{
    return v < 0 ? -1 : std::min (v, 7);
}
} // namespace

void addLanePoint (AutoLane& lane, double beat, float value)
{
    if (! std::isfinite (beat) || ! std::isfinite (value))
        return;
    value = juce::jlimit (0.0f, 1.0f, value);
    auto& pts = lane.points;
    auto it = std::lower_bound (pts.begin(), pts.end(), beat,
                                [] (const AutoPoint& p, double b) { return p.beat < b; });
    if (it != pts.end() && std::abs (it->beat - beat) < pointMergeDistance)
    {
        it->value = value;
        return;
    }
    if ((int) pts.size() >= maxLanePoints)
        return;
    pts.insert (it, AutoPoint { beat, value });
}

void removeLanePoints (AutoLane& lane, double from, double to)
{
    auto& pts = lane.points;
    auto first = std::upper_bound (pts.begin(), pts.end(), from,
                                   [] (double b, const AutoPoint& p) { return b < p.beat; });
    auto last = std::upper_bound (first, pts.end(), to,
                                  [] (double b, const AutoPoint& p) { return b < p.beat; });
    pts.erase (first, last);
}

float laneValueAt (const AutoLane& lane, double d) noexcept
{
    const auto& pts = lane.points;
    if (d <= pts.front().beat)
        return pts.front().value;
    if (d >= pts.back().beat)
        return pts.back().value;
    auto next = std::upper_bound (pts.begin(), pts.end(), d,
                                  [] (double b, const AutoPoint& p) { return b < p.beat; });
    auto prev = next - 1;
    if (next->beat - prev->beat <= 1e-9)
        return next->value;
    const double t = (d - prev->beat) / (next->beat - prev->beat);
    return (float) ((double) prev->value + t * ((double) next->value - (double) prev->value));
}

void appendSongNumber (std::string& out, double v, bool singlePrecision)
{
    char buf[400];
    auto r = std::to_chars (buf, buf + sizeof (buf) - 1, v, std::chars_format::fixed, 4);
    if (r.ec == std::errc())
    {
        *r.ptr = 0;
        const double back = juce::CharacterFunctions::getDoubleValue (juce::CharPointer_UTF8 (buf));
        if (singlePrecision ? (float) back == (float) v : back == v)
        {
            out.append (buf, (size_t) (r.ptr - buf));
            return;
        }
    }
    // Four decimals would move the number (skewed ranges put real values in
    // the fifth decimal and beyond): write the shortest exact form instead.
    r = singlePrecision ? std::to_chars (buf, buf + sizeof (buf) - 1, (float) v, std::chars_format::fixed)
                        : std::to_chars (buf, buf + sizeof (buf) - 1, v, std::chars_format::fixed);
    if (r.ec == std::errc())
        out.append (buf, (size_t) (r.ptr - buf));
    else
        out.append (juce::String (v, 4).toStdString());
}

juce::String songNumberText (double v, bool singlePrecision)
{
    std::string s;
    appendSongNumber (s, v, singlePrecision);
    return juce::String (s);
}

bool bindLane (AutoLane& lane, juce::AudioProcessorValueTreeState& tree, const juce::String& id)
{
    auto* param = tree.getParameter (id);
    auto* raw = tree.getRawParameterValue (id);
    if (param == nullptr || raw == nullptr || dynamic_cast<juce::AudioParameterFloat*> (param) == nullptr)
        return false;
    lane.paramId = id;
    lane.paramIndex = param->getParameterIndex();
    lane.param = param;
    lane.raw = raw;
    return true;
}

Song::Song()
{
    blocks.reserve (maxSongBlocks);
    blocks.push_back ({});
    lanes.reserve (maxSongLanes);
    for (auto& s : synthCache)
        s = SynthSlot {};
}

Song::~Song() = default;

double Song::totalBeats() const noexcept
{
    double total = 0.0;
    for (const auto& b : blocks)
        total += b.bars * 4.0;
    return total;
}

double Song::blockStart (int k) const noexcept
{
    double start = 0.0;
    for (int i = 0; i < std::min (k, (int) blocks.size()); ++i)
        start += blocks[(size_t) i].bars * 4.0;
    return start;
}

std::unique_ptr<juce::XmlElement> songToXml (const std::vector<SongBlock>& blocks, const std::vector<AutoLane>& lanes,
                                             bool on, bool loop, bool follow, bool autoPlay)
{
    auto e = std::make_unique<juce::XmlElement> ("Song");
    e->setAttribute ("on", on ? 1 : 0);
    e->setAttribute ("loop", loop ? 1 : 0);
    e->setAttribute ("follow", follow ? 1 : 0);
    e->setAttribute ("autoPlay", autoPlay ? 1 : 0);
    for (const auto& b : blocks)
    {
        auto* c = e->createNewChildElement ("Block");
        c->setAttribute ("bars", b.bars);
        c->setAttribute ("synth", b.synth);
        c->setAttribute ("drums", b.drums);
    }
    std::string text;
    for (const auto& lane : lanes)
    {
        auto* c = e->createNewChildElement ("Lane");
        c->setAttribute ("param", lane.paramId);
        c->setAttribute ("enabled", lane.enabled ? 1 : 0);
        text.clear();
        text.reserve (lane.points.size() * 16);
        for (size_t i = 0; i < lane.points.size(); ++i)
        {
            if (i > 0)
                text += ' ';
            appendSongNumber (text, lane.points[i].beat, false);
            text += ':';
            appendSongNumber (text, (double) lane.points[i].value, true);
        }
        c->addTextElement (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }
    return e;
}

std::unique_ptr<juce::XmlElement> Song::toXml() const
{
    return songToXml (blocks, lanes, on.load(), loop.load(), follow.load(), autoPlay.load());
}

std::unique_ptr<juce::XmlElement> Song::toXmlFromCopy()
{
    // Only plain copies happen under the lock; the text is built after it.
    std::vector<SongBlock> blockCopy;
    std::vector<AutoLane> laneCopy;
    blockCopy.reserve (maxSongBlocks);
    laneCopy.reserve (maxSongLanes);
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        blockCopy = blocks;
        laneCopy = lanes;
    }
    return songToXml (blockCopy, laneCopy, on.load(), loop.load(), follow.load(), autoPlay.load());
}

void Song::fromXml (const juce::XmlElement* element, juce::AudioProcessorValueTreeState& tree)
{
    // Parse outside the lock; the audio thread skips the song while it is held.
    std::vector<SongBlock> newBlocks;
    newBlocks.reserve (maxSongBlocks);
    std::vector<AutoLane> newLanes;
    newLanes.reserve (maxSongLanes);
    bool newOn = false, newLoop = true, newFollow = false, newAutoPlay = true;

    if (element != nullptr)
    {
        newOn = element->getBoolAttribute ("on", false);
        newLoop = element->getBoolAttribute ("loop", true);
        newFollow = element->getBoolAttribute ("follow", false);
        newAutoPlay = element->getBoolAttribute ("autoPlay", true);

        for (auto* b : element->getChildWithTagNameIterator ("Block"))
        {
            if ((int) newBlocks.size() >= maxSongBlocks)
                break;
            SongBlock block;
            block.bars = juce::jlimit (1, 64, intAttribute (*b, "bars", 4));
            block.synth = slotValue (intAttribute (*b, "synth", 0));
            block.drums = slotValue (intAttribute (*b, "drums", 0));
            newBlocks.push_back (block);
        }

        for (auto* l : element->getChildWithTagNameIterator ("Lane"))
        {
            if ((int) newLanes.size() >= maxSongLanes)
                break;
            AutoLane lane;
            if (! bindLane (lane, tree, l->getStringAttribute ("param")))
                continue;
            lane.enabled = l->getBoolAttribute ("enabled", true);
            juce::StringArray pieces;
            pieces.addTokens (l->getAllSubText(), " ", "");
            for (const auto& piece : pieces)
            {
                const int colon = piece.indexOfChar (':');
                if (colon < 1)
                    continue;
                const double beat = piece.substring (0, colon).getDoubleValue();
                const double value = piece.substring (colon + 1).getDoubleValue();
                // Hand-edited or damaged texts: points before the song or with
                // numbers that are no numbers are dropped.
                if (! std::isfinite (beat) || beat < 0.0 || ! std::isfinite (value))
                    continue;
                addLanePoint (lane, beat, (float) value);
            }
            newLanes.push_back (std::move (lane));
        }
    }
    if (newBlocks.empty())
        newBlocks.push_back ({});

    {
        const juce::SpinLock::ScopedLockType sl (lock);
        blocks.swap (newBlocks);
        lanes.swap (newLanes);
        on = newOn;
        loop = newLoop;
        follow = newFollow;
        autoPlay = newAutoPlay;
    }
    // The old vectors are freed here, outside the lock.
}
} // namespace zuno
