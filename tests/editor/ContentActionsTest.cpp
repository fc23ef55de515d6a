// The top bar's and the sequencer row's buttons, clicked through the
// window's peer: transport, recording, MIDI export, undo, A/B and panic.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "media/AudioRecorder.h"
#include <gtest/gtest.h>
#include <set>

namespace
{
// Drives the editor as a user would: mouse events go in through its native window, and the checks
// read the processor's own state. SetUp clears the saved settings, prepares the processor at 48
// kHz, opens a scaled editor on the desktop and attaches the mouse. After that, click() handles
// the message thread side and render() stands in for the audio thread, so nothing is processed
// unless a test calls it. Recordings and MIDI files land in real folders that may already hold
// files, so those checks compare counts before and after.
struct ContentActionsTest : ::testing::Test
{
    void SetUp() override
    {
        // Has to go before the editor is created, because the content takes its start-up state
        // from this file.
        ztest::productFolder().getChildFile ("settings.xml").deleteFile();
        proc.prepareToPlay (48000.0, 480);
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        // Three quarters of the 1480 x 1092 canvas in both directions, so the aspect ratio is
        // kept.
        editor->setSize (1110, 819); // clicks pass the scale transform
        ztest::showOnDesktop (*editor);
        mouse = std::make_unique<ztest::PeerMouse> (*editor);
    }
    void TearDown() override
    {
        // The editor must be gone before proc, which it refers to. The fixture's members are only
        // destroyed after TearDown.
        editor->removeFromDesktop();
        editor.reset();
    }
    void click (juce::Component& c)
    {
        // A failed ASSERT leaves only this helper. The calling test carries on and fails at its
        // own later checks.
        ASSERT_TRUE (c.isShowing()) << c.getName();
        mouse->pause();
        mouse->click (c, c.getLocalBounds().getCentre().toFloat());
        // Lets pending messages run, so that the caller can check the effect straight away.
        ztest::pumpMessages (40);
    }
    // Renders blocks of 10 ms; returns the drum steps seen at the block ends.
    std::set<int> render (int blocks)
    {
        juce::AudioBuffer<float> buf (2, 480);
        std::set<int> seen;
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            buf.clear();
            proc.processBlock (buf, midi);
            // The value -1 means no step is playing, and it is collected like the others.
            seen.insert (proc.drumStep.load());
        }
        return seen;
    }
    ZunoContent& c() { return *editor->content; }

    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    std::unique_ptr<ztest::PeerMouse> mouse;
};

juce::Array<juce::File> filesIn (const juce::File& dir, const char* pattern)
{
    return dir.findChildFiles (juce::File::findFiles, false, pattern);
}
} // namespace

TEST_F (ContentActionsTest, PlayRunsTheInternalClockAndPanicStopsIt)
{
    // The drums are switched on first, so the -1 below shows that they wait for the clock and not
    // just for their own switch.
    auto* drumsOn = proc.apvts.getParameter ("dm_play");
    drumsOn->setValueNotifyingHost (1.0f);
    EXPECT_EQ (render (20), (std::set<int> { -1 })) << "nothing runs before PLAY";
    click (c().playButton);
    EXPECT_TRUE (proc.clockRunning.load());
    // 128 BPM gives 128 * 4 / 60 = 8.5 sixteenths a second, each about 117 ms long, so sampling
    // every 10 ms cannot skip one.
    const auto steps = render (100); // one second at 128 BPM: eight sixteenths
    EXPECT_GE (steps.size(), 8u);
    EXPECT_EQ (c().playButton.getButtonText(), "STOP");

    click (c().playButton);
    EXPECT_FALSE (proc.clockRunning.load());
    click (c().playButton);
    click (c().panicButton);
    // The flag is read only after two blocks, so a stop carried out during processing counts too.
    render (2);
    EXPECT_FALSE (proc.clockRunning.load());
    // The button's text is checked only after the message loop has run again.
    ztest::pumpMessages (80);
    EXPECT_EQ (c().playButton.getButtonText(), "PLAY");
}

