// The audio systems the stand-alone app's settings offer on Linux.
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_audio_devices/juce_audio_devices.h>

TEST (StandaloneAudio, SettingsOfferJackBesideAlsa)
{
    juce::AudioDeviceManager manager;
    juce::StringArray names;
    for (auto* type : manager.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");
    ASSERT_TRUE (names.contains ("JACK")) << names.joinIntoString (", ");

    // Without a running JACK server the list stays empty and no server is started.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            type->scanForDevices();
            EXPECT_TRUE (type->getDeviceNames (false).isEmpty());
        }
}
