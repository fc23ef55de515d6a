#include "editor/ContentMenus.h"
#include <cmath>
#include <map>

namespace zui
{
const char* const versionString = "2.9.1";

const std::array<MenuStep, 6> transparencySteps { {
    { "Solid panels", 0.95f },
    { "Light see-through", 0.85f },
    { "Medium see-through", 0.72f },
    { "Strong see-through", 0.55f },
    { "Glass (default)", 0.35f },
    { "Almost invisible", 0.18f },
} };

const std::array<MenuStep, 5> brightnessSteps { {
    { "Photo: bright", 0.0f },
    { "Photo: slightly dark", 0.15f },
    { "Photo: dark (default)", 0.3f },
    { "Photo: darker", 0.5f },
    { "Photo: very dark", 0.7f },
} };

juce::PopupMenu mainMenu (int currentTheme)
{
    juce::PopupMenu themes;
    struct Scheme { int index; const char* name; const char* suffix; };
    // Orange, the default, leads; Solara says what it does.
    const Scheme schemes[] = { { 1, "Orange", "  (default)" },
                               { 2, "Solara", "  (all see-through, white + green)" },
                               { 0, "Classic", "" },
                               { 3, "Zuno Groen", "" } };
    for (const auto& s : schemes)
        themes.addItem (menuThemeBase + s.index, juce::String (s.name) + s.suffix, true, currentTheme == s.index);

    juce::PopupMenu m;
    m.addSectionHeader ("ZunoVST " + juce::String (versionString));
    m.addSubMenu ("Colour scheme", themes);
    m.addItem (menuBackground, "Background photo + transparency...");
    m.addItem (menuRecorder, "Recorder settings (multiband + limiter)...");
    m.addItem (menuLogs, "Logs...");
    m.addItem (menuQuality, "Sound quality (oversampling)...");
    m.addItem (menuReference, "Reference track...");
    m.addSeparator();
    m.addItem (menuBrowseOnline, "Online presets (ZunoHub)...");
    m.addItem (menuShareOnline, "Share this preset online...");
    m.addItem (menuCompileGift, "Compile for... (personal gift edition)");
    m.addSeparator();
    m.addItem (menuManual, "Manual (all functions)");
    m.addItem (menuChanges, "What's new (changes per update)");
    m.addItem (menuOpenFolder, "Open ZunoVST folder");
    return m;
}

juce::PopupMenu backgroundMenu (const BackgroundMenuState& s)
{
    juce::PopupMenu m;
    m.addItem (bgChoosePhoto, "Choose photo...", ! s.giftPhoto);
    m.addItem (bgDefaultPhoto, "Default photo (ZunoVST)", ! s.giftPhoto && ! s.isDefault);
    m.addItem (bgNoPhoto, "No photo", ! s.giftPhoto && s.hasImage);
    if (s.giftPhoto)
        m.addItem (bgGiftNote, "Photo is part of this gift edition", false);
    m.addSeparator();

    juce::PopupMenu transparency;
    for (size_t i = 0; i < transparencySteps.size(); ++i)
        transparency.addItem (bgTransparencyBase + (int) i, transparencySteps[i].text, true,
                              std::abs (s.panelAlpha - transparencySteps[i].value) < 0.01f);
    m.addSubMenu ("Panel transparency", transparency);

    juce::PopupMenu brightness;
    for (size_t i = 0; i < brightnessSteps.size(); ++i)
        brightness.addItem (bgBrightnessBase + (int) i, brightnessSteps[i].text, s.hasImage,
                            std::abs (s.dim - brightnessSteps[i].value) < 0.01f);
    m.addSubMenu ("Photo brightness", brightness, s.hasImage);
    return m;
}

juce::PopupMenu referenceMenu (bool loaded, bool on, const juce::String& name)
{
    juce::PopupMenu m;
    m.addSectionHeader (loaded ? "Reference: " + name : juce::String ("Reference track"));
    m.addItem (1, "Load reference track...");
    m.addItem (2, "Listen to reference", loaded, on);
    m.addItem (3, "Remove reference track", loaded);
    return m;
}

juce::PopupMenu qualityMenu (float value)
{
    juce::PopupMenu m;
    m.addItem (1, "Normal (2x oversampling)", true, value <= 0.5f);
    m.addItem (2, "High (4x oversampling, cleaner highs, more CPU)", true, value > 0.5f);
    return m;
}

juce::PopupMenu learnMenu (const juce::String& parameterName, int cc)
{
    juce::PopupMenu m;
    auto header = parameterName.substring (0, 40);
    if (cc >= 0)
        header << "  (CC " << cc << ")";
    m.addSectionHeader (header);
    m.addItem (1, "MIDI Learn");
    m.addItem (2, "Forget MIDI", cc >= 0);
    m.addSeparator();
    m.addItem (3, "Forget all MIDI");
    return m;
}

juce::PopupMenu onlinePresetMenu (const juce::var& list, OnlineEntries& entries)
{
    entries.clear();
    juce::PopupMenu m;
    m.addSectionHeader ("Online presets (ZunoHub)");
    const auto* presets = list.getArray();
    if (presets == nullptr || presets->isEmpty())
    {
        m.addItem (-1, "No online presets yet", false);
        return m;
    }

    auto text = [] (const juce::var& v, const char* key, const juce::String& missing) {
        const auto p = v.getProperty (key, juce::var());
        return p.isVoid() ? missing : p.toString();
    };
    // Categories in plain character order: upper case before lower case.
    std::map<juce::String, juce::PopupMenu> byCategory;
    for (const auto& p : *presets)
    {
        const auto name = text (p, "name", {});
        entries.emplace_back (text (p, "id", {}), name);
        const auto downloads = (int) p.getProperty ("downloads", 0);
        byCategory[text (p, "category", "Other")].addItem ((int) entries.size(),
            name + "   - " + text (p, "author", {}) + "  (" + juce::String (downloads) + "x)");
    }
    for (auto& [category, sub] : byCategory)
        m.addSubMenu (category, sub);
    return m;
}
} // namespace zui
