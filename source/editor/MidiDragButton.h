#pragma once
// A button that hands out a freshly written file: dragged out of the window it
// becomes an external file drag (for a host's piano roll), clicked it writes
// the file and shows it in the file manager.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

class MidiDragButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;
    ~MidiDragButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;

    // Writes a new file and returns it; a file that does not exist means failure.
    std::function<juce::File()> fileProvider;
    bool dragStarted = false;

    static constexpr int dragThreshold = 6;

    // How the file leaves the window: the platform's external file drag unless
    // a test puts a recorder in its place. True when a drag was started.
    std::function<bool (const juce::File&, juce::Component&)> startExternalDrag = platformDrag;
    static bool platformDrag (const juce::File&, juce::Component& source);

protected:
    using juce::TextButton::clicked;
    void clicked() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiDragButton)
};
