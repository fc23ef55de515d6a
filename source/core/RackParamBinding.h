#pragma once
// Copies the parameter tree's raw values into the rack's parameter blocks: a
// whole block (the fill functions), or the parameters that moved since the
// last audio block (update, one host index at a time), with the same
// conversions. Every id is looked up once in bind(); fill and update are plain
// loads and stores, safe for the audio thread. Ids the tree does not hold give
// the block's default, so a partial layout never crashes.
// Bools read as (raw > 0.5), ints as the nearest whole number, floats as is.
#include "core/BoundValues.h"
#include "engine/RackParams.h"

namespace zuno
{
class RackParamBinding
{
public:
    RackParamBinding();

    // Looks every rack id up in the tree (message thread, may allocate).
    void bind (juce::AudioProcessorValueTreeState& tree);

    void fillDrums (DrumParams& block) const noexcept;
    void fillSynthChannel (ChannelParams& block) const noexcept; // mx1_
    void fillDrumChannel (ChannelParams& block) const noexcept;  // mx2_
    void fillMix (MixParams& block) const noexcept;
    void fillFx (FxParams& block) const noexcept;
    void fillRec (RecParams& block) const noexcept;

    // The rack's blocks, for update.
    struct Blocks
    {
        DrumParams& drums;
        ChannelParams& synthChannel;
        ChannelParams& drumChannel;
        MixParams& mix;
        FxParams& fx;
        RecParams& rec;
    };
    // Which block an update touched.
    enum : unsigned
    {
        drumsBlock = 1,
        synthChannelBlock = 2,
        drumChannelBlock = 4,
        mixBlock = 8,
        fxBlock = 16,
        recBlock = 32
    };

    // Reads the parameter of host index parameterIndex into its field as the
    // fill functions would; 0 when it is none of the rack's.
    unsigned update (int parameterIndex, const Blocks& blocks) const noexcept;

    // Number of ids found in the tree at the last bind().
    int boundCount() const noexcept { return values.found(); }

private:
    void fillChannel (int channel, ChannelParams& block) const noexcept;
    unsigned applySlot (int slot, const Blocks& blocks) const noexcept;

    BoundValues values;
};
} // namespace zuno
