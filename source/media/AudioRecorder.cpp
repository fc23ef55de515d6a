#include "media/AudioRecorder.h"
#include "core/SafeFiles.h"

namespace zuno
{
namespace
{
// How long the writer thread rests when the buffer was empty. The buffer holds
// 32768 frames (170 ms even at 192 kHz), so a few milliseconds keep it far from full.
constexpr int idleMs = 5;

juce::String takeBase (const juce::String& prefix, juce::Time when)
{
    return prefix + "_" + when.formatted ("%Y-%m-%d_%H-%M-%S");
}
} // namespace

AudioRecorder::BufferedWriter::BufferedWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t, int frames,
                                               std::function<juce::String()> reasonFn)
    : fifo (frames + 1), // the FIFO keeps one slot free
      left ((size_t) frames + 1, 0.0f),
      right ((size_t) frames + 1, 0.0f),
      thread (t),
      fileWriter (std::move (w)),
      reasonSource (std::move (reasonFn)),
      lastHeaderMs (juce::Time::getMillisecondCounter())
{
    thread.addTimeSliceClient (this);
}

AudioRecorder::BufferedWriter::~BufferedWriter()
{
    finish();
}

void AudioRecorder::BufferedWriter::finish()
{
    if (finished)
        return;
    finished = true;
    // Once removed, the writer thread is not inside useTimeSlice any more.
    thread.removeTimeSliceClient (this);
    while (drain() > 0)
    {
    }
    fileWriter.reset(); // finalises the header and closes the stream
}

bool AudioRecorder::BufferedWriter::push (const float* const* channels, int offset, int numFrames) noexcept
{
    int start1, size1, start2, size2;
    fifo.prepareToWrite (numFrames, start1, size1, start2, size2);
    if (size1 + size2 < numFrames)
        return false;

    const float* l = channels[0] + offset;
    const float* r = channels[1] + offset;
    std::copy (l, l + size1, left.data() + start1);
    std::copy (r, r + size1, right.data() + start1);
    if (size2 > 0)
    {
        std::copy (l + size1, l + size1 + size2, left.data() + start2);
        std::copy (r + size1, r + size1 + size2, right.data() + start2);
    }
    fifo.finishedWrite (size1 + size2);
    return true;
}

bool AudioRecorder::BufferedWriter::write (const float* const* channels, int numFrames) noexcept
{
    if (numFrames <= 0)
        return true;
    if (hasFailed())
        return false;
    return push (channels, 0, numFrames);
}

int AudioRecorder::BufferedWriter::writeWaiting (const float* const* channels, int numFrames, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    int done = 0;
    while (done < numFrames && ! hasFailed())
    {
        const int n = juce::jmin (numFrames - done, fifo.getFreeSpace());
        if (n > 0 && push (channels, done, n))
        {
            done += n;
            continue;
        }
        if (juce::Time::getMillisecondCounter() > deadline)
            break;
        drained.reset();
        thread.moveToFrontOfQueue (this); // drain now rather than at the next look
        drained.wait (5);
    }
    return done;
}

int AudioRecorder::BufferedWriter::useTimeSlice()
{
    const int frames = drain();
    if (frames > 0)
        drained.signal();
    const auto now = juce::Time::getMillisecondCounter();
    if (! hasFailed() && now - lastHeaderMs >= (juce::uint32) headerIntervalMs)
    {
        lastHeaderMs = now;
        // The header claims what the file holds up to here: a host killed
        // from now on leaves a file that reads at least this far.
        if (! fileWriter->flush())
            fail();
    }
    return frames > 0 ? 0 : idleMs;
}

void AudioRecorder::BufferedWriter::fail()
{
    if (hasFailed())
        return;
    reason = reasonSource != nullptr ? reasonSource() : juce::String();
    if (reason.isEmpty())
        reason = "write failed";
    failed.store (true, std::memory_order_release);
}

int AudioRecorder::BufferedWriter::drain()
{
    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    if (size1 + size2 <= 0)
        return 0;

    // Written in small pieces, each landing whole or not at all: when the disk
    // fills, the file keeps all but the last piece's worth of what was waiting,
    // however much had gathered. After a refused write the rest goes nowhere:
    // the file keeps what it had.
    auto writeRun = [this] (int start, int size)
    {
        for (int done = 0; done < size && ! hasFailed();)
        {
            const int n = std::min (size - done, writePieceFrames);
            const float* run[3] = { left.data() + start + done, right.data() + start + done, nullptr };
            if (! fileWriter->writeFromFloatArrays (run, 2, n))
                fail();
            done += n;
        }
    };
    writeRun (start1, size1);
    writeRun (start2, size2);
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
    if (writer != nullptr)
    {
        writer->finish();
        if (writer->hasFailed())
            saveError = writer->failureReason();
    }
    writer.reset();
}

bool AudioRecorder::start (double sampleRate, int bitsIndex)
{
    stop();

    if (! (sampleRate > 0.0))
        return false;

    saveError.clear();
    // Created here and nowhere else: a file or link that took the name since
    // (or was planted there) is never written through.
    auto created = createNumberedFile (recordingsFolder(), takeBase ("ZunoVST", juce::Time::getCurrentTime()), ".wav");
    file = created.file;
    if (created.fd < 0)
        return false;
    auto stream = std::make_unique<NewFileStream> (created.fd);
    const NewFileStream* streamView = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter (
        wav.createWriterFor (stream.get(), sampleRate, 2, bitsForIndex (bitsIndex), {}, 0));
    if (wavWriter == nullptr)
        return false; // the stream is still ours and goes here
    stream.release(); // now owned by the WAV writer

    // The stream lives as long as the WAV writer, which the buffered writer owns.
    auto reason = [streamView] { return writeFailureText (streamView->error()); };
    writer = std::make_unique<BufferedWriter> (std::move (wavWriter), writerThread, bufferFrames, reason);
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

void AudioRecorder::write (const float* leftChannel, const float* rightChannel, int numFrames, bool offline) noexcept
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
    int taken = w->write (channels, numFrames) ? numFrames : 0;
    if (taken == 0 && offline && numFrames > 0)
        taken = w->writeWaiting (channels, numFrames, offlineWaitMs); // the host waits for us
    samplesWritten.fetch_add (taken, std::memory_order_relaxed);
    if (taken < numFrames)
        framesDropped.fetch_add (numFrames - taken, std::memory_order_relaxed);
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
    return firstFreeName (folder, takeBase (prefix, when), ".wav");
}
} // namespace zuno
