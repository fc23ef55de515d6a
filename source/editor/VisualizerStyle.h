#pragma once
// The few palette values the analyser draws with, in one place.
#include <juce_gui_basics/juce_gui_basics.h>

namespace zui::style
{
inline float panelAlpha() { return 0.35f; }
inline int theme() { return 1; }
inline juce::Colour panel() { return juce::Colour (0xff2a1d14); }
inline juce::Colour panel2() { return juce::Colour (0xff170f0a); }
inline juce::Colour text() { return juce::Colour (0xfff6ebe0); }
inline juce::Colour dimText() { return juce::Colour (0xffb39a86); }
inline juce::Colour filter() { return juce::Colour (0xffff9f1c); }
inline juce::Colour env() { return juce::Colour (0xffffc04d); }
inline juce::Colour mod() { return juce::Colour (0xffffb36b); }
inline juce::Colour fx() { return juce::Colour (0xffff6a3d); }
inline juce::Colour voice() { return juce::Colour (0xffff7b54); }
inline juce::Colour live() { return juce::Colour (0xffff3d3d); }
inline juce::Colour outline() { return juce::Colour (0xff6b4a33); }
inline juce::Colour fieldBg() { return juce::Colour (0xff121418).withAlpha (0.65f); }
inline juce::Font font (float height, bool bold) { return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain); }
} // namespace zui::style
