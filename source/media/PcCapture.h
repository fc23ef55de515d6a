#pragma once
// Records the video switcher's USB output (a standard USB video and audio
// capture device) on this computer into an MP4 file with H.264 video and AAC
// audio in the Recordings folder.
#include "media/CaptureBackend.h"
#include <juce_core/juce_core.h>
#include <atomic>
#include <memory>

namespace zuno
{
class PcCapture : public juce::Thread
{
public:
    PcCapture();
    // Tests hand in a backend of their own; null takes the process-wide one
    // at each start.
    explicit PcCapture (std::shared_ptr<capture::Backend> backend);
    ~PcCapture() override;

    void run() override;

    // Message thread. An empty name asks for the automatic choice; the audio
    // name noAudio records video only.
    void start (const juce::String& videoName, const juce::String& audioName, int kbps);
    void stop();

    void setStatus (const juce::String& text);
    juce::String getStatus() const;
    bool isCapturing() const { return isThreadRunning() && running.load(); }

    static juce::File recordingsFolder();
    static juce::StringArray listVideoDevices();
    static juce::StringArray listAudioDevices();

    // The device to record for a wanted name: an exact match, else the first
    // name containing "blackmagic" or "atem" in any case, else the first
    // device for an empty name; -1 when none fits.
    static int findDevice (const juce::StringArray& names, const juce::String& wanted);
    // ATEM_<time>.mp4 in the folder, or with "_2", "_3" ... when taken (by a
    // file or a link).
    static juce::File nextFile (const juce::File& folder, juce::Time when);

    static constexpr int minKbps = 2000, maxKbps = 60000;
    static constexpr int stopTimeoutMs = 8000;
    static const char* const noAudio; // "No audio"

    juce::CriticalSection lock; // status, videoName, audioName, outFile, kbps
    juce::String status { "Idle" };
    juce::String videoName;
    juce::String audioName;
    juce::File outFile;
    int kbps = 16000;
    std::atomic<bool> running { false };
    std::atomic<double> seconds { 0.0 };

private:
    std::shared_ptr<capture::Backend> fixedBackend;
    juce::Time startedAt; // under lock: the time in the file's name
    void fail (const juce::String& text);
};
} // namespace zuno
