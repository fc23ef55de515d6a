#pragma once
// The reference track as it plays: a decoded mix looped in place of the
// instrument's output, resampled linearly from its own rate, at the gain that
// matches its loudness to the output's. The message thread swaps tracks
// under the lock; the audio thread only tries it and plays the mix on when
// the lock is taken.
#include "core/ReferenceTrack.h"
#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace zuno
{
struct ReferencePlayer
{
    juce::SpinLock lock;                 // guards buffer, rate, pos, rms and spectrum
    juce::AudioBuffer<float> buffer { 2, 0 };
    double rate = 44100.0;               // the track's own
    double pos = 0.0;                    // read position in track samples
    std::atomic<bool> on { false };      // listening: the track replaces the output
    std::atomic<bool> loaded { false };
    std::atomic<float> gain { 1.0f };    // loudness match, set when listening starts
    std::atomic<float> outputLevel { 0.0f }; // smoothed mean square of the output
    float rms = 0.0f;                    // the track's
    juce::String name;
    std::vector<float> spectrum;         // the editor's average spectrum of the track
    // Audio thread: the level's smoothing factor for the last block length and rate.
    int levelBlock = 0;
    double levelRate = 0.0, levelFactor = 0.0;

    // Message thread. Takes a decoded track (the previous one is freed
    // outside the lock) and plays it from its start.
    void take (DecodedReference&& track, const juce::String& trackName);
    // Stops listening and lets the track go.
    void clear();
    // Listening on matches the gain to the output's level (0.2 RMS while
    // there is none yet); nothing happens without a track.
    void setOn (bool listen);

    // Audio thread. While listening, writes the block's stretch of the track
    // over the output; true then (also when the track is busy and the output
    // plays on), false when the output is the instrument's.
    bool play (float* left, float* right, int n, double outputRate) noexcept;
    // Follows the output's mean square with a 3 s time constant; a block
    // whose peak is 0 leaves the level as it is.
    void followOutputLevel (const float* left, const float* right, int n, double outputRate, float blockPeak) noexcept;
};

inline bool ReferencePlayer::play (float* left, float* right, int n, double outputRate) noexcept
{
    if (! on.load())
        return false;
    const juce::SpinLock::ScopedTryLockType tl (lock);
    if (! tl.isLocked())
        return true; // busy: keep the mix, leave the level alone
    const int len = buffer.getNumSamples();
    if (len >= 2 && n > 0 && buffer.getNumChannels() > 0)
    {
        const float* L = buffer.getReadPointer (0);
        const float* R = buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0);
        const float g = gain.load();
        const double ratio = rate / outputRate;
        double p = pos;
        for (int i = 0; i < n; ++i)
        {
            const int j = (int) p;
            const float f = (float) (p - j);
            const int j2 = (j + 1) % len;
            left[i] = (L[j] + (L[j2] - L[j]) * f) * g;
            right[i] = (R[j] + (R[j2] - R[j]) * f) * g;
            p += ratio;
            while (p >= len)
                p -= len;
        }
        pos = p;
    }
    return true;
}

inline void ReferencePlayer::followOutputLevel (const float* left, const float* right, int n, double outputRate,
                                                 float blockPeak) noexcept
{
    // A silent block leaves the level as it is, as the sum below would.
    if (! (blockPeak > 0.0f))
        return;
    // Halving each term or the sum gives the same number (a power of two).
    // Two samples' terms at a time (worked out side by side), summed in order.
    double sum = 0.0;
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        const double t0 = (double) left[i] * left[i] + (double) right[i] * right[i];
        const double t1 = (double) left[i + 1] * left[i + 1] + (double) right[i + 1] * right[i + 1];
        sum += t0;
        sum += t1;
    }
    for (; i < n; ++i)
        sum += (double) left[i] * left[i] + (double) right[i] * right[i];
    const double ms = sum * 0.5 / std::max (n, 1);
    if (ms > 1e-8)
    {
        if (! (n == levelBlock && outputRate == levelRate))
        {
            levelBlock = n;
            levelRate = outputRate;
            levelFactor = std::exp (-n / (3.0 * outputRate));
        }
        const double a = levelFactor;
        outputLevel = (float) (a * outputLevel.load() + (1.0 - a) * ms);
    }
}
} // namespace zuno
