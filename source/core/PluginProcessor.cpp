#include "core/PluginProcessor.h"
#include "media/Gift.h"
#include "media/WebTool.h"
#include "core/EventLog.h"
#include "core/OutsideInput.h"
#include "core/ProductFolder.h"
#include "media/RecordingControl.h"
#include "core/DrumPresets.h"
#include "core/FactoryPresets.h"
#include "core/OutsideValues.h"
#include "core/QuietWrites.h"
#include "core/Parameters.h"
#include "core/SeqPattern.h"
#include "editor/PluginEditor.h"
#include "engine/DspMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

juce::AudioProcessor::BusesProperties ZunoVSTProcessor::makeBuses()
{
    return juce::AudioProcessor::BusesProperties()
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Out 2", juce::AudioChannelSet::stereo(), false);
}

namespace
{
// Under the VST3 wrapper a host calls in on a thread of its own while JUCE's
// message loop runs on another (a private thread until the host lends its run
// loop). The parameter tree's timer, the housekeeping timer and the editor
// write the tree and the undo history there; construction and state calls
// write them too. This holds the loop while such a call runs; nothing when the
// call comes on the message thread. Never on the audio thread.
class HostThreadScope
{
public:
    explicit HostThreadScope (const juce::AudioProcessor& processor)
    {
        if (processor.wrapperType == juce::AudioProcessor::wrapperType_VST3
            && juce::MessageManager::getInstanceWithoutCreating() != nullptr
            && ! juce::MessageManager::existsAndIsCurrentThread())
            lock.emplace();
    }

private:
    std::optional<juce::MessageManagerLock> lock;
    JUCE_DECLARE_NON_COPYABLE (HostThreadScope)
};

// What a host's play head may say: some 16 years of song at 120 BPM, and a
// tempo no faster than this.
constexpr double maxSongBeats = 1.0e9;
constexpr double maxTempo = 1000.0;

// Marks the audio callback as running while it does.
struct CallbackMark
{
    explicit CallbackMark (std::atomic<bool>& f) noexcept : flag (f) { flag.store (true, std::memory_order_relaxed); }
    ~CallbackMark() { flag.store (false, std::memory_order_relaxed); }
    std::atomic<bool>& flag;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZunoVSTProcessor();
}

ZunoVSTProcessor::ZunoVSTProcessor()
    : juce::AudioProcessor (makeBuses()),
      apvts (*this, &undoManager, "ZunoVST", zuno::createLayout())
{
    // The parameter tree's timer may already run on the message thread.
    const HostThreadScope hostThread (*this);

    for (auto& r : livePattern)
        r.store (0);
    for (auto& c : channelPeak)
        c.store (0.0f);

    processorLayoutsChanged();
    engineBinding.bind (apvts);
    rackBinding.bind (apvts);
    changedParams.attach (apvts);
    rawDmLength = apvts.getRawParameterValue ("dm_length");
    rawDmRate = apvts.getRawParameterValue ("dm_rate");
    rawDmShuffle = apvts.getRawParameterValue ("dm_shuffle");
    rawDmPlay = apvts.getRawParameterValue ("dm_play");
    keyboardState.addListener (this);

    // A new instance offers the first built-in patterns in its slots; a shorter
    // table repeats its last pattern.
    {
        const auto& presets = zuno::drumPresets();
        const int count = (int) presets.size();
        for (int k = 0; k < numSlots; ++k)
            drumSlots[(size_t) k] = count > 0 ? zuno::patternFromPreset (presets[(size_t) (juce::jmin (k + 1, count) - 1)])
                                              : zuno::DrumPattern {};
        drumSlot = 0;
        for (int r = 0; r < numDrumRows; ++r)
            livePattern[(size_t) r].exchange (drumSlots[0].rows[r]);
    }

    // A fresh instance starts from the "Init" sound, in Keys mode with the drum
    // machine stopped. The host program stays 0 until the program list is offered.
    {
        const int init = juce::jmax (0, zuno::findFactoryPreset ("Init"));
        zuno::applyFactoryPreset (apvts, init);
        currentProgram = init;
    }
    if (auto* p = apvts.getParameter ("play_mode"))
        p->setValueNotifyingHost (p->convertTo0to1 (0.0f));
    if (auto* p = apvts.getParameter ("dm_play"))
        p->setValueNotifyingHost (0.0f);
    presetName = "Init";

    // A gift edition starts with the sound it was given.
    {
        const auto& gift = zuno::gift::get();
        if (gift.valid && gift.state != nullptr)
            applyStateXml (*gift.state);
    }

    for (auto& a : learnMap)
        a.exchange (-1);
    loadLearn();

    undoManager.clearUndoHistory();

    // The switcher client's automatic cuts follow the beat at the end of the last block.
    atem.setBeatSource ([this] { return blockEndBeat.load(); }, [this] { return blockBeatsPerSample.load(); });

    soundLog = std::make_unique<SoundLog> (*this);
    soundLog->startTimer (500);
    songHelper = std::make_unique<SongHelper> (*this);

    // Connect to the saved switcher unless the user cleared its address.
    juce::String savedIp;
    {
        const juce::ScopedLock sl (atem.settingsLock);
        savedIp = atem.settings.ip;
    }
    if (savedIp.trim().isNotEmpty())
        atem.connectTo (savedIp);

    if (juce::MessageManager::existsAndIsCurrentThread())
        linesMessageThread = juce::Thread::getCurrentThreadId();
    lineListener = std::make_unique<LineListener> (*this);
    linesTimer.start (50);
}

ZunoVSTProcessor::~ZunoVSTProcessor()
{
    linesTimer.stop();
    lineListener.reset();
    soundLog.reset();
    songHelper.reset(); // leaves the parameters before they go
    recorder.stop(); // writes what is pending and finishes the WAV file
    pcCapture.stop(); // finishes the MP4 file
    keyboardState.removeListener (this);
}

bool ZunoVSTProcessor::startAudioRecording()
{
    return zuno::startAudioRecording (recorder, recChain, apvts.getRawParameterValue ("rec_bits")->load(),
                                      getSampleRate(), zuno::logEvent);
}

void ZunoVSTProcessor::stopAudioRecording()
{
    zuno::stopAudioRecording (recorder, zuno::logEvent);
}


int ZunoVSTProcessor::paramIndex (const juce::String& id) const
{
    const auto& params = getParameters();
    for (int i = 0; i < params.size(); ++i)
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (params.getUnchecked (i)))
            if (r->getParameterID() == id)
                return i;
    return -1;
}

