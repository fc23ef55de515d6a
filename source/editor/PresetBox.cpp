// The top bar's preset box: favourites first, the factory presets by
// category, then the user's own presets; favourites.txt, loading by item id,
// stepping through the list, the find dialog and saving.
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"

namespace
{
// Item id ranges of the box.
constexpr int userIdBase = 10001, favouriteIdBase = 20001;
// Beyond this the user ids would run into the favourites' range.
constexpr int maxListedUserPresets = favouriteIdBase - userIdBase - 1;
constexpr int maxFactoryResults = 60, maxResults = 80;

juce::File favouritesFile() { return ZunoVSTProcessor::getZunoFolder().getChildFile ("favourites.txt"); }
} // namespace

void ZunoContent::loadFavourites()
{
    favourites.clear();
    const auto f = favouritesFile();
    if (! f.existsAsFile())
        return;
    juce::StringArray lines;
    lines.addLines (f.loadFileAsString()); // CR LF, LF or CR
    for (auto& line : lines)
    {
        const auto name = line.trim();
        if (name.isNotEmpty())
            favourites.add (name);
    }
}

void ZunoContent::saveFavourites()
{
    favouritesFile().replaceWithText (favourites.joinIntoString ("\r\n"), false, false, nullptr);
}

void ZunoContent::toggleFavourite()
{
    const auto name = proc.presetName;
    if (name.isEmpty() || name == "Custom")
        return;
    if (favourites.contains (name))
        favourites.removeString (name);
    else
        favourites.add (name);
    saveFavourites();
    refreshPresetList();
}

void ZunoContent::refreshPresetList()
{
    presetBoxUpdating = true;
    presetBox.clear (juce::dontSendNotification);

    userPresetFiles = proc.getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.zvst");
    struct ByPath
    {
        static int compareElements (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName().compareIgnoreCase (b.getFullPathName());
        }
    } byPath;
    userPresetFiles.sort (byPath);
    if (userPresetFiles.size() > maxListedUserPresets)
        userPresetFiles.removeRange (maxListedUserPresets, userPresetFiles.size() - maxListedUserPresets);

    const auto& factory = zuno::factoryPresets();
    favouriteIds.clear();
    for (const auto& name : favourites)
    {
        const int row = zuno::findFactoryPreset (name);
        if (row >= 0)
        {
            favouriteIds.push_back (row);
            continue;
        }
        for (int u = 0; u < userPresetFiles.size(); ++u)
            if (userPresetFiles.getReference (u).getFileNameWithoutExtension() == name)
            {
                favouriteIds.push_back (-u - 2);
                break;
            }
    }

    if (! favouriteIds.empty())
    {
        presetBox.addSectionHeading ("Favourites");
        for (int k = 0; k < (int) favouriteIds.size(); ++k)
        {
            const int v = favouriteIds[(size_t) k];
            const auto text = v >= 0 ? factory[(size_t) v].name : userPresetFiles.getReference (-v - 2).getFileNameWithoutExtension();
            presetBox.addItem (text + " ", favouriteIdBase + k);
        }
        presetBox.addSeparator();
    }

    juce::String heading;
    for (int row = 0; row < (int) factory.size(); ++row)
    {
        const auto& category = factory[(size_t) row].category;
        if (row == 0)
        {
            heading = category;
            if (category.isNotEmpty())
                presetBox.addSectionHeading (category);
        }
        else if (category != heading)
        {
            heading = category;
            presetBox.addSeparator();
            presetBox.addSectionHeading (category);
        }
        presetBox.addItem (factory[(size_t) row].name, row + 1);
    }

    if (! userPresetFiles.isEmpty())
    {
        presetBox.addSeparator();
        presetBox.addSectionHeading ("User");
        for (int u = 0; u < userPresetFiles.size(); ++u)
            presetBox.addItem (userPresetFiles.getReference (u).getFileNameWithoutExtension(), userIdBase + u);
    }

    presetBoxUpdating = false;
    shownPresetName = {};
}

void ZunoContent::loadPresetFromBox()
{
    if (presetBoxUpdating)
        return;
    loadPresetId (presetBox.getSelectedId());
}

