#pragma once
// WAV recorder of one plug-in instance: the audio thread hands each block to a
// lock-free buffer, a background thread of the recorder writes it to a stereo
// WAV file in Documents/ZunoVST/Recordings.
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace zuno
{
class AudioRecorder
{
public:
    // Buffered writer between the audio thread and the writer thread, in the
    // manner of the framework's threaded writer, except that the audio thread
    // never signals the writer thread (signalling takes a mutex): the writer
    // thread looks at the buffer every few milliseconds instead. Deleting it
    // writes what is still buffered and completes the file.
    class BufferedWriter : private juce::TimeSliceClient
    {
    public:
        BufferedWriter (std::unique_ptr<juce::AudioFormatWriter> fileWriter, juce::TimeSliceThread& thread, int bufferFrames);
        ~BufferedWriter() override;

        // Copies numFrames frames of both channels into the buffer; false (and
        // nothing copied) when they do not fit. One producer thread only.
        bool write (const float* const* channels, int numFrames) noexcept;

    private:
        int useTimeSlice() override;
        // Writes everything buffered; returns the number of frames written.
        int drain();

        juce::AbstractFifo fifo;
        std::vector<float> left, right;
        juce::TimeSliceThread& thread;
        std::unique_ptr<juce::AudioFormatWriter> fileWriter;

        JUCE_DECLARE_NON_COPYABLE (BufferedWriter)
    };

    static constexpr int bufferFrames = 32768;
    static constexpr int streamBufferBytes = 32768;

    AudioRecorder();
    ~AudioRecorder();

    // Completes any file being recorded, then opens a new one at this rate
    // with the sample format of the bits index (0: 16-bit, 1: 24-bit, any
    // other: 32-bit float) and makes it the audio thread's target. False when
    // the rate is not above 0 or the file or its writer cannot be made.
    bool start (double sampleRate, int bitsIndex);

    // Ends the current recording: the audio thread is cut off under
    // writerLock, then the rest of the buffer is written and the file closed.
    // Nothing happens when no file is open.
    void stop();

    bool isRecording() const noexcept { return activeWriter.load (std::memory_order_acquire) != nullptr; }

    // Audio thread, once per block before the recording chain runs: notes the
    // recording (if any) that this block's recorded signal belongs to, and
    // tells whether the recording chain's output is wanted.
    bool beginBlock() noexcept;

    // Audio thread, after the block is rendered: hands numFrames frames to the
    // recording noted by beginBlock, provided it is still the active one.
    // Never waits: when start or stop holds writerLock, the block is dropped.
    void write (const float* leftChannel, const float* rightChannel, int numFrames) noexcept;

    // Recordings/<prefix>_<local time "%Y-%m-%d_%H-%M-%S">.wav, or with "_2",
    // "_3" ... before ".wav" when that name is taken.
    static juce::File nextFile (const juce::String& prefix);
    static juce::File nextFile (const juce::File& folder, const juce::String& prefix, juce::Time when);

    // Documents/ZunoVST/Recordings, created when missing.
    static juce::File recordingsFolder();

    static int bitsForIndex (int bitsIndex) noexcept { return bitsIndex == 0 ? 16 : (bitsIndex == 1 ? 24 : 32); }

    juce::TimeSliceThread writerThread { "ZunoVST recorder" };
    std::unique_ptr<BufferedWriter> writer;
    juce::CriticalSection writerLock;
    std::atomic<BufferedWriter*> activeWriter { nullptr };
    // Frames the writer accepted for the current file (the REC clock).
    std::atomic<std::int64_t> samplesWritten { 0 };
    // Frames of the current file the writer refused because its buffer was
    // full (the disk fell behind): those moments are missing from the file.
    std::atomic<std::int64_t> framesDropped { 0 };
    juce::File file;

private:
    // Bumped (under writerLock) each time a recording is published, so a block
    // rendered before a start is never written into the new file.
    std::atomic<std::uint32_t> take { 0 };
    // Audio thread only.
    std::uint32_t blockTake = 0;
    bool blockRecording = false;

    JUCE_DECLARE_NON_COPYABLE (AudioRecorder)
};
} // namespace zuno