namespace
{
juce::File learnFile()
{
    return ZunoVSTProcessor::getZunoFolder().getChildFile ("midilearn.xml");
}
} // namespace

void ZunoVSTProcessor::startLearn (const juce::String& id)
{
    learnArmed = paramIndex (id);
}

void ZunoVSTProcessor::forgetLearn (const juce::String& id)
{
    const int idx = paramIndex (id);
    if (idx >= 0)
        for (auto& e : learnMap)
            if (e.load() == idx)
                e.store (-1);
    saveLearn();
}

void ZunoVSTProcessor::forgetAllLearn()
{
    for (auto& e : learnMap)
        e.store (-1);
    saveLearn();
}

int ZunoVSTProcessor::ccForParam (const juce::String& id) const
{
    const int idx = paramIndex (id);
    if (idx < 0)
        return -1;
    for (int cc = 0; cc < 128; ++cc)
        if (learnMap[(size_t) cc].load() == idx)
            return cc;
    return -1;
}

void ZunoVSTProcessor::loadLearn()
{
    const auto file = learnFile();
    if (! file.existsAsFile())
        return;
    auto xml = zuno::readOutsideXmlFile (file);
    if (xml == nullptr)
        return;
    for (auto* m : xml->getChildWithTagNameIterator ("map"))
    {
        // Written as plain digits; anything else ("nan", "1e2") is no controller.
        const auto ccText = m->getStringAttribute ("cc").trim();
        const int cc = ccText.isNotEmpty() && ccText.length() <= 3 && ccText.containsOnly ("0123456789") ? ccText.getIntValue() : -1;
        const int idx = paramIndex (m->getStringAttribute ("param"));
        if (idx >= 0 && cc >= 0 && cc <= 127)
            learnMap[(size_t) cc].store (idx);
    }
}

void ZunoVSTProcessor::saveLearn()
{
    juce::XmlElement root ("ZunoVSTMidiLearn");
    const auto& params = getParameters();
    for (int cc = 0; cc < 128; ++cc)
    {
        const int idx = learnMap[(size_t) cc].load();
        if (idx < 0 || idx >= params.size())
            continue;
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (params.getUnchecked (idx)))
        {
            auto* m = root.createNewChildElement ("map");
            m->setAttribute ("cc", cc);
            m->setAttribute ("param", r->getParameterID());
        }
    }
    root.writeTo (learnFile());
}

void ZunoVSTProcessor::pushKeyboardEvent (const juce::MidiMessage& m) noexcept
{
    int s1, n1, s2, n2;
    keyboardFifo.prepareToWrite (1, s1, n1, s2, n2);
    if (n1 + n2 < 1)
        return; // full: the key is dropped rather than blocking anyone
    const auto* raw = m.getRawData();
    auto& slot = keyboardEvents[(size_t) (n1 > 0 ? s1 : s2)];
    slot = { raw[0], m.getRawDataSize() > 1 ? raw[1] : (juce::uint8) 0, m.getRawDataSize() > 2 ? raw[2] : (juce::uint8) 0 };
    keyboardFifo.finishedWrite (1);
}

void ZunoVSTProcessor::handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    pushKeyboardEvent (juce::MidiMessage::noteOn (channel, note, velocity));
}

void ZunoVSTProcessor::handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    pushKeyboardEvent (juce::MidiMessage::noteOff (channel, note, velocity));
}

juce::String ZunoVSTProcessor::vizorUrl()
{
    return zuno::webtool::address (getZunoFolder());
}

juce::File ZunoVSTProcessor::getZunoFolder()
{
    return zuno::productFolder();
}

