/*
 * Turns a popup menu into plain rows that compare by value and print readably, so that a failing
 * test shows what the menu held. rowsOf walks one level and gives the fields that a kind does not
 * use fixed values, the same ones that the row builders fill in for the expected table. submenuOf
 * fetches the menu below a row, which can go through rowsOf in turn.
 */
#pragma once
// A popup menu flattened into rows that a test can compare with a table.
#include <juce_gui_basics/juce_gui_basics.h>
#include <ostream>
#include <vector>

namespace ztest
{
struct MenuRow
{
    // The order must match the kinds table in operator<<, which is indexed by this value.
    enum Kind { item, header, separator, submenu };
    Kind kind = item;
    int id = 0;
    juce::String text;
    bool enabled = true, ticked = false;

    bool operator== (const MenuRow& o) const
    {
        return kind == o.kind && id == o.id && text == o.text && enabled == o.enabled && ticked == o.ticked;
    }
};

inline std::ostream& operator<< (std::ostream& os, const MenuRow& r)
{
    static const char* kinds[] = { "item", "header", "separator", "submenu" };
    return os << kinds[r.kind] << " " << r.id << " \"" << r.text << "\"" << (r.enabled ? "" : " disabled") << (r.ticked ? " ticked" : "");
}

inline MenuRow itemRow (int id, const char* text, bool enabled = true, bool ticked = false) { return { MenuRow::item, id, text, enabled, ticked }; }
inline MenuRow headerRow (const juce::String& text) { return { MenuRow::header, 0, text, true, false }; }
inline MenuRow separatorRow() { return { MenuRow::separator, 0, {}, true, false }; }
inline MenuRow submenuRow (const char* text, bool enabled = true) { return { MenuRow::submenu, 0, text, enabled, false }; }

// The top level of a menu; submenus show as one row each.
inline std::vector<MenuRow> rowsOf (const juce::PopupMenu& m)
{
    std::vector<MenuRow> out;
    juce::PopupMenu::MenuItemIterator it (m);
    while (it.next())
    {
        const auto& i = it.getItem();
        MenuRow r;
        // The first match wins: a separator before a header, a header before a submenu, and what
        // is left is an item.
        r.kind = i.isSeparator ? MenuRow::separator : i.isSectionHeader ? MenuRow::header : i.subMenu != nullptr ? MenuRow::submenu : MenuRow::item;
        // Only items keep their id. The others get 0 whatever the menu holds, as in the builders
        // above.
        r.id = (r.kind == MenuRow::item) ? i.itemID : 0;
        r.text = i.isSeparator ? juce::String() : i.text;
        // Headers and separators count as enabled, so that isEnabled of such a row cannot make it
        // differ from headerRow or separatorRow.
        r.enabled = (r.kind == MenuRow::header || r.kind == MenuRow::separator) ? true : i.isEnabled;
        r.ticked = i.isTicked;
        out.push_back (r);
    }
    return out;
}

// The submenu under the given text, or an empty menu.
inline juce::PopupMenu submenuOf (const juce::PopupMenu& m, const juce::String& text)
{
    // Takes the first submenu with exactly this text and returns it by value, so the result does
    // not depend on the lifetime of m.
    juce::PopupMenu::MenuItemIterator it (m);
    while (it.next())
        if (it.getItem().subMenu != nullptr && it.getItem().text == text)
            return *it.getItem().subMenu;
    return {};
}
} // namespace ztest
