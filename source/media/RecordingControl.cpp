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
    if (recorder.isRecording() && log)
        log ("Audio recording saved: " + recorder.file.getFileName());
    recorder.stop();
}
} // namespace zuno
