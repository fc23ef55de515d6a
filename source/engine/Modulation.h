#pragma once
// The eight-slot modulation matrix: sixteen sources summed into twenty destinations.
#include "engine/EngineParams.h"

namespace zuno
{
enum ModSource
{
    srcNone = 0, srcLfo1, srcLfo2, srcEnv1, srcEnv2, srcVelocity, srcAccent, srcModWheel, srcPitchBend,
    srcKeyTrack, srcRandom, srcAftertouch, srcMacro1, srcMacro2, srcMacro3, srcMacro4,
    numModSources
};

enum ModDest
{
    dstNone = 0, dstCutoff, dstResonance, dstPitch, dstVco1Pitch, dstVco2Pitch, dstVco1Shape, dstVco2Shape,
    dstPulseWidth, dstFmAmount, dstSubLevel, dstNoiseLevel, dstFold, dstFilterDrive, dstAmp, dstLfo1Rate,
    dstLfo2Rate, dstDistDrive, dstDelayMix, dstUnisonDetune,
    numModDests
};

// Clears modDest and adds source x amount of every active slot. sources[0] is unused.
void evaluateModMatrix (const EngineParams& p, const float (&sources)[numModSources], float (&modDest)[numModDests]);
} // namespace zuno
