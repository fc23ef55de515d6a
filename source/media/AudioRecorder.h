#pragma once
// WAV recorder of one plug-in instance: the audio thread hands each block to a
// lock-free buffer, a background thread of the recorder writes it to a stereo
// WAV file in Documents/ZunoVST/Recordings. The header is brought up to date
// about once a second, so a host that dies mid-take leaves a file that reads
// up to its last second; a write the disk refuses ends the take.
#include <juce_audio_formats/juce_audio_formats.h>
#include <atomic>
#include <cstdint>
#include <functional>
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
        // reason: what to tell the user once the file writer has refused a write
        // (asked on the writer thread); null gives a plain "write failed".
        BufferedWriter (std::unique_ptr<juce::AudioFormatWriter> fileWriter, juce::TimeSliceThread& thread, int bufferFrames,
                        std::function<juce::String()> reason = nullptr);
        ~BufferedWriter() override;

        // Copies numFrames frames of both channels into the buffer; false (and
        // nothing copied) when they do not fit or the file has failed. One
        // producer thread only; never waits.
        bool write (const float* const* channels, int numFrames) noexcept;

        // For a host that renders faster than real time: copies all frames,
        // waiting for the writer thread to make room, but no longer than
        // timeoutMs in all. Returns the frames taken (fewer only when the file
        // has failed or the disk stalled past the time-out).
        int writeWaiting (const float* const* channels, int numFrames, int timeoutMs);

        // Writes what is buffered and completes the file (as deleting does).
        void finish();

        // Set by the writer thread at the first write the file refused; the
        // file then keeps what it held before it, with a header to match.
        bool hasFailed() const noexcept { return failed.load (std::memory_order_acquire); }
        // Valid once hasFailed() is true.
        juce::String failureReason() const { return reason; }

    private:
        int useTimeSlice() override;
        // Writes everything buffered; returns the number of frames taken out.
        int drain();
        void fail();
        bool push (const float* const* channels, int offset, int numFrames) noexcept;

        juce::AbstractFifo fifo;
        std::vector<float> left, right;
        juce::TimeSliceThread& thread;
        std::unique_ptr<juce::AudioFormatWriter> fileWriter;
        std::function<juce::String()> reasonSource;
        juce::String reason;
        std::atomic<bool> failed { false };
        juce::uint32 lastHeaderMs = 0;
        juce::WaitableEvent drained; // the writer thread made room
        bool finished = false;

        JUCE_DECLARE_NON_COPYABLE (BufferedWriter)
    };

    static constexpr int bufferFrames = 32768;
    // The most frames one write to the file takes: what a full disk can cost
    // of the frames waiting when it fills.
    static constexpr int writePieceFrames = 1024;
    // How often the writer thread brings the WAV header up to date.
    static constexpr int headerIntervalMs = 1000;
    // The longest an offline render waits for the disk with one block.
    static constexpr int offlineWaitMs = 3000;

    AudioRecorder();
    ~AudioRecorder();

    // Completes any file being recorded, then opens a new one at this rate
    // with the sample format of the bits index (0: 16-bit, 1: 24-bit, any
    // other: 32-bit float) and makes it the audio thread's target. False when
    // the rate is not above 0 or the file or its writer cannot be made.
    bool start (double sampleRate, int bitsIndex);

    // Ends the current recording: the audio thread is cut off under
    // writerLock, then the rest of the buffer is written and the file closed.
    // Nothing happens when no file is open. saveError tells how it went.
    void stop();

    bool isRecording() const noexcept { return activeWriter.load (std::memory_order_acquire) != nullptr; }

    // Message thread: the running take's file refused a write (the take is
    // over; stop() completes what it kept).
    bool takeFailed() const noexcept { return writer != nullptr && writer->hasFailed(); }

    // Audio thread, once per block before the recording chain runs: notes the
    // recording (if any) that this block's recorded signal belongs to, and
    // tells whether the recording chain's output is wanted.
    bool beginBlock() noexcept;

    // Audio thread, after the block is rendered: hands numFrames frames to the
    // recording noted by beginBlock, provided it is still the active one.
    // In real time it never waits: when start or stop holds writerLock, or
    // the buffer is full, the block is dropped. A host rendering offline
    // (offline set) may be held until the writer thread has made room.
    void write (const float* leftChannel, const float* rightChannel, int numFrames, bool offline = false) noexcept;

    // Recordings/<prefix>_<local time "%Y-%m-%d_%H-%M-%S">.wav, or with "_2",
    // "_3" ... before ".wav" when that name is taken (by a file or a link).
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
    // Message thread: why the current or last take's file could not be
    // written to the end ("disk full", the system's text), empty when it was.
    juce::String saveError;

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