bool ZunoVSTProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.outputBuses.isEmpty())
        return false;
    const auto& main = layouts.outputBuses.getReference (0);
    if (main != juce::AudioChannelSet::stereo() && main != juce::AudioChannelSet::mono())
        return false;
    if (layouts.outputBuses.size() > 1)
    {
        const auto& second = layouts.outputBuses.getReference (1);
        if (! second.isDisabled() && second != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

void ZunoVSTProcessor::processorLayoutsChanged()
{
    // Where the outputs sit in the buffers processBlock gets: the main output
    // from its first channel on, Out 2 (when enabled as a stereo pair) after it.
    auto* mainBus = getBus (false, 0);
    outputMainChannels = mainBus != nullptr ? mainBus->getNumberOfChannels() : 0;
    outputMainFirst = mainBus != nullptr ? std::max (0, getChannelIndexInProcessBlockBuffer (false, 0, 0)) : 0;
    int out2First = -1;
    if (getBusCount (false) > 1)
        if (auto* out2 = getBus (false, 1); out2 != nullptr && out2->isEnabled() && out2->getNumberOfChannels() == 2)
            out2First = getChannelIndexInProcessBlockBuffer (false, 1, 0);
    outputOut2First = out2First;
}

double ZunoVSTProcessor::currentRate() const noexcept
{
    const double r = getSampleRate();
    return r > 0.0 ? r : 44100.0;
}

void ZunoVSTProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Hosts set these before preparing; a caller that only prepares gets the same.
    setRateAndBufferSizeDetails (sampleRate, samplesPerBlock);
    processorLayoutsChanged();
    prepareLines (sampleRate); // the engine, the send delay, the insert stages, the live effects
    drums.prepare (sampleRate);
    synthStrip.prepare (sampleRate);
    drumStrip.prepare (sampleRate);
    sendReverb.prepare ((float) sampleRate);
    recChain.prepare (sampleRate);
    loadMeasurer.reset (sampleRate, samplesPerBlock);
    const auto scratch = (size_t) (2 * std::max (512, samplesPerBlock));
    scratchL.assign (scratch, 0.0f);
    scratchR.assign (scratch, 0.0f);
    monoRight.assign (scratch, 0.0f);
    if (pendingDrums.capacity() < 256)
        pendingDrums.reserve (256);
    lastStepCount = noStep;
    const auto moved = takeParameterMoves (true);
    updateEngineParams (moved.engine);
    updateRackParams (moved.rack);
}

int ZunoVSTProcessor::drumVoiceForNote (int note) noexcept
{
    const int k = note - 35;
    if (k < 0 || k >= (int) gmDrumVoice.size() || ((gmDrumMask >> k) & 1u) == 0)
        return -1;
    return gmDrumVoice[(size_t) k];
}

void ZunoVSTProcessor::releaseEngineVoice() noexcept
{
    engine.heldCount = 0;
    engine.ownClockRunning = false;
    engine.releaseVoice();
}

void ZunoVSTProcessor::renderSynth (int start, int count) noexcept
{
    if (count > 0)
    {
        // Silence over the whole block is taken as such and not written.
        engine.leaveSilence = start == 0 && count == blockLength;
        engine.process (scratchL.data() + start, scratchR.data() + start, count);
        synthRenderedSilence = synthRenderedSilence && engine.renderedSilence();
    }
}

void ZunoVSTProcessor::routeMidi (const juce::MidiMessage& msg, int s, int& rendered) noexcept
{
    if (msg.isController())
    {
        // MIDI learn: an armed parameter takes the first controller that moves.
        const int c = juce::jlimit (0, 127, msg.getControllerNumber());
        const int armed = learnArmed.exchange (-1);
        if (armed != -1)
        {
            for (auto& e : learnMap)
                if (e.load() == armed)
                    e.store (-1);
            learnMap[(size_t) c].store (armed);
            learnChanged = true;
        }
        const int idx = learnMap[(size_t) c].load();
        const auto& params = getParameters();
        if (idx >= 0 && idx < params.size())
            params.getUnchecked (idx)->setValueNotifyingHost ((float) msg.getControllerValue() / 127.0f);
    }

    if (msg.getChannel() == 10)
    {
        if (msg.isNoteOn() && (int) pendingDrums.size() < maxPendingDrums)
        {
            const int voice = drumVoiceForNote (msg.getNoteNumber());
            if (voice >= 0)
                pendingDrums.push_back ({ s, voice, msg.getFloatVelocity() });
        }
        return;
    }

    if (s > rendered)
    {
        renderSynth (rendered, s - rendered);
        rendered = s;
    }
    if (msg.isNoteOn())
        engine.noteOn (msg.getNoteNumber(), msg.getFloatVelocity());
    else if (msg.isNoteOff())
        engine.noteOff (msg.getNoteNumber());
    else if (msg.isAllNotesOff() || msg.isAllSoundOff())
        releaseEngineVoice();
    else if (msg.isPitchWheel())
        engine.pitchBend = (float) (msg.getPitchWheelValue() - 8192) / 8192.0f;
    else if (msg.isController() && msg.getControllerNumber() == 1)
        engine.modWheel = (float) msg.getControllerValue() / 127.0f;
    else if (msg.isChannelPressure())
        engine.aftertouch = (float) msg.getChannelPressureValue() / 127.0f;
}

void ZunoVSTProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const CallbackMark mark (inCallback);
    const int n = buffer.getNumSamples();
    juce::ScopedNoDenormals noDenormals;
    // The load is measured for the editor's meter, while there is one.
    std::optional<juce::AudioProcessLoadMeasurer::ScopedTimer> loadTimer;
    if (editorOpen.load (std::memory_order_relaxed))
        loadTimer.emplace (loadMeasurer, n);

    takePanicRequest (midi);
    const int midiEvents = firstSound.noteMidi (midi.getNumEvents() + keyboardFifo.getNumReady());
    const double rate = currentRate();
    auto transport = readTransport (rate);
    followSong (transport);
    const auto moved = takeParameterMoves (false);
    updateEngineParams (moved.engine);
    updateRackParams (moved.rack);
    takeLines (moved.any());
    setEngineTransport (transport);

    beginSynthBlock (n);
    int rendered = 0; // the synth has rendered the block up to here
    routeKeyboardQueue (rendered);
    routeHostMidi (midi, n, rendered);
    renderSynth (rendered, n - rendered);

    const auto bus = busBuffers (buffer, n);
    if (! bus.ready)
        return;
    renderRack (scratchL.data(), scratchR.data(), bus.mainLeft, bus.mainRight, bus.out2Left, bus.out2Right,
                0, n, transport.beat, transport.beatsPerSample, transport.running, transport.tempo);
    feedRecorder (n);
    publishMeters();
    const float peak = outputPeak (bus, n);
    noteFirstSound (peak, transport, midiEvents, n, rate);
    advanceClocks (transport, n);
    analyserTaps.feedScope (bus.mainLeft, bus.mainRight, n);
    // The reference track replaces the output while it plays; the output's
    // own level is followed while it does not.
    if (! reference.play (bus.mainLeft, bus.mainRight, n, rate))
        reference.followOutputLevel (bus.mainLeft, bus.mainRight, n, rate, peak);
    analyserTaps.feedStereo (bus.mainLeft, bus.mainRight, n);
    foldToMono (bus, n);
}

