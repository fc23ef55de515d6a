// The top bar's preset box: sections and item ids, favourites.txt, loading
// by id, stepping, find results and saving through the user presets.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include <gtest/gtest.h>

namespace
{
// One row of the box or of the find results, reduced to what these tests compare.
struct Entry
{
    juce::String text;
    int id = 0;     // 0 for headings and separators
    bool heading = false, enabled = true;
};

std::vector<Entry> entries (const juce::PopupMenu& menu)
{
    std::vector<Entry> out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        // Separators are dropped, so positions in the result count headings and items only.
        if (item.isSeparator)
            continue;
        out.push_back ({ item.text, item.itemID, item.isSectionHeader, item.isEnabled });
    }
    return out;
}

juce::File favouritesFile() { return ztest::productFolder().getChildFile ("favourites.txt"); }

struct PresetBoxTest : ::testing::Test
{
    // Removes what earlier tests left on disk. The processor exists by now but the editor does
    // not, so a test can still write its own favourites and presets before it calls open().
    void SetUp() override
    {
        favouritesFile().deleteFile();
        proc.getUserPresetFolder().deleteRecursively();
        ztest::productFolder().getChildFile ("settings.xml").deleteFile();
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        // The editor goes before its processor, and before the files it may use are deleted.
        editor.reset();
        favouritesFile().deleteFile();
        proc.getUserPresetFolder().deleteRecursively();
    }
    ZunoContent& open()
    {
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        // Keeps the content's periodic work from running between the steps of a test.
        editor->content->stopTimer();
        return *editor->content;
    }
    // Reads the live menu of the box, so open() must have been called; a later call sees later
    // changes.
    std::vector<Entry> box() { return entries (*editor->content->presetBox.getRootMenu()); }
    juce::String favouritesBytes() { return favouritesFile().loadFileAsString(); }

    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
};
} // namespace

TEST_F (PresetBoxTest, FactorySectionsWithoutFavouritesOrUserPresets)
{
    open();
    const auto& factory = zuno::factoryPresets();
    const auto list = box();
    int runs = 0, items = 0;
    // A start value unlike a normal category, so that the first preset opens a run.
    juce::String last = "\x01";
    for (const auto& p : factory)
        if (p.category != last)
        {
            // A run is a stretch of neighbours with the same category. Categories A, A, B, A make
            // three runs, and each heading found below takes one off again.
            ++runs;
            last = p.category;
        }
    std::vector<int> ids;
    for (const auto& e : list)
    {
        runs -= e.heading ? 1 : 0;
        if (! e.heading)
        {
            ids.push_back (e.id);
            // Factory ids count from 1, so id 1 is factory[0].
            EXPECT_EQ (e.text, factory[(size_t) e.id - 1].name);
            ++items;
        }
    }
    EXPECT_EQ (runs, 0) << "one heading per run of a category";
    ASSERT_EQ (items, (int) factory.size());
    // Ids without gaps and in list order show that no preset is missing, doubled or moved.
    for (int i = 0; i < items; ++i)
        ASSERT_EQ (ids[(size_t) i], i + 1);
    EXPECT_EQ (list.front().text, factory.front().category);
}

