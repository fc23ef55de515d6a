#include "clap/ClapPlugin.h"
#include <algorithm>
#include <cmath>
#include <cstring>

// createPluginFilter itself is declared by JUCE's processor headers.

namespace zuno::clap
{
namespace
{
struct ScopedFlag
{
    explicit ScopedFlag (bool& f) : flag (f), old (f) { flag = true; }
    ~ScopedFlag() { flag = old; }
    bool& flag;
    bool old;
};

// Marks the calling thread in a slot for the duration of a scope. Thread
// identities stand in for thread_local flags: in a dlopen'ed module the first
// touch of a thread_local on a new thread allocates, and that thread is the
// host's audio thread.
struct ScopedThreadMark
{
    explicit ScopedThreadMark (std::atomic<pthread_t>& s) : slot (s), old (s.load()) { slot.store (pthread_self()); }
    ~ScopedThreadMark() { slot.store (old); }
    std::atomic<pthread_t>& slot;
    pthread_t old;
};

bool isMarked (const std::atomic<pthread_t>& slot) noexcept
{
    const pthread_t t = slot.load();
    return t != pthread_t {} && pthread_equal (t, pthread_self()) != 0;
}

void copyText (char* dest, std::size_t capacity, const juce::String& text)
{
    if (dest == nullptr || capacity == 0)
        return;
    const char* utf8 = text.toRawUTF8();
    std::size_t n = std::strlen (utf8);
    if (n >= capacity)
    {
        n = capacity - 1;
        // Do not cut a UTF-8 sequence in half.
        while (n > 0 && (static_cast<unsigned char> (utf8[n]) & 0xC0) == 0x80)
            --n;
    }
    if (n > 0)
        std::memcpy (dest, utf8, n);
    dest[n] = 0;
}

const char* const features[] = { "instrument", "synthesizer", "drum-machine", "stereo", nullptr };
} // namespace

const clap_plugin_descriptor_t descriptor = {
    { 1, 2, 10 },
    "org.zunovst.zunovst",
    "ZunoVST",
    "ZunoVST",
    "",
    "",
    "",
    JucePlugin_VersionString,
    "Groovebox instrument: synth, drum machine and performance rack",
    features,
};

clap_id paramIdFor (const juce::String& stringId) noexcept
{
    std::uint32_t h = 2166136261u;
    for (const char* p = stringId.toRawUTF8(); *p != 0; ++p)
    {
        h ^= static_cast<unsigned char> (*p);
        h *= 16777619u;
    }
    return h & 0x7fffffffu;
}

//==============================================================================
ClapPlugin::ClapPlugin (const clap_host_t* h) : host (h), eventLoop (h)
{
    plugin.desc = &descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { return from (p).init(); };
    plugin.destroy = [] (const clap_plugin_t* p) { delete &from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double r, std::uint32_t mn, std::uint32_t mx) { return from (p).activate (r, mn, mx); };
    plugin.deactivate = [] (const clap_plugin_t* p) { from (p).deactivate(); };
    plugin.start_processing = [] (const clap_plugin_t*) { return true; };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    plugin.reset = [] (const clap_plugin_t* p) { from (p).reset(); };
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* pr) { return from (p).process (pr); };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return from (p).getExtension (id); };
    plugin.on_main_thread = [] (const clap_plugin_t* p) { from (p).onMainThread(); };
}

ClapPlugin::~ClapPlugin()
{
    {
        const HostEventLoop::MainThreadScope mainThread (eventLoop);
        guiDestroy();
        if (processor != nullptr)
        {
            if (active)
                deactivate();
            processor->removeListener (this);
            for (int i = 0; i < numParams; ++i)
                params[(size_t) i].param->removeListener (this);
            processor.reset();
            // Let what the processor posted on its way out run while JUCE is still whole.
            if (eventLoop.isHostDriven())
                HostEventLoop::dispatchPending();
        }
    }
    // Outside the scope: detaching may stop the private thread.
    eventLoop.detach();
}

