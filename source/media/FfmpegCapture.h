#pragma once
// The capture layer on Linux: V4L2 video and PulseAudio or ALSA audio read
// through FFmpeg's libavdevice, H.264 (libx264) and AAC encoding, MP4 muxing.
// FFmpeg's libraries are opened by name at run time, so a machine without
// them only loses the capture.
#include "media/CaptureBackend.h"
#include <memory>

namespace zuno::capture
{
struct FfmpegApi;

class FfmpegLibraries
{
public:
    ~FfmpegLibraries();

    // Opens the libraries in order (avutil, swresample, swscale, avcodec,
    // avformat, avdevice) and resolves every entry point the capture uses.
    static std::shared_ptr<const FfmpegLibraries> load (const juce::StringArray& fileNames);
    // The sonames of the FFmpeg release the build was made against.
    static juce::StringArray defaultNames();
    // Loaded once per process with the default names, never unloaded.
    static std::shared_ptr<const FfmpegLibraries> shared();

    bool ok() const noexcept { return allFound; }
    const FfmpegApi& api() const noexcept { return *table; }

private:
    FfmpegLibraries();
    juce::OwnedArray<juce::DynamicLibrary> libraries;
    std::unique_ptr<FfmpegApi> table;
    bool allFound = false;
};

class FfmpegBackend : public Backend
{
public:
    // systemDevices: list the machine's V4L2 cameras and audio inputs as
    // well as the virtual devices added below.
    explicit FfmpegBackend (std::shared_ptr<const FfmpegLibraries> libraries = FfmpegLibraries::shared(),
                            bool systemDevices = true);
    ~FfmpegBackend() override;

    // A device made from a libavfilter source graph (for example a test
    // picture or a tone), listed under the given friendly name before the
    // system's devices.
    void addVirtualDevice (DeviceKind kind, const juce::String& friendlyName, const juce::String& filterGraph);

    juce::String name() const override { return "FFmpeg"; }
    bool available() override;
    std::vector<DeviceEntry> listDevices (DeviceKind kind) override;
    std::unique_ptr<MediaSource> activate (const DeviceEntry& device) override;
    std::unique_ptr<SourceReader> createReader (std::unique_ptr<MediaSource> video,
                                                std::unique_ptr<MediaSource> audio) override;
    std::unique_ptr<SinkWriter> createWriter (const juce::File& file) override;

private:
    std::shared_ptr<const FfmpegLibraries> libs;
    bool withSystemDevices;
    juce::CriticalSection virtualLock;
    std::vector<std::pair<DeviceKind, DeviceEntry>> virtualDevices;
};
} // namespace zuno::capture
