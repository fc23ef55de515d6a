// The rack: everything between the synth's scratch buffers and the outputs,
// one sample at a time on the audio thread.
#include "core/PluginProcessor.h"
#include "engine/DspMath.h"
#include "engine/Sequencer.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace
{
using zdsp::magnitudeBits;
using zdsp::sumsFinite;
constexpr int fillVoices[6] = { 1, 2, 5, 6, 1, 3 };
constexpr double rollLengths[4] = { 0.5, 0.25, 0.125, 0.0625 };

constexpr int rackChunk = 256;

inline bool finiteSample (float v) noexcept { return std::isfinite (v); }

// All zero (of either sign), no NaN.
inline bool silentBlock (const float* l, const float* r, int n) noexcept
{
    std::uint32_t bits = 0;
    for (int i = 0; i < n; ++i)
        bits |= magnitudeBits (l[i]) | magnitudeBits (r[i]);
    return bits == 0;
}

inline void scale (float* l, float* r, int n, float gain) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        l[i] *= gain;
        r[i] *= gain;
    }
}

// One step of the ring carrier's phase, keeping the fractional part (the
// floor only where the step leaves 0..2).
inline float advanceRing (float phase, float step) noexcept
{
    phase += step;
    if (phase >= 0.0f && phase < 1.0f)
        return phase;
    if (phase >= 1.0f && phase < 2.0f)
        return phase - 1.0f;
    return phase - std::floor (phase);
}

