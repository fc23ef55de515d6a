#pragma once
// The plug-in window: a fixed 1480 x 1092 canvas drawn under a scale transform.
#include <juce_audio_processors/juce_audio_processors.h>
#include <functional>

class ZunoVSTProcessor;

// The main content laid out on the fixed canvas. Pages and widgets fill it.
class ZunoContent : public juce::Component
{
public:
    explicit ZunoContent (ZunoVSTProcessor&);
    ~ZunoContent() override;

    void paint (juce::Graphics&) override;
    void setPage (int newPage);

    ZunoVSTProcessor& proc;
    int page = 0;
    std::function<void()> onRebuild;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunoContent)
};

class ZunoVSTEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int canvasWidth = 1480;
    static constexpr int canvasHeight = 1092;
    static constexpr double aspectRatio = 1480.0 / 1092.0;
    static constexpr float defaultScale = 0.86f;

    explicit ZunoVSTEditor (ZunoVSTProcessor&);
    ~ZunoVSTEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The scale saved in settings.xml, clamped to 0.5 .. 2, or 0.86.
    static float savedScale();
    // Replaces the content by a new one, keeping the page shown.
    void rebuild();

    ZunoVSTProcessor& proc;
    std::unique_ptr<ZunoContent> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunoVSTEditor)
};
