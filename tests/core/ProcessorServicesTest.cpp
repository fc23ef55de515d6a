// The processor's host programs and its WAV recording, seen from outside.
#include "TestSupport.h"
#include "core/FactoryPresets.h"
#include "core/PluginProcessor.h"
#include <gtest/gtest.h>
#include <map>

TEST (ProcessorPrograms, FactoryPresetsAreTheHostPrograms)
{
    ZunoVSTProcessor p;
    const auto& list = zuno::factoryPresets();
    ASSERT_EQ (p.getNumPrograms(), (int) list.size());
    EXPECT_EQ (p.getNumPrograms(), 343);
    EXPECT_EQ (p.getProgramName (p.getCurrentProgram()), "Init");
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (343), "");

    const int target = 5;
    p.setCurrentProgram (target);
    EXPECT_EQ (p.getCurrentProgram(), target);
    EXPECT_EQ (p.presetName, list[(size_t) target].name);
    std::map<juce::String, float> last; // a later value for the same id wins
    for (const auto& [id, value] : list[(size_t) target].params)
        last[id] = value;
    for (const auto& [id, value] : last)
        if (auto* raw = p.apvts.getRawParameterValue (id))
        {
            auto* param = p.apvts.getParameter (id);
            const float expected = param->convertFrom0to1 (param->convertTo0to1 (value));
            EXPECT_NEAR (raw->load(), expected, 1e-3f * std::max (1.0f, std::abs (expected))) << id;
        }

    const auto before = p.presetName;
    p.setCurrentProgram (343);
    p.setCurrentProgram (-4);
    EXPECT_EQ (p.getCurrentProgram(), target);
    EXPECT_EQ (p.presetName, before);
}

TEST (ProcessorRecording, RecordsWhatTheCallbackRenders)
{
    const auto folder = ztest::productFolder().getChildFile ("Recordings");
    folder.deleteRecursively();
    juce::File take;
    {
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 480);
        ASSERT_TRUE (p.startAudioRecording());
        juce::AudioBuffer<float> buf (2, 480);
        for (int b = 0; b < 100; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 110), 0);
            p.processBlock (buf, midi);
            juce::Thread::sleep (10); // a host's pace: the disk thread drains meanwhile
        }
        EXPECT_EQ (p.recorder.framesDropped.load(), 0);
        take = p.recorder.file;
        p.stopAudioRecording();
    }
    ASSERT_TRUE (take.existsAsFile());
    EXPECT_EQ (take.getParentDirectory(), folder);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_DOUBLE_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    juce::AudioBuffer<float> back (2, 48000);
    reader->read (&back, 0, 48000, 0, true, true);
    EXPECT_GT (ztest::rms (back.getReadPointer (0), 48000), 1e-3) << "the take holds the played note";
}
