/*
 * Opens a plugin editor on a chosen page for a test and takes it down again, leaving no settings
 * file or changed theme for the next one. PageWindow writes the settings first, then creates the
 * editor, shows it and attaches a mouse to it; its destructor undoes this in reverse. The lookup
 * helpers walk the component tree by type and predicate, and the controls they return are passed
 * to click, press and release. Those references and the page pointer are valid only while the
 * window lives.
 */
#pragma once
// An editor window opened on one page, shown on the virtual display so that
// clicks go through its peer, and lookups of the page's controls.
#include "../editor/EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include "pages/PageKit.h"
#include <functional>
#include <memory>
#include <stdexcept>

namespace ztest
{
// Searches depth first, testing a child before its own children, and returns the first match or
// null. The root itself is not tested, and an empty predicate accepts any T.
template <typename T>
T* findIn (juce::Component& root, const std::function<bool (T&)>& pred = {})
{
    for (auto* c : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (c))
            if (! pred || pred (*t))
                return t;
        if (auto* deeper = findIn<T> (*c, pred))
            return deeper;
    }
    return nullptr;
}

// Throws instead of returning null, so a missing control ends the test with its name rather than
// with a crash.
template <typename T>
T& mustFind (juce::Component& root, const juce::String& what, const std::function<bool (T&)>& pred)
{
    if (auto* t = findIn<T> (root, pred))
        return *t;
    throw std::runtime_error (("not found: " + what).toStdString());
}

// Matches the label of the moment. A button that relabels itself must be looked up before the
// change or by its new text; a reference already held stays good.
inline zui::HoldButton& holdButton (juce::Component& root, const juce::String& label)
{
    return mustFind<zui::HoldButton> (root, label, [&] (zui::HoldButton& b) { return b.label == label; });
}

inline juce::TextButton& textButton (juce::Component& root, const juce::String& text)
{
    return mustFind<juce::TextButton> (root, text, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

inline zui::Module& moduleTitled (zui::PageBase& page, const juce::String& title)
{
    for (auto& m : page.modules)
        if (m->title == title)
            return *m;
    throw std::runtime_error (("no panel " + title).toStdString());
}

inline juce::File settingsFile() { return productFolder().getChildFile ("settings.xml"); }

// One editor on one page of a processor, in a window of its own.
struct PageWindow
{
    // The theme is passed on only through the settings file, so the file must be written before
    // the editor is created.
    PageWindow (ZunoVSTProcessor& p, int pageIndex, int theme = 1) : proc (p)
    {
        settingsFile().replaceWithText ("<ZunoVSTSettings page=\"" + juce::String (pageIndex) + "\" theme=\""
                                        + juce::String (theme) + "\"/>");
        // createEditor gives its caller ownership of the editor.
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        editor->content->setPage (pageIndex);
        editor->setSize (1110, 819); // clicks go through the scale transform
        showOnDesktop (*editor);
        // Made after the editor is on the desktop, since a component has no peer before that.
        mouse = std::make_unique<PeerMouse> (*editor);
        page = editor->content->pages[(size_t) pageIndex].get();
    }
    // The mouse refers to the editor and goes first. The theme is shared by all windows, so it is
    // put back to 1, the constructor's default.
    ~PageWindow()
    {
        mouse.reset();
        editor->removeFromDesktop();
        editor.reset();
        settingsFile().deleteFile();
        zui::applyTheme (1);
    }
    void click (juce::Component& c)
    {
        mouse->pause();
        mouse->click (c, c.getLocalBounds().getCentre().toFloat());
    }
    void press (juce::Component& c)
    {
        mouse->pause();
        mouse->press (c, c.getLocalBounds().getCentre().toFloat());
    }
    void release (juce::Component& c) { mouse->release (c, c.getLocalBounds().getCentre().toFloat()); }
    juce::File screenshot (const juce::String& name)
    {
        return saveScreenshot (snapshot (*editor->content), name);
    }

    // Held by reference: the processor must outlive the window.
    ZunoVSTProcessor& proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    std::unique_ptr<PeerMouse> mouse;
    // Owned by the editor's content, not by this struct.
    zui::PageBase* page = nullptr;
};
} // namespace ztest