bool ClapPlugin::init()
{
    if (processor != nullptr)
        return true;

    eventLoop.attach();
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostState = hostExtension<clap_host_state_t> (CLAP_EXT_STATE);
    hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
    hostThreadCheck = hostExtension<clap_host_thread_check_t> (CLAP_EXT_THREAD_CHECK);
    initThread = pthread_self();

    // The processor must see the framework's "undefined" wrapper: CLAP is not
    // one of the formats JUCE knows.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor.reset (::createPluginFilter());
    if (processor == nullptr)
        return false;

    processor->setPlayHead (&playHead);
    processor->setRateAndBufferSizeDetails (48000.0, 512);

    const auto& list = processor->getParameters();
    numParams = list.size();
    params.reset (new Param[(size_t) numParams]);
    idIndex.clear();
    idIndex.reserve ((size_t) numParams);
    for (int i = 0; i < numParams; ++i)
    {
        auto& slot = params[(size_t) i];
        slot.param = list[i];
        juce::String sid = "#" + juce::String (i);
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (slot.param))
            sid = hosted->getParameterID();
        slot.id = paramIdFor (sid);
        // Choices, switches and whole numbers reach the host as steps, so its
        // automation lanes and knobs land on values the parameter can take.
        const int steps = slot.param->getNumSteps();
        const bool whole = slot.param->isDiscrete() || slot.param->isBoolean()
                           || dynamic_cast<juce::AudioParameterInt*> (slot.param) != nullptr;
        if (whole && steps >= 2 && steps <= 65536)
        {
            slot.steps = steps;
            // Whole numbers keep their own range, so a host that shows the
            // value itself shows what the parameter means; choices and
            // switches count from 0.
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (slot.param))
            {
                const auto& range = ranged->getNormalisableRange();
                if (range.interval == 1.0f && range.start == std::round (range.start)
                    && (double) range.end - range.start == (double) (steps - 1))
                    slot.first = range.start;
            }
        }
        idIndex.emplace_back (slot.id, i);
        slot.param->addListener (this);
    }
    std::sort (idIndex.begin(), idIndex.end());
    jassert (std::adjacent_find (idIndex.begin(), idIndex.end(),
                                 [] (auto& a, auto& b) { return a.first == b.first; }) == idIndex.end());

    processor->addListener (this);
    reportedLatency = processor->getLatencySamples();
    return true;
}

//==============================================================================
bool ClapPlugin::activate (double rate, std::uint32_t, std::uint32_t maxFrameCount)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (processor == nullptr || rate <= 0.0 || maxFrameCount == 0)
        return false;

    sampleRate = rate;
    maxFrames = (int) maxFrameCount;

    auto layout = processor->getBusesLayout();
    if (layout.outputBuses.size() > 1)
    {
        layout.outputBuses.getReference (1) = out2Active ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        if (! processor->setBusesLayout (layout))
        {
            layout = processor->getBusesLayout();
            out2Active = layout.outputBuses.size() > 1 && ! layout.outputBuses.getReference (1).isDisabled();
        }
    }

    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);
    processor->setNonRealtime (false);
    processor->setRateAndBufferSizeDetails (rate, maxFrames);
    processor->prepareToPlay (rate, maxFrames);

    // MIDI storage per event: 4-byte time, 2-byte size, the bytes.
    midiCapacity = 1u << 18;
    midi.ensureSize (midiCapacity);
    midi.clear();
    midiBytes = 0;
    spare.setSize (std::max (2, processor->getTotalNumOutputChannels()), maxFrames, false, true, false);
    blockPpq = blockSeconds = 0.0;
    blockSamples = 0;

    reportedLatency = processor->getLatencySamples();
    active = true;
    return true;
}

void ClapPlugin::deactivate()
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (! active)
        return;
    active = false;
    processor->releaseResources();
}

void ClapPlugin::reset()
{
    if (processor != nullptr)
        processor->reset();
}

//==============================================================================
ClapPlugin::Param* ClapPlugin::findParam (clap_id id) const noexcept
{
    auto it = std::lower_bound (idIndex.begin(), idIndex.end(), std::make_pair (id, 0));
    if (it == idIndex.end() || it->first != id)
        return nullptr;
    return &params[(size_t) it->second];
}

double ClapPlugin::toClap (const Param& p, float normalised) const noexcept
{
    const double v = juce::jlimit (0.0, 1.0, (double) normalised);
    return p.steps > 0 ? p.first + std::round (v * (p.steps - 1)) : v;
}

float ClapPlugin::toNormalised (const Param& p, double value) const noexcept
{
    if (p.steps > 0)
        return (float) (juce::jlimit (0.0, (double) (p.steps - 1), std::round (value - p.first)) / (p.steps - 1));
    return (float) juce::jlimit (0.0, 1.0, value);
}

void ClapPlugin::applyHostValue (Param& p, double value)
{
    // A value that is no number is refused: it would silence the sound. An
    // endless one is clamped below like any other beyond the range.
    if (std::isnan (value))
        return;
    const float v = toNormalised (p, value);
    if (p.param->getValue() == v)
        return;
    // As JUCE's VST3 client does: set, then tell the processor's own
    // listeners (the parameter tree, the editor) without echoing to the host.
    ScopedThreadMark mark (applyingThread);
    p.param->setValue (v);
    p.param->sendValueChangedMessageToListeners (v);
}

bool ClapPlugin::handleParamEvent (const clap_event_header_t* e)
{
    if (e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE)
        return false;
    // No parameter is declared per note, so every value is a global one.
    auto* ev = reinterpret_cast<const clap_event_param_value_t*> (e);
    if (auto* p = findParam (ev->param_id))
        applyHostValue (*p, ev->value);
    return true;
}

