// Loading and switching the loudness-matched reference track.
#include "core/PluginProcessor.h"

juce::String ZunoVSTProcessor::loadReference (const juce::File&)
{
    return "Reference tracks are not available yet.";
}

void ZunoVSTProcessor::clearReference() {}

void ZunoVSTProcessor::setReferenceOn (bool) {}
