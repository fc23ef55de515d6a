#pragma once
// One bar of the drum computer: a 16-step row for each of the eight voices
// plus the accent row, and the text form in which patterns are stored.
#include <juce_core/juce_core.h>
#include <cstdint>

namespace zuno
{
struct DrumPattern
{
    static constexpr int numRows = 9;   // eight voices, then the accent row
    static constexpr int accentRow = 8;
    static constexpr int numSteps = 16;

    // Bit k of row r is step k (0 = least significant) of voice r.
    std::uint16_t rows[numRows] = {};

    // Nine groups of 16 "x" / "." joined by "|", step 0 first (152 characters).
    juce::String toString() const;

    // Overwrites all nine rows. Lenient: missing groups or characters read as
    // clear, "x" or "X" set a step, anything else clears it, surplus ignored.
    void fromString (const juce::String& text);

    bool operator== (const DrumPattern& other) const noexcept;
    bool operator!= (const DrumPattern& other) const noexcept { return ! (*this == other); }
};

// One built-in drum pattern: a name and nine row texts of 16 "x" / "." each,
// in voice order with the accent row last.
struct DrumPreset
{
    const char* name;
    const char* rows[DrumPattern::numRows];
};

// The pattern of a built-in preset (a missing row text reads as empty).
DrumPattern patternFromPreset (const DrumPreset& preset);
} // namespace zuno
