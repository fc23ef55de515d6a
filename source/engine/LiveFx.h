#pragma once
// Momentary performance effects played from the pads: a beat-synced stutter
// loop of the last moment, a tape stop that slows the sound to a halt, a
// tempo-synced gater, and a riser of band-passed noise sweeping upwards.
#include <cstdint>
#include <vector>

namespace zuno
{
struct FxParams;

// Loop lengths of the stutter choice and periods of the gater choice, beats.
extern const double stutterDivisionBeats[7];
extern const double gateDivisionBeats[6];

class LiveFx
{
public:
    // Sizes both recording buffers to trunc(6 x rate) samples of silence,
    // write position 0, every effect idle. Not real-time safe. Without a
    // recording (withRecording false) the effects pass the input on until
    // takeRecording hands the buffers over.
    void prepare (double rate, bool withRecording = true);

    // Swaps in two buffers of recordingLength() samples of silence made
    // elsewhere (the empty ones go back); real-time safe.
    void takeRecording (std::vector<float>& left, std::vector<float>& right) noexcept;
    int recordingLength() const noexcept { return preparedLength; }

    // Silences both recording buffers and sets every effect idle, keeping the
    // buffer sizes; real-time safe.
    void reset() noexcept;

    // One stereo sample in place. beat is the effect beat (transport beat
    // while playing, else the free-running one); the four flags are the pads.
    // Before prepare the input passes unchanged.
    void process (float& left, float& right, const FxParams& p, double beat, double bpm, bool stutter,
                  bool tapeStop, bool gater, bool riser) noexcept;

    // numSamples of finite input in place, as process sample by sample with
    // the beat of sample i at beatBase + (firstIndex + i) x beatsPerSample; a
    // sample that comes out non-finite resets the effects (reset) and leaves
    // as silence.
    void processBlock (float* left, float* right, int numSamples, const FxParams& p, double beatBase, int firstIndex,
                       double beatsPerSample, double bpm, bool stutter, bool tapeStop, bool gater, bool riser) noexcept;

    // What processBlock does with numSamples of silence (+0) and no pad held:
    // the silence goes on the recording.
    void recordSilence (int numSamples) noexcept;

    float sampleRate = 44100.0f;
    std::vector<float> bufferL, bufferR;
    int writeIndex = 0;
    int silentRun = 0; // samples of +0 the recording holds up to writeIndex (at most its length)
    int preparedLength = 0;

    bool stutterActive = false;
    int loopStart = 0;
    int loopLength = 1;
    int loopPos = 0;

    bool tapeActive = false;
    double tapePos = 0.0;
    double tapeSpeed = 1.0; // double: a float ramp would miss the tape time by up to a few hundred samples

    bool riserActive = false;
    float riserElapsed = 0.0f;
    float svfL[2] = { 0.0f, 0.0f };
    float svfR[2] = { 0.0f, 0.0f };
    std::uint32_t rng = 0x9E3779B9u;

    float gateGain = 1.0f;

private:
    void record (const float* left, const float* right, int numSamples) noexcept;
};
} // namespace zuno
