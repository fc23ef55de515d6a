#pragma once
#include <cstdint>
#include <vector>

namespace zdsp
{
// Stereo chorus: two modulated delay lines (7 ms base, up to 6.5 ms sweep)
// swept by one LFO in quadrature, left on the sine, right on the cosine.
class Chorus
{
public:
    // Sizes both lines to lineLength samples of silence (the engine uses
    // int(rate * 0.05) + 4) and sets the rate. Not real-time safe.
    void prepare (float rate, int lineLength);

    // Silences both lines; write positions and LFO phase stay.
    void reset() noexcept;

    // For a chorus that is switched off: silences the lines the first time
    // after it last ran, so that it comes back without old sound in them.
    void rest() noexcept
    {
        if (! resting)
            reset();
        resting = true;
    }

    // In place. rateHz is the sweep rate, depth 0..1, mix 0..1 (at or below
    // 0.0001 nothing happens; at 1 the output is 40 % dry, 60 % delayed).
    void process (float& left, float& right, float rateHz, float depth, float mix) noexcept
    {
        if (mix > 0.0001f)
            processWet (left, right, rateHz, depth, mix);
    }

    // n samples in place, as process sample by sample.
    void processBlock (float* left, float* right, int n, float rateHz, float depth, float mix) noexcept;

    std::vector<float> leftLine;
    std::int32_t leftPos = 0;
    std::vector<float> rightLine;
    std::int32_t rightPos = 0;
    float phase = 0.0f; // 0..1
    float sampleRate = 44100.0f;

private:
    bool resting = false;
    void processWet (float& left, float& right, float rateHz, float depth, float mix) noexcept;
};
} // namespace zdsp
