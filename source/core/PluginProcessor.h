#pragma once
// The audio processor of one plug-in instance: the parameter tree, the sound
// engine and everything the editor and the host reach.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include "core/AnalyserTaps.h"
#include "core/ChangedParameters.h"
#include "core/DrumPattern.h"
#include "core/EngineParamBinding.h"
#include "core/GuardedTimer.h"
#include "core/RackParamBinding.h"
#include "core/ReferencePlayer.h"
#include "core/SeqPattern.h"
#include "core/Song.h"
#include "engine/ChannelStrip.h"
#include "engine/DrumSynth.h"
#include "engine/Engine.h"
#include "engine/InsertEffects.h"
#include "engine/LiveFx.h"
#include "engine/RackParams.h"
#include "engine/RecChain.h"
#include "engine/Reverb.h"
#include "engine/StereoDelay.h"
#include "media/AudioRecorder.h"
#include "media/Atem.h"
#include "media/PcCapture.h"
#include "media/Restreamer.h"
#include <array>
#include <limits>
#include <atomic>
#include <mutex>
#include <vector>

class ZunoVSTProcessor : public juce::AudioProcessor,
                         private juce::MidiKeyboardState::Listener,
                         private juce::AsyncUpdater
{
public:
    // The 500 ms housekeeping timer (message thread): closes the undo step of
    // the last gesture, saves learned controllers and writes the sound log.
    class SoundLog
    {
    public:
        explicit SoundLog (ZunoVSTProcessor& p) : owner (p) {}
        void startTimer (int intervalMs) { timer.start (intervalMs); }
        void stopTimer() { timer.stop(); }
        void timerCallback();

    private:
        ZunoVSTProcessor& owner;
        // Last member: stopped and let go before the rest goes.
        zuno::GuardedTimer timer { [this] { timerCallback(); } };
    };

    // What was going on when the output became audible after a silence; filled
    // by the audio thread while snapshotPending is false, read by the timer
    // while it is true.
    struct SoundSnapshot
    {
        double peak = 0.0;
        double beat = 0.0;
        double bpm = 0.0;
        bool hostPlaying = false;
        bool clockRunning = false;
        int playMode = 0;
        int midiEvents = 0;
        int seqStep = -1;
        int drumStep = -1;
        int rollDrum = -1;
        int drumHits = 0;
        double msSinceMidi = -1.0;
        // Live-effect triggers as bits (stutter, tape, gate, riser, fill), so
        // the audio thread builds no text; the timer turns them into names.
        int liveFxMask = 0;
    };

    // Watches the output for the first sound after two seconds of silence,
    // with the snapshot of that moment for the sound log (audio thread, but
    // for pending, which the timer clears once it has read the snapshot).
    struct FirstSoundWatch
    {
        std::atomic<bool> pending { false };
        SoundSnapshot snapshot;
        int silentBlocks = 0;
        double lastMidiTime = 0.0; // high-resolution millisecond counter of the last block with MIDI, 0 = never

        // Notes a block with this many MIDI events; returns the count.
        int noteMidi (int events) noexcept
        {
            if (events > 0)
                lastMidiTime = juce::Time::getMillisecondCounterHiRes();
            return events;
        }
        // Counts a block of this peak; true when it ends a silence of more
        // than two seconds and the last snapshot has been read.
        bool soundAfterSilence (float blockPeak, int n, double rate) noexcept
        {
            if (n <= 0 || blockPeak < 0.003f)
            {
                ++silentBlocks;
                return false;
            }
            const bool first = (double) silentBlocks * n / rate > 2.0 && ! pending.load();
            silentBlocks = 0;
            return first;
        }
        double msSinceMidi() const noexcept
        {
            return lastMidiTime > 0.0 ? juce::Time::getMillisecondCounterHiRes() - lastMidiTime : -1.0;
        }
    };

    // The live-effect names of a mask, each followed by one blank.
    static juce::String liveFxNames (int mask);
    // One sound-log line without its time stamp and line end.
    juce::String soundLogLine (const SoundSnapshot&) const;

    // One recorded parameter move.
    struct AutoEvent
    {
        int paramIndex = 0;
        float value = 0.0f;
        double beat = 0.0;
    };

    // Bounded queue of recorded moves with one reader (the song timer). Any
    // number of threads may write at once (hosts deliver automation from
    // several threads); a writer never waits: it claims a cell with one
    // compare-and-swap and drops the move when the queue is full.
    class AutoQueue
    {
    public:
        static constexpr int capacity = 4096;
        AutoQueue() noexcept;
        bool push (const AutoEvent& e) noexcept;
        // Takes up to maxEvents moves in write order; returns how many.
        int pop (AutoEvent* out, int maxEvents) noexcept;

    private:
        struct Cell
        {
            std::atomic<std::size_t> sequence { 0 };
            AutoEvent event;
        };
        std::array<Cell, capacity> cells;
        std::atomic<std::size_t> writePos { 0 };
        std::size_t readPos = 0;
    };

    // The message-thread side of the song: records parameter moves while the
    // song plays armed, keeps the audio thread's slot copies fresh and lets
    // the editor's slots follow the playing block.
    class SongHelper : public juce::AudioProcessorParameter::Listener
    {
    public:
        explicit SongHelper (ZunoVSTProcessor&);
        ~SongHelper() override;
        void parameterValueChanged (int parameterIndex, float newValue) override;
        void parameterGestureChanged (int, bool) override {}
        void timerCallback();
        // Records everything one queue holds.
        void drain (AutoQueue& queue);
        void refreshCaches();

        ZunoVSTProcessor& processor;
        int tickCount = 0;

    private:
        std::vector<AutoEvent> batch;
        std::atomic<juce::Thread::ThreadID> messageThread { nullptr };
        zuno::GuardedTimer timer { [this] { timerCallback(); } };
    };

    // One channel-10 drum hit queued for the rack render.
    struct PendingDrum
    {
        int sample = 0;
        int voice = 0;
        float velocity = 0.0f;
    };

    static constexpr int numDrumRows = 9;
    static constexpr int maxPendingDrums = 250;

    ZunoVSTProcessor();
    ~ZunoVSTProcessor() override;

    const juce::String getName() const override { return "ZunoVST"; }
    void prepareToPlay (double sampleRate, int blockSize) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 4.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override;
    void setStateInformation (const void*, int) override;
    bool isBusesLayoutSupported (const BusesLayout&) const override;

    // The product folder Documents/ZunoVST (created on demand).
    static juce::File getZunoFolder();
    // The web tool's address (vizor-url.txt in the product folder, or the built-in one).
    static juce::String vizorUrl();

    // State as one XML element (parameters plus the instance's own attributes).
    // Writing brings the current slots up to date with what plays (the live
    // drum pattern, the step parameters) first, so saving twice gives one text.
    std::unique_ptr<juce::XmlElement> createStateXml();
    void applyStateXml (const juce::XmlElement&);
    // The synth slots of a state or preset tree (attributes seqSlots, seqSlot);
    // leaves the slots alone when the tree carries none.
    void restoreSeqSlots (const juce::ValueTree& tree);
    // The drum slots of a state or preset tree (attributes drumSlots, drumSlot)
    // and the live pattern; false, with nothing changed, when it carries none.
    bool restoreDrumSlots (const juce::ValueTree& tree);

    // Pattern slots. The live pattern is what the drum clock plays; the current
    // drum slot may lag behind it until it is left or the state is written.
    void setLivePattern (const zuno::DrumPattern& p) noexcept;
    zuno::DrumPattern getLivePattern() const noexcept;
    // Stores the live pattern into the slot being left, then loads slot n (clamped).
    void selectSlot (int n);
    // Stores the step parameters into the slot being left, then loads slot n
    // (clamped); an empty slot adopts the sequence that plays.
    void selectSeqSlot (int n);

    // MIDI learn: bindings of controller numbers to parameters, kept in
    // midilearn.xml in the product folder for the whole installation.
    void startLearn (const juce::String& id);
    void forgetLearn (const juce::String& id);
    void forgetAllLearn();
    int ccForParam (const juce::String& id) const;
    void loadLearn();
    void saveLearn();
    // Index of the first ranged parameter with this id, or -1.
    int paramIndex (const juce::String& id) const;

    // Reference track: load a file (empty result on success, else the message
    // to show), remove it, switch listening. Defined in ReferenceTrack.cpp.
    juce::String loadReference (const juce::File& file);
    void clearReference();
    void setReferenceOn (bool on);

    // The WAV recorder's start and stop (the REC buttons).
    bool startAudioRecording();
    void stopAudioRecording();

    // The editor's PANIC command: clears the performance state now and leaves
    // the engine reset to the next audio block. Any thread.
    void panic();

    // Serialises host entry points that touch the parameter tree and state. On
    // Linux the VST3 wrapper may call them from its own message thread while
    // the instance's timers run on JUCE's; everything of that kind takes this.
    juce::CriticalSection& getStateLock() noexcept { return stateLock; }

    // ---- shared with the editor and the media services ----
    // The step objects of the audio callback keep their state; the names
    // beside them are how the editor and the tests reach it.
    zuno::AnalyserTaps analyserTaps;
    juce::AbstractFifo& scopeFifo = analyserTaps.scopeFifo;
    std::vector<float>& scopeBuffer = analyserTaps.scopeBuffer;
    juce::AbstractFifo& stereoFifo = analyserTaps.stereoFifo;
    std::vector<float>& stereoBuffer = analyserTaps.stereoBuffer;
    juce::UndoManager undoManager { 30000, 40 };
    juce::AudioProcessorValueTreeState apvts;

    std::array<std::atomic<int>, 128> learnMap;
    std::atomic<int> learnArmed { -1 };
    std::atomic<bool> learnChanged { false };

    zuno::ReferencePlayer reference;
    juce::SpinLock& referenceLock = reference.lock;
    juce::AudioBuffer<float>& referenceBuffer = reference.buffer;
    double& referenceRate = reference.rate;
    double& referencePos = reference.pos;
    std::atomic<bool>& referenceOn = reference.on;
    std::atomic<bool>& referenceLoaded = reference.loaded;
    std::atomic<float>& referenceGain = reference.gain;
    std::atomic<float>& outputLevel = reference.outputLevel;
    float& referenceRms = reference.rms;
    juce::String& referenceName = reference.name;
    std::vector<float>& referenceSpectrum = reference.spectrum;

    juce::AudioProcessLoadMeasurer loadMeasurer; // measured while the editor is open
    std::atomic<bool> editorOpen { false };
    juce::MidiKeyboardState keyboardState;
    std::atomic<bool> clockRunning { false };
    std::atomic<float> internalTempo { 128.0f };
    std::atomic<bool> transportPlaying { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<double> blockEndBeat { 0.0 };
    std::atomic<double> blockBeatsPerSample { 0.0 }; // one sample in beats, in the last block

    zuno::DrumSynth drums;
    std::array<std::atomic<std::uint16_t>, numDrumRows> livePattern;

    // Slot memories, message thread only (the audio thread reads livePattern).
    static constexpr int numSlots = 8;
    std::array<zuno::DrumPattern, numSlots> drumSlots;
    int drumSlot = 0;
    std::array<juce::String, numSlots> seqSlots;
    int seqSlot = 0;

    std::atomic<int> rollDrum { -1 };
    std::atomic<int> rollDivision { 2 };
    std::atomic<bool> fxFill { false }, fxStutter { false }, fxTapeStop { false }, fxGater { false }, fxRiser { false };
    std::atomic<float> filterThrow { 0.0f }, delayThrow { 0.0f }, reverbThrow { 0.0f };
    std::atomic<int> transpose { 0 };
    std::atomic<bool> panicRequest { false };
    FirstSoundWatch firstSound;
    std::atomic<bool>& snapshotPending = firstSound.pending;
    SoundSnapshot& soundSnapshot = firstSound.snapshot;
    std::unique_ptr<SoundLog> soundLog;
    std::array<std::atomic<float>, 2> channelPeak;
    zuno::AudioRecorder recorder;
    zuno::RecChain recChain;
    zatem::AtemClient atem;
    zuno::PcCapture pcCapture;
    zuno::Restreamer restreamer; // reads restream.xml; stops its relay and joins its threads when it goes

    // ---- the song ----
    zuno::Song song;
    AutoQueue autoQueueMessage, autoQueueOther;
    // The slots the editor shows, published for the audio thread by the song timer.
    std::atomic<int> lastSynthSlot { 0 }, lastDrumSlot { 0 };
    // Song playback hand-over, audio thread only. Synth: 0 song off, 1 play
    // songSynthSlot, 2 silence, 3 play the step parameters. Drums: 0 the live
    // pattern plays, 1 songDrumPattern plays, 2 no drum steps.
    int songSynthState = 0;
    int songDrumState = 0;
    zuno::SynthSlot songSynthSlot;
    zuno::DrumPattern songDrumPattern;
    // Per parameter index: millisecond-counter time until which the user's own
    // move wins over the parameter's lane.
    std::unique_ptr<std::atomic<double>[]> touchedUntil;
    int touchedCount = 0;
    std::unique_ptr<SongHelper> songHelper;

    // Maps the block's beat onto the arrangement (audio thread, never waits).
    void applySong (double beat, bool playing) noexcept;
    // Applies the song's synth hand-over to the block's engine parameters.
    void applySongToEngineParams (zuno::EngineParams&) const noexcept;

    // Editing the arrangement (message thread); invalid indices do nothing.
    void songAddBlock (int i);
    void songDuplicateBlock (int i);
    void songDeleteBlock (int i);
    void songMoveBlock (int i, int delta);
    void songSetBlock (int i, int bars, int synthSlotIndex, int drumSlotIndex);
    void songClearLane (int i);
    void songClearAll();
    void songDrawLane (int lane, double beat0, double beat1, float value0, float value1);
    void songPlayFrom (int block);
    juce::StringArray songLaneNames();

    // ---- user presets and A/B compare ----
    // Documents/ZunoVST/Presets, created when missing.
    juce::File getUserPresetFolder();
    // False (with presetError set and the old preset name kept) when the name
    // is empty or the file could not be written.
    bool saveUserPreset (const juce::String& name);
    // False (with presetError set, nothing changed) when the file is no preset.
    bool loadUserPreset (const juce::File& file);
    bool loadPresetXml (const juce::XmlElement& element, const juce::String& name);
    // Why the last save or load failed (empty after a success).
    juce::String presetError;
    void selectAB (int n);
    void copyABToOther();
    std::array<std::unique_ptr<juce::XmlElement>, 2> abSnapshots;
    int abIndex = 0;

    zuno::Engine engine;
    zuno::EngineParams engineParams;

    zuno::DrumParams drumParams;
    zuno::ChannelParams synthChannel, drumChannel;
    zuno::FxParams fxParams;
    zuno::MixParams mixParams;
    zuno::RecParams recParams;

    zuno::ChannelStrip synthStrip, drumStrip;
    std::array<zuno::InsertStage, 3> inserts; // synth, drums, sum
    std::array<bool, 3> insertRuns {};        // InsertStage::runs of fxParams, per stage
    zdsp::StereoDelay sendDelay;
    zdsp::Reverb sendReverb;
    std::array<zuno::LiveFx, 3> liveFx; // synth, drums, sum
    float ringPhase = 0.0f;
    juce::Random fillRandom;
    // Absolute count of the last drum step handled. "None" must be a value no
    // step can have: pre-roll counts are negative, and count -1 is step 15.
    static constexpr std::int64_t noStep = std::numeric_limits<std::int64_t>::min();
    std::int64_t lastStepCount = noStep;
    double lastRollSlot = -1.0;

    // The rack's block settings worked out of their inputs, kept while these hold.
    struct RackSettings
    {
        static constexpr float unset = std::numeric_limits<float>::quiet_NaN();
        float rawLength = unset, rawRate = unset, shuffle = unset;
        int length = 16;
        double stepLen = 0.25, swingPoint = 0.25;
        double bpm = -1.0;
        int delayDiv = -1, sendBDiv = -1;
        float insertDelaySeconds = 0.0f, sendBSeconds = 0.0f;
        float xfader = unset;
        int xfCurve = -1;
        float gainA = 1.0f, gainB = 1.0f;
    } rackSettings;

    // The synth wrote only silence (+0) into the scratch buffers this block;
    // the rack wrote only silence to the main output.
    bool synthRenderedSilence = false, rackRenderedSilence = false;
    int blockLength = 0; // of the block being rendered

    // The per-sample mixing desk: drum clock and voices, inserts, live effects,
    // channel strips, crossfader, sends, master chain, recording chain, outputs.
    void renderRack (float* inL, float* inR, float* outL, float* outR, float* out2L, float* out2R,
                     int start, int numSamples, double beatPos, double beatsPerSample, bool playing, double bpm) noexcept;

    // The host may ask and change it from any thread.
    std::atomic<int> currentProgram { 0 };
    // Message thread (or a host call holding the message manager's lock).
    juce::String presetName { "Init" };
    std::atomic<double> currentBpm { 120.0 };
    double internalBeat = 0.0;
    std::atomic<int> drumStep { -1 };

    std::vector<float> scratchL, scratchR;
    std::vector<PendingDrum> pendingDrums;

    // General MIDI drum notes 35..56 to drum voices; bit k of the mask marks note 35 + k as taken.
    static constexpr std::array<int, 22> gmDrumVoice { 0, 0, 7, 1, 2, 1, 5, 3, 5, 3, 5, 4, 6, 6, -1, 6, -1, -1, -1, 7, -1, 7 };
    static constexpr std::uint32_t gmDrumMask = 0x3FFFu | (1u << 15) | (1u << 19) | (1u << 21);
    // Drum voice of a channel-10 note, or -1 when the note is not taken.
    static int drumVoiceForNote (int note) noexcept;

    // The drum hits of the last block (for the drum computer and for tests).
    const std::vector<PendingDrum>& getPendingDrums() const noexcept { return pendingDrums; }

private:
    static BusesProperties makeBuses();
    // Notes when the editor goes (the message thread deletes it).
    struct EditorWatch;
    std::unique_ptr<EditorWatch> editorWatch;
    void processorLayoutsChanged() override;

    // On-screen keyboard and pads: their notes reach the audio thread through a
    // lock-free queue, so the callback never takes the keyboard state's lock.
    void handleNoteOn (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void pushKeyboardEvent (const juce::MidiMessage&) noexcept;

    // ---- the audio callback's steps, in the order processBlock runs them ----
    // Besides these: the song (applySong), the effects' lines (takeLines), the
    // rack (renderRack) and the step objects above (firstSound, analyserTaps,
    // reference). The steps are inline and defined beside processBlock, the
    // one caller of most, so that the callback costs what one function would.

    // A panic asked for: the engine reset, the block's MIDI and the queued keys dropped.
    inline void takePanicRequest (juce::MidiBuffer&) noexcept;

    // What the host's play head says, every number finite and in range.
    struct HostPosition
    {
        bool known = false; // the play head gave a position
        double tempo = 0.0; // 0 when the host gives none
        double beat = 0.0;
        bool playing = false;
    };
    inline HostPosition readPlayHead() const noexcept;
    // The block's place in time: the host's while it plays, else the internal
    // clock's (which stands at 0 while it stops).
    struct BlockTransport
    {
        double tempo = 120.0;       // BPM, over 1 (20 unless the host plays) and at most 1000
        double beat = 0.0;          // at the block's start
        bool running = false;       // the host plays or the internal clock runs
        bool hostPlays = false;
        double beatsPerSample = 0.0;
    };
    // Also publishes the host's play state (hostPlaying).
    inline BlockTransport readTransport (double rate) noexcept;
    // A start beat the SONG page asked for (the host's own position wins),
    // then the arrangement at the block's beat.
    inline void followSong (BlockTransport&) noexcept;

    // The parameter blocks. takeParameterMoves brings them up to date with
    // the parameters that moved since the last block (every one when all);
    // the updates hand what moved on: the synth's block with the song's
    // hand-over to the engine and the master chain's settings; the drum
    // block, the insert stages and the channel strips' settings.
    // engineParams holds the parameters as they are, engine.params what plays.
    struct ParameterMoves
    {
        unsigned engine = 0, rack = 0; // the bindings' block bits
        bool any() const noexcept { return engine != 0 || rack != 0; }
    };
    inline ParameterMoves takeParameterMoves (bool all) noexcept;
    inline void updateEngineParams (unsigned moved) noexcept;
    inline void updateRackParams (unsigned moved) noexcept;
    zuno::EngineParamBinding engineBinding;
    zuno::RackParamBinding rackBinding;
    // After the tree: it leaves the tree's listener lists before the tree goes.
    zuno::ChangedParameters changedParams;
    int paramsTranspose = 0;      // the live transpose engineParams.root holds
    bool songHandedOver = false;  // engine.params carries a song hand-over

    // The engine's clock follows the block's transport (and the editor's tempo and play state with it).
    inline void setEngineTransport (const BlockTransport&) noexcept;

    // The synth: its scratch buffers and the drum queue readied, the queued
    // keys and the block's MIDI routed (rendering up to each event), the rest
    // of the block rendered.
    inline void beginSynthBlock (int n) noexcept;
    inline void routeKeyboardQueue (int& rendered) noexcept;
    inline void routeHostMidi (const juce::MidiBuffer&, int n, int& rendered) noexcept;
    void routeMidi (const juce::MidiMessage&, int samplePos, int& rendered) noexcept;
    void renderSynth (int start, int count) noexcept;
    // Releases the engine's voice: held notes dropped, the key-started clock
    // stopped, both envelopes to release.
    void releaseEngineVoice() noexcept;
    static constexpr int keyboardQueueSize = 1024;
    juce::AbstractFifo keyboardFifo { keyboardQueueSize };
    std::array<std::array<juce::uint8, 3>, keyboardQueueSize> keyboardEvents {};

    // Where the block's outputs go: the main pair (a mono output renders its
    // right half into monoRight and is folded at the end) and Out 2 when it
    // is enabled; ready is false without a main output.
    struct BusBuffers
    {
        bool ready = false;
        bool mono = false;
        float* mainLeft = nullptr;
        float* mainRight = nullptr;
        float* out2Left = nullptr;
        float* out2Right = nullptr;
    };
    inline BusBuffers busBuffers (juce::AudioBuffer<float>&, int n) noexcept;
    // The output channels in processBlock's buffer (see processorLayoutsChanged).
    std::atomic<int> outputMainChannels { 0 }, outputMainFirst { 0 }, outputOut2First { -1 };
    // Zeros standing in for the right channel of a mono main output.
    std::vector<float> monoRight;

    // The recording signal the rack left in the scratch buffers to the recorder.
    inline void feedRecorder (int n) noexcept;
    // The master bus's meters, held over the block, for the editor.
    inline void publishMeters() noexcept;
    // The block's output peak, 0 when the rack wrote only silence.
    inline float outputPeak (const BusBuffers&, int n) const noexcept;
    // The snapshot for the sound log when the block is the first sound after a silence.
    inline void noteFirstSound (float blockPeak, const BlockTransport&, int midiEvents, int n, double rate) noexcept;
    // The internal clock and the block-end beat (the switcher's and the rack's) move on.
    inline void advanceClocks (const BlockTransport&, int n) noexcept;
    // A mono main output gets the mid of the rendered pair.
    static inline void foldToMono (const BusBuffers&, int n) noexcept;

    double currentRate() const noexcept;

    // ---- the effects' long lines (EffectLines.cpp) ----
    // The delay lines and the live effects' recordings are made, off the
    // audio thread, once a setting needs them, and kept from then on: the
    // synth's delay once its mix is up or a matrix slot aims at it, the send
    // delay once a channel sends to it (or an editor, whose pads throw into it,
    // is open), an insert delay once it is on for its stage, a recording once
    // an editor (whose pads play it) is open and its stage is the live target.
    // A line on its way passes the signal on for the blocks until it arrives.
    enum EffectLine : int
    {
        synthDelayLine,
        sendDelayLine,
        insertDelayLine,                 // + stage
        liveLine = insertDelayLine + 3,  // + stage
        numEffectLines = liveLine + 3
    };
    struct LineUse; // the settings a need follows
    static unsigned linesFor (const LineUse&) noexcept;
    LineUse lineUseOfBlocks() const noexcept;
    LineUse lineUseOfTree() const noexcept;
    // Makes the lines the settings need (never on the audio thread).
    void provideLines();
    // The audio thread at a block start: takes the lines made for it, asks
    // for those the blocks need and lack.
    void takeLines (bool settingsMoved) noexcept;
    // Prepares every effect with a line, with its lines when they are needed now.
    void prepareLines (double sampleRate);
    bool onMessageThread() const noexcept;

    struct LineSlot
    {
        std::vector<float> left, right;
        std::atomic<int> state { 0 }; // 0 free, 1 made for the audio thread, 2 taken (holds what was given back)
        std::size_t length = 0;
    };
    std::array<LineSlot, numEffectLines> lineSlots;
    std::mutex linesLock;                      // held by whoever makes lines or prepares
    unsigned linesGiven = 0;                   // under linesLock: made since the last prepare
    std::atomic<unsigned> linesWanted { 0 };   // asked for by the audio thread
    std::atomic<bool> linesMade { false };     // some slot holds lines for the audio thread
    unsigned linesHeld = 0, linesAsked = 0;    // audio thread
    bool linesEditor = false;                  // audio thread: editorOpen at the last look
    std::atomic<bool> inCallback { false };
    std::atomic<juce::Thread::ThreadID> linesMessageThread { nullptr };

    // The drum clock reads these straight from the tree each block.
    const std::atomic<float>* rawDmLength = nullptr;
    const std::atomic<float>* rawDmRate = nullptr;
    const std::atomic<float>* rawDmShuffle = nullptr;
    const std::atomic<float>* rawDmPlay = nullptr;
    void triggerDrum (int voice, float gain) noexcept;
    juce::CriticalSection stateLock;
    // What a program change leaves for the message thread, under stateLock:
    // the parameters it changed quietly (their tree entries may lag and the
    // host has not heard of them yet) and the program's name.
    std::vector<int> unannounced;
    juce::String pendingPresetName;
    bool presetNamePending = false;
    // Brings the tree and the preset name up to what the last program set.
    // Message thread or with the message manager locked, under stateLock.
    void takePendingProgram();
    void handleAsyncUpdate() override;

    // Hears the settings lines follow; makes the lines at once on the message thread.
    struct LineListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit LineListener (ZunoVSTProcessor&);
        ~LineListener() override;
        void parameterChanged (const juce::String&, float) override;
        ZunoVSTProcessor& owner;
        juce::StringArray ids;
    };
    std::unique_ptr<LineListener> lineListener;
    // Makes the lines the audio thread asked for (message thread).
    zuno::GuardedTimer linesTimer { [this] {
        linesMessageThread = juce::Thread::getCurrentThreadId();
        provideLines();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunoVSTProcessor)
};
