// What the top bar's and the sequencer row's controls do when operated. How
// they look afterwards is the refresh timer's business.
#include "core/AcidGenerator.h"
#include "core/EventLog.h"
#include "core/MidiExport.h"
#include "core/PluginProcessor.h"
#include "core/SeqPattern.h"
#include "editor/PluginEditor.h"
#include "media/ShellOpener.h"
#include "media/UpdateCheck.h"
#include "media/WebTool.h"

namespace
{
// Reads the flag and stores its inverse with one exchange.
void flip (std::atomic<bool>& flag) { flag.exchange (! flag.load()); }
} // namespace

void ZunoContent::installActions()
{
    undoButton.onClick = [this] { proc.undoManager.undo(); };
    redoButton.onClick = [this] { proc.undoManager.redo(); };
    aButton.onClick = [this] { proc.selectAB (0); };
    bButton.onClick = [this] { proc.selectAB (1); };
    copyButton.onClick = [this] { proc.copyABToOther(); };
    favButton.onClick = [this] { toggleFavourite(); };
    findButton.onClick = [this] { findPresetDialog(); };
    // Both addresses come from outside (a server's answer, a file); the
    // opener hands them to the desktop as one argument, never to a shell.
    updateButton.onClick = [] { zuno::openInBrowser (zuno::updateInfo().url); };
    refButton.onClick = [this] {
        if (proc.referenceLoaded.load())
            proc.setReferenceOn (! proc.referenceOn.load());
        else
            chooseReference();
    };

    presetBox.onChange = [this] { loadPresetFromBox(); };
    presetPrevButton.onClick = [this] { stepPreset (-1); };
    presetNextButton.onClick = [this] { stepPreset (+1); };
    saveButton.onClick = [this] { savePresetDialog(); };
    menuButton.onClick = [this] { showMainMenu(); };
    playButton.onClick = [this] { flip (proc.clockRunning); };
    tempoSlider.onValueChange = [this] { proc.internalTempo.exchange ((float) tempoSlider.getValue()); };
    panicButton.onClick = [this] { proc.panic(); };

    liveAutoButton.onClick = [this] { proc.atem.setAutoSwitch (! proc.atem.autoSwitch.load()); };
    vizorButton.onClick = [] { zuno::webtool::open (ZunoVSTProcessor::getZunoFolder()); };
    streamButton.onClick = [this] { proc.atem.setStreaming (! proc.atem.streaming.load()); };
    logoButton.onClick = [this] { proc.atem.setLogo (! proc.atem.logoOn.load()); };
    recButton.onClick = [this] { toggleRec(); };

    randomButton.onClick = [this] { zuno::generateAcidPattern (proc.apvts, random, false); };
    mutateButton.onClick = [this] { zuno::generateAcidPattern (proc.apvts, random, true); };
    clearButton.onClick = [this] { zuno::applyPattern (proc.apvts, "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"); };
    seqPrevButton.onClick = [this] { zuno::shiftPattern (proc.apvts, -1); };
    seqNextButton.onClick = [this] { zuno::shiftPattern (proc.apvts, +1); };
    for (int i = 0; i < (int) patternButtons.size(); ++i)
        if (auto* b = patternButtons[(size_t) i].get())
            b->onClick = [this, i] { proc.selectSeqSlot (i); };

    midiButton.fileProvider = [this] {
        const double bpm = proc.hostPlaying.load() ? proc.currentBpm.load() : (double) proc.internalTempo.load();
        return zuno::writePatternMidiFile (proc.apvts, bpm, ZunoVSTProcessor::getZunoFolder().getChildFile ("MIDI"), proc.presetName);
    };

    tabs.onSelect = [this] (int p) { setPage (p); };
}

void ZunoContent::toggleRec()
{
    const bool audio = proc.recorder.activeWriter.load() != nullptr;
    const bool switcher = proc.atem.recording.load();
    if (audio || switcher)
    {
        if (audio)
            proc.stopAudioRecording();
        if (switcher)
            proc.atem.setRecording (false);
        zuno::logEvent ("REC stopped");
        return;
    }
    proc.startAudioRecording();
    const bool connected = proc.atem.connected.load();
    if (connected)
        proc.atem.setRecording (true);
    zuno::logEvent (juce::String ("REC started") + (connected ? " (audio + ATEM)" : " (audio)"));
}