void ZunoVSTProcessor::takePanicRequest (juce::MidiBuffer& midi) noexcept
{
    // Keys queued before the panic go with it.
    const int keyboardCount = keyboardFifo.getNumReady();
    if (panicRequest.exchange (false))
    {
        releaseEngineVoice();
        engine.reset();
        midi.clear();
        keyboardFifo.finishedRead (keyboardCount);
    }
}

ZunoVSTProcessor::HostPosition ZunoVSTProcessor::readPlayHead() const noexcept
{
    HostPosition host;
    if (auto* ph = getPlayHead())
    {
        if (auto pos = ph->getPosition())
        {
            host.known = true;
            if (auto bpm = pos->getBpm())
                host.tempo = *bpm;
            if (auto ppq = pos->getPpqPosition())
                host.beat = *ppq;
            host.playing = pos->getIsPlaying();
        }
    }
    if (! std::isfinite (host.tempo))
        host.tempo = 0.0;
    if (! std::isfinite (host.beat))
        host.beat = 0.0;
    // Beyond this no song lives, and the step clocks' counts would leave
    // their integers: the position is held at the edge.
    host.beat = juce::jlimit (-maxSongBeats, maxSongBeats, host.beat);
    return host;
}

ZunoVSTProcessor::BlockTransport ZunoVSTProcessor::readTransport (double rate) noexcept
{
    // The host's tempo whenever it reports one, else our own.
    const auto host = readPlayHead();
    const bool standalone = wrapperType == wrapperType_Standalone;
    double tempo = internalTempo.load();
    double hostPos = host.beat;
    bool playingNow = false;
    if (host.known && host.tempo > 1.0 && ! standalone)
    {
        tempo = host.playing ? host.tempo : std::max (20.0, host.tempo);
        playingNow = host.playing;
    }
    else if (host.known)
    {
        playingNow = standalone ? false : host.playing;
    }
    else
    {
        hostPos = 0.0;
    }
    // The internal tempo is set by the user and by stored states; never let an
    // unusable value reach a division.
    if (! std::isfinite (tempo) || tempo < 20.0)
        tempo = std::isfinite (tempo) && tempo > 1.0 ? tempo : 120.0;
    // Faster than this no clock keeps time, and a block would run its
    // positions out of range.
    tempo = std::min (tempo, maxTempo);
    hostPlaying.exchange (playingNow);

    BlockTransport t;
    t.tempo = tempo;
    t.hostPlays = hostPlaying.load();
    if (t.hostPlays)
    {
        t.beat = hostPos;
        t.running = true;
    }
    else if (clockRunning.load())
    {
        t.beat = internalBeat;
        t.running = true;
    }
    else
    {
        internalBeat = 0.0;
    }
    t.beatsPerSample = tempo / 60.0 / rate;
    return t;
}