TEST_F (PresetBoxTest, FavouritesFileIsReadLenientlyAndWrittenWithCrLfBetweenNames)
{
    const auto& factory = zuno::factoryPresets();
    const auto f0 = factory[0].name, f7 = factory[7].name;
    ASSERT_TRUE (proc.saveUserPreset ("My Bass"));
    ASSERT_TRUE (proc.saveUserPreset (f7)); // a user file with a factory name
    // Mixes CRLF, LF and CR line ends with a blank line, outer spaces, an unknown name and a
    // repeated one. The nullptr keeps the line ends as written here.
    favouritesFile().replaceWithText ("  " + f7 + "  \r\nNo Such Preset\n\nMy Bass\r" + f0 + "\r\n" + f7, false, false, nullptr);

    auto& c = open();
    // Reading trims the names and drops the blank line, but keeps the unknown name and the
    // repetition.
    EXPECT_EQ (c.favourites, juce::StringArray (juce::StringArray { f7, juce::String ("No Such Preset"), juce::String ("My Bass"), f0, f7 }));
    // One entry for each name that was found: a factory preset as its index from 0, a user file as
    // -2 minus its index. User file 0 is thus -2 and file 1 is -3, which cannot be mistaken for a
    // factory index. The unknown name has no entry.
    EXPECT_EQ (c.favouriteIds, (std::vector<int> { 7, -2 - c.userPresetFiles.indexOf (proc.getUserPresetFolder().getChildFile ("My Bass.zvst")), 0, 7 }));
    const auto list = box();
    ASSERT_GE (list.size(), 5u);
    EXPECT_TRUE (list[0].heading && list[0].text == "Favourites");
    // Favourites show with a trailing space. Their ids count the names that were found, so My
    // Bass, third in the file, is 20002.
    const juce::String texts[] = { f7 + " ", "My Bass ", f0 + " ", f7 + " " };
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (list[(size_t) k + 1].text, texts[k]);
        EXPECT_EQ (list[(size_t) k + 1].id, 20001 + k);
    }
    // The User section comes last, sorted, ids from 10001.
    auto user = std::find_if (list.begin(), list.end(), [] (const Entry& e) { return e.heading && e.text == "User"; });
    ASSERT_NE (user, list.end());
    EXPECT_EQ ((user + 1)->id, 10001);
    // The two user files are sorted without regard to case, so the name of the factory preset
    // decides which comes first.
    EXPECT_EQ ((user + 1)->text, f7.compareIgnoreCase ("My Bass") < 0 ? f7 : juce::String ("My Bass"));
    EXPECT_EQ (user + 3, list.end());

    // A favourite entry loads the preset behind it; the factory one wins over the user file.
    c.loadPresetId (20001);
    // Id 20001 is entry 0 of favouriteIds, which holds 7, so factory program 7 is loaded although
    // a user file has the same name.
    EXPECT_EQ (proc.presetName, f7);
    EXPECT_EQ (proc.getCurrentProgram(), 7);
    c.loadPresetId (20002);
    EXPECT_EQ (proc.presetName, "My Bass");
    // This would be entry 98 of four.
    c.loadPresetId (20099); // out of range: nothing
    EXPECT_EQ (proc.presetName, "My Bass");

    // FAV removes every line of the current name, adds it again at the end.
    proc.setCurrentProgram (7);
    c.toggleFavourite();
    // Both lines of the name are gone, while the unknown name survives the rewrite. No line break
    // follows the last name.
    EXPECT_EQ (favouritesBytes(), "No Such Preset\r\nMy Bass\r\n" + f0);
    c.toggleFavourite();
    EXPECT_EQ (favouritesBytes(), "No Such Preset\r\nMy Bass\r\n" + f0 + "\r\n" + f7);
    // Position 0 is the heading, and the unknown name is not shown, which leaves the new entry at
    // 3.
    EXPECT_EQ (box()[3].text, f7 + " ") << "appended at the end of the Favourites section";
    // Neither Custom nor an empty name can become a favourite: the file stays as it was.
    for (const char* name : { "Custom", "" })
    {
        proc.presetName = name;
        c.toggleFavourite();
        EXPECT_EQ (favouritesBytes(), "No Such Preset\r\nMy Bass\r\n" + f0 + "\r\n" + f7) << name;
    }
}

TEST_F (PresetBoxTest, StepsWrapOverFactoryAndUserItems)
{
    ASSERT_TRUE (proc.saveUserPreset ("Zz Last"));
    favouritesFile().replaceWithText (zuno::factoryPresets()[3].name, false, false, nullptr);
    auto& c = open();
    const int n = (int) zuno::factoryPresets().size();
    struct Case { int from, direction, to; };
    // With one user file the ring is 1 to n and then 10001. Favourites are not part of it: from
    // 20001, as from no selection at all, the step lands on 1.
    const Case cases[] = { { 10001, +1, 1 }, { 1, -1, 10001 }, { 5, +1, 6 }, { n, +1, 10001 }, { 20001, -1, 1 }, { 0, +1, 1 } };
    for (const auto& k : cases)
    {
        // Sets the starting point without a notification, so that what follows comes from
        // stepPreset.
        c.presetBox.setSelectedId (k.from, juce::dontSendNotification);
        c.stepPreset (k.direction);
        EXPECT_EQ (c.presetBox.getSelectedId(), k.to) << k.from << " " << k.direction;
    }
    // Stepping loads what it selects.
    c.presetBox.setSelectedId (1, juce::dontSendNotification);
    // From the first factory preset back to the single user file.
    c.stepPreset (-1);
    EXPECT_EQ (proc.presetName, "Zz Last");
}

