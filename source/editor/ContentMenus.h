#pragma once
// The popup menus of the main content, built from the state they show. The
// content builds one anew on every click and dispatches its result ids.
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>
#include <utility>
#include <vector>

namespace zui
{
// The running version, shown in the main menu's header and the log report.
extern const char* const versionString;

// Main menu command ids; 100 + theme index for the colour schemes.
enum MainMenuId
{
    menuCompileGift = 3,
    menuManual = 4,
    menuChanges = 5,
    menuOpenFolder = 6,
    menuBackground = 7,
    menuRecorder = 8,
    menuLogs = 9,
    menuQuality = 10,
    menuReference = 11,
    menuShareOnline = 12,
    menuBrowseOnline = 13,
    menuThemeBase = 100,
};

juce::PopupMenu mainMenu (int currentTheme);

// Background menu: photo source, panel transparency and photo brightness.
struct BackgroundMenuState
{
    bool giftPhoto = false; // a gift edition carries the photo
    bool isDefault = true;  // the embedded default photo shows
    bool hasImage = true;   // any photo shows
    float panelAlpha = 0.35f;
    float dim = 0.3f;
};

enum BackgroundMenuId
{
    bgChoosePhoto = 1,
    bgDefaultPhoto = 2,
    bgNoPhoto = 3,
    bgGiftNote = 99,
    bgTransparencyBase = 10, // 10..15
    bgBrightnessBase = 20,   // 20..24
};

struct MenuStep
{
    const char* text;
    float value;
};
extern const std::array<MenuStep, 6> transparencySteps;
extern const std::array<MenuStep, 5> brightnessSteps;

juce::PopupMenu backgroundMenu (const BackgroundMenuState&);

// Reference track menu: 1 load, 2 listen on/off, 3 remove.
juce::PopupMenu referenceMenu (bool loaded, bool on, const juce::String& name);

// Oversampling menu: 1 normal (2x), 2 high (4x); `value` is os_quality's normalised value.
juce::PopupMenu qualityMenu (float value);

// MIDI learn menu: 1 learn, 2 forget this control, 3 forget all; cc < 0 when none is mapped.
juce::PopupMenu learnMenu (const juce::String& parameterName, int cc);

// The online preset list as one submenu per category; item k (from 1) is
// entries[k - 1], the (id, name) pair that a choice downloads.
using OnlineEntries = std::vector<std::pair<juce::String, juce::String>>;
juce::PopupMenu onlinePresetMenu (const juce::var& list, OnlineEntries& entries);
} // namespace zui
