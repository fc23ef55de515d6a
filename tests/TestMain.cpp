// Every test process runs against a fresh private HOME: the product folder is
// seeded so that nothing can reach the network but loopback (the switcher
// address is cleared, every online service points at 127.0.0.1).
#include "TestSupport.h"
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    ztest::useFreshHome();
    ztest::prepareDisplay();
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceInit;
    return RUN_ALL_TESTS();
}
