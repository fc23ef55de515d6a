#include "Reverb.h"
#include <algorithm>
#include <cmath>

namespace zdsp
{
const int Reverb::combLengths44k[2][Reverb::numCombs] = {
    { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 },
    { 1139, 1211, 1300, 1379, 1445, 1514, 1580, 1640 }
};
const int Reverb::allpassLengths44k[2][Reverb::numAllpasses] = {
    { 556, 441, 341, 225 },
    { 579, 464, 364, 248 }
};

int reverbLineLength (int base44k, double sampleRate) noexcept
{
    const double scaled = (double) base44k * sampleRate / 44100.0;
    if (! (scaled >= 1.0))
        return 1;
    if (scaled > 1.0e7) // a nonsense rate must not ask for gigabytes
        return 10000000;
    return (int) scaled;
}

void Reverb::prepare (float sampleRate)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        for (int i = 0; i < numCombs; ++i)
        {
            auto& c = combs[ch * numCombs + i];
            c.samples.assign ((size_t) reverbLineLength (combLengths44k[ch][i], sampleRate), 0.0f);
            c.position = 0;
            c.damping = 0.0f;
        }
        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& a = allpasses[ch * numAllpasses + i];
            a.samples.assign ((size_t) reverbLineLength (allpassLengths44k[ch][i], sampleRate), 0.0f);
            a.position = 0;
        }
    }
    // A few passes through the longest comb and every allpass.
    int longest = 0;
    for (const auto& c : combs)
        longest = std::max (longest, (int) c.samples.size());
    for (const auto& a : allpasses)
        longest += (int) a.samples.size() / 2;
    quietLimit = 4 * longest;
    quietFor = 0;
    asleep = true;
}

void Reverb::reset() noexcept
{
    for (auto& c : combs)
    {
        std::fill (c.samples.begin(), c.samples.end(), 0.0f);
        c.damping = 0.0f;
    }
    for (auto& a : allpasses)
        std::fill (a.samples.begin(), a.samples.end(), 0.0f);
    quietFor = 0;
    asleep = true;
}

void Reverb::processAwake (float& left, float& right, float size, float damp, float width, float mix) noexcept
{
    // Lines are sized together in prepare; before it there is nothing to run.
    if (combs[0].samples.empty())
        return;
    // All lines are zero and the input is silent: the output is the dry signal at zero.
    const bool silentIn = left == 0.0f && right == 0.0f;
    if (asleep && silentIn)
        return;
    asleep = false;

    const float feedback = 0.7f + 0.28f * size;
    const float d = 0.4f * damp;
    const float keep = 1.0f - d;
    const float input = (left + right) * 0.015f;

    // Each line's state is held in locals while it runs: a store into a line
    // cannot then force the position and damping to be read again.
    float sums[2];
    for (int ch = 0; ch < 2; ++ch)
    {
        float sum = 0.0f;
        for (int i = 0; i < numCombs; ++i)
        {
            auto& c = combs[ch * numCombs + i];
            float* const line = c.samples.data();
            const int length = (int) c.samples.size();
            int position = c.position;
            const float out = line[position];
            const float damping = out * keep + c.damping * d;
            line[position] = damping * feedback + input;
            if (++position >= length)
                position = 0;
            c.damping = damping;
            c.position = position;
            sum += out;
        }
        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& a = allpasses[ch * numAllpasses + i];
            float* const line = a.samples.data();
            const int length = (int) a.samples.size();
            int position = a.position;
            const float buffered = line[position];
            const float out = buffered - sum;
            line[position] = sum + 0.5f * buffered;
            if (++position >= length)
                position = 0;
            a.position = position;
            sum = out;
        }
        sums[ch] = sum;
    }

    const float wet1 = (1.0f + width) * 0.5f;
    const float wet2 = (1.0f - width) * 0.5f;
    const float L = sums[0], R = sums[1];
    constexpr float quiet = 1.0e-6f; // -120 dBFS
    if (silentIn && std::abs (L) < quiet && std::abs (R) < quiet)
    {
        if (++quietFor >= quietLimit)
            reset();
    }
    else
        quietFor = 0;
    const float dry = 1.0f - 0.5f * mix;
    left = left * dry + (wet1 * L + wet2 * R) * mix;
    right = right * dry + (wet1 * R + wet2 * L) * mix;
}
} // namespace zdsp
