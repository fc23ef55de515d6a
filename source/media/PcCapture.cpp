#include "media/PcCapture.h"
#include "media/AudioRecorder.h"
#include "core/SafeFiles.h"

namespace zuno
{
const char* const PcCapture::noAudio = "No audio";

namespace
{
juce::StringArray namesOf (const std::vector<capture::DeviceEntry>& devices)
{
    juce::StringArray names;
    for (auto& d : devices)
        names.add (d.friendlyName);
    return names;
}

juce::StringArray listNames (capture::DeviceKind kind)
{
    auto backend = capture::defaultBackend();
    if (backend == nullptr || ! backend->available())
        return {};
    return namesOf (backend->listDevices (kind));
}
} // namespace

PcCapture::PcCapture() : juce::Thread ("ZunoVST PC REC") {}

PcCapture::PcCapture (std::shared_ptr<capture::Backend> backend)
    : juce::Thread ("ZunoVST PC REC"), fixedBackend (std::move (backend))
{
}

PcCapture::~PcCapture()
{
    running = false;
    stopThread (stopTimeoutMs);
}

void PcCapture::start (const juce::String& newVideoName, const juce::String& newAudioName, int newKbps)
{
    running = false;
    stopThread (stopTimeoutMs);
    {
        const juce::ScopedLock sl (lock);
        videoName = newVideoName;
        audioName = newAudioName;
        kbps = juce::jlimit (minKbps, maxKbps, newKbps);
        startedAt = juce::Time::getCurrentTime();
        outFile = nextFile (recordingsFolder(), startedAt);
        status = "Starting...";
    }
    seconds = 0.0;
    running = true;
    startThread();
}

void PcCapture::stop()
{
    running = false;
    stopThread (stopTimeoutMs);
}

void PcCapture::setStatus (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    status = text;
}

juce::String PcCapture::getStatus() const
{
    const juce::ScopedLock sl (lock);
    return status;
}

void PcCapture::fail (const juce::String& text)
{
    setStatus (text);
    running = false;
}

juce::File PcCapture::recordingsFolder()
{
    return AudioRecorder::recordingsFolder();
}

juce::StringArray PcCapture::listVideoDevices() { return listNames (capture::DeviceKind::video); }
juce::StringArray PcCapture::listAudioDevices() { return listNames (capture::DeviceKind::audio); }

int PcCapture::findDevice (const juce::StringArray& names, const juce::String& wanted)
{
    if (names.isEmpty())
        return -1;
    if (wanted.isNotEmpty())
        for (int i = 0; i < names.size(); ++i)
            if (names[i] == wanted)
                return i;
    for (int i = 0; i < names.size(); ++i)
    {
        const auto lower = names[i].toLowerCase();
        if (lower.contains ("blackmagic") || lower.contains ("atem"))
            return i;
    }
    return wanted.isEmpty() ? 0 : -1;
}

juce::File PcCapture::nextFile (const juce::File& folder, juce::Time when)
{
    return firstFreeName (folder, "ATEM_" + when.formatted ("%Y-%m-%d_%H-%M-%S"), ".mp4");
}

void PcCapture::run()
{
    using namespace capture;
    auto backend = fixedBackend != nullptr ? fixedBackend : defaultBackend();
    if (backend == nullptr || ! backend->available())
    {
        fail ((backend != nullptr ? backend->name() : juce::String ("Capture")) + " not available");
        return;
    }

    juce::String wantVideo, wantAudio;
    juce::File file;
    juce::Time when;
    int bitrateKbps = 0;
    {
        const juce::ScopedLock sl (lock);
        wantVideo = videoName;
        wantAudio = audioName;
        file = outFile;
        when = startedAt;
        bitrateKbps = kbps;
    }

    const auto videos = backend->listDevices (DeviceKind::video);
    const int videoIndex = findDevice (namesOf (videos), wantVideo);
    if (videoIndex < 0)
    {
        fail ("No ATEM / webcam found (connect the ATEM by USB)");
        return;
    }
    const auto& videoDevice = videos[(size_t) videoIndex];
    auto videoSource = backend->activate (videoDevice);
    if (videoSource == nullptr)
    {
        fail ("Could not open " + videoDevice.friendlyName);
        return;
    }

    // Audio is optional: anything that keeps it from working records video only.
    juce::String audioDeviceName;
    std::unique_ptr<MediaSource> audioSource;
    if (wantAudio != noAudio)
    {
        const auto audios = backend->listDevices (DeviceKind::audio);
        const int audioIndex = findDevice (namesOf (audios), wantAudio);
        if (audioIndex >= 0)
        {
            audioSource = backend->activate (audios[(size_t) audioIndex]);
            if (audioSource != nullptr)
                audioDeviceName = audios[(size_t) audioIndex].friendlyName;
        }
    }
    bool hasAudio = audioSource != nullptr;

    auto reader = backend->createReader (std::move (videoSource), std::move (audioSource));
    if (reader == nullptr && hasAudio)
    {
        // The two devices would not read together: fall back to the video alone.
        hasAudio = false;
        if (auto again = backend->activate (videoDevice))
            reader = backend->createReader (std::move (again), nullptr);
    }
    if (reader == nullptr)
    {
        fail ("Could not start the capture");
        return;
    }

    // The file is created exclusively: when a capture of another instance
    // took the name in the same second (or anything else has it), the next
    // number is free.
    auto writer = backend->createWriter (file);
    for (int tries = 0; writer == nullptr && nameTaken (file) && tries < 100; ++tries)
    {
        file = nextFile (file.getParentDirectory(), when);
        writer = backend->createWriter (file);
    }
    {
        const juce::ScopedLock sl (lock);
        outFile = file;
    }
    if (writer == nullptr)
    {
        fail ("Could not create " + file.getFileName());
        return;
    }

    struct StreamPair
    {
        int readerStream, writerStream;
        MajorType major;
    };
    std::vector<StreamPair> pairs;
    const auto taken = [&pairs] (MajorType m) {
        for (auto& p : pairs)
            if (p.major == m)
                return true;
        return false;
    };

    MediaType native;
    for (int i = 0; i < 8 && reader->nativeType (i, native); ++i)
    {
        reader->select (i, false);
        if (native.major == MajorType::video && pairs.empty())
        {
            const int w = native.width > 0 ? native.width : 1920;
            const int h = native.height > 0 ? native.height : 1080;
            int num = native.rateNum, den = native.rateDen;
            if (num <= 0 || den <= 0)
                num = 30, den = 1;
            MediaType current;
            if (! reader->setVideoOutput (i, w, h, num, den) || ! reader->currentType (i, current)
                || current.major != MajorType::video)
                continue;
            const int ws = writer->addVideoStream (w, h, num, den, bitrateKbps * 1000);
            if (ws >= 0 && reader->select (i, true))
                pairs.push_back ({ i, ws, MajorType::video });
        }
        else if (native.major == MajorType::audio && hasAudio && ! taken (MajorType::audio))
        {
            MediaType current;
            if (! reader->setAudioOutput (i) || ! reader->currentType (i, current)
                || current.major != MajorType::audio)
                continue;
            const int ws = writer->addAudioStream (24000);
            if (ws >= 0 && reader->select (i, true))
                pairs.push_back ({ i, ws, MajorType::audio });
        }
    }

    if (pairs.empty() || ! writer->beginWriting())
    {
        const auto why = writer->failure(); // a disk without room says so
        fail (why.isNotEmpty() ? "Could not save " + file.getFileName() + ": " + why
                               : juce::String ("The ATEM video format is not supported"));
        return;
    }

    hasAudio = taken (MajorType::audio);
    setStatus ("Recording " + videoDevice.friendlyName
               + (hasAudio ? " + " + audioDeviceName : juce::String (" (no audio)")));

    bool haveFirst = false;
    std::int64_t firstTime = 0;
    while (running.load() && ! threadShouldExit())
    {
        auto r = reader->read();
        if (! r.ok || r.error || r.endOfStream)
        {
            setStatus ("Capture stopped (device lost)");
            break;
        }
        if (r.sample == nullptr)
            continue;
        const StreamPair* pair = nullptr;
        for (auto& p : pairs)
            if (p.readerStream == r.streamIndex)
                pair = &p;
        if (pair == nullptr)
            continue;
        if (! haveFirst)
        {
            haveFirst = true;
            firstTime = r.time100ns;
        }
        const auto relative = r.time100ns - firstTime;
        if (relative < 0)
            continue;
        writer->write (pair->writerStream, *r.sample, relative); // a lost sample is not worth stopping for
        // A write the file refused (a full disk above all) ends the capture at
        // once, and says so while the file still plays up to that moment.
        const auto why = writer->failure();
        if (why.isNotEmpty())
        {
            setStatus ("Could not save " + file.getFileName() + ": " + why);
            break;
        }
        seconds = (double) relative / 10000000.0;
    }

    // A file that could not be completed is never reported as saved.
    const bool complete = writer->finalise();
    const bool lost = running.exchange (false);
    const auto why = writer->failure();
    if (! complete)
        setStatus ("Could not save " + file.getFileName() + (why.isNotEmpty() ? ": " + why : juce::String()));
    else if (! lost)
        setStatus ("Saved " + file.getFileName());
}
} // namespace zuno
