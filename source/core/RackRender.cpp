// The rack: everything between the synth's scratch buffers and the outputs,
// one sample at a time on the audio thread.
#include "core/PluginProcessor.h"
#include "engine/DspMath.h"
#include "engine/Sequencer.h"
#include <cmath>

namespace
{
constexpr int fillVoices[6] = { 1, 2, 5, 6, 1, 3 };
constexpr double rollLengths[4] = { 0.5, 0.25, 0.125, 0.0625 };

inline bool finiteSample (float v) noexcept { return std::isfinite (v); }

// A block whose output is no longer a finite number has a poisoned state: it
// starts again from silence on its own and the rest of the rack plays on.
template <typename Block>
inline void recover (Block& block, float& left, float& right) noexcept
{
    if (! finiteSample (left + right))
    {
        block.reset();
        left = right = 0.0f;
    }
}
} // namespace

void ZunoVSTProcessor::triggerDrum (int voice, float gain) noexcept
{
    // The drum computer chokes a ringing open hat when the closed hat starts
    // and flashes the voice's hit level itself.
    drums.trigger (voice, gain);
}

void ZunoVSTProcessor::renderRack (float* inL, float* inR, float* outL, float* outR, float* out2L, float* out2R,
                                   int start, int numSamples, double beatPos, double beatsPerSample, bool playing,
                                   double bpm) noexcept
{
    using zdsp::clampv;

    // Block setup: drum clock, tempo-synced times, mixer gains, live state.
    const int length = clampv ((int) std::lround (rawDmLength != nullptr ? rawDmLength->load() : 16.0f), 1, 16);
    const double stepLen = zuno::seqRateTable()[clampv ((int) std::lround (rawDmRate != nullptr ? rawDmRate->load() : 1.0f), 0, 4)];
    const float shuffle = rawDmShuffle != nullptr ? rawDmShuffle->load() : 0.0f;
    const double swingPoint = shuffle < 0.0f ? stepLen : stepLen * (1.0 + 0.5 * std::min (shuffle, 1.0f));
    const bool drumPlay = rawDmPlay != nullptr && rawDmPlay->load() > 0.5f;

    const double safeBpm = bpm > 1.0 && std::isfinite (bpm) ? bpm : 120.0;
    const float insertDelaySeconds = (float) (zuno::divisionTable()[clampv (fxParams.delayDiv, 0, 13)] * 60.0 / safeBpm);
    const float sendBSeconds = 60.0f * zuno::divisionTable()[clampv (mixParams.sendBDiv, 0, 13)] / (float) safeBpm;

    const bool anySolo = synthChannel.solo || drumChannel.solo;
    const float a = (mixParams.xfader + 1.0f) * 0.5f;
    float gainA, gainB;
    if (mixParams.xfCurve == 0)
    {
        gainA = std::cos (a * zdsp::pi * 0.5f);
        gainB = std::sin (a * zdsp::pi * 0.5f);
    }
    else
    {
        gainA = clampv ((1.0f - a) * 12.0f, 0.0f, 1.0f);
        gainB = clampv (a * 12.0f, 0.0f, 1.0f);
    }
    auto channelGain = [&] (const zuno::ChannelParams& c) {
        const bool audible = ! c.mute && (! anySolo || c.solo);
        const float xf = c.xf == 0 ? gainA : (c.xf == 2 ? gainB : 1.0f);
        return audible ? xf : 0.0f;
    };
    const float synthGain = channelGain (synthChannel);
    const float drumGain = channelGain (drumChannel);

    const float revThrow = reverbThrow.load();
    const float dlyThrow = delayThrow.load();
    const bool stutter = fxStutter.load(), tapeStop = fxTapeStop.load(), gater = fxGater.load(), riser = fxRiser.load();
    const bool recording = recorder.beginBlock();
    const int roll = rollDrum.load();
    const double rollLen = rollLengths[clampv (rollDivision.load(), 0, 3)];
    const double freeBeat0 = blockEndBeat.load();
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const float accent = drumParams.accent;
    const int liveTarget = fxParams.liveTarget;
    const float ringStep = (float) (fxParams.ringFreq / rate);
    const float out2Level = mixParams.out2Level;

    const bool clockRuns = songDrumState != 2 && (drumPlay || songDrumState == 1) && playing;
    if (! clockRuns)
    {
        lastStepCount = noStep;
        if (! playing)
            drumStep.exchange (-1);
    }

    size_t nextHit = 0;
    const size_t hitCount = pendingDrums.size();

    for (int j = 0; j < numSamples; ++j)
    {
        const int i = start + j;

        ringPhase += ringStep;
        ringPhase -= std::floor (ringPhase);

        const double beat = beatPos + j * beatsPerSample;
        const double freeBeat = freeBeat0 + j * beatsPerSample;
        const double effectBeat = playing ? beat : freeBeat;

        if (clockRuns)
        {
            const double pairLen = 2.0 * stepLen;
            const double pair = std::floor (beat / pairLen);
            const std::int64_t count = (std::int64_t) (2.0 * pair) + (beat - pair * pairLen >= swingPoint ? 1 : 0);
            if (count != lastStepCount)
            {
                lastStepCount = count;
                const int step = (int) (((count % length) + length) % length);
                const auto bit = (std::uint16_t) (1u << step);
                std::uint16_t rows[numDrumRows];
                for (int r = 0; r < numDrumRows; ++r)
                    rows[r] = songDrumState == 1 ? songDrumPattern.rows[r] : livePattern[(size_t) r].load();
                const bool accented = (rows[8] & bit) != 0;
                for (int v = 0; v < 8; ++v)
                    if ((rows[v] & bit) != 0)
                        triggerDrum (v, accented ? 0.85f * (1.0f + 0.7f * accent) : 0.85f);

                if (fxFill.load() && fillRandom.nextFloat() < 0.45f)
                {
                    const int k = fillRandom.nextInt (6);
                    float g = clampv (fillRandom.nextFloat() * 0.4f + 0.6f, 0.05f, 1.0f);
                    if (fillRandom.nextBool())
                        g *= 1.0f + 0.7f * accent;
                    triggerDrum (fillVoices[k], g);
                }
                drumStep.exchange (step);
            }
        }

        if (roll >= 0)
        {
            const double slot = std::floor (effectBeat / rollLen);
            if (slot != lastRollSlot)
            {
                lastRollSlot = slot;
                if (roll <= 7)
                    triggerDrum (roll, 0.8f);
            }
        }
        else
            lastRollSlot = -1.0;

        while (nextHit < hitCount && pendingDrums[nextHit].sample <= i)
        {
            const auto& h = pendingDrums[nextHit++];
            if (h.voice >= 0 && h.voice <= 7)
                triggerDrum (h.voice, clampv (h.velocity, 0.05f, 1.0f) * (h.velocity > 0.95f ? 1.0f + 0.7f * accent : 1.0f));
        }

        float dL = 0.0f, dR = 0.0f;
        drums.render (dL, dR);
        recover (drums, dL, dR);
        float sL = inL[i], sR = inR[i];
        if (! finiteSample (sL + sR))
            sL = sR = 0.0f; // the synth engine repairs its own state

        inserts[0].process (sL, sR, fxParams, 0, ringPhase, insertDelaySeconds);
        recover (inserts[0], sL, sR);
        inserts[1].process (dL, dR, fxParams, 1, ringPhase, insertDelaySeconds);
        recover (inserts[1], dL, dR);

        if (liveTarget == 0)
        {
            liveFx[0].process (sL, sR, fxParams, effectBeat, bpm, stutter, tapeStop, gater, riser);
            recover (liveFx[0], sL, sR);
        }
        else if (liveTarget == 1)
        {
            liveFx[1].process (dL, dR, fxParams, effectBeat, bpm, stutter, tapeStop, gater, riser);
            recover (liveFx[1], dL, dR);
        }

        synthStrip.process (sL, sR, synthChannel);
        recover (synthStrip, sL, sR);
        drumStrip.process (dL, dR, drumChannel);
        recover (drumStrip, dL, dR);
        sL *= synthGain;
        sR *= synthGain;
        dL *= drumGain;
        dR *= drumGain;

        float mL = 0.0f, mR = 0.0f, oL = 0.0f, oR = 0.0f;
        (synthChannel.out == 0 ? mL : oL) += sL;
        (synthChannel.out == 0 ? mR : oR) += sR;
        (drumChannel.out == 0 ? mL : oL) += dL;
        (drumChannel.out == 0 ? mR : oR) += dR;

        if (mixParams.sendAOn)
        {
            const float as = std::min (synthChannel.sendA + revThrow, 1.0f);
            const float ad = std::min (drumChannel.sendA + revThrow, 1.0f);
            const float inAL = sL * as + dL * ad, inAR = sR * as + dR * ad;
            float wL = inAL, wR = inAR;
            sendReverb.process (wL, wR, mixParams.sendASize, mixParams.sendADamp, 1.0f, 1.0f);
            if (! finiteSample (wL + wR))
            {
                sendReverb.reset();
                wL = 0.5f * inAL;
                wR = 0.5f * inAR;
            }
            mL += wL - 0.5f * inAL;
            mR += wR - 0.5f * inAR;
        }
        if (mixParams.sendBOn)
        {
            const float bs = std::min (synthChannel.sendB + dlyThrow, 1.0f);
            const float bd = std::min (drumChannel.sendB + dlyThrow, 1.0f);
            const float inBL = sL * bs + dL * bd, inBR = sR * bs + dR * bd;
            float wL = inBL, wR = inBR;
            sendDelay.process (wL, wR, sendBSeconds, mixParams.sendBFeedback, 0.4f, true, 1.0f);
            if (! finiteSample (wL + wR))
            {
                sendDelay.reset();
                sendDelay.smoothedDelay = 0.0f;
                wL = inBL;
                wR = inBR;
            }
            mL += wL - inBL;
            mR += wR - inBR;
        }

        inserts[2].process (mL, mR, fxParams, 2, ringPhase, insertDelaySeconds);
        recover (inserts[2], mL, mR);
        if (liveTarget == 2)
        {
            liveFx[2].process (mL, mR, fxParams, effectBeat, bpm, stutter, tapeStop, gater, riser);
            recover (liveFx[2], mL, mR);
        }

        engine.master.process (mL, mR);
        recover (engine.master, mL, mR);

        if (recording || recParams.onOutput)
        {
            float rL = mL, rR = mR;
            recChain.process (rL, rR, recParams);
            recover (recChain, rL, rR);
            if (recParams.onOutput)
            {
                mL = rL;
                mR = rR;
            }
            inL[i] = rL;
            inR[i] = rR;
        }

        outL[i] = mL;
        outR[i] = mR;
        if (out2L != nullptr)
        {
            const float o2L = oL * out2Level, o2R = oR * out2Level;
            const bool fine = finiteSample (o2L + o2R);
            out2L[i] = fine ? o2L : 0.0f;
            out2R[i] = fine ? o2R : 0.0f;
        }
    }

    // Hits stamped beyond the block (or a block of no samples) still sound.
    while (nextHit < hitCount)
    {
        const auto& h = pendingDrums[nextHit++];
        if (h.voice >= 0 && h.voice <= 7)
            triggerDrum (h.voice, clampv (h.velocity, 0.05f, 1.0f));
    }

    channelPeak[0].exchange (synthStrip.peak);
    channelPeak[1].exchange (drumStrip.peak);
}
