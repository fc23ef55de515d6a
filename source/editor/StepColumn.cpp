#include "editor/StepColumn.h"
#include "core/Parameters.h"
#include "editor/Theme.h"

namespace zui
{
namespace
{
constexpr int headerHeight = 20;
constexpr int buttonBlock = 66;
constexpr int buttonRow = 22;
constexpr int noteDragPixels = 160;

template <typename Attachment, typename Control>
std::unique_ptr<Attachment> attach (juce::AudioProcessorValueTreeState& tree, const juce::String& id, Control& c)
{
    if (tree.getParameter (id) == nullptr)
        return nullptr;
    return std::make_unique<Attachment> (tree, id, c);
}
} // namespace

StepColumn::StepColumn (juce::AudioProcessorValueTreeState& tree, int stepIndex) : step (stepIndex)
{
    using APVTS = juce::AudioProcessorValueTreeState;
    noteBar.setSliderStyle (juce::Slider::LinearBarVertical);
    noteBar.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    noteBar.setColour (juce::Slider::trackColourId, Colours::seq);
    noteBar.setMouseDragSensitivity (noteDragPixels);
    addAndMakeVisible (noteBar);
    noteAttachment = attach<APVTS::SliderAttachment> (tree, zuno::stepId (step, "note"), noteBar);
    noteBar.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);

    gateButton.setColour (juce::ToggleButton::tickColourId, Colours::filter);
    accButton.setColour (juce::ToggleButton::tickColourId, Colours::osc);
    slideButton.setColour (juce::ToggleButton::tickColourId, Colours::mod);
    addAndMakeVisible (gateButton);
    addAndMakeVisible (accButton);
    addAndMakeVisible (slideButton);
    gateAttachment = attach<APVTS::ButtonAttachment> (tree, zuno::stepId (step, "gate"), gateButton);
    accAttachment = attach<APVTS::ButtonAttachment> (tree, zuno::stepId (step, "acc"), accButton);
    slideAttachment = attach<APVTS::ButtonAttachment> (tree, zuno::stepId (step, "slide"), slideButton);
}

StepColumn::~StepColumn()
{
    slideAttachment.reset();
    accAttachment.reset();
    gateAttachment.reset();
    noteAttachment.reset();
}

void StepColumn::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    g.setColour (lit ? juce::Colour (0xff2f333b) : fieldBg());
    g.fillRoundedRectangle (b, 5.0f);
    if ((step & 4) == 0) // first and third group of four
    {
        g.setColour (juce::Colours::white.withAlpha (0.025f));
        g.fillRoundedRectangle (b, 5.0f);
    }

    const float hh = juce::jmin (h, 22.0f);
    if (lit)
    {
        g.setColour (Colours::fx.withAlpha (0.35f));
        g.fillEllipse (x + 4.0f, y + hh / 2.0f - 8.5f, 17.0f, 17.0f);
        g.setColour (Colours::fx);
    }
    else
    {
        g.setColour (juce::Colour (0xff3a1726));
    }
    g.fillEllipse (x + 8.0f, y + hh / 2.0f - 4.5f, 9.0f, 9.0f);

    g.setColour (lit ? Colours::text : Colours::dimText);
    g.setFont (uiFont (13.0f, true));
    g.drawText (juce::String (step + 1).paddedLeft ('0', 2), juce::Rectangle<float> (x, y, juce::jmax (w - 8.0f, 0.0f), hh),
                juce::Justification::centredRight, true);
}

void StepColumn::resized()
{
    const int W = juce::jmax (getWidth() - 8, 0);
    const int H = juce::jmax (getHeight() - 6, 0);
    const int header = juce::jmin (H, headerHeight);
    const int block = juce::jmin (H - header, buttonBlock);
    const int bar = H - header - block;
    noteBar.setBounds (4, 3 + header + 2, W, juce::jmax (bar - 4, 0));

    int bottom = 3 + H;
    int left = block;
    for (auto* b : { &slideButton, &accButton, &gateButton })
    {
        const int rowH = juce::jmin (left, buttonRow);
        left -= rowH;
        const int top = bottom - rowH;
        b->setBounds (4, top + 1, W, juce::jmax (rowH - 2, 0));
        bottom = top;
    }
}
} // namespace zui
