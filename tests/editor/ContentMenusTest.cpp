// The content's popup menus as built: items, ids, ticks and enabled states.
#include "MenuRows.h"
#include "editor/ContentMenus.h"
#include <gtest/gtest.h>

using namespace ztest;

// Builds each popup menu directly from plain state, with no editor or window, and compares it row
// by row with a written-out list. rowsOf flattens a menu into text, id, enabled and ticked values,
// and submenuOf fetches a nested menu by its title, so a change in wording, order or id fails
// here. The online list also fills a separate entries vector, which ties a chosen id back to its
// preset.
TEST (ContentMenus, MainMenuItemsAndColourSchemes)
{
    // The ids do not follow the display order: 13, 12 and 3 come after 11. Whoever handles the
    // result has to go by id, not by position. The version in the header is literal text, so this
    // row has to change along with it.
    const std::vector<MenuRow> expected {
        headerRow ("ZunoVST 2.9.1"),
        submenuRow ("Colour scheme"),
        itemRow (7, "Background photo + transparency..."),
        itemRow (8, "Recorder settings (multiband + limiter)..."),
        itemRow (9, "Logs..."),
        itemRow (10, "Sound quality (oversampling)..."),
        itemRow (11, "Reference track..."),
        separatorRow(),
        itemRow (13, "Online presets (ZunoHub)..."),
        itemRow (12, "Share this preset online..."),
        itemRow (3, "Compile for... (personal gift edition)"),
        separatorRow(),
        itemRow (4, "Manual (all functions)"),
        itemRow (5, "What's new (changes per update)"),
        itemRow (6, "Open ZunoVST folder"),
    };
    for (int theme = 0; theme < 4; ++theme)
    {
        // The top level is the same for every theme. Only the ticks in the colour submenu differ.
        const auto m = zui::mainMenu (theme);
        EXPECT_EQ (rowsOf (m), expected);
        const auto schemes = rowsOf (submenuOf (m, "Colour scheme"));
        // An id is 100 plus the theme number, while the rows are listed as 1, 2, 0, 3. With theme
        // 2, for example, the second row, id 102, carries the tick.
        const std::vector<MenuRow> want {
            itemRow (101, "Orange  (default)", true, theme == 1),
            itemRow (102, "Solara  (all see-through, white + green)", true, theme == 2),
            itemRow (100, "Classic", true, theme == 0),
            itemRow (103, "Zuno Groen", true, theme == 3),
        };
        EXPECT_EQ (schemes, want) << "theme " << theme;
    }
}