void ZunoVSTProcessor::followSong (BlockTransport& t) noexcept
{
    // The host's own position wins over a start beat from the SONG page.
    const double from = song.playFrom.exchange (-1.0);
    if (from >= 0.0 && std::isfinite (from) && ! t.hostPlays)
    {
        internalBeat = from;
        if (t.running)
            t.beat = from;
    }
    applySong (t.beat, t.running);
}

ZunoVSTProcessor::ParameterMoves ZunoVSTProcessor::takeParameterMoves (bool all) noexcept
{
    using EB = zuno::EngineParamBinding;
    using RB = zuno::RackParamBinding;
    const int liveTranspose = transpose.load();
    const float liveThrow = filterThrow.load();
    ParameterMoves moved;
    if (! all && ! changedParams.pending() && liveTranspose == paramsTranspose && liveThrow == engineParams.filterThrow)
        return moved; // nothing moved
    if (all)
    {
        changedParams.take ([] (int) {});
        engineBinding.fill (engineParams, liveTranspose, liveThrow);
        rackBinding.fillDrums (drumParams);
        rackBinding.fillSynthChannel (synthChannel);
        rackBinding.fillDrumChannel (drumChannel);
        rackBinding.fillMix (mixParams);
        rackBinding.fillFx (fxParams);
        rackBinding.fillRec (recParams);
        paramsTranspose = liveTranspose;
        moved.engine = moved.rack = ~0u;
        return moved;
    }
    const RB::Blocks rack { drumParams, synthChannel, drumChannel, mixParams, fxParams, recParams };
    changedParams.take ([&] (int index) {
        moved.engine |= engineBinding.update (index, engineParams, liveTranspose);
        moved.rack |= rackBinding.update (index, rack);
    });
    if (liveTranspose != paramsTranspose)
    {
        engineBinding.applyTranspose (engineParams, liveTranspose);
        paramsTranspose = liveTranspose;
        moved.engine |= EB::voiceBlock;
    }
    if (! (liveThrow == engineParams.filterThrow))
    {
        engineParams.filterThrow = liveThrow;
        moved.engine |= EB::voiceBlock;
    }
    return moved;
}

void ZunoVSTProcessor::updateEngineParams (unsigned moved) noexcept
{
    // The song's hand-over is laid over a fresh copy each block it plays, and
    // the block after it ends; a copy the engine found a bad number in is
    // renewed each block, as the number comes again.
    const bool handOver = songSynthState != 0;
    const bool renew = moved != 0 || handOver || songHandedOver || engine.paramsRepaired();
    if (renew)
    {
        engine.params = engineParams;
        applySongToEngineParams (engine.params);
        songHandedOver = handOver;
    }
    engine.paramsHeld = ! renew;
    if ((moved & zuno::EngineParamBinding::masterBlock) != 0)
    {
        auto m = engineParams.master;
        m.outputGain = engineParams.masterGain;
        engine.master.setParams (m);
    }
}

void ZunoVSTProcessor::updateRackParams (unsigned moved) noexcept
{
    using RB = zuno::RackParamBinding;
    if (moved == 0)
        return;
    if ((moved & RB::fxBlock) != 0)
        for (int stage = 0; stage < 3; ++stage)
            insertRuns[(size_t) stage] = zuno::InsertStage::runs (fxParams, stage);
    if ((moved & RB::drumsBlock) != 0)
        drums.params = drumParams;
    if ((moved & RB::synthChannelBlock) != 0)
        synthStrip.update (synthChannel);
    if ((moved & RB::drumChannelBlock) != 0)
        drumStrip.update (drumChannel);
}

void ZunoVSTProcessor::setEngineTransport (const BlockTransport& t) noexcept
{
    transportPlaying = t.running;
    currentBpm = t.tempo;

    if (t.tempo > 1.0)
        engine.bpm = t.tempo;
    if (t.running && ! engine.hostPlaying)
    {
        engine.lastStep = -1;
        engine.arpIndex = -1;
        engine.ownClockRunning = false;
    }
    if (engine.hostPlaying && ! t.running && engine.params.play_mode != 0)
    {
        engine.releaseVoice();
        engine.lastStep = -1;
    }
    engine.hostPlaying = t.running;
    engine.hostBeat = t.beat;
}

void ZunoVSTProcessor::beginSynthBlock (int n) noexcept
{
    if ((int) scratchL.size() < n)
    {
        // Only reached when a host breaks its promised block size.
        scratchL.resize ((size_t) n, 0.0f);
        scratchR.resize ((size_t) n, 0.0f);
    }
    pendingDrums.clear();
    synthRenderedSilence = true;
    blockLength = n;
}

void ZunoVSTProcessor::routeKeyboardQueue (int& rendered) noexcept
{
    // Keys played on the editor's keyboard and pads join the block at its start.
    int s1, n1, s2, n2;
    if (const int ready = keyboardFifo.getNumReady(); ready > 0)
    {
        keyboardFifo.prepareToRead (ready, s1, n1, s2, n2);
        for (int i = 0; i < n1 + n2; ++i)
        {
            const auto& e = keyboardEvents[(size_t) (i < n1 ? s1 + i : s2 + i - n1)];
            routeMidi (juce::MidiMessage (e[0], e[1], e[2]), 0, rendered);
        }
        keyboardFifo.finishedRead (n1 + n2);
    }
}

