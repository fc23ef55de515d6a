#pragma once
// The arrangement of one instance: blocks of bars that name the synth and drum
// slots to play, and automation lanes that replay parameter movements along
// the song's beat axis. The audio thread only ever try-locks `lock`.
#include "core/DrumPattern.h"
#include "core/SeqPattern.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zuno
{
struct SongBlock
{
    std::int32_t bars = 4;  // 1..64, four beats each
    std::int32_t synth = 0; // -1 (OFF) .. 7
    std::int32_t drums = 0; // -1 (OFF) .. 7

    bool operator== (const SongBlock& o) const noexcept { return bars == o.bars && synth == o.synth && drums == o.drums; }
};

struct AutoPoint
{
    double beat = 0.0; // beats from the start of block 0
    float value = 0.0f; // normalised 0..1
};

struct AutoLane
{
    juce::String paramId;
    int paramIndex = -1;
    juce::RangedAudioParameter* param = nullptr; // not owned
    std::atomic<float>* raw = nullptr;           // not owned: the tree's raw value
    std::vector<AutoPoint> points;               // ascending beats
    bool enabled = true;
    double lastBeat = -1.0; // recording only
    double lastTime = 0.0;  // recording only (millisecond counter)
};

constexpr int maxSongBlocks = 64;
constexpr int maxSongLanes = 32;
constexpr int maxLanePoints = 20000;
constexpr double pointMergeDistance = 1e-6;

// Adds a point: replaces the value of the first point at or after `beat` when
// it lies within 1e-6 beats, else inserts before it while the lane holds fewer
// than 20000 points. The value is clamped to 0..1.
void addLanePoint (AutoLane& lane, double beat, float value);

// Removes the points whose beat lies in (from, to].
void removeLanePoints (AutoLane& lane, double from, double to);

// The lane's value at beat d (linear between points, held outside them); the
// lane must have points.
float laneValueAt (const AutoLane& lane, double d) noexcept;

// Writes a point number the way song texts carry it: four decimals, or more
// digits when four would not read back to the same number.
juce::String songNumberText (double v, bool singlePrecision);
void appendSongNumber (std::string& out, double v, bool singlePrecision);

// The "Song" element of an arrangement's parts.
std::unique_ptr<juce::XmlElement> songToXml (const std::vector<SongBlock>& blocks, const std::vector<AutoLane>& lanes,
                                             bool on, bool loop, bool follow, bool autoPlay);

// A parameter that automation may drive: a continuous (float) parameter of the
// tree with a raw value.
bool bindLane (AutoLane& lane, juce::AudioProcessorValueTreeState& tree, const juce::String& id);

class Song
{
public:
    Song();
    ~Song();

    juce::SpinLock lock;
    std::vector<SongBlock> blocks;
    std::array<SynthSlot, 8> synthCache;
    std::array<DrumPattern, 8> drumCache;
    std::vector<AutoLane> lanes;

    std::atomic<bool> on { false };
    std::atomic<bool> loop { true };
    std::atomic<bool> follow { false };
    std::atomic<bool> recArm { false };
    std::atomic<bool> autoPlay { true };
    std::atomic<double> playFrom { -1.0 };
    std::atomic<int> currentBlock { -1 };
    std::atomic<double> position { 0.0 };
    std::atomic<bool> playing { false };

    // The caller holds `lock`.
    std::unique_ptr<juce::XmlElement> toXml() const;
    // The same element, taking the lock itself only to copy the arrangement,
    // so the audio thread misses the song for as short a time as possible.
    std::unique_ptr<juce::XmlElement> toXmlFromCopy();
    // Replaces blocks, lanes and the saved flags; takes `lock` itself. The
    // element is outside input: every number is checked and clamped.
    void fromXml (const juce::XmlElement* element, juce::AudioProcessorValueTreeState& tree);

    // Sum of bars x 4 over the blocks; the caller holds `lock`.
    double totalBeats() const noexcept;
    // Start beat of block k (the whole length for k at or beyond the count).
    double blockStart (int k) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (Song)
};
} // namespace zuno
