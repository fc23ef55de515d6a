/*
 * Swaps tracks in and out under the lock shared with play(), and works out the loudness gain once,
 * when listening starts.
 */
#include "core/ReferencePlayer.h"
#include <algorithm>
#include <cmath>
#include <utility>

void zuno::ReferencePlayer::take (DecodedReference&& track, const juce::String& trackName)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (buffer, track.buffer);
        rate = track.rate;
        pos = 0.0;
        rms = track.rms;
    }
    track.buffer = juce::AudioBuffer<float>(); // the previous track, freed outside the lock

    name = trackName;
    loaded = true;
}

void zuno::ReferencePlayer::clear()
{
    // Cleared first, so later play() calls return false instead of claiming the output with an
    // empty buffer.
    on = false;

    // Outlives the locked scope, so the samples are freed after unlocking.
    juce::AudioBuffer<float> old (2, 0);
    std::vector<float> oldSpectrum;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        if (buffer.getNumSamples() > 0)
            std::swap (buffer, old);
        std::swap (spectrum, oldSpectrum);
    }

    loaded = false;
    name = {};
}

void zuno::ReferencePlayer::setOn (bool listen)
{
    if (listen)
    {
        if (! loaded.load())
            return;
        // The level is a mean square: 0.04 gives 0.2 RMS, and a track at 0.1 then gets gain 2.
        float mix = std::sqrt (std::max (0.0f, outputLevel.load()));
        if (! (mix > 1.0e-4f))
            mix = 0.2f;
        float ref = rms;
        if (! (ref > 1.0e-5f))
            ref = 1.0e-5f;
        gain = juce::jlimit (0.05f, 4.0f, mix / ref);
    }
    on = listen;
}