void ZunoVSTProcessor::routeHostMidi (const juce::MidiBuffer& midi, int n, int& rendered) noexcept
{
    for (const auto meta : midi)
        routeMidi (meta.getMessage(), juce::jlimit (0, n, meta.samplePosition), rendered);
}

ZunoVSTProcessor::BusBuffers ZunoVSTProcessor::busBuffers (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    BusBuffers bus;
    const int mainChannels = outputMainChannels.load (std::memory_order_relaxed);
    if (mainChannels == 0 || buffer.getNumChannels() == 0)
        return bus;
    bus.ready = true;
    float* const* channels = buffer.getArrayOfWritePointers();
    const int mainFirst = outputMainFirst.load (std::memory_order_relaxed);
    bus.mainLeft = channels[mainFirst];
    if (mainChannels >= 2)
        bus.mainRight = channels[mainFirst + 1];
    else
    {
        if ((int) monoRight.size() < n)
            monoRight.resize ((size_t) n);
        std::fill (monoRight.begin(), monoRight.begin() + n, 0.0f);
        bus.mainRight = monoRight.data();
    }
    bus.mono = mainChannels == 1;
    if (const int out2First = outputOut2First.load (std::memory_order_relaxed); out2First >= 0)
    {
        bus.out2Left = channels[out2First];
        bus.out2Right = channels[out2First + 1];
    }
    return bus;
}

void ZunoVSTProcessor::feedRecorder (int n) noexcept
{
    // A try-lock inside; only an offline render may wait for the disk.
    recorder.write (scratchL.data(), scratchR.data(), n, isNonRealtime());
}

void ZunoVSTProcessor::publishMeters() noexcept
{
    engine.master.peakL.store (engine.master.peakHoldL);
    engine.master.peakR.store (engine.master.peakHoldR);
    engine.master.compGr.store (engine.master.compGrNow);
    engine.master.limitGr.store (engine.master.limitGrHold);
}

float ZunoVSTProcessor::outputPeak (const BusBuffers& bus, int n) const noexcept
{
    if (rackRenderedSilence)
        return 0.0f;
    // The largest magnitude told by its bits, which order like the
    // magnitudes; only a NaN among them needs the comparisons in their order.
    std::int32_t most = 0;
    for (int i = 0; i < n; ++i)
    {
        const auto a = (std::int32_t) zdsp::magnitudeBits (bus.mainLeft[i]);
        const auto b = (std::int32_t) zdsp::magnitudeBits (bus.mainRight[i]);
        most = most > a ? most : a;
        most = most > b ? most : b;
    }
    float peak = 0.0f;
    if (most <= 0x7f800000)
        std::memcpy (&peak, &most, sizeof peak);
    else
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::max (std::abs (bus.mainLeft[i]), std::abs (bus.mainRight[i])));
    return peak;
}

void ZunoVSTProcessor::noteFirstSound (float blockPeak, const BlockTransport& t, int midiEvents, int n, double rate) noexcept
{
    if (! firstSound.soundAfterSilence (blockPeak, n, rate))
        return;
    auto& snap = firstSound.snapshot;
    snap.peak = blockPeak;
    snap.beat = t.beat;
    snap.bpm = t.tempo;
    snap.hostPlaying = hostPlaying.load();
    snap.clockRunning = clockRunning.load();
    snap.playMode = engine.params.play_mode;
    snap.midiEvents = midiEvents;
    snap.seqStep = engine.seqStep.load();
    snap.drumStep = drumStep.load();
    snap.rollDrum = rollDrum.load();
    snap.drumHits = (int) pendingDrums.size();
    snap.msSinceMidi = firstSound.msSinceMidi();
    snap.liveFxMask = (fxStutter.load() ? 1 : 0) | (fxTapeStop.load() ? 2 : 0) | (fxGater.load() ? 4 : 0)
                      | (fxRiser.load() ? 8 : 0) | (fxFill.load() ? 16 : 0);
    firstSound.pending = true;
}

void ZunoVSTProcessor::advanceClocks (const BlockTransport& t, int n) noexcept
{
    if (clockRunning.load() && ! hostPlaying.load())
        internalBeat += n * t.beatsPerSample;
    blockEndBeat.exchange ((t.running ? t.beat : blockEndBeat.load()) + n * t.beatsPerSample);
    blockBeatsPerSample.store (t.beatsPerSample);
}

void ZunoVSTProcessor::foldToMono (const BusBuffers& bus, int n) noexcept
{
    if (bus.mono)
        for (int i = 0; i < n; ++i)
            bus.mainLeft[i] = (bus.mainLeft[i] + bus.mainRight[i]) * 0.5f;
}

void ZunoVSTProcessor::panic()
{
    clockRunning = false;
    rollDrum = -1;
    fxFill = false;
    fxStutter = false;
    fxTapeStop = false;
    fxGater = false;
    fxRiser = false;
    filterThrow = 0.0f;
    delayThrow = 0.0f;
    reverbThrow = 0.0f;
    transpose = 0;
    drums.muteMask = 0;
    for (int ch = 1; ch <= 16; ++ch)
        keyboardState.allNotesOff (ch);
    panicRequest = true;
}