// No drum voice sounds and the lo-fi stage is off: the kit renders exact zeros
// and nothing in it moves.
inline bool drumsAtRest (const zuno::DrumSynth& d) noexcept
{
    return ! d.params.lofiOn && std::isfinite (d.params.level) && ! d.anyVoiceSounding();
}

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
    const bool synthInSilent = std::exchange (synthRenderedSilence, false);
    rackRenderedSilence = true;

    // Block setup: drum clock, tempo-synced times, mixer gains, live state.
    // What is worked out of settings is kept while the settings hold.
    auto& set = rackSettings;
    {
        const float rawLength = rawDmLength != nullptr ? rawDmLength->load() : 16.0f;
        const float rawRate = rawDmRate != nullptr ? rawDmRate->load() : 1.0f;
        const float shuffle = rawDmShuffle != nullptr ? rawDmShuffle->load() : 0.0f;
        if (! (rawLength == set.rawLength && rawRate == set.rawRate && shuffle == set.shuffle))
        {
            set.rawLength = rawLength;
            set.rawRate = rawRate;
            set.shuffle = shuffle;
            set.length = clampv ((int) std::lround (rawLength), 1, 16);
            set.stepLen = zuno::seqRateTable()[clampv ((int) std::lround (rawRate), 0, 4)];
            set.swingPoint = shuffle < 0.0f ? set.stepLen : set.stepLen * (1.0 + 0.5 * std::min (shuffle, 1.0f));
        }
    }
    const int length = set.length;
    const double stepLen = set.stepLen;
    const double swingPoint = set.swingPoint;
    const bool drumPlay = rawDmPlay != nullptr && rawDmPlay->load() > 0.5f;

    const double safeBpm = bpm > 1.0 && std::isfinite (bpm) ? bpm : 120.0;
    if (! (safeBpm == set.bpm && fxParams.delayDiv == set.delayDiv && mixParams.sendBDiv == set.sendBDiv))
    {
        set.bpm = safeBpm;
        set.delayDiv = fxParams.delayDiv;
        set.sendBDiv = mixParams.sendBDiv;
        set.insertDelaySeconds = (float) (zuno::divisionTable()[clampv (fxParams.delayDiv, 0, 13)] * 60.0 / safeBpm);
        set.sendBSeconds = 60.0f * zuno::divisionTable()[clampv (mixParams.sendBDiv, 0, 13)] / (float) safeBpm;
    }
    const float insertDelaySeconds = set.insertDelaySeconds;
    const float sendBSeconds = set.sendBSeconds;

    const bool anySolo = synthChannel.solo || drumChannel.solo;
    if (! (mixParams.xfader == set.xfader && mixParams.xfCurve == set.xfCurve))
    {
        set.xfader = mixParams.xfader;
        set.xfCurve = mixParams.xfCurve;
        const float a = (mixParams.xfader + 1.0f) * 0.5f;
        if (mixParams.xfCurve == 0)
        {
            set.gainA = std::cos (a * zdsp::pi * 0.5f);
            set.gainB = std::sin (a * zdsp::pi * 0.5f);
        }
        else
        {
            set.gainA = clampv ((1.0f - a) * 12.0f, 0.0f, 1.0f);
            set.gainB = clampv (a * 12.0f, 0.0f, 1.0f);
        }
    }
    const float gainA = set.gainA, gainB = set.gainB;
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
    const bool livePad = stutter || tapeStop || gater || riser;
    const bool sumInsertRuns = insertRuns[2];
    const bool recording = recorder.beginBlock();
    const int roll = rollDrum.load();
    const double rollLen = rollLengths[clampv (rollDivision.load(), 0, 3)];
    const double freeBeat0 = blockEndBeat.load();
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const float accent = drumParams.accent;
    const int liveTarget = fxParams.liveTarget;
    const float ringStep = (float) (fxParams.ringFreq / rate);
    const float out2Level = mixParams.out2Level;
    const bool ringUsed = fxParams.ringOn;

    const bool clockRuns = songDrumState != 2 && (drumPlay || songDrumState == 1) && playing;
    if (! clockRuns)
    {
        lastStepCount = noStep;
        if (! playing)
            drumStep.exchange (-1);
    }

    size_t nextHit = 0;
    const size_t hitCount = pendingDrums.size();
    double stepHeldBelow = -std::numeric_limits<double>::infinity(); // beats below which the step count holds
    const double effectBase = playing ? beatPos : freeBeat0;

    // Channel routing and send levels hold for the whole block.
    const float sendAs = std::min (synthChannel.sendA + revThrow, 1.0f);
    const float sendAd = std::min (drumChannel.sendA + revThrow, 1.0f);
    const float sendBs = std::min (synthChannel.sendB + dlyThrow, 1.0f);
    const float sendBd = std::min (drumChannel.sendB + dlyThrow, 1.0f);

    // The rack runs stage by stage over chunks of the block: every stage still
    // sees its samples in order, and no stage feeds an earlier one.
    float sL[rackChunk], sR[rackChunk], dL[rackChunk], dR[rackChunk];
    float mL[rackChunk], mR[rackChunk], oL[rackChunk], oR[rackChunk], ring[rackChunk];

    for (int c0 = 0; c0 < numSamples; c0 += rackChunk)
    {
        const int n = std::min (rackChunk, numSamples - c0);

        // Drum clock, rolls, hits and voices; the ring carrier's phase.
        bool drumsSilent = drumsAtRest (drums);
        bool drumsUnwritten = false;
        const bool hitsDue = nextHit < hitCount && pendingDrums[nextHit].sample < start + c0 + n;
        if (! ringUsed)
        {
            // No stage hears the carrier: its phase runs on in one step.
            double phase = (double) ringPhase + (double) n * (double) ringStep;
            if (! (phase >= 0.0 && phase < 1.0))
                phase -= std::floor (phase);
            ringPhase = phase >= 0.0 && phase < 1.0 ? (float) phase : 0.0f;
            if (ringPhase >= 1.0f)
                ringPhase = 0.0f;
        }
        if (drumsSilent && ! clockRuns && roll < 0 && ! hitsDue)
        {
            // Nothing can start a drum in this chunk: the kit stays silent.
            lastRollSlot = -1.0;
            if (ringUsed)
            {
                float phase = ringPhase;
                for (int j = 0; j < n; ++j)
                {
                    phase = advanceRing (phase, ringStep);
                    ring[j] = phase;
                }
                ringPhase = phase;
            }
            drumsUnwritten = true;
        }
        else
        {
            // The kit renders in runs between its hits (each hit renders the run before it).
            // The first sample from j0 on whose beat reaches stepHeldBelow:
            // the beat only grows, so the samples before it need no look.
            auto clockDueFrom = [&] (int j0) {
                if (! (beatsPerSample > 0.0 && std::isfinite (beatsPerSample) && std::isfinite (beatPos)
                       && std::isfinite (stepHeldBelow)))
                    return j0;
                auto due = [&] (int j) { return ! (beatPos + (c0 + j) * beatsPerSample < stepHeldBelow); };
                const double guess = std::ceil ((stepHeldBelow - beatPos) / beatsPerSample) - (double) c0;
                int k = guess <= (double) j0 ? j0 : (guess >= (double) n ? n : (int) guess);
                while (k > j0 && due (k - 1))
                    --k;
                while (k < n && ! due (k))
                    ++k;
                return k;
            };
            int clockFrom = clockRuns ? clockDueFrom (0) : n;

            drums.beginRun (dL, dR);
            for (int j = 0; j < n; ++j)
            {
                const int jj = c0 + j;
                const int i = start + jj;

                if (ringUsed)
                {
                    ringPhase = advanceRing (ringPhase, ringStep);
                    ring[j] = ringPhase;
                }

                if (clockRuns && j >= clockFrom && ! (beatPos + jj * beatsPerSample < stepHeldBelow))
                {
                    const double beat = beatPos + jj * beatsPerSample;
                    const double pairLen = 2.0 * stepLen;
                    const double pair = std::floor (beat / pairLen);
                    const bool late = beat - pair * pairLen >= swingPoint;
                    const std::int64_t count = (std::int64_t) (2.0 * pair) + (late ? 1 : 0);
                    // The count only grows with the beat: it holds until just short of where the next step starts.
                    const double next = late ? (pair + 1.0) * pairLen : pair * pairLen + swingPoint;
                    stepHeldBelow = next - 1.0e-9 * (std::abs (next) + 1.0);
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
                            {
                                triggerDrum (v, accented ? 0.85f * (1.0f + 0.7f * accent) : 0.85f);
                                drumsSilent = false;
                            }

                        if (fxFill.load() && fillRandom.nextFloat() < 0.45f)
                        {
                            const int k = fillRandom.nextInt (6);
                            float g = clampv (fillRandom.nextFloat() * 0.4f + 0.6f, 0.05f, 1.0f);
                            if (fillRandom.nextBool())
                                g *= 1.0f + 0.7f * accent;
                            triggerDrum (fillVoices[k], g);
                            drumsSilent = false;
                        }
                        drumStep.exchange (step);
                    }
                    clockFrom = clockDueFrom (j + 1);
                }

                if (roll >= 0) // (otherwise the slot is cleared below)
                {
                    const double slot = std::floor ((effectBase + jj * beatsPerSample) / rollLen);
                    if (slot != lastRollSlot)
                    {
                        lastRollSlot = slot;
                        if (roll <= 7)
                        {
                            triggerDrum (roll, 0.8f);
                            drumsSilent = false;
                        }
                    }
                }

                while (nextHit < hitCount && pendingDrums[nextHit].sample <= i)
                {
                    const auto& h = pendingDrums[nextHit++];
                    if (h.voice >= 0 && h.voice <= 7)
                    {
                        triggerDrum (h.voice, clampv (h.velocity, 0.05f, 1.0f) * (h.velocity > 0.95f ? 1.0f + 0.7f * accent : 1.0f));
                        drumsSilent = false;
                    }
                }

                drums.pend();
            }
            drums.endRun();
        }

        if (roll < 0)
            lastRollSlot = -1.0;

        // The synth's samples; the synth engine repairs its own state. Silence
        // the synth did not write waits in the scratch buffers until some stage reads it.
        const float* const synthInL = inL + start + c0;
        const float* const synthInR = inR + start + c0;
        bool synthSilent = synthInSilent || silentBlock (synthInL, synthInR, n);
        bool synthUnwritten = synthInSilent;
        auto writeSilence = [n] (bool& unwritten, float* l, float* r) {
            if (unwritten)
            {
                std::fill (l, l + n, 0.0f);
                std::fill (r, r + n, 0.0f);
                unwritten = false;
            }
        };
        auto synthSamples = [&] { writeSilence (synthUnwritten, sL, sR); };
        auto drumSamples = [&] { writeSilence (drumsUnwritten, dL, dR); };
        if (! synthUnwritten)
        {
            if (synthSilent || sumsFinite (synthInL, synthInR, n))
            {
                std::copy (synthInL, synthInL + n, sL);
                std::copy (synthInR, synthInR + n, sR);
            }
            else
                for (int j = 0; j < n; ++j)
                {
                    float l = synthInL[j], r = synthInR[j];
                    if (! finiteSample (l + r))
                        l = r = 0.0f;
                    sL[j] = l;
                    sR[j] = r;
                }
        }

        // Inserts and live effects per channel, then the strips and the mixer gains.
        if (insertRuns[0])
        {
            synthSamples();
            inserts[0].processBlock (sL, sR, n, fxParams, 0, ring, insertDelaySeconds);
            synthSilent = false;
        }
        if (insertRuns[1])
        {
            drumSamples();
            inserts[1].processBlock (dL, dR, n, fxParams, 1, ring, insertDelaySeconds);
            drumsSilent = false;
        }
        if (liveTarget == 0 || liveTarget == 1)
        {
            // With no pad held silence only goes on the recording.
            auto& fx = liveFx[(size_t) liveTarget];
            bool& silent = liveTarget == 0 ? synthSilent : drumsSilent;
            if (silent && ! livePad)
                fx.recordSilence (n);
            else
            {
                liveTarget == 0 ? synthSamples() : drumSamples();
                fx.processBlock (liveTarget == 0 ? sL : dL, liveTarget == 0 ? sR : dR, n, fxParams, effectBase, c0,
                                 beatsPerSample, bpm, stutter, tapeStop, gater, riser);
                silent = silent && ! livePad;
            }
        }

        // A strip at rest passes silence as it is; one that is not reads it.
        auto strip = [n] (zuno::ChannelStrip& s, float* l, float* r, const zuno::ChannelParams& p, bool silent,
                          auto&& samples) {
            if (silent && s.settleOnSilence (p, n))
                return true;
            samples();
            return s.processBlock (l, r, n, p, silent);
        };
        synthSilent = strip (synthStrip, sL, sR, synthChannel, synthSilent, synthSamples) && std::isfinite (synthGain);
        drumsSilent = strip (drumStrip, dL, dR, drumChannel, drumsSilent, drumSamples) && std::isfinite (drumGain);
        // A gain of exactly 1 leaves every sample as it is.
        if (! synthSilent && synthGain != 1.0f)
        {
            synthSamples();
            scale (sL, sR, n, synthGain);
        }
        if (! drumsSilent && drumGain != 1.0f)
        {
            drumSamples();
            scale (dL, dR, n, drumGain);
        }

        // Main mix and Out 2 (zero plus zero of either sign is +0).
        const bool synthToMain = synthChannel.out == 0, drumsToMain = drumChannel.out == 0;
        const bool out2Silent = synthToMain && drumsToMain;
        const bool sendInSilent = synthSilent && drumsSilent;
        const bool sendAIdle = ! mixParams.sendAOn || (sendReverb.sleeping() && (sendInSilent || (sendAs == 0.0f && sendAd == 0.0f)));
        const bool sendBIdle = ! mixParams.sendBOn || (sendDelay.restsOn (sendBSeconds) && (sendInSilent || (sendBs == 0.0f && sendBd == 0.0f)));

        // Silence all the way: the sum stage, the live effects (no pad held) and
        // the master chain would turn it into silence; they only move on.
        if (sendInSilent && sendAIdle && sendBIdle && ! sumInsertRuns && ! (liveTarget == 2 && livePad)
            && engine.master.restsOnSilence() && ! (recording || recParams.onOutput) && (out2L == nullptr || out2Silent))
        {
            if (liveTarget == 2)
                liveFx[2].recordSilence (n);
            engine.master.passSilence (n);
            std::fill (outL + start + c0, outL + start + c0 + n, 0.0f);
            std::fill (outR + start + c0, outR + start + c0 + n, 0.0f);
            if (out2L != nullptr)
            {
                std::fill (out2L + start + c0, out2L + start + c0 + n, 0.0f);
                std::fill (out2R + start + c0, out2R + start + c0 + n, 0.0f);
            }
            continue;
        }
        rackRenderedSilence = false;
        synthSamples();
        if (! (sendAIdle && sendBIdle)) // (the sum onto one bus takes the kit's unwritten silence as it is)
            drumSamples();

        if (synthSilent && drumsSilent)
        {
            std::fill (mL, mL + n, 0.0f);
            std::fill (mR, mR + n, 0.0f);
            std::fill (oL, oL + n, 0.0f);
            std::fill (oR, oR + n, 0.0f);
        }
        else
        {
            // Each bus takes its channels in the order synth, drums.
            auto sum = [n] (float* to, const float* x, const float* y) {
                for (int j = 0; j < n; ++j)
                    to[j] = (0.0f + x[j]) + y[j];
            };
            auto take = [n] (float* to, const float* x) {
                for (int j = 0; j < n; ++j)
                    to[j] = 0.0f + x[j];
            };
            auto clear = [n] (float* to) { std::fill (to, to + n, 0.0f); };
            if (synthToMain == drumsToMain)
            {
                float* const busL = synthToMain ? mL : oL;
                float* const busR = synthToMain ? mR : oR;
                if (drumsUnwritten)
                {
                    // Zeros added to a sum that starts from +0 leave it as it is.
                    take (busL, sL);
                    take (busR, sR);
                }
                else
                {
                    sum (busL, sL, dL);
                    sum (busR, sR, dR);
                }
                if (! synthToMain) // (nothing reads the Out 2 bus while both channels go to the main)
                {
                    clear (mL);
                    clear (mR);
                }
            }
            else
            {
                drumSamples();
                take (synthToMain ? mL : oL, sL);
                take (synthToMain ? mR : oR, sR);
                take (drumsToMain ? mL : oL, dL);
                take (drumsToMain ? mR : oR, dR);
            }
        }

        // Sends: a bus whose effect rests and whose input is silent adds nothing.
        if (! sendAIdle)
        {
            // Inputs the reverb can take as a block never give a non-finite output.
            float inAL[rackChunk], inAR[rackChunk], wetL[rackChunk], wetR[rackChunk];
            for (int j = 0; j < n; ++j)
            {
                inAL[j] = wetL[j] = sL[j] * sendAs + dL[j] * sendAd;
                inAR[j] = wetR[j] = sR[j] * sendAs + dR[j] * sendAd;
            }
            if (zdsp::allBelow (inAL, inAR, n, zdsp::Reverb::blockInputLimit))
            {
                sendReverb.processBlock (wetL, wetR, n, mixParams.sendASize, mixParams.sendADamp, 1.0f, 1.0f);
                for (int j = 0; j < n; ++j)
                {
                    mL[j] += wetL[j] - 0.5f * inAL[j];
                    mR[j] += wetR[j] - 0.5f * inAR[j];
                }
            }
            else
            {
                for (int j = 0; j < n; ++j)
                {
                    const float feedL = sL[j] * sendAs + dL[j] * sendAd, feedR = sR[j] * sendAs + dR[j] * sendAd;
                    float wL = feedL, wR = feedR;
                    sendReverb.process (wL, wR, mixParams.sendASize, mixParams.sendADamp, 1.0f, 1.0f);
                    if (! finiteSample (wL + wR))
                    {
                        sendReverb.reset();
                        wL = 0.5f * feedL;
                        wR = 0.5f * feedR;
                    }
                    mL[j] += wL - 0.5f * feedL;
                    mR[j] += wR - 0.5f * feedR;
                }
            }
        }
        if (! sendBIdle)
        {
            for (int j = 0; j < n; ++j)
            {
                const float inBL = sL[j] * sendBs + dL[j] * sendBd, inBR = sR[j] * sendBs + dR[j] * sendBd;
                float wL = inBL, wR = inBR;
                sendDelay.process (wL, wR, sendBSeconds, mixParams.sendBFeedback, 0.4f, true, 1.0f);
                if (! finiteSample (wL + wR))
                {
                    sendDelay.reset();
                    sendDelay.smoothedDelay = 0.0f;
                    wL = inBL;
                    wR = inBR;
                }
                mL[j] += wL - inBL;
                mR[j] += wR - inBR;
            }
        }

        // The sum: insert stage, live effects, master, recording chain, outputs.
        if (sumInsertRuns)
            inserts[2].processBlock (mL, mR, n, fxParams, 2, ring, insertDelaySeconds);
        if (liveTarget == 2)
            liveFx[2].processBlock (mL, mR, n, fxParams, effectBase, c0, beatsPerSample, bpm, stutter, tapeStop, gater, riser);

        engine.master.processBlock (mL, mR, n);

        if (recording || recParams.onOutput)
        {
            float* rL = inL + start + c0;
            float* rR = inR + start + c0;
            std::copy (mL, mL + n, rL);
            std::copy (mR, mR + n, rR);
            recChain.processBlock (rL, rR, n, recParams);
            if (recParams.onOutput)
            {
                std::copy (rL, rL + n, mL);
                std::copy (rR, rR + n, mR);
            }
        }

        std::copy (mL, mL + n, outL + start + c0);
        std::copy (mR, mR + n, outR + start + c0);
        if (out2L != nullptr && out2Silent)
        {
            // Nothing on Out 2: zeros at any level (a non-finite level gives 0 too).
            std::fill (out2L + start + c0, out2L + start + c0 + n, 0.0f);
            std::fill (out2R + start + c0, out2R + start + c0 + n, 0.0f);
        }
        else if (out2L != nullptr)
        {
            for (int j = 0; j < n; ++j)
            {
                const float o2L = oL[j] * out2Level, o2R = oR[j] * out2Level;
                const bool fine = finiteSample (o2L + o2R);
                out2L[start + c0 + j] = fine ? o2L : 0.0f;
                out2R[start + c0 + j] = fine ? o2R : 0.0f;
            }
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
