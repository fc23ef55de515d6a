#include "core/DrumPattern.h"
#include "core/OutsideInput.h"

namespace zuno
{
juce::String DrumPattern::toString() const
{
    char text[numRows * (numSteps + 1)];
    int n = 0;
    for (int r = 0; r < numRows; ++r)
    {
        if (r > 0)
            text[n++] = '|';
        for (int k = 0; k < numSteps; ++k)
            text[n++] = ((rows[r] >> k) & 1u) != 0 ? 'x' : '.';
    }
    return juce::String (text, (size_t) n);
}

void DrumPattern::fromString (const juce::String& text)
{
    for (auto& row : rows)
        row = 0;
    if (! isValidOutsideText (text))
        return;
    int r = 0, k = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && r < numRows;)
    {
        const auto c = p.getAndAdvance();
        if (c == '|')
        {
            ++r;
            k = 0;
            continue;
        }
        if (k < numSteps && (c == 'x' || c == 'X'))
            rows[r] = (std::uint16_t) (rows[r] | (1u << k));
        ++k;
    }
}

bool DrumPattern::operator== (const DrumPattern& other) const noexcept
{
    for (int r = 0; r < numRows; ++r)
        if (rows[r] != other.rows[r])
            return false;
    return true;
}

DrumPattern patternFromPreset (const DrumPreset& preset)
{
    juce::String joined;
    for (int r = 0; r < DrumPattern::numRows; ++r)
    {
        if (r > 0)
            joined << "|";
        if (preset.rows[r] != nullptr)
            joined << preset.rows[r];
    }
    DrumPattern pattern;
    pattern.fromString (joined);
    return pattern;
}
} // namespace zuno
