#pragma once
// The editor's colour palette, its four colour themes, the panel transparency
// and the one typeface that everything in the window is drawn with.
#include <juce_graphics/juce_graphics.h>

namespace zui
{
// Fourteen named colours shared by every widget and page. Written only by
// applyTheme; widgets copy them when they are built or read them when painting.
namespace Colours
{
extern juce::Colour bg, panel, panel2, text, dimText, osc, filter, env, mod, fx, seq, voice, meter, live;
} // namespace Colours

// Fixed neutral tones (not part of the palette, the same in every theme).
namespace Tone
{
constexpr juce::uint32 fieldBase = 0xff121418;
constexpr juce::uint32 outline = 0xff3a3e46;
constexpr juce::uint32 outlineOrange = 0xff6b4a33;
constexpr juce::uint32 litText = 0xff101114;
constexpr juce::uint32 buttonFace = 0xff2b2f36;
constexpr juce::uint32 buttonOutline = 0xff444952;
constexpr juce::uint32 popupBg = 0xff2a2d33;
} // namespace Tone

constexpr int numThemes = 4;
constexpr int monochromeTheme = 2; // black panels, white text, one lime accent
constexpr int orangeTheme = 1;

// Current theme index 0..3 and the panel transparency 0..1 (process-wide).
extern int theme;
extern float panelAlpha;

// Clamps the index to 0..3, stores it in `theme` and rewrites the palette.
void applyTheme (int index);
juce::String themeName (int index);

// Background of value fields (boxes, tracks, toggles, selectors, step columns).
juce::Colour fieldBg();
// The common outline colour of fields and panels.
juce::Colour outlineCol();
// Opacity of module panels.
float moduleAlpha();

// The editor's typeface (Roboto Condensed, embedded) at a height.
juce::Font uiFont (float height, bool bold);
// The embedded faces themselves, for the look-and-feel's typeface lookup.
juce::Typeface::Ptr uiTypeface (bool bold);
} // namespace zui
