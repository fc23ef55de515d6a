// Song playback on the audio thread and the arrangement's editing operations.
#include "core/PluginProcessor.h"
#include <cmath>

void ZunoVSTProcessor::applySong (double beat, bool playing) noexcept
{
    if (! song.on.load())
    {
        song.playing = false;
        songSynthState = 0;
        songDrumState = 0;
        song.currentBlock = -1;
        return;
    }
    song.playing = playing;

    // One try: a state load or an edit holding the lock costs this block its
    // song update, never a wait.
    const juce::SpinLock::ScopedTryLockType tl (song.lock);
    if (! tl.isLocked())
        return;

    double d = std::isfinite (beat) ? std::max (beat, 0.0) : 0.0;
    const double total = song.totalBeats();
    if (total > 0.0)
    {
        if (song.loop.load())
            d = std::fmod (d, total);
        else if (d >= total)
        {
            songSynthState = 2;
            songDrumState = 2;
            song.currentBlock = -1;
            if (playing)
            {
                song.position = d;
                if (! hostPlaying.load())
                    clockRunning = false;
            }
            return;
        }
    }
    if (playing)
        song.position = d;

    const int count = (int) song.blocks.size();
    int current = count - 1;
    double end = 0.0;
    for (int k = 0; k < count; ++k)
    {
        end += song.blocks[(size_t) k].bars * 4.0;
        if (end > d)
        {
            current = k;
            break;
        }
    }
    song.currentBlock = current;
    const auto& block = song.blocks[(size_t) current];

    const int s = block.synth;
    if (s < 0)
        songSynthState = 2;
    else if (s == lastSynthSlot.load() || s > 7 || ! song.synthCache[(size_t) s].valid)
        songSynthState = 3;
    else
    {
        songSynthState = 1;
        songSynthSlot = song.synthCache[(size_t) s];
    }

    const int r = block.drums;
    if (r < 0)
        songDrumState = 2;
    else
    {
        songDrumState = 1;
        songDrumPattern = r == lastDrumSlot.load() ? getLivePattern() : song.drumCache[(size_t) std::min (r, 7)];
    }

    if (playing && song.autoPlay.load() && touchedCount > 0)
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        for (const auto& lane : song.lanes)
        {
            if (! lane.enabled || lane.param == nullptr || lane.raw == nullptr || lane.points.empty())
                continue;
            if (lane.paramIndex >= 0 && lane.paramIndex < touchedCount
                && touchedUntil[(size_t) lane.paramIndex].load() > now)
                continue;
            const float v = zuno::laneValueAt (lane, d);
            if (! (v >= 0.0f))
                continue;
            lane.raw->store (lane.param->convertFrom0to1 (v));
            changedParams.mark (lane.paramIndex); // the tree does not hear of it
        }
    }
}

void ZunoVSTProcessor::applySongToEngineParams (zuno::EngineParams& p) const noexcept
{
    switch (songSynthState)
    {
        case 1:
            for (int i = 0; i < 16; ++i)
                p.steps[i] = songSynthSlot.steps[i];
            p.seq_len = songSynthSlot.length;
            p.play_mode = 1;
            break;
        case 3:
            p.play_mode = 1;
            break;
        case 2:
            if (p.play_mode == 1)
                for (auto& step : p.steps)
                    step.gate = false;
            break;
        default:
            break;
    }
}

// ---- editing ----

void ZunoVSTProcessor::songAddBlock (int i)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    auto& blocks = song.blocks;
    const int count = (int) blocks.size();
    if (count >= zuno::maxSongBlocks)
        return;
    zuno::SongBlock b;
    if (i >= 0 && i < count)
    {
        b = blocks[(size_t) i];
        b.synth = std::max (b.synth, 0);
        b.drums = std::max (b.drums, 0);
    }
    const int at = juce::jlimit (0, count, i < 0 ? 0 : (i >= count ? count : i + 1));
    blocks.insert (blocks.begin() + at, b);
}

void ZunoVSTProcessor::songDuplicateBlock (int i)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    auto& blocks = song.blocks;
    const int count = (int) blocks.size();
    if (i < 0 || i >= count || count >= zuno::maxSongBlocks)
        return;
    const auto copy = blocks[(size_t) i];
    blocks.insert (blocks.begin() + i + 1, copy);
}