void ZunoContent::loadPresetId (int id)
{
    if (id < 1)
        return;
    proc.undoManager.beginNewTransaction();
    if (id >= favouriteIdBase)
    {
        const int k = id - favouriteIdBase;
        if (k >= (int) favouriteIds.size())
            return;
        const int v = favouriteIds[(size_t) k];
        id = v < 0 ? 9999 - v : v + 1;
    }
    if (id <= 9999)
        proc.setCurrentProgram (id - 1);
    else if (juce::isPositiveAndBelow (id - userIdBase, userPresetFiles.size()))
        proc.loadUserPreset (userPresetFiles.getReference (id - userIdBase));
    proc.undoManager.beginNewTransaction();
    shownPresetName = {};
}

void ZunoContent::stepPreset (int direction)
{
    std::vector<int> list;
    for (int i = 0; i < presetBox.getNumItems(); ++i)
    {
        const int id = presetBox.getItemId (i);
        if (id >= 1 && id < favouriteIdBase)
            list.push_back (id);
    }
    if (list.empty())
        return;
    const int n = (int) list.size();
    const int cur = presetBox.getSelectedId();
    const auto it = std::find (list.begin(), list.end(), cur);
    const int next = it == list.end() ? 0 : (((int) (it - list.begin()) + direction) % n + n) % n;
    presetBox.setSelectedId (list[(size_t) next], juce::sendNotificationSync);
}

void ZunoContent::findPresetDialog()
{
    auto* w = makeDialog ("Find preset", "Type a part of the name (for example: acid, hoover, 90s, kermis):");
    w->addTextEditor ("q", {}, {});
    w->addButton ("Find", 1, juce::KeyPress (juce::KeyPress::returnKey));
    w->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    auto window = juce::Component::SafePointer<juce::AlertWindow> (w);
    w->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window] (int result) {
                            if (result != 1 || safe == nullptr || window == nullptr)
                                return;
                            const auto query = window->getTextEditorContents ("q").trim();
                            juce::MessageManager::callAsync ([safe, query] {
                                if (safe != nullptr)
                                    safe->showFindResults (query);
                            });
                        }),
                        true);
}

void ZunoContent::showFindResults (const juce::String& query)
{
    if (query.isEmpty())
        return;
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (findResultsMenu (query), &findButton, [safe] (int id) {
        if (id > 0 && safe != nullptr)
            safe->loadPresetId (id);
    });
}

juce::PopupMenu ZunoContent::findResultsMenu (const juce::String& query) const
{
    juce::PopupMenu menu;
    int results = 0;
    const auto& factory = zuno::factoryPresets();
    for (int row = 0; row < (int) factory.size() && results < maxFactoryResults; ++row)
    {
        const auto& p = factory[(size_t) row];
        if (p.name.containsIgnoreCase (query) || p.category.containsIgnoreCase (query))
        {
            menu.addItem (row + 1, p.name + "   (" + p.category + ")");
            ++results;
        }
    }
    for (int u = 0; u < userPresetFiles.size(); ++u)
    {
        if (u > 0 && results >= maxResults)
            break;
        const auto name = userPresetFiles.getReference (u).getFileNameWithoutExtension();
        if (name.containsIgnoreCase (query))
        {
            menu.addItem (userIdBase + u, name + "   (User)");
            ++results;
        }
    }
    if (results == 0)
        menu.addItem (-1, "Nothing found for \"" + query + "\"", false);
    return menu;
}

void ZunoContent::savePresetDialog()
{
    auto* w = makeDialog ("Save preset", "Name for this preset (sound, drums and mixer):");
    w->addTextEditor ("name", proc.presetName, {});
    w->addButton ("Save", 1, juce::KeyPress (juce::KeyPress::returnKey));
    w->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    auto window = juce::Component::SafePointer<juce::AlertWindow> (w);
    w->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window] (int result) {
                            if (result != 1 || safe == nullptr || window == nullptr)
                                return;
                            if (safe->proc.saveUserPreset (window->getTextEditorContents ("name")))
                                safe->refreshPresetList();
                        }),
                        true);
}
