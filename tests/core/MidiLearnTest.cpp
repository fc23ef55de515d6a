// Controller bindings: learning, forgetting, the lookup and midilearn.xml.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>

namespace
{
juce::File learnFile() { return ztest::productFolder().getChildFile ("midilearn.xml"); }

// Deleting the file before each test keeps a new processor from loading bindings left by another
// test or an aborted run; deleting it afterwards leaves none for later tests.
struct LearnFixture : ::testing::Test
{
    void SetUp() override { learnFile().deleteFile(); }
    void TearDown() override { learnFile().deleteFile(); }
};

// Binding and value changes happen inside processBlock, so a controller counts only once a block
// has run. The 64 samples match the block size given to prepareToPlay, and sample 3 lies inside
// the block.
void sendCc (ZunoVSTProcessor& p, int channel, int cc, int value)
{
    juce::AudioBuffer<float> buf (2, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (channel, cc, value), 3);
    p.processBlock (buf, midi);
}

float normalised (ZunoVSTProcessor& p, const char* id) { return p.apvts.getParameter (id)->getValue(); }
} // namespace

TEST_F (LearnFixture, LearningRebindsControllersAndParameters)
{
    ZunoVSTProcessor p;
    p.prepareToPlay (48000.0, 64);

    p.startLearn ("f_cutoff");
    sendCc (p, 1, 74, 127);
    EXPECT_EQ (p.ccForParam ("f_cutoff"), 74);
    EXPECT_FLOAT_EQ (normalised (p, "f_cutoff"), 1.0f) << "the arming controller moves it at once";

    // Controller 74 learnt for another parameter: the old binding is gone.
    p.startLearn ("f_reso");
    // Channel 5 here and channel 1 above claim the same slot: a binding is keyed by controller
    // number alone. Binding 74 again overwrites its slot, which leaves f_cutoff at -1, the value
    // for "no controller".
    sendCc (p, 5, 74, 0);
    EXPECT_EQ (p.ccForParam ("f_reso"), 74);
    EXPECT_EQ (p.ccForParam ("f_cutoff"), -1);

    // A second controller for an already bound parameter replaces the first.
    p.startLearn ("f_reso");
    sendCc (p, 1, 20, 64);
    EXPECT_EQ (p.ccForParam ("f_reso"), 20);
    EXPECT_EQ (p.learnMap[74].load(), -1);

    // Arming with an unknown id disarms: the next controller binds nothing.
    p.startLearn ("no_such_param");
    EXPECT_EQ (p.learnArmed.load(), -1);
    sendCc (p, 1, 30, 100);
    EXPECT_EQ (p.learnMap[30].load(), -1);
}

TEST_F (LearnFixture, LearnedBindingIsSavedByTheHousekeepingTimer)
{
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 64);
        p.startLearn ("o1_level");
        sendCc (p, 1, 7, 10);
        ASSERT_TRUE (p.learnChanged.load());
        // processBlock only raises learnChanged; the file is written while the message loop runs.
        // The wait ends as soon as the file appears and gives up after 40 turns of 50 ms, about 2
        // s.
        for (int i = 0; i < 40 && ! learnFile().existsAsFile(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_TRUE (learnFile().existsAsFile());
        EXPECT_FALSE (p.learnChanged.load());
    }
    ZunoVSTProcessor again;
    EXPECT_EQ (again.ccForParam ("o1_level"), 7) << "a new instance loads the file";
}

TEST_F (LearnFixture, FileLoadingSkipsBadEntries)
{
    learnFile().replaceWithText (R"(<?xml version="1.0" encoding="UTF-8"?>
<AnyRootName>
  <map cc="200" param="f_cutoff"/>
  <map cc="-1" param="f_cutoff"/>
  <map param="f_cutoff"/>
  <map cc="11" param="gone_param"/>
  <map cc="12" param="f_cutoff"/>
  <map cc="9" param="f_cutoff"/>
  <map cc="13" param="f_reso"/>
  <map cc="13" param="f_env"/>
  <other cc="14" param="f_drive"/>
  <map cc="nan" param="f_drive"/>
  <map cc="-nan" param="f_drive"/>
  <map cc="inf" param="f_drive"/>
  <map cc="1e2" param="f_drive"/>
  <map cc="" param="f_drive"/>
</AnyRootName>)");
    ZunoVSTProcessor p;
    // Controllers 12 and 9 both name f_cutoff and both stay bound. The lookup returns 9 although
    // 12 comes first in the file, so file order does not decide it.
    EXPECT_EQ (p.ccForParam ("f_cutoff"), 9) << "the lowest of two controllers";
    EXPECT_EQ (p.learnMap[12].load(), p.paramIndex ("f_cutoff"));
    EXPECT_EQ (p.ccForParam ("f_env"), 13) << "a later entry for a controller wins";
    EXPECT_EQ (p.ccForParam ("f_reso"), -1);
    EXPECT_EQ (p.learnMap[11].load(), -1);
    EXPECT_EQ (p.learnMap[14].load(), -1);
    EXPECT_EQ (p.ccForParam ("f_drive"), -1) << "a controller that is no whole number binds nothing";
}

TEST_F (LearnFixture, UnreadableFileLeavesNoBindings)
{
    // The last two once hung the reader and read past the file's end.
    for (auto text : { "", "not xml <<<", "<ZunoVSTMidiLearn><map cc=\"x\" param=\"\"/></ZunoVSTMidiLearn>",
                       "<ZunoVSTMidiLearn><map cc=\"3\" param=\"f_cutoff\"/><?p?>x</ZunoVSTMidiLearn>",
                       "<ZunoVSTMidiLearn><map cc=\"3\" param=\"f_cutoff\"/>\xFF" })
    {
        // The last two texts hold a well-formed entry for controller 3 ahead of the damage. Slot 3
        // must still be -1: a file is taken whole or not at all.
        learnFile().replaceWithText (text);
        ZunoVSTProcessor p;
        for (auto& e : p.learnMap)
            EXPECT_EQ (e.load(), -1) << text;
    }
}

TEST_F (LearnFixture, ForgettingSavesAtOnce)
{
    ZunoVSTProcessor p;
    // Storing parameter indices straight into the map skips learning, so no audio block is needed.
    p.learnMap[3].store (p.paramIndex ("f_cutoff"));
    p.learnMap[4].store (p.paramIndex ("f_reso"));
    p.forgetLearn ("f_cutoff");
    // No message loop has run since forgetLearn, so the file can exist only if that call wrote it
    // itself.
    auto xml = juce::parseXML (learnFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVSTMidiLearn");
    ASSERT_EQ (xml->getNumChildElements(), 1);
    EXPECT_EQ (xml->getChildElement (0)->getIntAttribute ("cc"), 4);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("param"), "f_reso");

    p.forgetAllLearn();
    // Forgetting everything leaves a file with an empty root rather than no file, so the parse
    // must still succeed.
    xml = juce::parseXML (learnFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumChildElements(), 0);
}

TEST_F (LearnFixture, BindingsSurviveStateLoads)
{
    ZunoVSTProcessor a;
    juce::MemoryBlock mb;
    a.getStateInformation (mb);
    ZunoVSTProcessor b;
    // The saved state comes from an instance without bindings. Slot 21 is filled before the load,
    // so a state that carried or reset the map would clear it.
    b.learnMap[21].store (b.paramIndex ("accent"));
    b.setStateInformation (mb.getData(), (int) mb.getSize());
    EXPECT_EQ (b.ccForParam ("accent"), 21);
}
