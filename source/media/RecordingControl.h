#pragma once
// The processor's recording commands (REC buttons of the main window and the
// REC page): a new take starts with a fresh recording chain; both ends of a
// take are noted in the event log.
#include "media/AudioRecorder.h"
#include <functional>

namespace zuno
{
class RecChain;

using RecorderLog = std::function<void (const juce::String&)>;

// Logs "Audio recording started", asks the recording chain for a reset at the
// rate (the processor's rate, or 44100 when it has none yet) and starts a file
// in the format of the rec_bits value (rounded). Message thread.
bool startAudioRecording (AudioRecorder& recorder, RecChain& recChain, float recBitsValue,
                          double processorRate, const RecorderLog& log);

// Ends a running take and logs how it went: "Audio recording saved: <file
// name>" (with the length of what the disk could not keep up with, if any),
// or the save failure's text when the file refused a write.
void stopAudioRecording (AudioRecorder& recorder, const RecorderLog& log);

// Message thread, a few times a second: a take whose file refused a write is
// ended (as by stopAudioRecording), so the failure is shown and logged at once.
void endFailedTake (AudioRecorder& recorder, const RecorderLog& log);

// "Could not save <file name>: <reason>" when the current or last take's
// file refused a write, else empty.
juce::String saveFailureText (const AudioRecorder& recorder);

// The REC button's text: "STOP mm:ss" of the frames in the file while the
// audio recording runs, with " !" after it once a block had to be dropped or
// the file refused a write; "STOP REC" while only the switcher records; "REC"
// otherwise, with " !" while the last take's save failure stands.
juce::String recordButtonText (const AudioRecorder& recorder, double sampleRate, bool switcherRecording);
} // namespace zuno
