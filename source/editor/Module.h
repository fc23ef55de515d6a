#pragma once
// A titled, semi-transparent panel that places the components it is given in a
// weighted grid. It never owns them: the content or page that made them does.
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace zui
{
class Module : public juce::Component
{
public:
    struct Item
    {
        juce::Component* component = nullptr;
        int column = 0, row = 0, columnSpan = 1, rowSpan = 1;
    };

    Module (const juce::String& title, juce::Colour colour, int columns, std::vector<float> rowWeights,
            std::vector<float> columnWeights);
    ~Module() override;

    // Places a component into the grid cell (spans past the edge are cut there).
    void add (juce::Component& component, int column, int row, int columnSpan, int rowSpan);

    void paint (juce::Graphics&) override;
    void resized() override;

    // The panel itself: its fill, lines, outline, title and screws.
    void paintPanel (juce::Graphics&);
    // Set by a parent that keeps the panel in its own background (so that a
    // control redrawn on it costs no panel under it).
    bool parentPaintsPanel = false;

    // The rectangle a cell range gets inside a module of the given size.
    static juce::Rectangle<int> cellBounds (juce::Rectangle<int> local, const std::vector<float>& rowWeights,
                                            const std::vector<float>& columnWeights, const Item&);

    juce::Colour colour;
    juce::String title;
    int columns = 1;
    std::vector<float> rowWeights, columnWeights;
    std::vector<Item> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Module)
};
} // namespace zui