void ClapPlugin::pushPendingParams (const clap_output_events_t* out)
{
    if (out == nullptr || out->try_push == nullptr || ! anyPending.exchange (false))
        return;

    for (int i = 0; i < numParams; ++i)
    {
        auto& p = params[(size_t) i];
        const auto bits = p.pending.exchange (0);
        if (bits == 0)
            continue;
        if ((bits & pendingBegin) != 0)
        {
            clap_event_param_gesture_t g {};
            g.header = { sizeof (g), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0 };
            g.param_id = p.id;
            out->try_push (out, &g.header);
        }
        if ((bits & pendingValue) != 0)
        {
            clap_event_param_value_t v {};
            v.header = { sizeof (v), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            v.param_id = p.id;
            v.note_id = -1;
            v.port_index = v.channel = v.key = -1;
            v.value = toClap (p, p.pendingValue.load());
            out->try_push (out, &v.header);
        }
        if ((bits & pendingEnd) != 0)
        {
            clap_event_param_gesture_t g {};
            g.header = { sizeof (g), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_GESTURE_END, 0 };
            g.param_id = p.id;
            out->try_push (out, &g.header);
        }
    }
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (processor == nullptr)
        return;
    if (in != nullptr && in->size != nullptr)
    {
        const auto n = in->size (in);
        for (std::uint32_t i = 0; i < n; ++i)
            if (auto* e = in->get (in, i))
                handleParamEvent (e);
    }
    pushPendingParams (out);
}

void ClapPlugin::parameterValueChanged (int index, float newValue)
{
    if (isMarked (applyingThread) || isMarked (loadingThread) || index < 0 || index >= numParams)
        return;
    auto& p = params[(size_t) index];
    p.pendingValue.store (newValue);
    p.pending.fetch_or (pendingValue);
    anyPending.store (true);
    // Inside process the values leave with the block's output events and the
    // end of process asks for the main-thread callback.
    if (isMarked (processThread))
    {
        stateDirty.store (true);
        return;
    }
    if (hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
    markStateDirty();
}

void ClapPlugin::parameterGestureChanged (int index, bool starting)
{
    if (isMarked (applyingThread) || isMarked (loadingThread) || index < 0 || index >= numParams)
        return;
    params[(size_t) index].pending.fetch_or (starting ? pendingBegin : pendingEnd);
    anyPending.store (true);
    if (! isMarked (processThread) && hostParams != nullptr && hostParams->request_flush != nullptr)
        hostParams->request_flush (host);
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d)
{
    if (d.latencyChanged)
        latencyDirty.store (true);
    if (d.parameterInfoChanged)
        paramInfoDirty.store (true);
    if (d.latencyChanged || d.parameterInfoChanged)
        requestCallback();
    if (d.nonParameterStateChanged && ! isMarked (processThread))
        markStateDirty();
    else if (d.nonParameterStateChanged)
    {
        stateDirty.store (true);
        requestCallback();
    }
}

void ClapPlugin::requestCallback()
{
    if (! callbackRequested.exchange (true) && host->request_callback != nullptr)
        host->request_callback (host);
}

bool ClapPlugin::onHostMainThread() const noexcept
{
    if (hostThreadCheck != nullptr && hostThreadCheck->is_main_thread != nullptr)
        return hostThreadCheck->is_main_thread (host);
    return pthread_equal (initThread, pthread_self()) != 0;
}

void ClapPlugin::markStateDirty()
{
    if (hostState != nullptr && hostState->mark_dirty != nullptr && onHostMainThread())
    {
        stateDirty.store (false);
        hostState->mark_dirty (host);
        return;
    }
    stateDirty.store (true);
    requestCallback();
}

void ClapPlugin::onMainThread()
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    callbackRequested.store (false);
    if (processor == nullptr)
        return;
    if (stateDirty.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
    if (paramInfoDirty.exchange (false) && hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    if (latencyDirty.exchange (false) && processor->getLatencySamples() != reportedLatency)
    {
        // A new latency reaches the host only through a restart while active.
        if (active)
        {
            if (host->request_restart != nullptr)
                host->request_restart (host);
        }
        else
        {
            reportedLatency = processor->getLatencySamples();
            if (hostLatency != nullptr && hostLatency->changed != nullptr)
                hostLatency->changed (host);
        }
    }
}

//==============================================================================
void ClapPlugin::readTransport (const clap_event_transport_t* t, int atSample)
{
    auto& info = playHead.info;
    info = {};
    if (t == nullptr)
    {
        // Free running: the processor then follows its own clock.
        blockStartSample = blockSamples;
        info.setTimeInSamples (blockSamples);
        info.setTimeInSeconds (sampleRate > 0 ? (double) blockSamples / sampleRate : 0.0);
        return;
    }
    if ((t->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
        info.setBpm (t->tempo);
    if ((t->flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) t->tsig_num, (int) t->tsig_denom });
    if ((t->flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
    {
        // Kept as the position of sample 0 of the block; segments add their offset.
        const double beatsPerSample = (t->flags & CLAP_TRANSPORT_HAS_TEMPO) != 0 ? t->tempo / 60.0 / sampleRate : 0.0;
        blockPpq = (double) t->song_pos_beats / (double) CLAP_BEATTIME_FACTOR - atSample * beatsPerSample;
        info.setPpqPosition (blockPpq);
        info.setPpqPositionOfLastBarStart ((double) t->bar_start / (double) CLAP_BEATTIME_FACTOR);
        info.setBarCount ((std::int64_t) t->bar_number);
        if ((t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { (double) t->loop_start_beats / (double) CLAP_BEATTIME_FACTOR,
                                                                  (double) t->loop_end_beats / (double) CLAP_BEATTIME_FACTOR });
    }
    if ((t->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
    {
        blockSeconds = (double) t->song_pos_seconds / (double) CLAP_SECTIME_FACTOR - atSample / sampleRate;
        info.setTimeInSeconds (blockSeconds);
        blockStartSample = (std::int64_t) std::llround (blockSeconds * sampleRate);
    }
    else
        blockStartSample = blockSamples;
    info.setTimeInSamples (blockStartSample);
    info.setIsPlaying ((t->flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
    info.setIsRecording ((t->flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
    info.setIsLooping ((t->flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
}

void ClapPlugin::addMidi (const clap_event_header_t* e, int segmentStart, int blockFrames)
{
    if (e->space_id != CLAP_CORE_EVENT_SPACE_ID)
        return;
    // An event stamped past the block still belongs to it: its last sample.
    const int at = std::max (0, std::min ((int) e->time, blockFrames - 1) - segmentStart);
    auto add = [this, at] (const std::uint8_t* bytes, int n) {
        if (n <= 0 || midiBytes + 6 + (std::size_t) n > midiCapacity)
            return;
        midi.addEvent (bytes, n, at);
        midiBytes += 6 + (std::size_t) n;
    };

    switch (e->type)
    {
        case CLAP_EVENT_NOTE_ON:
        case CLAP_EVENT_NOTE_OFF:
        case CLAP_EVENT_NOTE_CHOKE:
        {
            auto* n = reinterpret_cast<const clap_event_note_t*> (e);
            // A wildcard channel (-1) means channel 1; a wildcard key on a note-off
            // or choke silences the channel.
            const int ch = n->channel < 0 ? 0 : juce::jlimit (0, 15, (int) n->channel);
            if (n->key < 0 || n->key > 127)
            {
                if (e->type == CLAP_EVENT_NOTE_CHOKE || e->type == CLAP_EVENT_NOTE_OFF)
                {
                    const std::uint8_t allOff[3] = { (std::uint8_t) (0xB0 | ch), 123, 0 };
                    add (allOff, 3);
                }
                break;
            }
            const double vel = juce::jlimit (0.0, 1.0, n->velocity);
            std::uint8_t bytes[3];
            if (e->type == CLAP_EVENT_NOTE_ON)
            {
                bytes[0] = (std::uint8_t) (0x90 | ch);
                bytes[2] = (std::uint8_t) juce::jlimit (1, 127, (int) std::lround (vel * 127.0));
            }
            else
            {
                bytes[0] = (std::uint8_t) (0x80 | ch);
                bytes[2] = (std::uint8_t) juce::jlimit (0, 127, (int) std::lround (vel * 127.0));
            }
            bytes[1] = (std::uint8_t) n->key;
            add (bytes, 3);
            break;
        }
        case CLAP_EVENT_MIDI:
        {
            auto* m = reinterpret_cast<const clap_event_midi_t*> (e);
            const int len = juce::MidiMessage::getMessageLengthFromFirstByte (m->data[0]);
            if ((m->data[0] & 0x80) != 0 && m->data[0] != 0xF0)
                add (m->data, len);
            break;
        }
        case CLAP_EVENT_MIDI_SYSEX:
        {
            auto* s = reinterpret_cast<const clap_event_midi_sysex_t*> (e);
            if (s->buffer != nullptr && s->size > 0 && s->size < 65536)
                add (s->buffer, (int) s->size);
            break;
        }
        default:
            break;
    }
}

void ClapPlugin::renderSegment (const clap_process_t* pr, int start, int end)
{
    const int n = end - start;
    if (n <= 0)
        return;

    float* channels[32] {};
    int ch = 0;
    for (int bus = 0; bus < processor->getBusCount (false) && ch < 32; ++bus)
    {
        const int busChannels = processor->getChannelCountOfBus (false, bus);
        const clap_audio_buffer_t* port = (std::uint32_t) bus < pr->audio_outputs_count ? &pr->audio_outputs[bus] : nullptr;
        for (int c = 0; c < busChannels && ch < 32; ++c, ++ch)
        {
            float* given = (port != nullptr && port->data32 != nullptr && (std::uint32_t) c < port->channel_count)
                              ? port->data32[c]
                              : nullptr;
            channels[ch] = given != nullptr ? given + start : spare.getWritePointer (std::min (ch, spare.getNumChannels() - 1));
        }
    }

    juce::AudioBuffer<float> io (channels, ch, n);
    io.clear();

    auto& info = playHead.info;
    if (const auto bpm = info.getBpm())
    {
        const double beats = (double) start / sampleRate * (*bpm / 60.0);
        if (info.getPpqPosition())
            info.setPpqPosition (blockPpq + beats);
    }
    if (info.getTimeInSeconds())
        info.setTimeInSeconds (blockSeconds + (double) start / sampleRate);
    if (info.getTimeInSamples())
        info.setTimeInSamples (blockStartSample + start);

    if (processor->isSuspended())
        io.clear();
    else
        processor->processBlock (io, midi);
    midi.clear();
    midiBytes = 0;
}

clap_process_status ClapPlugin::process (const clap_process_t* pr)
{
    if (! active || pr == nullptr || processor == nullptr)
        return CLAP_PROCESS_ERROR;

    ScopedThreadMark inside (processThread);
    juce::ScopedNoDenormals noDenormals;

    const int frames = (int) std::min<std::uint32_t> (pr->frames_count, (std::uint32_t) maxFrames);
    readTransport (pr->transport, 0);
    if (pr->transport == nullptr || (pr->transport->flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) == 0)
        blockSeconds = (double) blockSamples / sampleRate;
    midi.clear();
    midiBytes = 0;

    // A parameter change splits the block there, so it acts from its own
    // sample on; notes and MIDI stay at their offsets inside each segment.
    int cursor = 0;
    const std::uint32_t count = (pr->in_events != nullptr && pr->in_events->size != nullptr) ? pr->in_events->size (pr->in_events) : 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* e = pr->in_events->get (pr->in_events, i);
        if (e == nullptr)
            continue;
        const int t = std::min ((int) e->time, frames);
        if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_PARAM_VALUE)
        {
            if (t > cursor)
            {
                renderSegment (pr, cursor, t);
                cursor = t;
            }
            handleParamEvent (e);
        }
        else if (e->space_id == CLAP_CORE_EVENT_SPACE_ID && e->type == CLAP_EVENT_TRANSPORT)
        {
            if (t > cursor)
            {
                renderSegment (pr, cursor, t);
                cursor = t;
            }
            readTransport (reinterpret_cast<const clap_event_transport_t*> (e), t);
        }
        else
            addMidi (e, cursor, frames);
    }
    renderSegment (pr, cursor, frames);

    // Frames beyond what was prepared are left silent rather than overrun.
    for (std::uint32_t p = 0; p < pr->audio_outputs_count; ++p)
    {
        auto& port = pr->audio_outputs[p];
        port.constant_mask = 0;
        if (port.data32 == nullptr)
            continue;
        const bool used = (int) p < processor->getBusCount (false) && processor->getChannelCountOfBus (false, (int) p) > 0;
        for (std::uint32_t c = 0; c < port.channel_count; ++c)
        {
            if (port.data32[c] == nullptr)
                continue;
            if (! used)
                std::fill (port.data32[c], port.data32[c] + pr->frames_count, 0.0f);
            else if ((int) pr->frames_count > frames)
                std::fill (port.data32[c] + frames, port.data32[c] + pr->frames_count, 0.0f);
        }
        if (! used)
            port.constant_mask = ~0ull;
    }

    blockSamples += (std::int64_t) pr->frames_count;
    pushPendingParams (pr->out_events);
    if (stateDirty.load())
        requestCallback();
    return CLAP_PROCESS_CONTINUE;
}

//==============================================================================
bool ClapPlugin::saveState (const clap_ostream_t* stream)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (processor == nullptr || stream == nullptr || stream->write == nullptr)
        return false;
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    auto* data = static_cast<const char*> (block.getData());
    std::uint64_t left = block.getSize();
    while (left > 0)
    {
        const auto written = stream->write (stream, data, left);
        if (written <= 0)
            return false;
        data += written;
        left -= (std::uint64_t) written;
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr || stream->read == nullptr)
        return false;
    juce::MemoryOutputStream block;
    char chunk[8192];
    for (;;)
    {
        const auto got = stream->read (stream, chunk, sizeof (chunk));
        if (got < 0)
            return false;
        if (got == 0)
            break;
        block.write (chunk, (size_t) got);
    }
    {
        // The host reads every value again after a load; no per-parameter echo.
        const HostEventLoop::MainThreadScope mainThread (eventLoop);
        ScopedThreadMark mark (loadingThread);
        processor->setStateInformation (block.getData(), (int) block.getDataSize());
    }
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

bool ClapPlugin::loadPreset (std::uint32_t kind, const char* location, const char* key)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    auto* hostPresets = hostExtension<clap_host_preset_load_t> (CLAP_EXT_PRESET_LOAD);
    if (hostPresets == nullptr)
        hostPresets = hostExtension<clap_host_preset_load_t> (CLAP_EXT_PRESET_LOAD_COMPAT);
    auto fail = [&] (const char* why) {
        if (hostPresets != nullptr && hostPresets->on_error != nullptr)
            hostPresets->on_error (host, kind, location, key, 0, why);
        return false;
    };
    if (processor == nullptr)
        return fail ("no instance");
    // Our presets live inside the plug-in; the key is the program's name.
    if (kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || key == nullptr)
        return fail ("not a preset of this plug-in");
    const auto length = (int) strnlen (key, 1024);
    if (! juce::CharPointer_UTF8::isValidString (key, length))
        return fail ("not a preset of this plug-in");
    const auto name = juce::String::fromUTF8 (key, length);
    int program = -1;
    for (int i = 0; i < processor->getNumPrograms() && program < 0; ++i)
        if (processor->getProgramName (i) == name)
            program = i;
    if (program < 0)
        return fail ("no such preset");
    {
        // The host reads every value again below; no per-parameter echo.
        ScopedThreadMark mark (loadingThread);
        processor->setCurrentProgram (program);
    }
    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    if (hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
    if (hostPresets != nullptr && hostPresets->loaded != nullptr)
        hostPresets->loaded (host, kind, location, key);
    return true;
}

//==============================================================================
bool ClapPlugin::guiCreate (const char* api, bool floating)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (processor == nullptr || api == nullptr || std::strcmp (api, CLAP_WINDOW_API_X11) != 0 || floating)
        return false;
    if (editor != nullptr)
        return true;
    if (! processor->hasEditor())
        return false;
    editor.reset (processor->createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    editor->addComponentListener (this);
    return true;
}

void ClapPlugin::guiDestroy()
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr)
        return;
    editor->removeComponentListener (this);
    editor->setVisible (false);
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset();
}

bool ClapPlugin::guiSetParent (const clap_window_t* window)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr || window == nullptr || window->api == nullptr || std::strcmp (window->api, CLAP_WINDOW_API_X11) != 0)
        return false;
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0, reinterpret_cast<void*> (window->x11));
    return editor->isOnDesktop();
}

bool ClapPlugin::guiGetSize (std::uint32_t* w, std::uint32_t* h)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr || w == nullptr || h == nullptr)
        return false;
    *w = (std::uint32_t) editor->getWidth();
    *h = (std::uint32_t) editor->getHeight();
    return true;
}

bool ClapPlugin::guiResizeHints (clap_gui_resize_hints_t* hints)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr || hints == nullptr)
        return false;
    const bool resizable = editor->isResizable();
    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = false;
    hints->aspect_ratio_width = hints->aspect_ratio_height = 0;
    if (auto* c = editor->getConstrainer())
    {
        const double ratio = c->getFixedAspectRatio();
        if (ratio > 0.0)
        {
            // The smallest size usually is the ratio in whole numbers; otherwise
            // a fine fraction of it.
            long long num = c->getMinimumWidth(), den = c->getMinimumHeight();
            if (den <= 0 || std::abs ((double) num / (double) den - ratio) > 1.0e-4)
            {
                num = std::llround (ratio * 10000.0);
                den = 10000;
            }
            const long long g = std::gcd (num, den);
            hints->preserve_aspect_ratio = true;
            hints->aspect_ratio_width = (std::uint32_t) (num / g);
            hints->aspect_ratio_height = (std::uint32_t) (den / g);
        }
    }
    return true;
}

bool ClapPlugin::guiAdjustSize (std::uint32_t* w, std::uint32_t* h)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr || w == nullptr || h == nullptr)
        return false;
    if (! editor->isResizable())
    {
        *w = (std::uint32_t) editor->getWidth();
        *h = (std::uint32_t) editor->getHeight();
        return true;
    }
    juce::Rectangle<int> bounds (0, 0, (int) std::min<std::uint32_t> (*w, 1u << 15), (int) std::min<std::uint32_t> (*h, 1u << 15));
    if (auto* c = editor->getConstrainer())
        c->checkBounds (bounds, editor->getBounds().withZeroOrigin(), juce::Rectangle<int> (0, 0, 1 << 15, 1 << 15),
                        false, false, true, true);
    *w = (std::uint32_t) bounds.getWidth();
    *h = (std::uint32_t) bounds.getHeight();
    return true;
}

bool ClapPlugin::guiSetSize (std::uint32_t w, std::uint32_t h)
{
    const HostEventLoop::MainThreadScope mainThread (eventLoop);
    if (editor == nullptr)
        return false;
    std::uint32_t aw = w, ah = h;
    guiAdjustSize (&aw, &ah);
    const ScopedFlag f (inHostResize);
    editor->setSize ((int) aw, (int) ah);
    return aw == w && ah == h;
}

void ClapPlugin::componentMovedOrResized (juce::Component& c, bool, bool wasResized)
{
    // The editor resized itself (its corner, a zoom command): ask the host to follow.
    if (! wasResized || inHostResize || &c != editor.get() || hostGui == nullptr || hostGui->request_resize == nullptr)
        return;
    hostGui->request_resize (host, (std::uint32_t) c.getWidth(), (std::uint32_t) c.getHeight());
}

//==============================================================================
const void* ClapPlugin::getExtension (const char* id)
{
    if (id == nullptr)
        return nullptr;

    static const clap_plugin_audio_ports_t audioPorts {
        [] (const clap_plugin_t* p, bool isInput) -> std::uint32_t {
            auto& self = from (p);
            return isInput || self.processor == nullptr ? 0u : (std::uint32_t) std::min (2, self.processor->getBusCount (false));
        },
        [] (const clap_plugin_t* p, std::uint32_t index, bool isInput, clap_audio_port_info_t* info) {
            auto& self = from (p);
            if (isInput || info == nullptr || self.processor == nullptr || (int) index >= std::min (2, self.processor->getBusCount (false)))
                return false;
            auto* bus = self.processor->getBus (false, (int) index);
            info->id = index;
            copyText (info->name, sizeof (info->name), bus != nullptr ? bus->getName() : juce::String ("Output"));
            info->flags = index == 0 ? (std::uint32_t) CLAP_AUDIO_PORT_IS_MAIN : 0u;
            info->channel_count = 2;
            info->port_type = CLAP_PORT_STEREO;
            info->in_place_pair = CLAP_INVALID_ID;
            return true;
        },
    };
    static const clap_plugin_audio_ports_activation_t portsActivation {
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t* p, bool isInput, std::uint32_t index, bool isActive, std::uint32_t) {
            auto& self = from (p);
            if (isInput || self.active || index > 1)
                return false;
            if (index == 1)
                self.out2Active = isActive;
            return index == 1 || isActive;
        },
    };
    static const clap_plugin_note_ports_t notePorts {
        [] (const clap_plugin_t*, bool isInput) -> std::uint32_t { return isInput ? 1u : 0u; },
        [] (const clap_plugin_t*, std::uint32_t index, bool isInput, clap_note_port_info_t* info) {
            if (! isInput || index != 0 || info == nullptr)
                return false;
            info->id = 0;
            info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
            info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
            copyText (info->name, sizeof (info->name), "MIDI In");
            return true;
        },
    };
    static const clap_plugin_params_t paramsExt {
        [] (const clap_plugin_t* p) -> std::uint32_t { return (std::uint32_t) from (p).numParams; },
        [] (const clap_plugin_t* p, std::uint32_t index, clap_param_info_t* info) {
            auto& self = from (p);
            if (info == nullptr || (int) index >= self.numParams)
                return false;
            auto& slot = self.params[index];
            std::memset (info, 0, sizeof (*info));
            info->id = slot.id;
            info->flags = CLAP_PARAM_IS_AUTOMATABLE;
            if (slot.steps > 0)
                info->flags |= CLAP_PARAM_IS_STEPPED;
            if (dynamic_cast<juce::AudioParameterChoice*> (slot.param) != nullptr)
                info->flags |= CLAP_PARAM_IS_ENUM;
            if (! slot.param->isAutomatable())
                info->flags &= ~(std::uint32_t) CLAP_PARAM_IS_AUTOMATABLE;
            info->cookie = nullptr;
            copyText (info->name, sizeof (info->name), slot.param->getName (CLAP_NAME_SIZE - 1));
            juce::String module;
            if (auto* group = self.processor->getParameterTree().getGroupsForParameter (slot.param).getLast())
                module = group->getName();
            copyText (info->module, sizeof (info->module), module);
            info->min_value = slot.steps > 0 ? slot.first : 0.0;
            info->max_value = slot.steps > 0 ? slot.first + (double) (slot.steps - 1) : 1.0;
            info->default_value = self.toClap (slot, slot.param->getDefaultValue());
            return true;
        },
        [] (const clap_plugin_t* p, clap_id pid, double* out) {
            auto& self = from (p);
            auto* slot = self.findParam (pid);
            if (slot == nullptr || out == nullptr)
                return false;
            *out = self.toClap (*slot, slot->param->getValue());
            return true;
        },
        [] (const clap_plugin_t* p, clap_id pid, double value, char* buf, std::uint32_t capacity) {
            auto& self = from (p);
            auto* slot = self.findParam (pid);
            if (slot == nullptr || buf == nullptr || capacity == 0 || ! std::isfinite (value))
                return false;
            copyText (buf, capacity, slot->param->getText (self.toNormalised (*slot, value), (int) std::min<std::uint32_t> (capacity, 1024)));
            return true;
        },
        [] (const clap_plugin_t* p, clap_id pid, const char* text, double* out) {
            auto& self = from (p);
            auto* slot = self.findParam (pid);
            if (slot == nullptr || text == nullptr || out == nullptr)
                return false;
            // The host's text is measured and checked before JUCE walks it:
            // a String made from broken UTF-8 overruns its own buffer.
            const auto length = (int) strnlen (text, 1024);
            if (! juce::CharPointer_UTF8::isValidString (text, length))
                return false;
            // "nan", "inf" or a number beyond any float is no value.
            const auto typed = juce::String::fromUTF8 (text, length);
            if (! std::isfinite (typed.getDoubleValue()))
                return false;
            const float normalised = slot->param->getValueForText (typed);
            if (! std::isfinite (normalised))
                return false;
            *out = self.toClap (*slot, normalised);
            return true;
        },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { from (p).flush (in, out); },
    };
    static const clap_plugin_state_t stateExt {
        [] (const clap_plugin_t* p, const clap_ostream_t* s) { return from (p).saveState (s); },
        [] (const clap_plugin_t* p, const clap_istream_t* s) { return from (p).loadState (s); },
    };
    static const clap_plugin_latency_t latencyExt {
        [] (const clap_plugin_t* p) -> std::uint32_t {
            auto& self = from (p);
            if (self.processor == nullptr)
                return 0;
            self.reportedLatency = std::max (0, self.processor->getLatencySamples());
            return (std::uint32_t) self.reportedLatency;
        },
    };
    // An offline bounce tells the processor so, which lets work that must not
    // fall behind (the recorder's disk writes) wait instead of dropping.
    static const clap_plugin_render_t renderExt {
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t* p, clap_plugin_render_mode mode) {
            auto& self = from (p);
            if (self.processor == nullptr || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
                return false;
            self.processor->setNonRealtime (mode == CLAP_RENDER_OFFLINE);
            return true;
        },
    };
    static const clap_plugin_tail_t tailExt {
        [] (const clap_plugin_t* p) -> std::uint32_t {
            auto& self = from (p);
            if (self.processor == nullptr)
                return 0;
            const double seconds = self.processor->getTailLengthSeconds();
            if (std::isinf (seconds))
                return (std::uint32_t) INT32_MAX;
            const double rate = self.sampleRate > 0.0 ? self.sampleRate : self.processor->getSampleRate();
            return (std::uint32_t) juce::jlimit (0.0, (double) INT32_MAX, std::ceil (seconds * (rate > 0.0 ? rate : 48000.0)));
        },
    };
    static const clap_plugin_gui_t guiExt {
        [] (const clap_plugin_t*, const char* api, bool floating) {
            return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0 && ! floating;
        },
        [] (const clap_plugin_t*, const char** api, bool* floating) {
            if (api == nullptr || floating == nullptr)
                return false;
            *api = CLAP_WINDOW_API_X11;
            *floating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool floating) { return from (p).guiCreate (api, floating); },
        [] (const clap_plugin_t* p) { from (p).guiDestroy(); },
        // X11 sizes are physical pixels and JUCE applies the desktop scale itself.
        [] (const clap_plugin_t*, double) { return false; },
        [] (const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) { return from (p).guiGetSize (w, h); },
        [] (const clap_plugin_t* p) { auto& self = from (p); return self.editor != nullptr && self.editor->isResizable(); },
        [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) { return from (p).guiResizeHints (hints); },
        [] (const clap_plugin_t* p, std::uint32_t* w, std::uint32_t* h) { return from (p).guiAdjustSize (w, h); },
        [] (const clap_plugin_t* p, std::uint32_t w, std::uint32_t h) { return from (p).guiSetSize (w, h); },
        [] (const clap_plugin_t* p, const clap_window_t* win) { return from (p).guiSetParent (win); },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) {
            auto& self = from (p);
            const HostEventLoop::MainThreadScope mainThread (self.eventLoop);
            if (self.editor == nullptr)
                return false;
            self.editor->setVisible (true);
            return true;
        },
        [] (const clap_plugin_t* p) {
            auto& self = from (p);
            const HostEventLoop::MainThreadScope mainThread (self.eventLoop);
            if (self.editor == nullptr)
                return false;
            self.editor->setVisible (false);
            return true;
        },
    };
    static const clap_plugin_timer_support_t timerExt {
        [] (const clap_plugin_t* p, clap_id timer) { from (p).eventLoop.onTimer (timer); },
    };
    static const clap_plugin_posix_fd_support_t fdExt {
        [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) { from (p).eventLoop.onFd (fd, flags); },
    };

    static const clap_plugin_preset_load_t presetLoadExt {
        [] (const clap_plugin_t* p, std::uint32_t kind, const char* location, const char* key) {
            return from (p).loadPreset (kind, location, key);
        },
    };

    if (std::strcmp (id, CLAP_EXT_PRESET_LOAD) == 0 || std::strcmp (id, CLAP_EXT_PRESET_LOAD_COMPAT) == 0) return &presetLoadExt;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0) return &audioPorts;
    if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS_ACTIVATION) == 0 || std::strcmp (id, CLAP_EXT_AUDIO_PORTS_ACTIVATION_COMPAT) == 0) return &portsActivation;
    if (std::strcmp (id, CLAP_EXT_NOTE_PORTS) == 0) return &notePorts;
    if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &paramsExt;
    if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &stateExt;
    if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &latencyExt;
    if (std::strcmp (id, CLAP_EXT_TAIL) == 0) return &tailExt;
    if (std::strcmp (id, CLAP_EXT_RENDER) == 0) return &renderExt;
    if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &guiExt;
    if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timerExt;
    if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fdExt;
    return nullptr;
}
} // namespace zuno::clap
