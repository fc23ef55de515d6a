// The effects' long lines: seconds of delay line or recording each, made
// only once a setting needs them. They are made where allocating is allowed
// (prepareToPlay, the message thread when the setting moves there, a state or
// program load, the editor opening, a message-thread timer for what the audio
// thread asks for) and handed over lock-free: the audio thread swaps the made
// vectors in at a block start and gives back the empty ones it held.
#include "core/PluginProcessor.h"
#include "core/EngineParamBinding.h"
#include "core/Parameters.h"
#include "engine/Modulation.h"

struct ZunoVSTProcessor::LineUse
{
    bool synthDelay = false; // mix up, or a matrix slot aimed at the mix
    bool sendDelayOn = false;
    float sendSynth = 0.0f, sendDrums = 0.0f;
    bool insertDelayOn = false;
    int insertDelayTarget = -1;
    int liveTarget = -1;
    bool editor = false;
    bool offline = false; // rendering offline: every line, so no block waits for one
};

namespace
{
constexpr unsigned lineBit (int line) noexcept { return 1u << line; }

bool delayMixModulated (const int* sources, const int* destinations) noexcept
{
    for (int k = 0; k < 8; ++k)
        if (sources[k] >= 1 && sources[k] < zuno::numModSources && destinations[k] == zuno::dstDelayMix)
            return true;
    return false;
}
} // namespace

unsigned ZunoVSTProcessor::linesFor (const LineUse& u) noexcept
{
    if (u.offline)
        return (1u << numEffectLines) - 1u;
    unsigned lines = 0;
    if (u.synthDelay)
        lines |= lineBit (synthDelayLine);
    if (u.sendDelayOn && (u.sendSynth > 0.0f || u.sendDrums > 0.0f || u.editor))
        lines |= lineBit (sendDelayLine);
    if (u.insertDelayOn && u.insertDelayTarget >= 0 && u.insertDelayTarget < 3)
        lines |= lineBit (insertDelayLine + u.insertDelayTarget);
    if (u.editor && u.liveTarget >= 0 && u.liveTarget < 3)
        lines |= lineBit (liveLine + u.liveTarget);
    return lines;
}

ZunoVSTProcessor::LineUse ZunoVSTProcessor::lineUseOfBlocks() const noexcept
{
    LineUse u;
    u.synthDelay = engineParams.dl_mix > 0.0f || delayMixModulated (engineParams.modSrc, engineParams.modDst);
    u.sendDelayOn = mixParams.sendBOn;
    u.sendSynth = synthChannel.sendB;
    u.sendDrums = drumChannel.sendB;
    u.insertDelayOn = fxParams.delayOn;
    u.insertDelayTarget = fxParams.delayTarget;
    u.liveTarget = fxParams.liveTarget;
    u.editor = editorOpen.load (std::memory_order_relaxed);
    return u;
}

ZunoVSTProcessor::LineUse ZunoVSTProcessor::lineUseOfTree() const noexcept
{
    // As the bindings read them: bools above one half, choices to the nearest whole.
    auto raw = [this] (const juce::String& id, float fallback) {
        auto* v = apvts.getRawParameterValue (id);
        return v != nullptr ? v->load() : fallback;
    };
    int sources[8], destinations[8];
    for (int k = 0; k < 8; ++k)
    {
        sources[k] = zuno::roundParam (raw (zuno::modId (k, "src"), 0.0f));
        destinations[k] = zuno::roundParam (raw (zuno::modId (k, "dst"), 0.0f));
    }
    LineUse u;
    u.synthDelay = raw ("dl_mix", 0.0f) > 0.0f || delayMixModulated (sources, destinations);
    u.sendDelayOn = raw ("snd_b_on", 1.0f) > 0.5f;
    u.sendSynth = raw ("mx1_sendB", 0.0f);
    u.sendDrums = raw ("mx2_sendB", 0.0f);
    u.insertDelayOn = raw ("fx_dl_on", 0.0f) > 0.5f;
    u.insertDelayTarget = zuno::roundParam (raw ("fx_dl_tgt", 2.0f));
    u.liveTarget = zuno::roundParam (raw ("fx_live_tgt", 2.0f));
    u.editor = editorOpen.load();
    return u;
}

bool ZunoVSTProcessor::onMessageThread() const noexcept
{
    return juce::Thread::getCurrentThreadId() == linesMessageThread.load (std::memory_order_relaxed);
}

