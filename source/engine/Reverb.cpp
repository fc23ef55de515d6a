#include "Reverb.h"
#include <algorithm>
#include <cmath>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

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

namespace
{
static_assert (Reverb::numCombs == 8, "the comb kernel runs eight lines");

// One stretch of the eight combs of a channel, none of which wraps in it:
// out[k] is the sum of their outputs in comb order, each comb's line and
// damping advance as on their own.
inline void runCombs (float* const (&cell)[8], float (&damping)[8], const float* in, float* out, int run, float keep,
                      float d, float feedback) noexcept
{
#if defined(__SSE2__) || defined(_M_X64)
    // The damping and feedback arithmetic of four combs per instruction: the
    // same operations per comb as below, so the same results.
    float* const c0 = cell[0];
    float* const c1 = cell[1];
    float* const c2 = cell[2];
    float* const c3 = cell[3];
    float* const c4 = cell[4];
    float* const c5 = cell[5];
    float* const c6 = cell[6];
    float* const c7 = cell[7];
    __m128 dampLo = _mm_loadu_ps (damping), dampHi = _mm_loadu_ps (damping + 4);
    const __m128 vKeep = _mm_set1_ps (keep), vD = _mm_set1_ps (d), vFeedback = _mm_set1_ps (feedback);
    for (int k = 0; k < run; ++k)
    {
        const float o0 = c0[k], o1 = c1[k], o2 = c2[k], o3 = c3[k], o4 = c4[k], o5 = c5[k], o6 = c6[k], o7 = c7[k];
        float total = 0.0f;
        total += o0;
        total += o1;
        total += o2;
        total += o3;
        total += o4;
        total += o5;
        total += o6;
        total += o7;
        out[k] = total;
        dampLo = _mm_add_ps (_mm_mul_ps (_mm_setr_ps (o0, o1, o2, o3), vKeep), _mm_mul_ps (dampLo, vD));
        dampHi = _mm_add_ps (_mm_mul_ps (_mm_setr_ps (o4, o5, o6, o7), vKeep), _mm_mul_ps (dampHi, vD));
        const __m128 x = _mm_set1_ps (in[k]);
        alignas (16) float w[8];
        _mm_store_ps (w, _mm_add_ps (_mm_mul_ps (dampLo, vFeedback), x));
        _mm_store_ps (w + 4, _mm_add_ps (_mm_mul_ps (dampHi, vFeedback), x));
        c0[k] = w[0];
        c1[k] = w[1];
        c2[k] = w[2];
        c3[k] = w[3];
        c4[k] = w[4];
        c5[k] = w[5];
        c6[k] = w[6];
        c7[k] = w[7];
    }
    _mm_storeu_ps (damping, dampLo);
    _mm_storeu_ps (damping + 4, dampHi);
#else
    for (int k = 0; k < run; ++k)
    {
        const float x = in[k];
        float total = 0.0f;
        for (int i = 0; i < 8; ++i)
        {
            const float o = cell[i][k];
            damping[i] = o * keep + damping[i] * d;
            cell[i][k] = damping[i] * feedback + x;
            total += o;
        }
        out[k] = total;
    }
#endif
}
} // namespace

// The lines over numSamples: the combs' outputs add up in the same order as
// sample by sample, then the allpasses run in turn.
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
        // The eight combs side by side, through stretches in which none of
        // them wraps: one pass over the samples with every state in a register.
        Comb* const bank = combs + ch * numCombs;
        float* lineOf[numCombs];
        int at[numCombs], lengthOf[numCombs];
        float damping[numCombs];
        for (int i = 0; i < numCombs; ++i)
        {
            lineOf[i] = bank[i].samples.data();
            at[i] = bank[i].position;
            lengthOf[i] = (int) bank[i].samples.size();
            damping[i] = bank[i].damping;
        }
        for (int s = 0; s < numSamples;)
        {
            int run = numSamples - s;
            for (int i = 0; i < numCombs; ++i)
                run = std::min (run, lengthOf[i] - at[i]);
            float* cell[numCombs];
            for (int i = 0; i < numCombs; ++i)
                cell[i] = lineOf[i] + at[i];
            const float* const in = input + s;
            float* const out = sum + s;
            runCombs (cell, damping, in, out, run, keep, d, feedback);
            s += run;
            for (int i = 0; i < numCombs; ++i)
            {
                at[i] += run;
                if (at[i] >= lengthOf[i])
                    at[i] = 0;
            }
        }
        for (int i = 0; i < numCombs; ++i)
        {
            bank[i].position = at[i];
            bank[i].damping = damping[i];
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
        // The quiet run: counted on from before if the whole stretch is
        // quiet, else the quiet samples after the last one that was not.
        int quietAtEnd = 0;
        while (quietAtEnd < n)
        {
            const int k = n - 1 - quietAtEnd;
            if (! (l[k] == 0.0f && r[k] == 0.0f && std::abs (wetL[k]) < quiet && std::abs (wetR[k]) < quiet))
                break;
            ++quietAtEnd;
        }
        quietFor = quietAtEnd == n ? quietFor + n : quietAtEnd; // stays below quietLimit in this stretch
        for (int k = 0; k < n; ++k)
        {
            const float L = wetL[k], R = wetR[k];
            const float x = l[k], y = r[k];
            l[k] = x * dry + (wet1 * L + wet2 * R) * mix;
            r[k] = y * dry + (wet1 * R + wet2 * L) * mix;
        }
        i += n;
    }
}
} // namespace zdsp
