#pragma once
#include <cstdint>
#include <vector>

namespace zdsp
{
// Stereo delay with a smoothed, interpolated delay time, a feedback path that
// is low-passed (tone), gently high-passed and soft-saturated, and an optional
// ping-pong mode in which the echoes alternate between the sides.
class StereoDelay
{
public:
    // Sizes both lines to lineLength samples of silence (the engine and the
    // rack use int(rate * 4.1) + 4), positions 0, smoothed delay unset, filter
    // states cleared. Not real-time safe. Without lines (withLines false) the
    // delay passes its input on and rests until takeLines hands them over.
    void prepare (float rate, int lineLength, bool withLines = true);

    // Swaps in two lines of lineLength() samples of silence made elsewhere
    // (the empty ones go back); real-time safe.
    void takeLines (std::vector<float>& left, std::vector<float>& right) noexcept;
    // The length prepare gave, whether or not the lines are there.
    int lineLength() const noexcept { return preparedLength; }
    bool hasLines() const noexcept { return leftLine.size() >= 4 && rightLine.size() >= 4; }

    // Silences both lines and clears the tone and high-pass states; positions
    // and the smoothed delay stay.
    void reset() noexcept;

    // In place. seconds is held to 1 ms .. 4 s (and the line length);
    // feedback 0..0.95; toneCoef is the one-pole low-pass coefficient of the
    // feedback path; the wet signal is added at mix, the dry is not reduced.
    // Once the input has been silent and the echoes below -120 dBFS for a
    // whole line, the lines are cleared and silent input costs only the delay
    // time's smoothing until sound arrives again.
    void process (float& left, float& right, float seconds, float feedback, float toneCoef,
                  bool pingPong, float mix) noexcept
    {
        // Asleep, silent input and the delay time settled: nothing moves.
        if (asleep && left == 0.0f && right == 0.0f && smoothedDelay != 0.0f && smoothedDelay == targetDelay (seconds))
        {
            if (mix != 0.0f)
            {
                left += 0.0f;
                right += 0.0f;
            }
            return;
        }
        processAwake (left, right, seconds, feedback, toneCoef, pingPong, mix);
    }

    // n samples in place, as process sample by sample with mix[k] for sample k.
    void processBlock (float* left, float* right, int n, float seconds, float feedback, float toneCoef,
                       bool pingPong, const float* mix) noexcept;

    // True while silent input would change nothing at this delay time
    // (asleep, time settled; or without lines).
    bool restsOn (float seconds) const noexcept
    {
        return asleep && ((smoothedDelay != 0.0f && smoothedDelay == targetDelay (seconds)) || ! hasLines());
    }

    std::vector<float> leftLine;
    std::int32_t leftPos = 0;
    std::vector<float> rightLine;
    std::int32_t rightPos = 0;
    float sampleRate = 44100.0f;
    float smoothedDelay = 0.0f; // samples; 0 = not yet set
    float toneState[2] = { 0.0f, 0.0f };   // left, right
    float highPassState[2] = { 0.0f, 0.0f };

    bool sleeping() const noexcept { return asleep; }

private:
    float targetDelay (float seconds) const noexcept
    {
        const float s = seconds >= 0.001f ? (seconds > 4.0f ? 4.0f : seconds) : 0.001f;
        return s * sampleRate;
    }
    void processAwake (float& left, float& right, float seconds, float feedback, float toneCoef,
                       bool pingPong, float mix) noexcept;
    int runSettled (float* left, float* right, int k, int n, float feedback, float toneCoef, bool pingPong,
                    const float* mix) noexcept;

    // Read offset behind the write position and interpolation weight for readFor samples of delay.
    float readFor = -1.0f, readFrac = 0.0f;
    int readBack = 1, readLength = 0;

    bool asleep = true; // both lines and the filter states are zero
    int preparedLength = 0;
    int quietFor = 0;   // samples of silent input with the echoes below the threshold
};
} // namespace zdsp