void ZunoVSTProcessor::provideLines()
{
    const std::lock_guard<std::mutex> lock (linesLock);
    bool made = false;
    const unsigned wanted = (linesWanted.exchange (0) | linesFor (lineUseOfTree())) & ~linesGiven;
    for (int line = 0; line < numEffectLines; ++line)
    {
        auto& slot = lineSlots[(size_t) line];
        if (slot.state.load (std::memory_order_acquire) == 2)
        {
            // What the audio thread gave back: the empty lines of before.
            std::vector<float>().swap (slot.left);
            std::vector<float>().swap (slot.right);
            slot.state.store (0, std::memory_order_relaxed);
        }
        // (Before the first prepare no length is known: the prepare makes what is needed.)
        if ((wanted & lineBit (line)) == 0 || slot.state.load (std::memory_order_relaxed) != 0 || slot.length == 0)
            continue;
        slot.left.assign (slot.length, 0.0f);
        slot.right.assign (slot.length, 0.0f);
        slot.state.store (1, std::memory_order_release);
        linesGiven |= lineBit (line);
        made = true;
    }
    if (made)
        linesMade.store (true, std::memory_order_release);
}

void ZunoVSTProcessor::takeLines (bool settingsMoved) noexcept
{
    if (linesMade.load (std::memory_order_acquire) && linesMade.exchange (false, std::memory_order_acq_rel))
        for (int line = 0; line < numEffectLines; ++line)
        {
            auto& slot = lineSlots[(size_t) line];
            if (slot.state.load (std::memory_order_acquire) != 1)
                continue;
            if (line == synthDelayLine)
                engine.delay.takeLines (slot.left, slot.right);
            else if (line == sendDelayLine)
                sendDelay.takeLines (slot.left, slot.right);
            else if (line < liveLine)
                inserts[(size_t) (line - insertDelayLine)].delay.takeLines (slot.left, slot.right);
            else
                liveFx[(size_t) (line - liveLine)].takeRecording (slot.left, slot.right);
            slot.state.store (2, std::memory_order_release);
            linesHeld |= lineBit (line);
        }

    const bool editor = editorOpen.load (std::memory_order_relaxed);
    if (! settingsMoved && editor == linesEditor)
        return;
    linesEditor = editor;
    if (const unsigned missing = linesFor (lineUseOfBlocks()) & ~linesHeld & ~linesAsked; missing != 0)
    {
        linesAsked |= missing;
        linesWanted.fetch_or (missing, std::memory_order_relaxed);
    }
}

void ZunoVSTProcessor::prepareLines (double sampleRate)
{
    const std::lock_guard<std::mutex> lock (linesLock);
    auto use = lineUseOfTree();
    use.offline = isNonRealtime();
    const unsigned now = linesFor (use);
    auto has = [now] (int line) { return (now & lineBit (line)) != 0; };
    engine.prepare (sampleRate, has (synthDelayLine));
    sendDelay.prepare ((float) sampleRate, (int) (4.1 * sampleRate) + 4, has (sendDelayLine));
    for (int stage = 0; stage < 3; ++stage)
    {
        inserts[(size_t) stage].prepare ((float) sampleRate, has (insertDelayLine + stage));
        liveFx[(size_t) stage].prepare (sampleRate, has (liveLine + stage));
    }

    lineSlots[(size_t) synthDelayLine].length = (std::size_t) engine.delay.lineLength();
    lineSlots[(size_t) sendDelayLine].length = (std::size_t) sendDelay.lineLength();
    for (int stage = 0; stage < 3; ++stage)
    {
        lineSlots[(size_t) (insertDelayLine + stage)].length = (std::size_t) inserts[(size_t) stage].delay.lineLength();
        lineSlots[(size_t) (liveLine + stage)].length = (std::size_t) liveFx[(size_t) stage].recordingLength();
    }
    for (auto& slot : lineSlots)
    {
        std::vector<float>().swap (slot.left);
        std::vector<float>().swap (slot.right);
        slot.state.store (0, std::memory_order_relaxed);
    }
    linesGiven = linesHeld = now;
    linesAsked = 0;
    linesWanted = 0;
    linesMade = false;
    linesEditor = editorOpen.load();
}

ZunoVSTProcessor::LineListener::LineListener (ZunoVSTProcessor& p) : owner (p)
{
    for (int k = 0; k < 8; ++k)
    {
        ids.add (zuno::modId (k, "src"));
        ids.add (zuno::modId (k, "dst"));
    }
    for (const char* id : { "dl_mix", "snd_b_on", "mx1_sendB", "mx2_sendB", "fx_dl_on", "fx_dl_tgt", "fx_live_tgt" })
        ids.add (id);
    for (const auto& id : ids)
        owner.apvts.addParameterListener (id, this);
}

ZunoVSTProcessor::LineListener::~LineListener()
{
    for (const auto& id : ids)
        owner.apvts.removeParameterListener (id, this);
}

// On the message thread (outside a block) the lines are made before the next
// block can need them; elsewhere the audio thread asks for them.
void ZunoVSTProcessor::LineListener::parameterChanged (const juce::String&, float)
{
    if (owner.onMessageThread() && ! owner.inCallback.load (std::memory_order_relaxed))
        owner.provideLines();
}
