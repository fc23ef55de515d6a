#include "core/MidiExport.h"
#include "core/Parameters.h"
#include "engine/Sequencer.h"
#include <cmath>

namespace zuno
{
namespace
{
constexpr int ticksPerBeat = 960;

float readPlain (juce::AudioProcessorValueTreeState& tree, const juce::String& id, float fallback)
{
    if (auto* raw = tree.getRawParameterValue (id))
        return raw->load();
    return fallback;
}

double toTicks (double beats) { return (double) std::llround (beats * ticksPerBeat); }
} // namespace

juce::MidiFile patternToMidi (juce::AudioProcessorValueTreeState& tree, double bpm)
{
    const int n = juce::jlimit (1, 16, juce::roundToInt (readPlain (tree, "seq_len", 16.0f)));
    const int root = juce::roundToInt (readPlain (tree, "seq_root", 36.0f));
    const double L = seqRateBeats (juce::roundToInt (readPlain (tree, "seq_rate", 1.0f)));
    const double swing = readPlain (tree, "seq_swing", 0.0f);
    const double w = 0.5 * juce::jlimit (0.0, 1.0, swing);
    const double g = juce::jlimit (0.05, 1.0, (double) readPlain (tree, "seq_gate", 0.5f));

    // The engine's swung pairs: the first step of a pair is long, the second short.
    auto stepStart = [&] (int i) { return (i % 2 == 0) ? i * L : (i - 1) * L + (1.0 + w) * L; };
    auto stepLength = [&] (int i) { return (i % 2 == 0) ? (1.0 + w) * L : (1.0 - w) * L; };
    auto gated = [&] (int i) { return readPlain (tree, stepId (i, "gate"), 0.0f) >= 0.5f; };
    auto noteOf = [&] (int i)
    { return juce::jlimit (0, 127, juce::roundToInt (readPlain (tree, stepId (i, "note"), 0.0f)) + root); };
    auto nextNote = [&] (int i) { return noteOf (i + 1); };

    juce::MidiMessageSequence track;
    const double tempo = std::round (60000000.0 / juce::jmax (bpm, 20.0));
    track.addEvent (juce::MidiMessage::tempoMetaEvent ((int) tempo), 0.0);
    track.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);
    track.addEvent (juce::MidiMessage::textMetaEvent (3, "ZunoVST"), 0.0);

    // Steps in order, each note-off added before the next note-on, so a note that
    // ends exactly where the next begins is released first at that tick.
    for (int i = 0; i < n; ++i)
    {
        if (! gated (i))
            continue;

        const int note = noteOf (i);
        const auto velocity = (juce::uint8) (readPlain (tree, stepId (i, "acc"), 0.0f) > 0.5f ? 127 : 90);
        const double start = stepStart (i);
        const bool slideOn = i + 1 < n && readPlain (tree, stepId (i, "slide"), 0.0f) > 0.5f && gated (i + 1);
        // A slide overlaps the next note so that a receiver plays it legato; one key
        // cannot overlap itself in MIDI (the next note-on would cut it, leaving a
        // stray note-off), so a slide into the same pitch joins it end to start.
        const bool samePitch = slideOn && nextNote (i) == note;
        const double end = slideOn ? stepStart (i + 1) + (samePitch ? 0.0 : 0.1 * L) : start + g * stepLength (i);

        const double onTick = toTicks (start);
        const double offTick = juce::jmax (toTicks (end), onTick + 10.0);
        track.addEvent (juce::MidiMessage::noteOn (1, note, velocity), onTick);
        track.addEvent (juce::MidiMessage::noteOff (1, note), offTick);
    }

    track.addEvent (juce::MidiMessage::endOfTrack(), toTicks (stepStart (n - 1) + stepLength (n - 1)));
    track.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (ticksPerBeat);
    file.addTrack (track);
    return file;
}

juce::File writePatternMidiFile (juce::AudioProcessorValueTreeState& tree, double bpm,
                                 const juce::File& folder, const juce::String& name)
{
    if (folder == juce::File() || ! folder.createDirectory())
        return {};

    // A legal file name has no separators, and the fixed prefix keeps it from
    // being "." or "..", so every candidate is a plain entry of the folder.
    const juce::String base = juce::File::createLegalFileName (name.isEmpty() ? juce::String ("ZunoVST")
                                                                               : "ZunoVST " + name)
                                  .replaceCharacter (' ', '_');

    juce::File target;
    for (int c = 1; c <= 99999; ++c)
    {
        const auto candidate = folder.getChildFile (base + "_" + juce::String (c).paddedLeft ('0', 2) + ".mid");
        // A dangling link does not "exist" but would be written through.
        if (! candidate.exists() && ! candidate.isSymbolicLink())
        {
            target = candidate;
            break;
        }
    }
    if (target == juce::File() || target.getParentDirectory() != folder)
        return {};

    bool written = false;
    {
        juce::FileOutputStream out (target, 16384);
        if (! out.openedOk())
            return {};
        written = patternToMidi (tree, bpm).writeTo (out, 1);
    }
    if (! written)
    {
        target.deleteFile();
        return {};
    }
    return target;
}
} // namespace zuno
