#pragma once
// The eight drum voices in their fixed order. The order is shared by the
// parameter ids dk0_ .. dk7_, the pattern rows, the mute bits and hit levels,
// and the General MIDI notes that play each voice.
#include <array>

namespace zuno
{
inline constexpr int numDrumVoices = 8;

inline constexpr std::array<const char*, numDrumVoices> drumNames {
    "Kick", "Snare", "Clap", "Closed Hat", "Open Hat", "Low Tom", "Hi Tom", "Cowbell"
};

inline constexpr std::array<const char*, numDrumVoices> drumShortNames {
    "BD", "SD", "CP", "CH", "OH", "LT", "HT", "CB"
};

inline constexpr std::array<int, numDrumVoices> drumNotes { 36, 38, 39, 42, 46, 45, 50, 56 };

// Full name of voice 0..7; callers keep the index in range.
constexpr const char* drumName (int voice) { return drumNames[(std::size_t) voice]; }

// Short name of voice 0..7 ("BD" .. "CB"); callers keep the index in range.
constexpr const char* drumShort (int voice) { return drumShortNames[(std::size_t) voice]; }

// General MIDI note that plays a voice; out-of-range indices are clamped.
constexpr int noteForDrum (int voice)
{
    return drumNotes[(std::size_t) (voice < 0 ? 0 : (voice > numDrumVoices - 1 ? numDrumVoices - 1 : voice))];
}
} // namespace zuno
