#pragma once
// Copies the parameter tree's raw values into the synth's parameter block:
// all of them (fill), or those of the parameters that moved since the last
// block (update, one host index at a time), with the same conversions. Every
// id is looked up once in bind(); fill and update are plain loads and stores,
// safe for the audio thread. Ids the tree does not hold keep the block's
// default, so a partial layout never crashes.
#include "core/BoundValues.h"
#include "engine/EngineParams.h"

namespace zuno
{
class EngineParamBinding
{
public:
    EngineParamBinding();

    // Looks every id up in the tree (message thread, may allocate).
    void bind (juce::AudioProcessorValueTreeState& tree);

    // Fills the block from the bound values; transpose is the live transpose in
    // semitones, filterThrow the live filter throw. Leaves master.outputGain alone.
    void fill (EngineParams& block, int transpose, float filterThrow) const;

    // What an update touched: the voice's fields, the master chain's (master
    // and masterGain).
    enum : unsigned { voiceBlock = 1, masterBlock = 2 };

    // Reads the parameter of host index parameterIndex into its field(s) as
    // fill would; 0 when it is none of the block's.
    unsigned update (int parameterIndex, EngineParams& block, int transpose) const noexcept;
    // The root for a new live transpose.
    void applyTranspose (EngineParams& block, int transpose) const noexcept;

    // Number of ids that were found in the tree at the last bind().
    int boundCount() const noexcept { return values.found(); }

private:
    unsigned applySlot (int slot, EngineParams& block, int transpose) const noexcept;

    BoundValues values;
};

// Nearest whole number, halves away from zero; non-finite values give 0.
int roundParam (float v) noexcept;
} // namespace zuno
