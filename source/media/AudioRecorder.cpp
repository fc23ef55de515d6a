#include "media/AudioRecorder.h"

namespace zuno
{
namespace
{
// How long the writer thread rests when the buffer was empty. The buffer holds
// 32768 frames (170 ms even at 192 kHz), so a few milliseconds keep it far from full.
constexpr int idleMs = 5;
} // namespace

AudioRecorder::BufferedWriter::BufferedWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t, int frames)
    : fifo (frames + 1), // the FIFO keeps one slot free
      left ((size_t) frames + 1, 0.0f),
      right ((size_t) frames + 1, 0.0f),
      thread (t),
      fileWriter (std::move (w))
{
    thread.addTimeSliceClient (this);
}

AudioRecorder::BufferedWriter::~BufferedWriter()
{
    // Once removed, the writer thread is not inside useTimeSlice any more.
    thread.removeTimeSliceClient (this);
    while (drain() > 0)
    {
    }
    fileWriter.reset(); // finalises the header and closes the stream
}

bool AudioRecorder::BufferedWriter::write (const float* const* channels, int numFrames) noexcept
{
    if (numFrames <= 0)
        return true;

    int start1, size1, start2, size2;
    fifo.prepareToWrite (numFrames, start1, size1, start2, size2);
    if (size1 + size2 < numFrames)
        return false;

    std::copy (channels[0], channels[0] + size1, left.data() + start1);
    std::copy (channels[1], channels[1] + size1, right.data() + start1);
    if (size2 > 0)
    {
        std::copy (channels[0] + size1, channels[0] + size1 + size2, left.data() + start2);
        std::copy (channels[1] + size1, channels[1] + size1 + size2, right.data() + start2);
    }
    fifo.finishedWrite (size1 + size2);
    return true;
}

int AudioRecorder::BufferedWriter::useTimeSlice()
{
    return drain() > 0 ? 0 : idleMs;
}

int AudioRecorder::BufferedWriter::drain()
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    if (size1 + size2 <= 0)
        return 0;

    const float* first[3] = { left.data() + start1, right.data() + start1, nullptr };
    fileWriter->writeFromFloatArrays (first, 2, size1);
    if (size2 > 0)
    {
        const float* second[3] = { left.data() + start2, right.data() + start2, nullptr };
        fileWriter->writeFromFloatArrays (second, 2, size2);
    }
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

AudioRecorder::AudioRecorder()
{
    writerThread.startThread();
}

AudioRecorder::~AudioRecorder()
{
    stop();
    writerThread.stopThread (2000);
}

void AudioRecorder::stop()
{
    {
        const juce::ScopedLock sl (writerLock);
        activeWriter.store (nullptr, std::memory_order_release);
    }
    // The audio thread only touches the writer under writerLock, and it can no
    // longer reach this one.
    writer.reset();
}

bool AudioRecorder::start (double sampleRate, int bitsIndex)
{
    stop();

    if (! (sampleRate > 0.0))
        return false;

    file = nextFile ("ZunoVST");

    std::unique_ptr<juce::FileOutputStream> stream = file.createOutputStream (streamBufferBytes);
    if (stream == nullptr || ! stream->openedOk())
        return false;
    // nextFile picked a name that did not exist; should it have appeared since,
    // start it over rather than append to it.
    stream->setPosition (0);
    stream->truncate();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (
        wav.createWriterFor (stream.get(), sampleRate, 2, bitsForIndex (bitsIndex), {}, 0));
    if (wavWriter == nullptr)
        return false; // the stream is still ours and goes here
    stream.release(); // now owned by the WAV writer

    writer = std::make_unique<BufferedWriter> (std::move (wavWriter), writerThread, bufferFrames);
    samplesWritten.store (0);
    framesDropped.store (0);
    {
        const juce::ScopedLock sl (writerLock);
        take.fetch_add (1, std::memory_order_relaxed);
        activeWriter.store (writer.get(), std::memory_order_release);
    }
    return true;
}

bool AudioRecorder::beginBlock() noexcept
{
    blockTake = take.load (std::memory_order_acquire);
    blockRecording = activeWriter.load (std::memory_order_acquire) != nullptr;
    return blockRecording;
}

void AudioRecorder::write (const float* leftChannel, const float* rightChannel, int numFrames) noexcept
{
    if (! blockRecording || activeWriter.load (std::memory_order_acquire) == nullptr)
        return;

    const juce::ScopedTryLock sl (writerLock);
    if (! sl.isLocked())
        return;

    // A recording that started after this block's recording chain ran must not
    // get the block: it holds whatever the scratch buffers held before.
    auto* w = activeWriter.load (std::memory_order_acquire);
    if (w == nullptr || take.load (std::memory_order_relaxed) != blockTake)
        return;

    const float* channels[2] = { leftChannel, rightChannel };
    if (w->write (channels, numFrames))
        samplesWritten.fetch_add (numFrames, std::memory_order_relaxed);
    else
        framesDropped.fetch_add (numFrames, std::memory_order_relaxed);
}

juce::File AudioRecorder::recordingsFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                   .getChildFile ("ZunoVST")
                   .getChildFile ("Recordings");
    dir.createDirectory();
    return dir;
}

juce::File AudioRecorder::nextFile (const juce::String& prefix)
{
    return nextFile (recordingsFolder(), prefix, juce::Time::getCurrentTime());
}

juce::File AudioRecorder::nextFile (const juce::File& folder, const juce::String& prefix, juce::Time when)
{
    const auto base = prefix + "_" + when.formatted ("%Y-%m-%d_%H-%M-%S");
    auto candidate = folder.getChildFile (base + ".wav");
    for (int n = 2; candidate.exists(); ++n)
        candidate = folder.getChildFile (base + "_" + juce::String (n) + ".wav");
    return candidate;
}
} // namespace zuno
