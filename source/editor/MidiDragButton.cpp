#include "editor/MidiDragButton.h"
#include "media/ShellOpener.h"

MidiDragButton::~MidiDragButton() = default;

bool MidiDragButton::platformDrag (const juce::File& file, juce::Component& source)
{
    return juce::DragAndDropContainer::performExternalDragDropOfFiles ({ file.getFullPathName() }, false, &source, nullptr);
}

void MidiDragButton::mouseDown (const juce::MouseEvent& e)
{
    dragStarted = false;
    juce::TextButton::mouseDown (e);
}

void MidiDragButton::mouseDrag (const juce::MouseEvent& e)
{
    if (dragStarted || e.getDistanceFromDragStart() < dragThreshold || ! fileProvider)
        return;
    dragStarted = true;
    const auto file = fileProvider();
    if (file.existsAsFile() && startExternalDrag)
        startExternalDrag (file, *this);
}

void MidiDragButton::clicked()
{
    if (dragStarted || ! fileProvider)
        return;
    const auto file = fileProvider();
    // The file manager opens the folder that holds the new file.
    if (file.existsAsFile())
        zuno::shellOpener().open (file.getParentDirectory().getFullPathName());
}
