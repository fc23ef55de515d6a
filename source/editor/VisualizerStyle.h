#pragma once
// The palette values the analyser draws with, read at paint time so that the
// panels follow the colour scheme and the panel transparency.
#include "editor/Theme.h"

namespace zui::style
{
inline float panelAlpha() { return zui::panelAlpha; }
inline int theme() { return zui::theme; }
inline juce::Colour panel() { return zui::Colours::panel; }
inline juce::Colour panel2() { return zui::Colours::panel2; }
inline juce::Colour text() { return zui::Colours::text; }
inline juce::Colour dimText() { return zui::Colours::dimText; }
inline juce::Colour filter() { return zui::Colours::filter; }
inline juce::Colour env() { return zui::Colours::env; }
inline juce::Colour mod() { return zui::Colours::mod; }
inline juce::Colour fx() { return zui::Colours::fx; }
inline juce::Colour voice() { return zui::Colours::voice; }
inline juce::Colour live() { return zui::Colours::live; }
inline juce::Colour outline() { return zui::outlineCol(); }
inline juce::Colour fieldBg() { return zui::fieldBg(); }
inline juce::Font font (float height, bool bold) { return zui::uiFont (height, bold); }
} // namespace zui::style
