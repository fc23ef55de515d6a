#pragma once
#include <array>
// Output level meters of the master chain: left and right peak bars on a dB
// scale with peak hold, and the gain reduction of compressor and limiter.
// Values are read from the master bus only in update(), never while painting.
#include <juce_gui_basics/juce_gui_basics.h>

namespace zdsp
{
class MasterBus;
}

namespace zui
{
class Meters : public juce::Component
{
public:
    explicit Meters (zdsp::MasterBus& bus);
    ~Meters() override;

    // Reads the published levels, advances the peak hold and repaints the
    // bars whose picture changed.
    void update();
    void paint (juce::Graphics&) override;

    // Fill fraction of a level in dB: -48 dB empty, +3 dB full.
    static float fraction (float db) noexcept;

    static constexpr int holdUpdates = 45; // 1.5 s at the 30 Hz refresh
    static constexpr float floorDb = -60.0f;

    zdsp::MasterBus& master;
    float levelL = 0.0f, levelR = 0.0f;
    float compGr = 0.0f, limitGr = 0.0f;
    float holdL = 0.0f, holdR = 0.0f;
    int holdTicksL = 0, holdTicksR = 0;

private:
    // Where the level bars with their scale end and the reduction bars begin.
    float splitX() const;
    // The left and right level bars' areas.
    std::array<juce::Rectangle<float>, 2> levelBars() const;
    // The compressor's and the limiter's reduction bars, each with its label strip.
    std::array<juce::Rectangle<float>, 2> reductionBars() const;
    // What the last repaint request showed: bar fractions, hold marks and the reduction texts.
    std::array<float, 6> shown { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
    std::array<float, 2> shownGr { -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Meters)
};
} // namespace zui