void ZunoVSTProcessor::songDeleteBlock (int i)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    auto& blocks = song.blocks;
    if (i < 0 || i >= (int) blocks.size() || blocks.size() <= 1)
        return;
    blocks.erase (blocks.begin() + i);
}

void ZunoVSTProcessor::songMoveBlock (int i, int delta)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    auto& blocks = song.blocks;
    const int count = (int) blocks.size();
    const long long j = (long long) i + delta;
    if (i < 0 || i >= count || j < 0 || j >= count)
        return;
    std::swap (blocks[(size_t) i], blocks[(size_t) j]);
}

void ZunoVSTProcessor::songSetBlock (int i, int bars, int synthSlotIndex, int drumSlotIndex)
{
    const juce::SpinLock::ScopedLockType sl (song.lock);
    auto& blocks = song.blocks;
    if (i < 0 || i >= (int) blocks.size())
        return;
    auto& b = blocks[(size_t) i];
    b.bars = juce::jlimit (1, 64, bars);
    b.synth = synthSlotIndex < 0 ? -1 : std::min (synthSlotIndex, 7);
    b.drums = drumSlotIndex < 0 ? -1 : std::min (drumSlotIndex, 7);
}

void ZunoVSTProcessor::songClearLane (int i)
{
    zuno::AutoLane removed;
    {
        const juce::SpinLock::ScopedLockType sl (song.lock);
        auto& lanes = song.lanes;
        if (i < 0 || i >= (int) lanes.size())
            return;
        removed = std::move (lanes[(size_t) i]);
        lanes.erase (lanes.begin() + i);
    }
}

void ZunoVSTProcessor::songClearAll()
{
    // The old lanes leave the song in one swap and are freed outside the lock.
    std::vector<zuno::AutoLane> removed;
    removed.reserve (zuno::maxSongLanes);
    const juce::SpinLock::ScopedLockType sl (song.lock);
    song.lanes.swap (removed);
}

void ZunoVSTProcessor::songDrawLane (int laneIndex, double beat0, double beat1, float value0, float value1)
{
    if (! std::isfinite (beat0) || ! std::isfinite (beat1) || ! std::isfinite (value0) || ! std::isfinite (value1))
        return;
    const juce::SpinLock::ScopedLockType sl (song.lock);
    if (laneIndex < 0 || laneIndex >= (int) song.lanes.size())
        return;
    auto& lane = song.lanes[(size_t) laneIndex];
    if (beat0 > beat1)
    {
        std::swap (beat0, beat1);
        std::swap (value0, value1);
    }
    const double start = std::max (beat0, 0.0);
    const double end = std::max (beat1, start);
    zuno::removeLanePoints (lane, start - zuno::pointMergeDistance, end);
    const double n = std::ceil (8.0 * (end - start));
    const int segments = n >= 2.0 ? (int) std::min (n, (double) zuno::maxLanePoints) : 1;
    for (int k = 0; k <= segments; ++k)
    {
        const double t = (double) k / segments;
        const double beat = start + (end - start) * t;
        const float value = juce::jlimit (0.0f, 1.0f, (float) t * (value1 - value0) + value0);
        zuno::addLanePoint (lane, beat, value);
    }
}

void ZunoVSTProcessor::songPlayFrom (int block)
{
    double start = 0.0;
    {
        const juce::SpinLock::ScopedLockType sl (song.lock);
        start = block <= 0 ? 0.0 : song.blockStart (block);
    }
    song.playFrom = start;
    if (! hostPlaying.load())
        clockRunning = true;
}

juce::StringArray ZunoVSTProcessor::songLaneNames()
{
    // Copy the bindings under the lock: a state load may rebuild the lanes on
    // another thread.
    juce::StringArray names;
    std::vector<std::pair<juce::RangedAudioParameter*, juce::String>> bound;
    bound.reserve (zuno::maxSongLanes);
    {
        const juce::SpinLock::ScopedLockType sl (song.lock);
        for (const auto& lane : song.lanes)
            bound.emplace_back (lane.param, lane.paramId);
    }
    for (const auto& b : bound)
        names.add (b.first != nullptr ? b.first->getName (40) : b.second);
    return names;
}
