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

// The lines over numSamples: each comb adds its outputs into the channel's
// sums in the same order as sample by sample, then the allpasses run in turn.
void Reverb::runLines (const float* left, const float* right, int numSamples, float size, float damp, float* wetL,
                       float* wetR) noexcept
{
    const float feedback = 0.7f + 0.28f * size;
    const float d = 0.4f * damp;
    const float keep = 1.0f - d;
    float input[blockLength];
    for (int s = 0; s < numSamples; ++s)
        input[s] = (left[s] + right[s]) * 0.015f;

    float* const sums[2] = { wetL, wetR };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const sum = sums[ch];
        std::fill (sum, sum + numSamples, 0.0f);
        for (int i = 0; i < numCombs; ++i)
        {
            auto& c = combs[ch * numCombs + i];
            float* const line = c.samples.data();
            const int length = (int) c.samples.size();
            int position = c.position;
            float damping = c.damping;
            for (int s = 0; s < numSamples;)
            {
                const int run = std::min (numSamples - s, length - position);
                float* const cell = line + position;
                for (int k = 0; k < run; ++k)
                {
                    const float out = cell[k];
                    damping = out * keep + damping * d;
                    cell[k] = damping * feedback + input[s + k];
                    sum[s + k] += out;
                }
                s += run;
                position += run;
                if (position >= length)
                    position = 0;
            }
            c.position = position;
            c.damping = damping;
        }
        for (int i = 0; i < numAllpasses; ++i)
        {
            auto& a = allpasses[ch * numAllpasses + i];
            float* const line = a.samples.data();
            const int length = (int) a.samples.size();
            int position = a.position;
            for (int s = 0; s < numSamples;)
            {
                const int run = std::min (numSamples - s, length - position);
                float* const cell = line + position;
                for (int k = 0; k < run; ++k)
                {
                    const float buffered = cell[k];
                    const float x = sum[s + k];
                    cell[k] = x + 0.5f * buffered;
                    sum[s + k] = buffered - x;
                }
                s += run;
                position += run;
                if (position >= length)
                    position = 0;
            }
            a.position = position;
        }
    }
}

void Reverb::processBlock (float* left, float* right, int numSamples, float size, float damp, float width,
                           float mix) noexcept
{
    if (mix <= 0.0001f || combs[0].samples.empty())
        return;

    int i = 0;
    while (i < numSamples)
    {
        if (asleep)
        {
            // Silence into silent lines changes nothing.
            while (i < numSamples && left[i] == 0.0f && right[i] == 0.0f)
                ++i;
            if (i == numSamples)
                return;
        }
        const int n = std::min (numSamples - i, (int) blockLength);
        if (quietFor + n >= quietLimit)
        {
            // The tail may be dropped within this stretch: sample by sample.
            for (int k = 0; k < n; ++k)
                process (left[i + k], right[i + k], size, damp, width, mix);
            i += n;
            continue;
        }
        asleep = false;

        float* const l = left + i;
        float* const r = right + i;
        float wetL[blockLength], wetR[blockLength];
        runLines (l, r, n, size, damp, wetL, wetR);

        const float wet1 = (1.0f + width) * 0.5f;
        const float wet2 = (1.0f - width) * 0.5f;
        const float dry = 1.0f - 0.5f * mix;
        constexpr float quiet = 1.0e-6f; // -120 dBFS
        for (int k = 0; k < n; ++k)
        {
            const float L = wetL[k], R = wetR[k];
            const bool silentIn = l[k] == 0.0f && r[k] == 0.0f;
            if (silentIn && std::abs (L) < quiet && std::abs (R) < quiet)
                ++quietFor; // stays below quietLimit in this stretch
            else
                quietFor = 0;
            const float x = l[k], y = r[k];
            l[k] = x * dry + (wet1 * L + wet2 * R) * mix;
            r[k] = y * dry + (wet1 * R + wet2 * L) * mix;
        }
        i += n;
    }
}
} // namespace zdsp
