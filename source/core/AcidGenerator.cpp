#include "core/AcidGenerator.h"
#include "core/Parameters.h"

namespace zuno
{
namespace
{
// The root carries four of the twelve chances, the octave and the fifth two each.
constexpr int acidScale[12] = { 0, 3, 5, 7, 10, 12, 15, 12, 0, 0, 0, 7 };

void setPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float value)
{
    if (auto* p = tree.getParameter (id))
        p->setValueNotifyingHost (p->convertTo0to1 (value));
}
} // namespace

void generateAcidPattern (juce::AudioProcessorValueTreeState& tree, juce::Random& random, bool mutate)
{
    for (int i = 0; i < 16; ++i)
    {
        if (mutate && random.nextFloat() > 0.25f)
            continue;

        int note = acidScale[random.nextInt (12)];
        if (random.nextFloat() < 0.12f)
            note += 12;
        note = juce::jlimit (0, 24, note);
        // Every draw is made before any parameter is looked up, so a missing
        // parameter never shifts the random sequence of the steps after it.
        const bool gate = random.nextFloat() < 0.82f;
        const bool accent = random.nextFloat() < 0.28f;
        const bool slide = random.nextFloat() < 0.2f;

        setPlain (tree, stepId (i, "note"), (float) note);
        setPlain (tree, stepId (i, "gate"), gate ? 1.0f : 0.0f);
        setPlain (tree, stepId (i, "acc"), accent ? 1.0f : 0.0f);
        setPlain (tree, stepId (i, "slide"), slide ? 1.0f : 0.0f);
    }
}
} // namespace zuno
