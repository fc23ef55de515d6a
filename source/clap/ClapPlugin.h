#pragma once
// One CLAP plug-in instance around one juce::AudioProcessor from
// createPluginFilter. Knows nothing of the processor beyond that interface.
#include "clap/ClapAbi.h"
#include "clap/ClapEventLoop.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <atomic>
#include <memory>
#include <pthread.h>
#include <vector>

namespace zuno::clap
{
// Host parameter id of a parameter: FNV-1a (32 bit) of its string id, top bit
// cleared. It depends only on the id text, so it survives reordering and new
// parameters; the test host pins a known value so the scheme cannot drift.
clap_id paramIdFor (const juce::String& stringId) noexcept;

extern const clap_plugin_descriptor_t descriptor;

class ClapPlugin final : private juce::AudioProcessorParameter::Listener,
                         private juce::AudioProcessorListener,
                         private juce::ComponentListener
{
public:
    explicit ClapPlugin (const clap_host_t* host);
    ~ClapPlugin() override;

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

private:
    struct Param
    {
        juce::AudioProcessorParameter* param = nullptr;
        clap_id id = CLAP_INVALID_ID;
        int steps = 0; // 0: continuous 0..1; otherwise the value is a whole number first..first+steps-1
        double first = 0.0; // a stepped parameter's lowest value in its own units (an octave switch: -3)
        // Changes made inside the instance (editor, MIDI learn, presets) wait
        // here for the next process or flush to reach the host.
        std::atomic<std::uint32_t> pending { 0 };
        std::atomic<float> pendingValue { 0.0f };
    };
    enum : std::uint32_t { pendingBegin = 1, pendingValue = 2, pendingEnd = 4 };

    // Play head handed to the processor; filled from the host transport per block.
    struct PlayHead final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    static ClapPlugin& from (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

    // clap_plugin
    bool init();
    bool activate (double rate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    void reset();
    clap_process_status process (const clap_process_t*);
    const void* getExtension (const char* id);
    void onMainThread();
    // Asks the host for one on_main_thread call; repeated asks before it comes are dropped.
    void requestCallback();
    // Tells the host that the state changed: at once on its main thread (a
    // host may never run the callbacks it is asked for), else from the next
    // main-thread callback.
    void markStateDirty();
    bool onHostMainThread() const noexcept;

    // parameters
    Param* findParam (clap_id id) const noexcept;
    double toClap (const Param&, float normalised) const noexcept;
    float toNormalised (const Param&, double value) const noexcept;
    void applyHostValue (Param&, double value);
    bool handleParamEvent (const clap_event_header_t*);
    void pushPendingParams (const clap_output_events_t*);
    void flush (const clap_input_events_t*, const clap_output_events_t*);
    void parameterValueChanged (int index, float newValue) override;
    void parameterGestureChanged (int index, bool starting) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    // process helpers
    void readTransport (const clap_event_transport_t*, int atSample);
    void addMidi (const clap_event_header_t*, int segmentStart, int blockFrames);
    void renderSegment (const clap_process_t*, int start, int end);

    // gui
    bool guiCreate (const char* api, bool floating);
    void guiDestroy();
    bool guiSetParent (const clap_window_t*);
    bool guiGetSize (std::uint32_t* w, std::uint32_t* h);
    bool guiResizeHints (clap_gui_resize_hints_t*);
    bool guiAdjustSize (std::uint32_t* w, std::uint32_t* h);
    bool guiSetSize (std::uint32_t w, std::uint32_t h);
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    // state
    bool saveState (const clap_ostream_t*);
    bool loadState (const clap_istream_t*);
    // A preset the discovery factory announced (kind PLUGIN, key = program name).
    bool loadPreset (std::uint32_t kind, const char* location, const char* key);

    template <typename T>
    const T* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const T*> (host->get_extension (host, id)) : nullptr;
    }

    const clap_host_t* host;
    clap_plugin_t plugin {};
    HostEventLoop eventLoop;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<Param[]> params;
    int numParams = 0;
    std::vector<std::pair<clap_id, int>> idIndex; // sorted by id
    std::atomic<bool> anyPending { false };
    // The thread inside process; the thread handing host values to the
    // processor (process or flush, never both at once); the main thread while
    // it loads a host state. Change reports from the last two are not echoed.
    std::atomic<pthread_t> processThread { pthread_t {} }, applyingThread { pthread_t {} }, loadingThread { pthread_t {} };
    std::atomic<bool> stateDirty { false }, latencyDirty { false }, paramInfoDirty { false }, callbackRequested { false };

    const clap_host_params_t* hostParams = nullptr;
    const clap_host_state_t* hostState = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    pthread_t initThread {}; // the host's main thread (init comes on it), when the host cannot tell

    bool active = false;
    double sampleRate = 0.0;
    int maxFrames = 0;
    bool out2Active = true;
    int reportedLatency = 0;

    // Pre-sized in activate, so process never allocates.
    juce::MidiBuffer midi;
    std::size_t midiBytes = 0, midiCapacity = 0;
    juce::AudioBuffer<float> spare; // stands in for ports the host does not give
    PlayHead playHead;
    double blockPpq = 0.0, blockSeconds = 0.0;
    std::int64_t blockSamples = 0, blockStartSample = 0;

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool inHostResize = false;
};
} // namespace zuno::clap
