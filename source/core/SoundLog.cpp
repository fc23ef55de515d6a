// The housekeeping timer: undo grouping, saving learned controllers, the
// sound log (one line per first sound after a silence, in soundlog.txt), and
// ending a WAV take whose file refused a write.
#include "core/PluginProcessor.h"
#include "core/SafeFiles.h"
#include <cmath>

juce::String ZunoVSTProcessor::liveFxNames (int mask)
{
    static const char* const names[] = { "stutter ", "tape ", "gate ", "riser ", "fill " };
    juce::String s;
    for (int i = 0; i < 5; ++i)
        if ((mask >> i) & 1)
            s << names[i];
    return s;
}

juce::String ZunoVSTProcessor::soundLogLine (const SoundSnapshot& snap) const
{
    static const char* const modes[] = { "KEYS", "SEQ", "ARP" };
    const auto yesNo = [] (bool b) { return b ? "YES" : "no"; };
    const double ms = std::isfinite (snap.msSinceMidi) ? snap.msSinceMidi : -1.0;
    juce::String line;
    line << "  sound after silence  peak " << juce::String (snap.peak, 3)
         << " | host playing " << yesNo (snap.hostPlaying)
         << " | ZunoVST PLAY " << yesNo (snap.clockRunning)
         << " | mode " << modes[juce::jlimit (0, 2, snap.playMode)]
         << " | midi in block " << snap.midiEvents
         << " | ms since last midi " << (juce::int64) ms
         << " | seq step " << snap.seqStep
         << " | drum step " << snap.drumStep
         << " | roll " << snap.rollDrum
         << " | drum hits " << snap.drumHits
         << " | ppq " << juce::String (snap.beat, 2)
         << " | bpm " << juce::String (snap.bpm, 1);
    const auto fx = liveFxNames (snap.liveFxMask);
    if (fx.isNotEmpty())
        line << " | live fx " << fx;
    line << " | wrapper " << juce::AudioProcessor::getWrapperTypeDescription (wrapperType);
    return line;
}

void ZunoVSTProcessor::SoundLog::timerCallback()
{
    // One gesture is one undo step: a drag keeps its transaction open, every
    // other change is closed within half a second.
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    if (! mouse.isDragging() && ! juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
        owner.undoManager.beginNewTransaction();

    if (owner.learnChanged.exchange (false))
        owner.saveLearn();

    if (owner.snapshotPending.load())
    {
        const SoundSnapshot snap = owner.soundSnapshot;
        owner.snapshotPending = false;
        const auto line = juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + owner.soundLogLine (snap) + "\r\n";
        // A log that cannot be written is not worth an error; one that is a
        // link is never written through.
        const auto text = line.toStdString();
        zuno::appendToFile (ZunoVSTProcessor::getZunoFolder().getChildFile ("soundlog.txt"), text.data(), text.size());
    }

    // A full disk ends the take here even while no window is open: the status
    // and the log say so at once instead of at the next press of STOP.
    if (owner.recorder.takeFailed())
        owner.stopAudioRecording();
}