TEST_F (ContentActionsTest, RecWritesAWavFileAndMidiWritesNumberedFiles)
{
    const auto recDir = zuno::AudioRecorder::recordingsFolder();
    const int wavsBefore = filesIn (recDir, "*.wav").size();
    click (c().playButton);
    click (c().recButton);
    ASSERT_NE (proc.recorder.activeWriter.load(), nullptr);
    // A second of sound at the pace a host would deliver it: the recorder's
    // disk thread drains its buffer meanwhile, as it does in a real session.
    for (int b = 0; b < 100; ++b)
    {
        render (1);
        juce::Thread::sleep (10);
    }
    ztest::pumpMessages (60);
    EXPECT_EQ (proc.recorder.framesDropped.load(), 0);
    // The last digit stays open because the time shown depends on how long the loop really took.
    EXPECT_TRUE (c().recButton.getButtonText().startsWith ("STOP 00:0")) << c().recButton.getButtonText();
    click (c().recButton);
    EXPECT_EQ (proc.recorder.activeWriter.load(), nullptr);

    const auto wavs = filesIn (recDir, "*.wav");
    ASSERT_EQ (wavs.size(), wavsBefore + 1);
    juce::File wav;
    // The folder can hold older recordings, so the newest by modification time is taken as the one
    // just made.
    for (const auto& f : wavs)
        if (! wav.exists() || f.getLastModificationTime() > wav.getLastModificationTime())
            wav = f;
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    // 44 bytes is the size of the plain WAV header, so a larger file holds more than that.
    ASSERT_GT (bytes.getSize(), 44u);
    const auto* b = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (std::string (b, 4), "RIFF");
    EXPECT_EQ (std::string (b + 8, 4), "WAVE");
    juce::WavAudioFormat format;
    // The reader takes over the stream, and the true argument deletes it if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (wav), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // 100 blocks of 480 make 48000 frames. The lower bound leaves room for some missing at the
    // edges.
    EXPECT_GE (reader->lengthInSamples, 40000);

    // MIDI: every click writes the next numbered file, a standard MIDI file.
    const auto midiDir = ZunoVSTProcessor::getZunoFolder().getChildFile ("MIDI");
    const int midsBefore = filesIn (midiDir, "*.mid").size();
    click (c().midiButton);
    click (c().midiButton);
    const auto mids = filesIn (midiDir, "*.mid");
    ASSERT_EQ (mids.size(), midsBefore + 2);
    for (const auto& f : mids)
    {
        juce::FileInputStream in (f);
        juce::MidiFile midi;
        EXPECT_TRUE (midi.readFrom (in)) << f.getFullPathName();
        EXPECT_GE (midi.getNumTracks(), 1);
    }
}

TEST_F (ContentActionsTest, UndoRedoAbAndTheSequencerRow)
{
    auto* note = proc.apvts.getParameter (zuno::stepId (0, "note"));
    proc.undoManager.beginNewTransaction();
    note->setValueNotifyingHost (note->convertTo0to1 (7.0f));
    ztest::pumpMessages (120); // the tree follows the parameter on its timer
    // Read back instead of assuming 7, so the comparisons below use the value the parameter really
    // took.
    const float changed = note->getValue();
    // Closes the step's change into a transaction of its own, so that one undo takes back just
    // that.
    proc.undoManager.beginNewTransaction();
    ztest::pumpMessages (80);
    ASSERT_TRUE (c().undoButton.isEnabled());
    click (c().undoButton);
    ztest::pumpMessages (80);
    EXPECT_NE (note->getValue(), changed);
    ASSERT_TRUE (c().redoButton.isEnabled());
    click (c().redoButton);
    ztest::pumpMessages (80);
    EXPECT_FLOAT_EQ (note->getValue(), changed);

    click (c().bButton);
    EXPECT_EQ (proc.abIndex, 1);
    click (c().aButton);
    EXPECT_EQ (proc.abIndex, 0);

    click (c().clearButton);
    for (int i = 0; i < 16; ++i)
    {
        // Clearing sets the notes to 0 but leaves every gate on.
        EXPECT_EQ (proc.apvts.getRawParameterValue (zuno::stepId (i, "note"))->load(), 0.0f) << i;
        EXPECT_GT (proc.apvts.getRawParameterValue (zuno::stepId (i, "gate"))->load(), 0.5f) << i;
    }
    click (*c().patternButtons[2]);
    EXPECT_EQ (proc.seqSlot, 2);

    const float tempo = proc.internalTempo.load();
    // The synchronous notification runs the slider's callback before setValue returns, so the
    // tempo can be read without pumping messages.
    c().tempoSlider.setValue (tempo + 10.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc.internalTempo.load(), tempo + 10.0f);
}
