#include "engine/Sequencer.h"
#include <cmath>

namespace zuno
{
const float* seqRateTable()
{
    static const float table[5] = { 0.5f, 0.25f, 0.125f, 1.0f / 3.0f, 1.0f / 6.0f };
    return table;
}

const float* divisionTable()
{
    static const float table[14] = { 0.125f, 1.0f / 6.0f, 0.25f, 0.375f, 1.0f / 3.0f, 0.5f,  0.75f,
                                     2.0f / 3.0f, 1.0f, 1.5f, 2.0f, 4.0f, 8.0f, 16.0f };
    return table;
}

SwungStep locateStep (double beat, double L, double swing)
{
    const double w = 0.5 * (swing < 0.0 ? 0.0 : (swing > 1.0 ? 1.0 : swing));
    const double pairLen = 2.0 * L;
    const double pair = std::floor (beat / pairLen);
    const double start = pairLen * pair;
    const double d = beat - start;
    const bool odd = d >= (1.0 + w) * L;
    SwungStep s;
    s.index = 2 * (std::int64_t) pair + (odd ? 1 : 0);
    s.start = odd ? start + (1.0 + w) * L : start;
    s.length = odd ? (1.0 - w) * L : (1.0 + w) * L;
    return s;
}
} // namespace zuno

//==============================================================================
// The engine's step clock: swung steps from a beat position, gate on and off,
// and per step either the acid sequence or the next arpeggio note.
#include "engine/Engine.h"
#include <algorithm>

namespace zuno
{
void Engine::clockTick (double beat)
{
    if (! std::isfinite (beat))
        return;
    // Accumulated beat positions carry rounding error; this nudge (far below one
    // sample at any tempo) puts an edge on the sample whose exact position it is.
    beat += 1.0e-9;

    // Inside the span of the step found last time the step is known without
    // locating it again: the step number only grows with the beat.
    if (heldStep == lastStep && beat >= heldStepFrom && beat < heldStepUntil && params.seq_rate == heldStepRate
        && params.seq_swing == heldStepSwing)
    {
        if (gateOn && ! tie && beat >= gateOffBeat)
            releaseVoice();
        return;
    }

    const SwungStep step = locateStep (beat, (double) seqRateBeats (params.seq_rate), (double) params.seq_swing);
    // Kept clear of the step's end by far more than the rounding of the beat.
    heldStep = step.index;
    heldStepFrom = beat;
    heldStepUntil = step.start + step.length - (1.0e-6 + 1.0e-12 * std::abs (beat));
    heldStepRate = params.seq_rate;
    heldStepSwing = params.seq_swing;

    if (step.index == lastStep)
    {
        if (gateOn && ! tie && beat >= gateOffBeat)
            releaseVoice();
        return;
    }

    lastStep = step.index;
    const double gate = std::min (1.0, std::max (0.05, (double) params.seq_gate));
    gateOffBeat = step.start + gate * step.length;

    if (params.play_mode == playArpeggiator)
    {
        arpStep();
        return;
    }

    const int len = std::min (16, std::max (1, params.seq_len));
    const int s = wrapStep (step.index, len);
    if (seqStep.load (std::memory_order_relaxed) != s)
        seqStep.exchange (s);

    const SeqStep& st = params.steps[s];
    if (st.gate)
    {
        const int transpose = heldCount > 0 ? heldNotes[heldCount - 1] - 60 : 0;
        const int note = std::min (127, std::max (0, transpose + params.root + st.note));
        const bool legato = gateOn && prevSlide;
        startNote (note, 0.8f, st.accent, legato, ! legato);
        gateOn = true;
        prevSlide = tie = st.slide;
    }
    else
    {
        if (gateOn)
            releaseVoice();
        gateOn = prevSlide = tie = false;
    }
}

void Engine::arpStep()
{
    if (heldCount <= 0)
    {
        if (seqStep.load (std::memory_order_relaxed) != -1)
            seqStep.exchange (-1);
        if (gateOn)
            releaseVoice();
        gateOn = false;
        return;
    }

    const int keys = heldCount;
    int notes[32];
    std::copy (heldNotes, heldNotes + keys, notes);
    if (params.arp_mode != 4)
        std::sort (notes, notes + keys);

    const int a = keys * std::min (4, std::max (1, params.arp_oct));
    int b;
    switch (params.arp_mode)
    {
        case 1:
            b = (arpIndex > 0 && arpIndex < a) ? arpIndex - 1 : a - 1;
            break;
        case 2:
        {
            const int e = 2 * a >= 4 ? 2 * a - 2 : 1;
            arpBounce = ((arpBounce + 1) % e + e) % e;
            b = arpBounce < a ? arpBounce : e - arpBounce;
            break;
        }
        case 3:
            b = (int) std::floor ((float) a * zdsp::nextUniform (noiseRng));
            break;
        default: // Up, As Played
            b = ((arpIndex + 1) % a + a) % a;
            break;
    }
    b = std::min (a - 1, std::max (0, b));
    arpIndex = b;
    if (seqStep.load (std::memory_order_relaxed) != b % 16)
        seqStep.exchange (b % 16);

    const int note = std::min (127, std::max (0, 12 * (b / keys) + notes[b % keys]));
    soundingNote = note;
    targetPitch = pitch = (float) note;
    voiceVelocity = lastVelocity;
    accentOn = false;
    env1.decayScale = 1.0f;
    setEnv1Times();
    restartVoiceEnvelopes();
    voiceGate = true;
    gateOn = true;
    tie = false;
}
} // namespace zuno
