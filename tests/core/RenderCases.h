#pragma once
// Fixed renders of the whole instrument (synth, drums, rack, master), driven
// the way a host drives processBlock: the golden-render test fingerprints them
// and the instruction-count benchmark measures them.
#include "core/DrumPresets.h"
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ztest
{
struct RenderHead : juce::AudioPlayHead
{
    double bpm = 120.0, ppq = 0.0;
    bool playing = false;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        return info;
    }
};

// One processor at 48 kHz with a host transport; renders stereo, interleaved.
struct RenderRig
{
    static constexpr double rate = 48000.0;
    ZunoVSTProcessor p;
    RenderHead head;
    std::function<void (int sample, juce::MidiBuffer&, int blockLength)> midi; // events of the block starting at `sample`
    std::function<void()> beforeBlock, afterBlock;                               // around each processBlock call

    RenderRig()
    {
        p.prepareToPlay (rate, 4096);
        p.setPlayHead (&head);
    }
    ~RenderRig() { p.setPlayHead (nullptr); }

    bool set (const char* id, float plain)
    {
        auto* param = p.apvts.getParameter (id);
        if (param == nullptr)
        {
            missing.push_back (id);
            return false;
        }
        param->setValueNotifyingHost (param->convertTo0to1 (plain));
        return true;
    }

    // Renders n samples in blocks whose lengths cycle through `blocks`; appends to out.
    void render (int n, std::vector<float>& out, const std::vector<int>& blocks = { 512 })
    {
        juce::AudioBuffer<float> buf (2, 4096);
        juce::MidiBuffer m;
        m.ensureSize (4096);
        size_t k = 0;
        for (int done = 0; done < n;)
        {
            const int len = std::min (blocks[k++ % blocks.size()], n - done);
            juce::AudioBuffer<float> view (buf.getArrayOfWritePointers(), 2, len);
            view.clear();
            m.clear();
            if (midi)
                midi (rendered, m, len);
            if (beforeBlock)
                beforeBlock();
            p.processBlock (view, m);
            if (afterBlock)
                afterBlock();
            if (head.playing)
                head.ppq += len * head.bpm / 60.0 / rate;
            for (int i = 0; i < len; ++i)
            {
                out.push_back (view.getSample (0, i));
                out.push_back (view.getSample (1, i));
            }
            done += len;
            rendered += len;
        }
    }

    int rendered = 0;
    std::vector<std::string> missing; // ids set() did not find
};

// A note held from the first sample on.
inline void holdNote (RenderRig& r, int note, float velocity)
{
    r.midi = [note, velocity] (int at, juce::MidiBuffer& m, int) {
        if (at == 0)
            m.addEvent (juce::MidiMessage::noteOn (1, note, velocity), 0);
    };
}

// A fixed phrase: a new note every 3000 samples, each released after 2000,
// with some overlapping for legato and glide.
inline void playPhrase (RenderRig& r)
{
    r.midi = [] (int at, juce::MidiBuffer& m, int len) {
        static constexpr int notes[] = { 36, 48, 43, 39, 55, 41, 46, 60 };
        for (int s = at; s < at + len; ++s)
        {
            const int k = s / 3000, phase = s % 3000;
            const int note = notes[k % 8];
            if (phase == 0)
                m.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) (k % 3 == 0 ? 120 : 80)), s - at);
            if (phase == (k % 4 == 3 ? 2999 : 2000))
                m.addEvent (juce::MidiMessage::noteOff (1, note), s - at);
        }
    };
}

// Sequencer and drum computer with the host transport running.
inline void runTransport (RenderRig& r, double bpm, int drumPreset)
{
    r.set ("play_mode", 1.0f);
    r.head.bpm = bpm;
    r.head.playing = true;
    if (drumPreset >= 0)
    {
        r.p.setLivePattern (zuno::patternFromPreset (zuno::drumPresets()[(size_t) drumPreset]));
        r.set ("dm_play", 1.0f);
    }
}

// The cost cases: nothing playing; the Init sound on a held note; sequencer,
// drums and the master compressor and tape; and everything heavy at once.
enum class CostCase { idle, initHeld, sequencerDrumsMaster, worst };

inline const char* costCaseName (CostCase c)
{
    switch (c)
    {
        case CostCase::idle: return "idle";
        case CostCase::initHeld: return "init_held";
        case CostCase::sequencerDrumsMaster: return "seq_drums_master";
        case CostCase::worst: return "worst";
    }
    return "?";
}

inline void setUpCostCase (RenderRig& r, CostCase c)
{
    switch (c)
    {
        case CostCase::idle:
            break;
        case CostCase::initHeld:
            r.set ("play_mode", 0.0f);
            holdNote (r, 45, 0.9f);
            break;
        case CostCase::sequencerDrumsMaster:
            runTransport (r, 128.0, 0);
            r.set ("comp_on", 1.0f);
            r.set ("sat_on", 1.0f);
            break;
        case CostCase::worst:
            runTransport (r, 128.0, 1);
            r.set ("comp_on", 1.0f);
            r.set ("sat_on", 1.0f);
            r.set ("uni_voices", 7.0f);
            r.set ("os_quality", 1.0f);
            for (const char* id : { "fx_flt_on", "fx_ring_on", "fx_cr_on", "fx_ph_on", "fx_fl_on", "fx_dl_on",
                                    "fx_rv_on", "geq_on", "lofi_on", "lufs_auto", "rec_on_out" })
                r.set (id, 1.0f);
            for (int b = 0; b < 20; ++b)
                r.set (("geq_" + std::to_string (b)).c_str(), b % 2 == 0 ? 3.0f : -2.5f);
            for (const char* id : { "d_mix", "c_mix", "dl_mix", "rv_mix" })
                r.set (id, 0.5f);
            r.set ("o2_level", 0.6f);
            r.set ("sub_level", 0.4f);
            r.set ("noise_level", 0.1f);
            r.set ("mx1_sendA", 0.3f);
            r.set ("mx2_sendB", 0.3f);
            break;
    }
}

// Order-independent of the sign of zero, so that skipping a multiply by zero
// counts as the same output.
inline std::uint64_t fingerprint (const std::vector<float>& x)
{
    std::uint64_t h = 1469598103934665603ull;
    for (float v : x)
    {
        std::uint32_t bits = 0;
        if (v != 0.0f)
            std::memcpy (&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}
} // namespace ztest
