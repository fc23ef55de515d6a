#pragma once
// The views of the recorder page: the take's clock and file, and the
// gain-reduction meters of the recording chain.
#include <juce_gui_basics/juce_gui_basics.h>
#include <array>

class ZunoVSTProcessor;

namespace zui
{
class RecStatus : public juce::Component
{
public:
    explicit RecStatus (ZunoVSTProcessor& p);
    ~RecStatus() override;
    void paint (juce::Graphics&) override;

    // "hh:mm:ss" of the current or last take.
    juce::String clockText() const;
    // The take's file, the reason the last start failed, or the folder.
    juce::String fileLine() const;

    ZunoVSTProcessor& proc;
    // The recordings folder, shown before the first take.
    const juce::String folderText;
    // Why the last press of REC did not start a take; cleared by the next press.
    juce::String failure;
};

class GrMeters : public juce::Component
{
public:
    explicit GrMeters (ZunoVSTProcessor& p);
    ~GrMeters() override;
    void paint (juce::Graphics&) override;

    ZunoVSTProcessor& proc;
    std::array<float, 4> held {};
};
} // namespace zui
