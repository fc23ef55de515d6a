#pragma once
// The platform's capture layer as the PC capture sees it: lists of capture
// devices by friendly name, a source reader over one video device (and
// optionally one audio device) that delivers uncompressed samples with time
// stamps in 100 ns units, and a writer that encodes them into an MP4 file.
// The Linux implementation (FfmpegCapture) loads FFmpeg's libraries at run
// time; tests install their own backend with virtual devices.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <memory>
#include <vector>

namespace zuno::capture
{
enum class DeviceKind
{
    video,
    audio
};

// One capture device: the name users see and what the backend needs to
// open it again (a device node, an ALSA or PulseAudio name, a filter graph).
struct DeviceEntry
{
    juce::String friendlyName;
    juce::String format;
    juce::String url;
};

enum class MajorType
{
    unknown,
    video,
    audio
};

// What a reader stream carries natively (or after its output type is set).
struct MediaType
{
    MajorType major = MajorType::unknown;
    int width = 0, height = 0;        // video; 0 when the device does not say
    int rateNum = 0, rateDen = 0;     // video frame rate; 0 when unknown
    int sampleRate = 0, channels = 0; // audio
    int bitsPerSample = 0;            // audio
};

// One uncompressed frame (NV12 video or interleaved 16-bit PCM). Its data is
// handed from the reader to the writer without copying.
class Sample
{
public:
    virtual ~Sample() = default;
};

// An activated capture device.
class MediaSource
{
public:
    virtual ~MediaSource() = default;
};

struct ReadResult
{
    bool ok = false;          // false: the read itself failed
    bool error = false;       // the stream reported an error
    bool endOfStream = false; // the device stopped delivering for good
    int streamIndex = -1;
    std::int64_t time100ns = 0;
    std::unique_ptr<Sample> sample; // null for a gap or a stream event
};

class SourceReader
{
public:
    virtual ~SourceReader() = default;

    // The native type of a stream, false past the last stream.
    virtual bool nativeType (int streamIndex, MediaType& type) = 0;
    virtual bool currentType (int streamIndex, MediaType& type) = 0;
    virtual bool select (int streamIndex, bool selected) = 0;
    // NV12 at the given size and rate.
    virtual bool setVideoOutput (int streamIndex, int width, int height, int rateNum, int rateDen) = 0;
    // 16-bit, 48000 Hz, stereo interleaved PCM.
    virtual bool setAudioOutput (int streamIndex) = 0;

    // Waits for the next sample of any selected stream. Returns within a
    // fraction of a second even when the devices deliver nothing (a result
    // with ok set and no sample), so the caller can notice a stop.
    virtual ReadResult read() = 0;
};

class SinkWriter
{
public:
    virtual ~SinkWriter() = default;

    // H.264 from NV12 input; returns the writer stream index or -1.
    virtual int addVideoStream (int width, int height, int rateNum, int rateDen, int bitsPerSecond) = 0;
    // AAC 48000 Hz stereo from 16-bit PCM input; returns the index or -1.
    virtual int addAudioStream (int bytesPerSecond) = 0;
    // Starts the file; from here it is readable at any moment up to its last
    // fragment (a fragment at least every second, a keyframe at least every two).
    virtual bool beginWriting() = 0;
    virtual bool write (int writerStream, Sample& sample, std::int64_t time100ns) = 0;
    // Why the file could not be written ("disk full" or the system's text)
    // once a write to it has failed, empty while it is fine. After that the
    // capture ends: the file keeps what it held up to its last whole fragment.
    virtual juce::String failure() const = 0;
    // Drains the encoders and completes the file; false when the file is
    // not complete (after a failed write only its torn end is cut off).
    virtual bool finalise() = 0;
};

class Backend
{
public:
    virtual ~Backend() = default;

    // Shown as "<name> not available" when the libraries are missing.
    virtual juce::String name() const = 0;
    virtual bool available() = 0;
    virtual std::vector<DeviceEntry> listDevices (DeviceKind kind) = 0;
    virtual std::unique_ptr<MediaSource> activate (const DeviceEntry& device) = 0;
    // Reads the video source's streams first, then the audio source's.
    virtual std::unique_ptr<SourceReader> createReader (std::unique_ptr<MediaSource> video,
                                                        std::unique_ptr<MediaSource> audio) = 0;
    // Creates the file exclusively and never through a link; null when
    // anything has that name already or the file cannot be created.
    virtual std::unique_ptr<SinkWriter> createWriter (const juce::File& file) = 0;
};

// The process-wide backend: FFmpeg's on Linux unless one was installed.
std::shared_ptr<Backend> defaultBackend();
// Replaces the process-wide backend (null restores the built-in one).
void setDefaultBackend (std::shared_ptr<Backend> backend);
} // namespace zuno::capture
