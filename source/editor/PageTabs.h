#pragma once
// The strip of page tabs under the logo; one click selects a page.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace zui
{
class PageTabs : public juce::Component
{
public:
    struct Tab
    {
        juce::String name;
        int page = 0;
        juce::Colour colour;
    };

    PageTabs();
    ~PageTabs() override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The index of the tab under a local x (clamped to the strip), or -1 without tabs.
    int tabIndexAt (int x) const;

    std::function<void (int)> onSelect;
    std::vector<Tab> tabs;
    int current = 0;   // page of the selected tab; also the content's page
    int divider = -1;  // index of the first tab after the divider bar; -1 or 0: none

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageTabs)
};
} // namespace zui
