#include "media/RecordingControl.h"
#include "engine/RecChain.h"
#include <cmath>

namespace zuno
{
bool startAudioRecording (AudioRecorder& recorder, RecChain& recChain, float recBitsValue,
                          double processorRate, const RecorderLog& log)
{
    if (log)
        log ("Audio recording started");
    const int bitsIndex = (int) std::lround (recBitsValue);
    const double rate = processorRate > 0.0 ? processorRate : 44100.0;
    // The audio thread may be inside the chain right now; it takes the reset
    // before its next sample.
    recChain.requestReset (rate);
    return recorder.start (rate, bitsIndex);
}

void stopAudioRecording (AudioRecorder& recorder, const RecorderLog& log)
{
    const bool wasRecording = recorder.isRecording();
    // How it went is known once the rest of the buffer is on disk.
    recorder.stop();
    if (! wasRecording || ! log)
        return;
    auto line = saveFailureText (recorder);
    if (line.isEmpty())
    {
        line = "Audio recording saved: " + recorder.file.getFileName();
        const auto dropped = recorder.framesDropped.load();
        if (dropped > 0)
            line << " (" << dropped << " frames dropped)";
    }
    log (line);
}

void endFailedTake (AudioRecorder& recorder, const RecorderLog& log)
{
    if (recorder.isRecording() && recorder.takeFailed())
        stopAudioRecording (recorder, log);
}

juce::String saveFailureText (const AudioRecorder& recorder)
{
    if (recorder.saveError.isEmpty())
        return {};
    return "Could not save " + recorder.file.getFileName() + ": " + recorder.saveError;
}

juce::String recordButtonText (const AudioRecorder& recorder, double sampleRate, bool switcherRecording)
{
    if (recorder.isRecording())
    {
        const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
        const auto secs = (std::int64_t) ((double) recorder.samplesWritten.load() / rate);
        auto text = juce::String::formatted ("STOP %02d:%02d", (int) (secs / 60), (int) (secs % 60));
        if (recorder.framesDropped.load() > 0 || recorder.takeFailed())
            text << " !";
        return text;
    }
    juce::String text = switcherRecording ? "STOP REC" : "REC";
    if (recorder.saveError.isNotEmpty())
        text << " !";
    return text;
}
} // namespace zuno