struct ZunoVSTProcessor::EditorWatch : juce::ComponentListener
{
    explicit EditorWatch (ZunoVSTProcessor& p) : owner (p) {}
    void componentBeingDeleted (juce::Component& editor) override
    {
        editor.removeComponentListener (this);
        owner.editorOpen = false;
    }
    ZunoVSTProcessor& owner;
};

juce::AudioProcessorEditor* ZunoVSTProcessor::createEditor()
{
    auto* editor = new ZunoVSTEditor (*this);
    if (editorWatch == nullptr)
        editorWatch = std::make_unique<EditorWatch> (*this);
    editor->addComponentListener (editorWatch.get());
    editorOpen = true;
    provideLines(); // the pads' live recording and send delay
    return editor;
}


int ZunoVSTProcessor::getNumPrograms() { return (int) zuno::factoryPresets().size(); }
int ZunoVSTProcessor::getCurrentProgram() { return currentProgram; }
void ZunoVSTProcessor::setCurrentProgram (int n)
{
    const auto& list = zuno::factoryPresets();
    if (! juce::isPositiveAndBelow (n, (int) list.size()))
        return;
    {
        // Hosts call this from threads of their own. Such a call writes the
        // parameters' values only; the tree, the name and the announcement
        // wait for the message thread, which the announcement below reaches.
        const juce::ScopedLock sl (stateLock);
        currentProgram = n;
        // Written quietly and announced as one batch: a host that applies its
        // remembered program and then the session's state must end with the state.
        zuno::QuietWrites quiet (apvts);
        zuno::applyFactoryPreset (apvts, n);
        for (int index : quiet.changed())
            if (std::find (unannounced.begin(), unannounced.end(), index) == unannounced.end())
                unannounced.push_back (index);
        pendingPresetName = list[(size_t) n].name;
        presetNamePending = true;
        // The sound takes the program now; the tree's listeners only hear of it later.
        changedParams.markAll();
    }
    provideLines();
    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void ZunoVSTProcessor::takePendingProgram()
{
    if (presetNamePending)
    {
        presetName = pendingPresetName;
        presetNamePending = false;
    }
    zuno::copyValuesToTree (apvts, unannounced);
}

void ZunoVSTProcessor::handleAsyncUpdate()
{
    std::vector<int> indices;
    {
        const juce::ScopedLock sl (stateLock);
        takePendingProgram();
        indices.swap (unannounced);
    }
    // Each parameter is announced with the value it holds now, so a state
    // applied after the program is what the host hears. Outside the lock: the
    // host's side of an announcement may wait for its own thread, which may
    // be waiting for the lock.
    const auto& params = getParameters();
    for (int index : indices)
        if (auto* p = params[index])
            p->sendValueChangedMessageToListeners (p->getValue());
}

const juce::String ZunoVSTProcessor::getProgramName (int n)
{
    const auto& list = zuno::factoryPresets();
    return juce::isPositiveAndBelow (n, (int) list.size()) ? list[(size_t) n].name : juce::String();
}

namespace
{
juce::String joinDrumSlots (const std::array<zuno::DrumPattern, ZunoVSTProcessor::numSlots>& slots)
{
    juce::StringArray parts;
    for (const auto& p : slots)
        parts.add (p.toString());
    return parts.joinIntoString (";");
}

// A slot index attribute clamped to the slot range. Read digit by digit so that
// an absurdly long number saturates instead of overflowing; text without a
// number reads as 0, like a missing attribute.
int slotIndex (const juce::ValueTree& tree, const juce::Identifier& name)
{
    const auto text = tree.getProperty (name).toString().trim();
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = juce::jmin (v * 10 + (int) (*p - '0'), 1000);
    return juce::jlimit (0, ZunoVSTProcessor::numSlots - 1, negative ? -v : v);
}

// Tempo text: a whole number keeps one decimal place, anything else its digits.
juce::String tempoText (float bpm)
{
    const double v = (double) bpm;
    if (std::isfinite (v) && v == std::floor (v))
        return juce::String (v, 1);
    return juce::String (v);
}
} // namespace

void ZunoVSTProcessor::setLivePattern (const zuno::DrumPattern& p) noexcept
{
    for (int r = 0; r < numDrumRows; ++r)
        livePattern[(size_t) r].store (p.rows[r]);
}

zuno::DrumPattern ZunoVSTProcessor::getLivePattern() const noexcept
{
    zuno::DrumPattern p;
    for (int r = 0; r < numDrumRows; ++r)
        p.rows[r] = livePattern[(size_t) r].load();
    return p;
}

void ZunoVSTProcessor::selectSlot (int n)
{
    const juce::ScopedLock sl (stateLock);
    drumSlots[(size_t) juce::jlimit (0, numSlots - 1, drumSlot)] = getLivePattern();
    drumSlot = juce::jlimit (0, numSlots - 1, n);
    setLivePattern (drumSlots[(size_t) drumSlot]);
}

void ZunoVSTProcessor::selectSeqSlot (int n)
{
    const juce::ScopedLock sl (stateLock);
    seqSlots[(size_t) juce::jlimit (0, numSlots - 1, seqSlot)] = zuno::captureSlot (apvts);
    seqSlot = juce::jlimit (0, numSlots - 1, n);
    auto& slot = seqSlots[(size_t) seqSlot];
    if (slot.isNotEmpty())
        zuno::applySlot (apvts, slot);
    else
        slot = zuno::captureSlot (apvts);
}

std::unique_ptr<juce::XmlElement> ZunoVSTProcessor::createStateXml()
{
    const juce::ScopedLock sl (stateLock);
    takePendingProgram();
    drumSlot = juce::jlimit (0, numSlots - 1, drumSlot);
    seqSlot = juce::jlimit (0, numSlots - 1, seqSlot);

    auto state = apvts.copyState();
    state.setProperty ("presetName", presetName, nullptr);
    drumSlots[(size_t) drumSlot] = getLivePattern();
    state.setProperty ("drumSlots", joinDrumSlots (drumSlots), nullptr);
    state.setProperty ("drumSlot", drumSlot, nullptr);
    seqSlots[(size_t) seqSlot] = zuno::captureSlot (apvts);
    state.setProperty ("seqSlots", juce::StringArray (seqSlots.data(), numSlots).joinIntoString (";"), nullptr);
    state.setProperty ("seqSlot", seqSlot, nullptr);
    state.setProperty ("bpm", tempoText (internalTempo.load()), nullptr);
    auto xml = state.createXml();
    if (xml != nullptr)
        xml->addChildElement (song.toXmlFromCopy().release());
    return xml;
}

bool ZunoVSTProcessor::restoreDrumSlots (const juce::ValueTree& tree)
{
    // Slot texts are split and walked character by character, so one that is
    // not clean UTF-8 is ignored as a whole.
    const auto slotsText = tree.getProperty ("drumSlots").toString();
    if (slotsText.isEmpty() || ! zuno::isValidOutsideText (slotsText))
        return false;
    juce::StringArray pieces;
    pieces.addTokens (slotsText, ";", "");
    for (int i = 0; i < juce::jmin (numSlots, pieces.size()); ++i)
        drumSlots[(size_t) i].fromString (pieces[i]);
    drumSlot = slotIndex (tree, "drumSlot");
    setLivePattern (drumSlots[(size_t) drumSlot]);
    return true;
}

void ZunoVSTProcessor::restoreSeqSlots (const juce::ValueTree& tree)
{
    const auto text = tree.getProperty ("seqSlots").toString();
    if (text.isEmpty() || ! zuno::isValidOutsideText (text))
        return;
    juce::StringArray pieces;
    pieces.addTokens (text, ";", "");
    for (int i = 0; i < numSlots; ++i)
        seqSlots[(size_t) i] = i < pieces.size() ? pieces[i].trim() : juce::String();
    seqSlot = slotIndex (tree, "seqSlot");
}

void ZunoVSTProcessor::applyStateXml (const juce::XmlElement& xml)
{
    if (! xml.hasTagName (apvts.state.getType().toString()))
        return;
    const juce::ScopedLock sl (stateLock);
    auto tree = juce::ValueTree::fromXml (xml);
    if (! tree.isValid())
        return;
    // A program chosen before is overwritten here, name and all.
    takePendingProgram();

    presetName = tree.getProperty ("presetName", "Custom").toString();

    if (! restoreDrumSlots (tree) && tree.hasProperty ("drumPattern"))
    {
        // States of older versions carried one pattern only.
        drumSlots[0].fromString (tree.getProperty ("drumPattern").toString());
        drumSlot = 0;
        setLivePattern (drumSlots[0]);
    }

    if (tree.hasProperty ("bpm"))
    {
        const double bpm = tree.getProperty ("bpm").toString().getDoubleValue();
        if (std::isfinite (bpm) && bpm > 0.0)
            internalTempo = (float) bpm;
    }

    restoreSeqSlots (tree);

    // The arrangement is not part of the parameter tree.
    for (auto child = tree.getChildWithName ("Song"); child.isValid(); child = tree.getChildWithName ("Song"))
        tree.removeChild (child, nullptr);
    zuno::checkStateTree (apvts, tree);
    apvts.replaceState (tree);
    zuno::settleSteppedParameters (*this);

    if (auto* songXml = xml.getChildByName ("Song"))
        song.fromXml (songXml, apvts);
}

void ZunoVSTProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    // Copying the tree flushes pending parameter values into it, with undo.
    const HostThreadScope hostThread (*this);
    const juce::ScopedLock sl (stateLock);
    if (auto xml = createStateXml())
        copyXmlToBinary (*xml, dest);
}

void ZunoVSTProcessor::setStateInformation (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return;
    const HostThreadScope hostThread (*this);
    const juce::ScopedLock sl (stateLock);
    if (auto xml = zuno::readOutsideXmlBlock (data, (size_t) size))
        applyStateXml (*xml);
    provideLines();
}