TEST (ContentMenus, BackgroundMenuFollowsThePhotoAndTheSteps)
{
    // One background state with what the menu should make of it: which of the three photo rows are
    // enabled, whether the gift note shows and which step is ticked in each submenu.
    struct Case
    {
        const char* name;
        zui::BackgroundMenuState state;
        bool chooseOn, defaultOn, noneOn, giftNote;
        int tickedAlpha, tickedDim; // ids, 0 for none
    };
    // In the state, a true first flag disables all three photo rows and adds the note, a true
    // second flag disables the default photo row, and a false third flag disables "No photo". The
    // two numbers are transparency and brightness. In the first case 0.35 is the fifth
    // transparency step, so id 10 + 4 = 14 is ticked, and 0.3 is the third brightness step, so 20
    // + 2 = 22. The last case matches no step and ticks nothing.
    const Case cases[] = {
        { "first start", { false, true, true, 0.35f, 0.3f }, true, false, true, false, 14, 22 },
        { "own photo", { false, false, true, 0.95f, 0.7f }, true, true, true, false, 10, 24 },
        { "no photo", { false, false, false, 0.18f, 0.0f }, true, true, false, false, 15, 20 },
        { "gift photo", { true, false, true, 0.55f, 0.15f }, false, false, false, true, 13, 21 },
        { "off-step values", { false, true, true, 0.5f, 0.42f }, true, false, true, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto m = zui::backgroundMenu (c.state);
        std::vector<MenuRow> want { itemRow (1, "Choose photo...", c.chooseOn), itemRow (2, "Default photo (ZunoVST)", c.defaultOn),
                                    itemRow (3, "No photo", c.noneOn) };
        // The note is a disabled row, there to be read and not chosen. It stands between the photo
        // rows and the separator.
        if (c.giftNote)
            want.push_back (itemRow (99, "Photo is part of this gift edition", false));
        want.push_back (separatorRow());
        want.push_back (submenuRow ("Panel transparency"));
        // Without a photo the brightness submenu is disabled as a whole, and so are the rows
        // inside it.
        want.push_back (submenuRow ("Photo brightness", c.state.hasImage));
        EXPECT_EQ (rowsOf (m), want);

        const char* alphaTexts[] = { "Solid panels", "Light see-through", "Medium see-through", "Strong see-through", "Glass (default)", "Almost invisible" };
        std::vector<MenuRow> alpha;
        // Ids start at 10 here and at 20 for brightness, so an expected tick of 0 matches no row.
        for (int i = 0; i < 6; ++i)
            alpha.push_back (itemRow (10 + i, alphaTexts[i], true, c.tickedAlpha == 10 + i));
        EXPECT_EQ (rowsOf (submenuOf (m, "Panel transparency")), alpha);

        const char* dimTexts[] = { "Photo: bright", "Photo: slightly dark", "Photo: dark (default)", "Photo: darker", "Photo: very dark" };
        std::vector<MenuRow> dim;
        // The tick does not depend on the photo: in the "no photo" case row 20 is disabled but
        // still ticked.
        for (int i = 0; i < 5; ++i)
            dim.push_back (itemRow (20 + i, dimTexts[i], c.state.hasImage, c.tickedDim == 20 + i));
        EXPECT_EQ (rowsOf (submenuOf (m, "Photo brightness")), dim);
    }
    // The steps' values are what the menu sets.
    const float alphaValues[] = { 0.95f, 0.85f, 0.72f, 0.55f, 0.35f, 0.18f };
    // Compared as floats, since the menu finds its tick by matching the current value against
    // these steps.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ (zui::transparencySteps[i].value, alphaValues[i]);
    const float dimValues[] = { 0.0f, 0.15f, 0.3f, 0.5f, 0.7f };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_FLOAT_EQ (zui::brightnessSteps[i].value, dimValues[i]);
}

TEST (ContentMenus, ReferenceQualityAndLearnMenus)
{
    // With no track loaded the name passed in is not shown, and the two rows that need a track are
    // disabled.
    EXPECT_EQ (rowsOf (zui::referenceMenu (false, false, "ignored")),
               (std::vector<MenuRow> { headerRow ("Reference track"), itemRow (1, "Load reference track..."),
                                       itemRow (2, "Listen to reference", false), itemRow (3, "Remove reference track", false) }));
    EXPECT_EQ (rowsOf (zui::referenceMenu (true, true, "Club Mix")),
               (std::vector<MenuRow> { headerRow ("Reference: Club Mix"), itemRow (1, "Load reference track..."),
                                       itemRow (2, "Listen to reference", true, true), itemRow (3, "Remove reference track") }));
    // Row 2 counts from the header: title, load, listen. A track that is loaded but not being
    // listened to leaves the row enabled and unticked.
    EXPECT_EQ (rowsOf (zui::referenceMenu (true, false, "Club Mix"))[2], itemRow (2, "Listen to reference", true, false));

    // The boundary belongs to the normal setting: 0.5 still ticks 2x, and 0.51 is the first value
    // here to tick 4x.
    for (float v : { 0.0f, 0.5f, 0.51f, 1.0f })
        EXPECT_EQ (rowsOf (zui::qualityMenu (v)),
                   (std::vector<MenuRow> { itemRow (1, "Normal (2x oversampling)", true, v <= 0.5f),
                                           itemRow (2, "High (4x oversampling, cleaner highs, more CPU)", true, v > 0.5f) }))
            << v;

    struct Case { juce::String name; int cc; juce::String header; };
    // A controller number of -1 means that none is assigned. CC 0 is a valid assignment, so it
    // must show in the header and enable "Forget MIDI". The last case shows that the name is cut
    // to 40 characters before the CC suffix is added, so the suffix survives a long name.
    const Case cases[] = {
        { "Cutoff", -1, "Cutoff" },
        { "Cutoff", 7, "Cutoff  (CC 7)" },
        { "Cutoff", 0, "Cutoff  (CC 0)" },
        { juce::String::repeatedString ("x", 45), 74, juce::String::repeatedString ("x", 40) + "  (CC 74)" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (rowsOf (zui::learnMenu (c.name, c.cc)),
                   (std::vector<MenuRow> { headerRow (c.header), itemRow (1, "MIDI Learn"), itemRow (2, "Forget MIDI", c.cc >= 0),
                                           separatorRow(), itemRow (3, "Forget all MIDI") }));
}

TEST (ContentMenus, OnlineListGroupsByCategory)
{
    // The entries cover the awkward input: categories and ids that differ only in case, a missing
    // category, a download count sent as a string, and an entry without id, author or count.
    const auto list = juce::JSON::parse (R"([
        {"id": "t1", "name": "Warehouse", "category": "Techno", "author": "Ina", "downloads": 12},
        {"id": "a1", "name": "Squelch", "category": "acid", "author": "Bo", "downloads": 3},
        {"id": "A1", "name": "Rubber", "category": "Acid", "author": "Cy", "downloads": 0},
        {"id": "n1", "name": "Nameless", "author": "Di"},
        {"id": "8", "name": "Eighties", "category": "80s", "author": "Ed", "downloads": "7"},
        {"name": "Stray", "category": "Acid"}
    ])");
    zui::OnlineEntries entries;
    const auto m = zui::onlinePresetMenu (list, entries);
    // Categories are case-sensitive and sort by character code: digits, then capitals, then lower
    // case. That is why "acid" comes last, apart from "Acid". The entry without a category goes to
    // "Other".
    EXPECT_EQ (rowsOf (m), (std::vector<MenuRow> { headerRow ("Online presets (ZunoHub)"), submenuRow ("80s"), submenuRow ("Acid"),
                                                   submenuRow ("Other"), submenuRow ("Techno"), submenuRow ("acid") }));
    // Ids keep the position in the answer, not in the submenu: Rubber is the third entry and Stray
    // the sixth. A missing author is left blank and a missing count shows as 0.
    EXPECT_EQ (rowsOf (submenuOf (m, "Acid")), (std::vector<MenuRow> { itemRow (3, "Rubber   - Cy  (0x)"), itemRow (6, "Stray   -   (0x)") }));
    EXPECT_EQ (rowsOf (submenuOf (m, "Other")), (std::vector<MenuRow> { itemRow (4, "Nameless   - Di  (0x)") }));
    // The count came as the string "7" and is shown as a number.
    EXPECT_EQ (rowsOf (submenuOf (m, "80s")), (std::vector<MenuRow> { itemRow (5, "Eighties   - Ed  (7x)") }));
    EXPECT_EQ (rowsOf (submenuOf (m, "Techno")), (std::vector<MenuRow> { itemRow (1, "Warehouse   - Ina  (12x)") }));

    // Result id k picks entry k - 1, in the order of the answer.
    ASSERT_EQ (entries.size(), 6u);
    EXPECT_EQ (entries[0], std::make_pair (juce::String ("t1"), juce::String ("Warehouse")));
    EXPECT_EQ (entries[2], std::make_pair (juce::String ("A1"), juce::String ("Rubber")));
    // An entry without an id still takes its place, with an empty id. Dropping it would shift the
    // ids of all entries after it.
    EXPECT_EQ (entries[5], std::make_pair (juce::String(), juce::String ("Stray")));

    // An empty array, an object, null and a bare string all lead to the same placeholder menu.
    for (const char* empty : { "[]", "{}", "null", "\"text\"" })
    {
        // On the first pass entries still holds the six from above, so finding it empty shows that
        // the call clears old results. Otherwise an id could pick a preset from an earlier list.
        const auto e = zui::onlinePresetMenu (juce::JSON::parse (empty), entries);
        EXPECT_EQ (rowsOf (e), (std::vector<MenuRow> { headerRow ("Online presets (ZunoHub)"), itemRow (-1, "No online presets yet", false) })) << empty;
        EXPECT_TRUE (entries.empty());
    }
}
