#pragma once
#include <cstdint>
#include <vector>

namespace zdsp
{
// Length in samples of a reverb line whose length at 44100 Hz is base44k,
// scaled to sampleRate and truncated, at least 1.
int reverbLineLength (int base44k, double sampleRate) noexcept;

// Stereo reverb of eight damped feedback combs in parallel and four allpasses
// in series per channel; the right channel's lines are 23 samples longer (at
// 44.1 kHz) to decorrelate the sides. Width and dry/wet mix at the output.
class Reverb
{
public:
    struct Comb
    {
        std::vector<float> samples;
        std::int32_t position = 0;
        float damping = 0.0f; // one-pole low-pass memory in the feedback path
    };
    struct Allpass
    {
        std::vector<float> samples;
        std::int32_t position = 0;
    };

    static constexpr int numCombs = 8;     // per channel
    static constexpr int numAllpasses = 4; // per channel
    static constexpr int blockLength = 64; // samples processBlock runs through each line at a time
    static const int combLengths44k[2][numCombs];
    static const int allpassLengths44k[2][numAllpasses];

    // Resizes every line to its length at this rate, all zeros. Not real-time safe.
    void prepare (float sampleRate);

    // Zeroes every line and the comb damping states; positions stay.
    void reset() noexcept;

    // In place; size, damp, width and mix 0..1. At or below mix 0.0001 nothing
    // happens; at mix 1 the dry signal stays at half level. Once the input has
    // been silent and the tail below -120 dBFS for a while, the lines are
    // cleared and silent input costs nothing until sound arrives again.
    void process (float& left, float& right, float size, float damp, float width, float mix) noexcept
    {
        if (mix <= 0.0001f || (asleep && left == 0.0f && right == 0.0f))
            return;
        processAwake (left, right, size, damp, width, mix);
    }

    // numSamples in place, as process sample by sample, with each line run
    // over a stretch of samples at a time. Every input sample must be finite
    // and below blockInputLimit in magnitude: every output then is finite.
    void processBlock (float* left, float* right, int numSamples, float size, float damp, float width,
                       float mix) noexcept;
    static constexpr float blockInputLimit = 1.0e18f;

    bool sleeping() const noexcept { return asleep; }

    Comb combs[2 * numCombs];             // left 0-7, then right 0-7
    Allpass allpasses[2 * numAllpasses];  // left 0-3, then right 0-3

private:
    void processAwake (float& left, float& right, float size, float damp, float width, float mix) noexcept;
    void runLines (const float* left, const float* right, int numSamples, float size, float damp, float* wetL,
                   float* wetR) noexcept;

    bool asleep = true;  // every line and state is zero
    int quietFor = 0;    // samples of silent input with the tail below the threshold
    int quietLimit = 1;  // after which the tail is dropped
};
} // namespace zdsp
