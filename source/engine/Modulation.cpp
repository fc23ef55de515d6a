#include "engine/Modulation.h"

namespace zuno
{
void evaluateModMatrix (const EngineParams& p, const float (&sources)[numModSources], float (&modDest)[numModDests])
{
    for (auto& d : modDest)
        d = 0.0f;
    for (int k = 0; k < 8; ++k)
    {
        const int s = p.modSrc[k], d = p.modDst[k];
        if (s >= 1 && s < numModSources && d >= 1 && d < numModDests)
            modDest[d] += sources[s] * p.modAmt[k];
    }
}
} // namespace zuno