TEST_F (PresetBoxTest, FindListsFactoryThenUserMatchesWithinTheirLimits)
{
    // Two digits make the sorted order the same as the numeric one; without the padding 10 would
    // sort before 2.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE (proc.saveUserPreset ("Acid Test " + juce::String (i).paddedLeft ('0', 2)));
    auto& c = open();
    const auto& factory = zuno::factoryPresets();

    // "a" matches far more than 60 factory rows: 60 of them, then user files up to 80 in all.
    for (const juce::String query : { "ACID", "a" })
    {
        std::vector<Entry> expected;
        int factoryCount = 0;
        for (int row = 0; row < (int) factory.size() && factoryCount < 60; ++row)
        {
            const auto& p = factory[(size_t) row];
            // A preset matches by its name or by its category, so a category name as query lists
            // its presets.
            if (p.name.containsIgnoreCase (query) || p.category.containsIgnoreCase (query))
            {
                // Results carry the ids of the box itself, row + 1 here and 10001 onwards for user
                // files.
                expected.push_back ({ p.name + "   (" + p.category + ")", row + 1 });
                ++factoryCount;
            }
        }
        if (query == "a")
        {
            // Makes sure that the query really reaches the factory limit, as the case would
            // otherwise prove nothing about it.
            ASSERT_EQ (factoryCount, 60);
        }
        // After 60 factory rows there is room for 20 of the 30 user files, ids 10001 to 10020.
        for (int u = 0; u < 30 && (u == 0 || (int) expected.size() < 80); ++u)
            expected.push_back ({ "Acid Test " + juce::String (u).paddedLeft ('0', 2) + "   (User)", 10001 + u });

        const auto got = entries (c.findResultsMenu (query));
        ASSERT_EQ (got.size(), expected.size()) << query;
        EXPECT_LE (got.size(), 80u);
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ (got[i].text, expected[i].text) << query << " " << i;
            EXPECT_EQ (got[i].id, expected[i].id) << query << " " << i;
        }
    }

    const auto none = entries (c.findResultsMenu ("qqxz"));
    ASSERT_EQ (none.size(), 1u);
    EXPECT_EQ (none[0].text, "Nothing found for \"qqxz\"");
    // The message row is disabled and has an id outside the preset ranges, so it cannot stand for
    // a preset.
    EXPECT_EQ (none[0].id, -1);
    EXPECT_FALSE (none[0].enabled);
}

TEST_F (PresetBoxTest, SaveDialogWritesAUserPresetAndListsItOnce)
{
    auto& c = open();
    ztest::showOnDesktop (*editor);
    for (int pass = 0; pass < 2; ++pass) // the second save overwrites the file
    {
        c.savePresetDialog();
        auto* w = c.dialog.window.getComponent();
        ASSERT_NE (w, nullptr);
        EXPECT_EQ (w->getName(), "Save preset");
        // The outer spaces must not reach the file name or the preset name.
        w->getTextEditor ("name")->setText ("  Night Drive  ");
        w->exitModalState (1);
        // The dialog's answer is handled from the message loop, so the save has not happened until
        // messages have been pumped.
        ztest::pumpMessages (50);
    }
    const auto file = proc.getUserPresetFolder().getChildFile ("Night Drive.zvst");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_NE (juce::parseXML (file), nullptr);
    EXPECT_EQ (proc.presetName, "Night Drive");
    int listed = 0;
    // Counting, and not just finding, shows that the second save did not add a second row.
    for (const auto& e : box())
        listed += e.text == "Night Drive" && e.id == 10001 ? 1 : 0;
    EXPECT_EQ (listed, 1);

    // An empty name saves nothing.
    c.savePresetDialog();
    c.dialog.window->getTextEditor ("name")->setText ("   ");
    c.dialog.window->exitModalState (1);
    ztest::pumpMessages (50);
    // The one file left is Night Drive from above.
    EXPECT_EQ (proc.getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.zvst").size(), 1);
}

TEST_F (PresetBoxTest, FindDialogOpensTheResultMenuAfterItCloses)
{
    auto& c = open();
    ztest::showOnDesktop (*editor);
    struct Case { const char* typed; int result; bool menu; };
    // Only a confirmed dialog with some text opens the menu; a cancelled one and a blank query do
    // not.
    for (const auto& k : { Case { "  acid ", 1, true }, Case { "acid", 0, false }, Case { "   ", 1, false } })
    {
        c.findPresetDialog();
        auto* w = c.dialog.window.getComponent();
        ASSERT_NE (w, nullptr);
        EXPECT_EQ (w->getName(), "Find preset");
        w->getTextEditor ("q")->setText (k.typed);
        w->exitModalState (k.result);
        ztest::pumpMessages (80);
        // This call reports whether a menu was open and closes it as well, so no menu is left over
        // for the next case.
        EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), k.menu) << k.typed << " " << k.result;
        ztest::pumpMessages (20);
    }

    // A dialog still open when the content goes answers into nothing.
    c.savePresetDialog();
    // Turns null when the window is deleted, so the test can check that without touching a
    // dangling pointer.
    juce::Component::SafePointer<juce::AlertWindow> w = c.dialog.window.getComponent();
    editor->removeFromDesktop();
    // Destroys the content with the save dialog still open. The window must go with it, and no
    // preset may be written.
    editor.reset();
    ztest::pumpMessages (40);
    EXPECT_EQ (w.getComponent(), nullptr);
    EXPECT_TRUE (proc.getUserPresetFolder().findChildFiles (juce::File::findFiles, false, "*.zvst").isEmpty());
}
