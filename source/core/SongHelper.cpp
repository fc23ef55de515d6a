// Automation recording and the song's 30 Hz timer.
#include "core/PluginProcessor.h"

ZunoVSTProcessor::AutoQueue::AutoQueue() noexcept
{
    for (std::size_t i = 0; i < (std::size_t) capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);
}

bool ZunoVSTProcessor::AutoQueue::push (const AutoEvent& e) noexcept
{
    constexpr std::size_t mask = (std::size_t) capacity - 1;
    static_assert ((capacity & (capacity - 1)) == 0, "capacity must be a power of two");
    std::size_t pos = writePos.load (std::memory_order_relaxed);
    for (;;)
    {
        auto& cell = cells[pos & mask];
        const std::size_t seq = cell.sequence.load (std::memory_order_acquire);
        const auto diff = (std::ptrdiff_t) seq - (std::ptrdiff_t) pos;
        if (diff == 0)
        {
            if (writePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                cell.event = e;
                cell.sequence.store (pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
            return false; // full: the move is dropped
        else
            pos = writePos.load (std::memory_order_relaxed);
    }
}

int ZunoVSTProcessor::AutoQueue::pop (AutoEvent* out, int maxEvents) noexcept
{
    constexpr std::size_t mask = (std::size_t) capacity - 1;
    int n = 0;
    while (n < maxEvents)
    {
        auto& cell = cells[readPos & mask];
        if (cell.sequence.load (std::memory_order_acquire) != readPos + 1)
            break; // empty, or the next writer has not finished its cell yet
        out[n++] = cell.event;
        cell.sequence.store (readPos + (std::size_t) capacity, std::memory_order_release);
        ++readPos;
    }
    return n;
}

ZunoVSTProcessor::SongHelper::SongHelper (ZunoVSTProcessor& p) : processor (p)
{
    batch.resize ((size_t) AutoQueue::capacity);
    const auto& params = processor.getParameters();
    processor.touchedCount = params.size();
    processor.touchedUntil = std::make_unique<std::atomic<double>[]> ((size_t) std::max (1, processor.touchedCount));
    for (int i = 0; i < std::max (1, processor.touchedCount); ++i)
        processor.touchedUntil[(size_t) i].store (0.0);
    if (juce::MessageManager::existsAndIsCurrentThread())
        messageThread = juce::Thread::getCurrentThreadId();
    for (auto* param : params)
        param->addListener (this);
    refreshCaches();
    timer.startHz (30);
}

ZunoVSTProcessor::SongHelper::~SongHelper()
{
    timer.stop();
    for (auto* param : processor.getParameters())
        param->removeListener (this);
}

void ZunoVSTProcessor::SongHelper::parameterValueChanged (int index, float newValue)
{
    auto& song = processor.song;
    if (! song.recArm.load() || index < 0 || ! song.playing.load())
        return;
    const auto& params = processor.getParameters();
    if (index >= processor.touchedCount || index >= params.size()
        || dynamic_cast<juce::AudioParameterFloat*> (params.getUnchecked (index)) == nullptr)
        return;
    processor.touchedUntil[(size_t) index].store (juce::Time::getMillisecondCounterHiRes() + 350.0);
    const AutoEvent e { index, newValue, song.position.load() };
    // The framework's own message-thread test takes a mutex; the audio thread
    // may be the caller here, so compare against the id the timer noted.
    if (juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed))
        processor.autoQueueMessage.push (e);
    else
        processor.autoQueueOther.push (e);
}

void ZunoVSTProcessor::SongHelper::drain (AutoQueue& queue)
{
    const int n = queue.pop (batch.data(), (int) batch.size());
    if (n == 0)
        return;
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto& song = processor.song;
    const auto& params = processor.getParameters();
    const juce::SpinLock::ScopedLockType sl (song.lock);
    for (int k = 0; k < n; ++k)
    {
        const auto& e = batch[(size_t) k];
        zuno::AutoLane* lane = nullptr;
        for (auto& l : song.lanes)
            if (l.paramIndex == e.paramIndex)
            {
                lane = &l;
                break;
            }
        if (lane == nullptr)
        {
            if ((int) song.lanes.size() >= zuno::maxSongLanes || e.paramIndex < 0 || e.paramIndex >= params.size())
                continue;
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params.getUnchecked (e.paramIndex));
            if (ranged == nullptr)
                continue;
            zuno::AutoLane fresh;
            if (! zuno::bindLane (fresh, processor.apvts, ranged->getParameterID()))
                continue;
            song.lanes.push_back (std::move (fresh));
            lane = &song.lanes.back();
        }
        if (! std::isfinite (e.beat) || ! std::isfinite (e.value))
            continue;
        if (now - lane->lastTime < 400.0 && e.beat >= lane->lastBeat && lane->lastBeat >= 0.0)
            zuno::removeLanePoints (*lane, lane->lastBeat, e.beat);
        else
            zuno::removeLanePoints (*lane, e.beat - 0.02, e.beat);
        zuno::addLanePoint (*lane, e.beat, e.value);
        lane->lastBeat = e.beat;
        lane->lastTime = now;
    }
}

void ZunoVSTProcessor::SongHelper::refreshCaches()
{
    std::array<zuno::SynthSlot, numSlots> synth;
    std::array<zuno::DrumPattern, numSlots> drums;
    std::array<juce::String, numSlots> texts;
    {
        const juce::ScopedLock sl (processor.stateLock);
        texts = processor.seqSlots;
        drums = processor.drumSlots;
        drums[(size_t) juce::jlimit (0, numSlots - 1, processor.drumSlot)] = processor.getLivePattern();
    }
    for (int i = 0; i < numSlots; ++i)
        synth[(size_t) i] = zuno::parseSynthSlot (texts[(size_t) i]);
    const juce::SpinLock::ScopedLockType sl (processor.song.lock);
    processor.song.synthCache = synth;
    processor.song.drumCache = drums;
}

void ZunoVSTProcessor::SongHelper::timerCallback()
{
    messageThread = juce::Thread::getCurrentThreadId();
    drain (processor.autoQueueMessage);
    drain (processor.autoQueueOther);

    int shownSynth = 0, shownDrums = 0;
    {
        // A host may load a state on its own thread meanwhile.
        const juce::ScopedLock sl (processor.stateLock);
        shownSynth = processor.seqSlot;
        shownDrums = processor.drumSlot;
    }
    processor.lastSynthSlot = shownSynth;
    processor.lastDrumSlot = shownDrums;

    if (++tickCount % 6 == 0)
        refreshCaches();

    auto& song = processor.song;
    if (song.follow.load() && song.playing.load())
    {
        const int current = song.currentBlock.load();
        int synthSlot = -1, drumSlotWanted = -1;
        {
            const juce::SpinLock::ScopedLockType sl (song.lock);
            if (current >= 0 && current < (int) song.blocks.size())
            {
                synthSlot = song.blocks[(size_t) current].synth;
                drumSlotWanted = song.blocks[(size_t) current].drums;
            }
        }
        const juce::ScopedLock sl (processor.stateLock); // re-entered by the slot changes
        if (synthSlot >= 0 && synthSlot != processor.seqSlot)
        {
            processor.selectSeqSlot (synthSlot);
            processor.lastSynthSlot = processor.seqSlot;
        }
        if (drumSlotWanted >= 0 && drumSlotWanted != processor.drumSlot)
        {
            processor.selectSlot (drumSlotWanted);
            processor.lastDrumSlot = processor.drumSlot;
        }
    }
}
