#include "media/FfmpegCapture.h"
#include "core/SafeFiles.h"
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#if ZUNO_HAVE_FFMPEG_HEADERS
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}
#endif

namespace zuno::capture
{
namespace
{
std::mutex backendMutex;
std::shared_ptr<Backend> installedBackend;
} // namespace

std::shared_ptr<Backend> defaultBackend()
{
    const std::lock_guard<std::mutex> g (backendMutex);
    if (installedBackend == nullptr)
        installedBackend = std::make_shared<FfmpegBackend>();
    return installedBackend;
}

void setDefaultBackend (std::shared_ptr<Backend> backend)
{
    const std::lock_guard<std::mutex> g (backendMutex);
    installedBackend = std::move (backend);
}

#if ZUNO_HAVE_FFMPEG_HEADERS

// library index, entry point
#define ZUNO_FFMPEG_ENTRY_POINTS(X)         \
    X (0, av_frame_alloc)                   \
    X (0, av_frame_free)                    \
    X (0, av_frame_get_buffer)              \
    X (0, av_frame_unref)                   \
    X (0, av_dict_set)                      \
    X (0, av_dict_free)                     \
    X (0, av_channel_layout_default)        \
    X (0, av_channel_layout_uninit)         \
    X (0, av_channel_layout_copy)           \
    X (0, av_rescale_q)                     \
    X (0, av_log_set_level)                 \
    X (0, av_malloc)                        \
    X (0, av_freep)                         \
    X (1, swr_alloc_set_opts2)              \
    X (1, swr_init)                         \
    X (1, swr_convert)                      \
    X (1, swr_get_out_samples)              \
    X (1, swr_free)                         \
    X (2, sws_getCachedContext)             \
    X (2, sws_scale)                        \
    X (2, sws_freeContext)                  \
    X (3, avcodec_find_decoder)             \
    X (3, avcodec_find_encoder)             \
    X (3, avcodec_find_encoder_by_name)     \
    X (3, avcodec_alloc_context3)           \
    X (3, avcodec_free_context)             \
    X (3, avcodec_parameters_to_context)    \
    X (3, avcodec_parameters_from_context)  \
    X (3, avcodec_open2)                    \
    X (3, avcodec_send_packet)              \
    X (3, avcodec_receive_frame)            \
    X (3, avcodec_send_frame)               \
    X (3, avcodec_receive_packet)           \
    X (3, av_packet_alloc)                  \
    X (3, av_packet_free)                   \
    X (3, av_packet_unref)                  \
    X (3, av_packet_rescale_ts)             \
    X (4, avformat_alloc_context)           \
    X (4, avformat_open_input)              \
    X (4, avformat_close_input)             \
    X (4, avformat_find_stream_info)        \
    X (4, av_read_frame)                    \
    X (4, av_find_input_format)             \
    X (4, avformat_alloc_output_context2)   \
    X (4, avformat_free_context)            \
    X (4, avformat_new_stream)              \
    X (4, avformat_write_header)            \
    X (4, av_interleaved_write_frame)       \
    X (4, av_write_trailer)                 \
    X (4, avio_alloc_context)               \
    X (4, avio_context_free)                \
    X (4, avio_flush)                       \
    X (5, avdevice_register_all)            \
    X (5, avdevice_list_input_sources)      \
    X (5, avdevice_free_list_devices)

struct FfmpegApi
{
#define ZUNO_FFMPEG_FIELD(lib, fn) decltype (&::fn) fn = nullptr;
    ZUNO_FFMPEG_ENTRY_POINTS (ZUNO_FFMPEG_FIELD)
#undef ZUNO_FFMPEG_FIELD
};

juce::StringArray FfmpegLibraries::defaultNames()
{
    return { "libavutil.so." + juce::String (LIBAVUTIL_VERSION_MAJOR),
             "libswresample.so." + juce::String (LIBSWRESAMPLE_VERSION_MAJOR),
             "libswscale.so." + juce::String (LIBSWSCALE_VERSION_MAJOR),
             "libavcodec.so." + juce::String (LIBAVCODEC_VERSION_MAJOR),
             "libavformat.so." + juce::String (LIBAVFORMAT_VERSION_MAJOR),
             "libavdevice.so." + juce::String (LIBAVDEVICE_VERSION_MAJOR) };
}

std::shared_ptr<const FfmpegLibraries> FfmpegLibraries::load (const juce::StringArray& fileNames)
{
    std::shared_ptr<FfmpegLibraries> libs (new FfmpegLibraries());
    if (fileNames.size() != 6)
        return libs;
    for (auto& name : fileNames)
    {
        auto lib = std::make_unique<juce::DynamicLibrary>();
        if (! lib->open (name))
            return libs;
        // Once loaded, FFmpeg and what it pulled in stay mapped until the process
        // ends: those libraries set up process-wide state (device and codec
        // registries, their dependencies' globals) that unloading them at exit
        // would leave dangling behind atexit handlers and other threads.
        dlopen (name.toRawUTF8(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_NODELETE);
        libs->libraries.add (lib.release());
    }
    bool found = true;
    auto& t = *libs->table;
#define ZUNO_FFMPEG_RESOLVE(lib, fn)                                                   \
    t.fn = reinterpret_cast<decltype (t.fn)> (libs->libraries[lib]->getFunction (#fn)); \
    found = found && t.fn != nullptr;
    ZUNO_FFMPEG_ENTRY_POINTS (ZUNO_FFMPEG_RESOLVE)
#undef ZUNO_FFMPEG_RESOLVE
    if (found)
    {
        t.av_log_set_level (AV_LOG_ERROR);
        t.avdevice_register_all();
    }
    libs->allFound = found;
    return libs;
}

#else

struct FfmpegApi
{
};

juce::StringArray FfmpegLibraries::defaultNames() { return {}; }

std::shared_ptr<const FfmpegLibraries> FfmpegLibraries::load (const juce::StringArray&)
{
    return std::shared_ptr<FfmpegLibraries> (new FfmpegLibraries());
}

#endif

FfmpegLibraries::FfmpegLibraries() : table (std::make_unique<FfmpegApi>()) {}
FfmpegLibraries::~FfmpegLibraries() = default;

std::shared_ptr<const FfmpegLibraries> FfmpegLibraries::shared()
{
    static const std::shared_ptr<const FfmpegLibraries> libs = load (defaultNames());
    return libs;
}

FfmpegBackend::FfmpegBackend (std::shared_ptr<const FfmpegLibraries> libraries, bool systemDevices)
    : libs (std::move (libraries)), withSystemDevices (systemDevices)
{
}

FfmpegBackend::~FfmpegBackend() = default;

void FfmpegBackend::addVirtualDevice (DeviceKind kind, const juce::String& friendlyName, const juce::String& filterGraph)
{
    const juce::ScopedLock sl (virtualLock);
    virtualDevices.push_back ({ kind, DeviceEntry { friendlyName, "lavfi", filterGraph } });
}

bool FfmpegBackend::available() { return libs != nullptr && libs->ok(); }

#if ZUNO_HAVE_FFMPEG_HEADERS
namespace
{
constexpr AVRational hundredNs { 1, 10000000 };

std::int64_t nowIn100ns()
{
    using namespace std::chrono;
    return duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>> (steady_clock::now().time_since_epoch()).count();
}

class FfSample : public Sample
{
public:
    FfSample (const FfmpegApi& a, AVFrame* f) : api (a), frame (f) {}
    ~FfSample() override { api.av_frame_free (&frame); }
    const FfmpegApi& api;
    AVFrame* frame;
};

// Everything one opened device needs while its reading thread runs. The
// thread holds its own reference, so a device stuck in a driver call cannot
// make the capture wait for it.
struct SourceState
{
    struct StreamOut
    {
        int globalIndex = -1;
        bool selected = false;
        MediaType native, current;
        AVCodecContext* decoder = nullptr;
        SwsContext* scaler = nullptr;
        SwrContext* resampler = nullptr;
    };

    std::shared_ptr<const FfmpegLibraries> libs;
    AVFormatContext* ctx = nullptr;
    std::atomic<bool> abort { false };
    std::vector<StreamOut> streams;
    bool haveOffset = false;
    std::int64_t offset = 0;

    const FfmpegApi& api() const { return libs->api(); }

    ~SourceState()
    {
        for (auto& s : streams)
        {
            if (s.decoder != nullptr)
                api().avcodec_free_context (&s.decoder);
            if (s.scaler != nullptr)
                api().sws_freeContext (s.scaler);
            if (s.resampler != nullptr)
                api().swr_free (&s.resampler);
        }
        if (ctx != nullptr)
            api().avformat_close_input (&ctx);
    }

    static int interrupted (void* opaque) { return static_cast<SourceState*> (opaque)->abort.load() ? 1 : 0; }
};

class FfSource : public MediaSource
{
public:
    explicit FfSource (std::shared_ptr<SourceState> s) : state (std::move (s)) {}
    std::shared_ptr<SourceState> state;
};

// Samples of every device, in arrival order, for the capture thread.
struct SampleQueue
{
    struct Item
    {
        int streamIndex = -1;
        std::int64_t time = 0;
        AVFrame* frame = nullptr;
        bool endOfStream = false, error = false;
    };

    explicit SampleQueue (std::shared_ptr<const FfmpegLibraries> l) : libs (std::move (l)) {}
    ~SampleQueue()
    {
        for (auto& i : items)
            libs->api().av_frame_free (&i.frame);
    }

    static size_t bytesOf (const AVFrame* f)
    {
        if (f == nullptr)
            return 0;
        return f->width > 0 ? (size_t) f->width * (size_t) f->height * 3 / 2 : (size_t) f->nb_samples * 4;
    }

    void push (Item item)
    {
        {
            const std::lock_guard<std::mutex> g (mutex);
            // An encoder that falls behind loses the oldest pictures first; the
            // sound and the device itself are kept going.
            queuedBytes += bytesOf (item.frame);
            while (queuedBytes > maxBytes)
            {
                auto victim = std::find_if (items.begin(), items.end(), [] (const Item& i) {
                    return i.frame != nullptr && i.frame->width > 0;
                });
                if (victim == items.end())
                    victim = std::find_if (items.begin(), items.end(), [] (const Item& i) { return i.frame != nullptr; });
                if (victim == items.end())
                    break;
                queuedBytes -= bytesOf (victim->frame);
                libs->api().av_frame_free (&victim->frame);
                items.erase (victim);
            }
            items.push_back (item);
        }
        cv.notify_one();
    }

    bool pop (Item& out, int timeoutMs)
    {
        std::unique_lock<std::mutex> l (mutex);
        if (! cv.wait_for (l, std::chrono::milliseconds (timeoutMs), [this] { return ! items.empty(); }))
            return false;
        out = items.front();
        items.pop_front();
        queuedBytes -= bytesOf (out.frame);
        return true;
    }

    std::shared_ptr<const FfmpegLibraries> libs;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Item> items;
    size_t queuedBytes = 0;
    static constexpr size_t maxBytes = 96u << 20; // about a second of 1080p60
};

AVFrame* convertVideo (SourceState& s, SourceState::StreamOut& out, AVFrame* in)
{
    auto& api = s.api();
    out.scaler = api.sws_getCachedContext (out.scaler, in->width, in->height, (AVPixelFormat) in->format,
                                           out.current.width, out.current.height, AV_PIX_FMT_NV12,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (out.scaler == nullptr)
        return nullptr;
    AVFrame* f = api.av_frame_alloc();
    if (f == nullptr)
        return nullptr;
    f->format = AV_PIX_FMT_NV12;
    f->width = out.current.width;
    f->height = out.current.height;
    if (api.av_frame_get_buffer (f, 0) < 0
        || api.sws_scale (out.scaler, in->data, in->linesize, 0, in->height, f->data, f->linesize) <= 0)
    {
        api.av_frame_free (&f);
        return nullptr;
    }
    return f;
}

AVFrame* convertAudio (SourceState& s, SourceState::StreamOut& out, AVFrame* in)
{
    auto& api = s.api();
    if (out.resampler == nullptr)
    {
        AVChannelLayout inLayout {}, outLayout {};
        if (in->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || in->ch_layout.nb_channels <= 0)
            api.av_channel_layout_default (&inLayout, juce::jmax (1, in->ch_layout.nb_channels));
        else
            api.av_channel_layout_copy (&inLayout, &in->ch_layout);
        api.av_channel_layout_default (&outLayout, 2);
        const int r = api.swr_alloc_set_opts2 (&out.resampler, &outLayout, AV_SAMPLE_FMT_S16, 48000, &inLayout,
                                               (AVSampleFormat) in->format, in->sample_rate, 0, nullptr);
        api.av_channel_layout_uninit (&inLayout);
        api.av_channel_layout_uninit (&outLayout);
        if (r < 0 || api.swr_init (out.resampler) < 0)
        {
            api.swr_free (&out.resampler);
            return nullptr;
        }
    }
    const int capacity = api.swr_get_out_samples (out.resampler, in->nb_samples);
    if (capacity <= 0)
        return nullptr;
    AVFrame* f = api.av_frame_alloc();
    if (f == nullptr)
        return nullptr;
    f->format = AV_SAMPLE_FMT_S16;
    f->sample_rate = 48000;
    api.av_channel_layout_default (&f->ch_layout, 2);
    f->nb_samples = capacity;
    if (api.av_frame_get_buffer (f, 0) < 0)
    {
        api.av_frame_free (&f);
        return nullptr;
    }
    const int n = api.swr_convert (out.resampler, f->data, capacity, (const uint8_t**) in->extended_data, in->nb_samples);
    if (n <= 0)
    {
        api.av_frame_free (&f);
        return nullptr;
    }
    f->nb_samples = n;
    return f;
}

// The reading thread of one device: demux, decode, convert, queue.
void readDevice (std::shared_ptr<SourceState> state, std::shared_ptr<SampleQueue> queue, std::promise<void> done)
{
    auto& s = *state;
    auto& api = s.api();
    AVPacket* pkt = api.av_packet_alloc();
    AVFrame* decoded = api.av_frame_alloc();
    bool failed = pkt == nullptr || decoded == nullptr;

    while (! failed && ! s.abort.load())
    {
        const int r = api.av_read_frame (s.ctx, pkt);
        if (r == AVERROR (EAGAIN))
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
            continue;
        }
        if (r < 0)
        {
            if (! s.abort.load())
            {
                SampleQueue::Item end;
                end.endOfStream = r == AVERROR_EOF;
                end.error = ! end.endOfStream;
                queue->push (end);
            }
            break;
        }
        const int si = pkt->stream_index;
        if (si < 0 || si >= (int) s.streams.size() || ! s.streams[(size_t) si].selected
            || s.streams[(size_t) si].decoder == nullptr)
        {
            api.av_packet_unref (pkt);
            continue;
        }
        auto& out = s.streams[(size_t) si];
        const auto timeBase = s.ctx->streams[si]->time_base;
        const int sent = api.avcodec_send_packet (out.decoder, pkt);
        api.av_packet_unref (pkt);
        if (sent < 0 && sent != AVERROR (EAGAIN))
            continue; // one damaged packet is no reason to stop

        while (api.avcodec_receive_frame (out.decoder, decoded) == 0)
        {
            const auto pts = decoded->best_effort_timestamp != AV_NOPTS_VALUE ? decoded->best_effort_timestamp : decoded->pts;
            std::int64_t time = nowIn100ns();
            if (pts != AV_NOPTS_VALUE)
            {
                // Each device keeps its own clock; pin it to ours at its first sample.
                const auto devTime = api.av_rescale_q (pts, timeBase, hundredNs);
                if (! s.haveOffset)
                {
                    s.haveOffset = true;
                    s.offset = time - devTime;
                }
                time = devTime + s.offset;
            }
            AVFrame* converted = out.current.major == MajorType::video ? convertVideo (s, out, decoded)
                                                                       : convertAudio (s, out, decoded);
            api.av_frame_unref (decoded);
            if (converted != nullptr)
                queue->push ({ out.globalIndex, time, converted, false, false });
        }
    }
    api.av_packet_free (&pkt);
    api.av_frame_free (&decoded);
    done.set_value();
}

class FfReader : public SourceReader
{
public:
    FfReader (std::shared_ptr<const FfmpegLibraries> l, std::vector<std::shared_ptr<SourceState>> s)
        : libs (l), sources (std::move (s)), queue (std::make_shared<SampleQueue> (l))
    {
        int global = 0;
        for (size_t si = 0; si < sources.size(); ++si)
            for (size_t k = 0; k < sources[si]->streams.size(); ++k)
            {
                sources[si]->streams[k].globalIndex = global++;
                index.push_back ({ (int) si, (int) k });
            }
    }

    ~FfReader() override
    {
        for (auto& s : sources)
            s->abort = true;
        for (auto& t : threads)
        {
            // A device that hangs in its driver is left to finish on its own.
            if (t.done.wait_for (std::chrono::milliseconds (1500)) == std::future_status::ready)
                t.thread.join();
            else
                t.thread.detach();
        }
    }

    bool nativeType (int i, MediaType& type) override
    {
        auto* s = stream (i);
        if (s != nullptr)
            type = s->native;
        return s != nullptr;
    }

    bool currentType (int i, MediaType& type) override
    {
        auto* s = stream (i);
        if (s != nullptr)
            type = s->current;
        return s != nullptr;
    }

    bool select (int i, bool selected) override
    {
        auto* s = stream (i);
        if (s == nullptr || started)
            return false;
        if (selected && s->decoder == nullptr)
            return false;
        s->selected = selected;
        return true;
    }

    bool setVideoOutput (int i, int width, int height, int rateNum, int rateDen) override
    {
        auto* s = stream (i);
        if (s == nullptr || started || s->native.major != MajorType::video || width <= 0 || height <= 0
            || ! openDecoder (i))
            return false;
        s->current = s->native;
        s->current.width = width;
        s->current.height = height;
        s->current.rateNum = rateNum;
        s->current.rateDen = rateDen;
        return true;
    }

    bool setAudioOutput (int i) override
    {
        auto* s = stream (i);
        if (s == nullptr || started || s->native.major != MajorType::audio || ! openDecoder (i))
            return false;
        s->current = s->native;
        s->current.sampleRate = 48000;
        s->current.channels = 2;
        s->current.bitsPerSample = 16;
        return true;
    }

    ReadResult read() override
    {
        ReadResult r;
        if (! started)
            startThreads();
        SampleQueue::Item item;
        r.ok = true;
        if (! queue->pop (item, 200))
            return r;
        r.error = item.error;
        r.endOfStream = item.endOfStream;
        r.streamIndex = item.streamIndex;
        r.time100ns = item.time;
        if (item.frame != nullptr)
            r.sample = std::make_unique<FfSample> (libs->api(), item.frame);
        return r;
    }

private:
    struct Running
    {
        std::thread thread;
        std::future<void> done;
    };

    std::shared_ptr<const FfmpegLibraries> libs;
    std::vector<std::shared_ptr<SourceState>> sources;
    std::shared_ptr<SampleQueue> queue;
    std::vector<std::pair<int, int>> index;
    std::vector<Running> threads;
    bool started = false;

    SourceState::StreamOut* stream (int i)
    {
        if (i < 0 || i >= (int) index.size())
            return nullptr;
        return &sources[(size_t) index[(size_t) i].first]->streams[(size_t) index[(size_t) i].second];
    }

    bool openDecoder (int i)
    {
        auto& src = *sources[(size_t) index[(size_t) i].first];
        auto& out = src.streams[(size_t) index[(size_t) i].second];
        if (out.decoder != nullptr)
            return true;
        auto& api = libs->api();
        const auto* par = src.ctx->streams[index[(size_t) i].second]->codecpar;
        const AVCodec* codec = api.avcodec_find_decoder (par->codec_id);
        if (codec == nullptr)
            return false;
        out.decoder = api.avcodec_alloc_context3 (codec);
        if (out.decoder == nullptr || api.avcodec_parameters_to_context (out.decoder, par) < 0
            || api.avcodec_open2 (out.decoder, codec, nullptr) < 0)
        {
            api.avcodec_free_context (&out.decoder);
            return false;
        }
        return true;
    }

    void startThreads()
    {
        started = true;
        for (auto& s : sources)
        {
            bool any = false;
            for (auto& st : s->streams)
                any = any || st.selected;
            if (! any)
                continue;
            std::promise<void> done;
            Running r;
            r.done = done.get_future();
            r.thread = std::thread (readDevice, s, queue, std::move (done));
            threads.push_back (std::move (r));
        }
    }
};

// The MP4 file under FFmpeg's buffered I/O: a descriptor of our own (created
// exclusively, never through a link), so each failed write is seen at once
// and with its reason.
struct OutputFile
{
    int fd = -1;
    int error = 0; // errno of the first failed write

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int write (void* opaque, const uint8_t* data, int size)
#else
    static int write (void* opaque, uint8_t* data, int size)
#endif
    {
        auto& f = *static_cast<OutputFile*> (opaque);
        int done = 0;
        while (done < size)
        {
            const auto n = ::write (f.fd, data + done, (size_t) (size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                if (f.error == 0)
                    f.error = n < 0 ? errno : EIO;
                return AVERROR (f.error);
            }
            done += (int) n;
        }
        return size;
    }

    static int64_t seek (void* opaque, int64_t offset, int whence)
    {
        auto& f = *static_cast<OutputFile*> (opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
        {
            struct stat st {};
            return ::fstat (f.fd, &st) == 0 ? (int64_t) st.st_size : AVERROR (errno);
        }
        const auto at = ::lseek (f.fd, (off_t) offset, whence);
        return at < 0 ? AVERROR (errno) : (int64_t) at;
    }

    // Cuts what a failed write left torn off the end: the file keeps its
    // header boxes and every whole fragment (a moof with its mdat), so players
    // read it to its end without meeting half a box.
    void cutTornTail() const
    {
        struct stat st {};
        if (::fstat (fd, &st) != 0)
            return;
        const std::int64_t size = st.st_size;
        std::int64_t pos = 0, whole = 0;
        bool fragmentOpen = false;
        while (pos + 8 <= size)
        {
            unsigned char h[16] {};
            if (::pread (fd, h, sizeof (h), (off_t) pos) < 8)
                return; // what cannot be read is not cut
            const auto be = [&h] (int at, int bytes) {
                std::uint64_t v = 0;
                for (int i = 0; i < bytes; ++i)
                    v = (v << 8) | h[at + i];
                return v;
            };
            std::uint64_t length = be (0, 4);
            if (length == 1)
                length = pos + 16 <= size ? be (8, 8) : 0;
            if (length < 8 || (std::uint64_t) (size - pos) < length)
                break;
            pos += (std::int64_t) length;
            if (std::memcmp (h + 4, "moof", 4) == 0)
                fragmentOpen = true;
            else if (! fragmentOpen || std::memcmp (h + 4, "mdat", 4) == 0)
            {
                whole = pos;
                fragmentOpen = false;
            }
        }
        if (whole < size)
            (void) ::ftruncate (fd, (off_t) whole);
    }
};

class FfWriter : public SinkWriter
{
public:
    static constexpr int ioBufferBytes = 1 << 16;

    FfWriter (std::shared_ptr<const FfmpegLibraries> l, AVFormatContext* c, int fd)
        : libs (std::move (l)), api (libs->api()), oc (c), pkt (api.av_packet_alloc())
    {
        file.fd = fd;
        auto* buffer = static_cast<unsigned char*> (api.av_malloc (ioBufferBytes));
        if (buffer != nullptr)
            oc->pb = api.avio_alloc_context (buffer, ioBufferBytes, 1, &file, nullptr, &OutputFile::write, &OutputFile::seek);
        if (oc->pb == nullptr)
            api.av_freep (&buffer);
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Each fragment goes to the file as soon as it is complete.
        oc->flush_packets = 1;
    }

    ~FfWriter() override
    {
        for (auto& o : outs)
            api.avcodec_free_context (&o.enc);
        AVIOContext* pb = oc->pb;
        api.avformat_free_context (oc);
        if (pb != nullptr)
        {
            api.av_freep (&pb->buffer);
            api.avio_context_free (&pb);
        }
        api.av_packet_free (&pkt);
        ::close (file.fd);
    }

    bool opened() const { return oc->pb != nullptr && pkt != nullptr; }

    int addVideoStream (int width, int height, int rateNum, int rateDen, int bitsPerSecond) override
    {
        if (headerWritten || pkt == nullptr)
            return -1;
        const AVCodec* codec = api.avcodec_find_encoder_by_name ("libx264");
        if (codec == nullptr)
            codec = api.avcodec_find_encoder (AV_CODEC_ID_H264);
        if (codec == nullptr)
            return -1;
        AVCodecContext* enc = api.avcodec_alloc_context3 (codec);
        if (enc == nullptr)
            return -1;
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = AV_PIX_FMT_NV12;
        enc->time_base = { 1, 90000 };
        enc->framerate = { rateNum, rateDen };
        enc->sample_aspect_ratio = { 1, 1 };
        enc->field_order = AV_FIELD_PROGRESSIVE;
        enc->bit_rate = bitsPerSecond;
        enc->rc_max_rate = bitsPerSecond;
        enc->rc_buffer_size = bitsPerSecond;
        enc->gop_size = juce::jmax (1, 2 * rateNum / juce::jmax (1, rateDen));
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* opts = nullptr;
        api.av_dict_set (&opts, "preset", "superfast", 0); // live: keep up with the device, leave the CPU to the music
        const int r = api.avcodec_open2 (enc, codec, &opts);
        api.av_dict_free (&opts);
        return addStream (enc, r, false);
    }

    int addAudioStream (int bytesPerSecond) override
    {
        if (headerWritten || pkt == nullptr)
            return -1;
        const AVCodec* codec = api.avcodec_find_encoder (AV_CODEC_ID_AAC);
        if (codec == nullptr)
            return -1;
        AVCodecContext* enc = api.avcodec_alloc_context3 (codec);
        if (enc == nullptr)
            return -1;
        enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
        enc->sample_rate = 48000;
        api.av_channel_layout_default (&enc->ch_layout, 2);
        enc->bit_rate = (int64_t) bytesPerSecond * 8;
        enc->time_base = { 1, 48000 };
        if (oc->oformat->flags & AVFMT_GLOBALHEADER)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int r = api.avcodec_open2 (enc, codec, nullptr);
        return addStream (enc, r, true);
    }

    bool beginWriting() override
    {
        if (headerWritten || outs.empty())
            return false;
        // A fragmented file: the index goes ahead of the samples, and a
        // fragment follows every half second (and at each keyframe), so the
        // file plays whole up to its last fragment at any moment, even when
        // the host is killed or the disk fills.
        AVDictionary* opts = nullptr;
        api.av_dict_set (&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        api.av_dict_set (&opts, "frag_duration", juce::String (fragmentMicroseconds).toRawUTF8(), 0);
        headerWritten = api.avformat_write_header (oc, &opts) >= 0 && file.error == 0;
        api.av_dict_free (&opts);
        return headerWritten;
    }

    juce::String failure() const override { return file.error != 0 ? writeFailureText (file.error) : juce::String(); }

    bool write (int writerStream, Sample& sample, std::int64_t time100ns) override
    {
        if (! headerWritten || finished || writerStream < 0 || writerStream >= (int) outs.size())
            return false;
        auto* frame = static_cast<FfSample&> (sample).frame;
        auto& o = outs[(size_t) writerStream];
        const bool ok = o.audio ? writeAudio (o, frame, time100ns) : writeVideo (o, frame, time100ns);
        return ok && file.error == 0;
    }

    bool finalise() override
    {
        if (! headerWritten || finished)
            return false;
        finished = true;
        bool trailer = false;
        // After a refused write nothing more is tried: what is on disk stays.
        if (file.error == 0)
        {
            for (auto& o : outs)
            {
                if (o.audio && o.fifoL.size() > 0)
                    sendAudio (o, (int) o.fifoL.size());
                api.avcodec_send_frame (o.enc, nullptr);
                drain (o);
            }
            trailer = api.av_write_trailer (oc) >= 0;
            api.avio_flush (oc->pb);
        }
        if (file.error != 0)
            file.cutTornTail();
        return trailer && file.error == 0 && oc->pb->error == 0 && ! writeFailed;
    }

private:
    struct Out
    {
        AVCodecContext* enc = nullptr;
        AVStream* stream = nullptr;
        bool audio = false;
        std::int64_t lastPts = AV_NOPTS_VALUE;
        // audio: samples waiting for a whole encoder frame, and the time of the first
        std::vector<float> fifoL, fifoR;
        std::int64_t nextPts = 0;
        bool havePts = false;
    };

    static constexpr int fragmentMicroseconds = 500000;

    std::shared_ptr<const FfmpegLibraries> libs;
    const FfmpegApi& api;
    AVFormatContext* oc;
    AVPacket* pkt;
    OutputFile file;
    std::vector<Out> outs;
    bool headerWritten = false, finished = false, writeFailed = false;

    int addStream (AVCodecContext* enc, int openResult, bool audio)
    {
        AVStream* st = openResult >= 0 ? api.avformat_new_stream (oc, nullptr) : nullptr;
        if (st == nullptr || api.avcodec_parameters_from_context (st->codecpar, enc) < 0)
        {
            api.avcodec_free_context (&enc);
            return -1;
        }
        st->time_base = enc->time_base;
        if (! audio)
        {
            st->avg_frame_rate = enc->framerate;
            st->sample_aspect_ratio = enc->sample_aspect_ratio;
        }
        Out o;
        o.enc = enc;
        o.stream = st;
        o.audio = audio;
        outs.push_back (std::move (o));
        return (int) outs.size() - 1;
    }

    void drain (Out& o)
    {
        while (api.avcodec_receive_packet (o.enc, pkt) == 0)
        {
            api.av_packet_rescale_ts (pkt, o.enc->time_base, o.stream->time_base);
            pkt->stream_index = o.stream->index;
            if (api.av_interleaved_write_frame (oc, pkt) < 0)
                writeFailed = true;
        }
    }

    bool writeVideo (Out& o, AVFrame* frame, std::int64_t time100ns)
    {
        if (frame->format != AV_PIX_FMT_NV12 || frame->width != o.enc->width || frame->height != o.enc->height)
            return false;
        const auto pts = api.av_rescale_q (time100ns, hundredNs, o.enc->time_base);
        if (o.lastPts != AV_NOPTS_VALUE && pts <= o.lastPts)
            return false;
        o.lastPts = pts;
        frame->pts = pts;
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (api.avcodec_send_frame (o.enc, frame) < 0)
            return false;
        drain (o);
        return true;
    }

    bool writeAudio (Out& o, AVFrame* frame, std::int64_t time100ns)
    {
        if (frame->format != AV_SAMPLE_FMT_S16 || frame->ch_layout.nb_channels != 2)
            return false;
        const auto at = api.av_rescale_q (time100ns, hundredNs, { 1, 48000 });
        if (! o.havePts)
        {
            o.havePts = true;
            o.nextPts = at;
        }
        // A device that skipped audio gets silence in its place, so the sound
        // stays in step with the picture.
        const auto expected = o.nextPts + (std::int64_t) o.fifoL.size();
        if (at - expected > 4800)
        {
            const auto gap = (size_t) juce::jmin<std::int64_t> (at - expected, 48000 * 10);
            o.fifoL.insert (o.fifoL.end(), gap, 0.0f);
            o.fifoR.insert (o.fifoR.end(), gap, 0.0f);
        }
        const auto* in = reinterpret_cast<const int16_t*> (frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i)
        {
            o.fifoL.push_back ((float) in[2 * i] / 32768.0f);
            o.fifoR.push_back ((float) in[2 * i + 1] / 32768.0f);
        }
        const int frameSize = o.enc->frame_size > 0 ? o.enc->frame_size : 1024;
        while ((int) o.fifoL.size() >= frameSize)
            if (! sendAudio (o, frameSize))
                return false;
        return true;
    }

    bool sendAudio (Out& o, int n)
    {
        AVFrame* f = api.av_frame_alloc();
        if (f == nullptr)
            return false;
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = 48000;
        api.av_channel_layout_default (&f->ch_layout, 2);
        f->nb_samples = n;
        bool ok = api.av_frame_get_buffer (f, 0) >= 0;
        if (ok)
        {
            std::copy (o.fifoL.begin(), o.fifoL.begin() + n, reinterpret_cast<float*> (f->data[0]));
            std::copy (o.fifoR.begin(), o.fifoR.begin() + n, reinterpret_cast<float*> (f->data[1]));
            f->pts = o.nextPts;
            ok = api.avcodec_send_frame (o.enc, f) >= 0;
        }
        api.av_frame_free (&f);
        o.fifoL.erase (o.fifoL.begin(), o.fifoL.begin() + n);
        o.fifoR.erase (o.fifoR.begin(), o.fifoR.begin() + n);
        o.nextPts += n;
        drain (o);
        return ok;
    }
};

juce::String firstLine (const char* text)
{
    return juce::String::fromUTF8 (text != nullptr ? text : "").upToFirstOccurrenceOf ("\n", false, false).trim();
}

void listSystem (const FfmpegApi& api, const char* formatName, std::vector<DeviceEntry>& out,
                 const std::function<bool (const juce::String& url)>& keep)
{
    const AVInputFormat* fmt = api.av_find_input_format (formatName);
    if (fmt == nullptr)
        return;
    AVDeviceInfoList* list = nullptr;
    if (api.avdevice_list_input_sources (fmt, nullptr, nullptr, &list) >= 0 && list != nullptr)
    {
        for (int i = 0; i < list->nb_devices; ++i)
        {
            const auto* d = list->devices[i];
            const juce::String url = juce::String::fromUTF8 (d->device_name != nullptr ? d->device_name : "");
            if (url.isEmpty() || ! keep (url))
                continue;
            auto name = firstLine (d->device_description);
            out.push_back ({ name.isNotEmpty() ? name : url, formatName, url });
        }
    }
    if (list != nullptr)
        api.avdevice_free_list_devices (&list);
}
} // namespace

std::vector<DeviceEntry> FfmpegBackend::listDevices (DeviceKind kind)
{
    std::vector<DeviceEntry> out;
    if (! available())
        return out;
    {
        const juce::ScopedLock sl (virtualLock);
        for (auto& [k, d] : virtualDevices)
            if (k == kind)
                out.push_back (d);
    }
    if (! withSystemDevices)
        return out;
    auto& api = libs->api();
    if (kind == DeviceKind::video)
    {
        listSystem (api, "v4l2", out, [] (const juce::String&) { return true; });
    }
    else
    {
        // The sound server owns the USB audio devices where one runs; the
        // raw ALSA devices are the fallback.
        const auto before = out.size();
        listSystem (api, "pulse", out, [] (const juce::String& url) { return ! url.endsWith (".monitor"); });
        if (out.size() == before)
            listSystem (api, "alsa", out, [] (const juce::String& url) { return url.startsWith ("hw:"); });
    }
    return out;
}

std::unique_ptr<MediaSource> FfmpegBackend::activate (const DeviceEntry& device)
{
    if (! available())
        return nullptr;
    auto& api = libs->api();
    const AVInputFormat* fmt = api.av_find_input_format (device.format.toRawUTF8());
    if (fmt == nullptr)
        return nullptr;
    auto state = std::make_shared<SourceState>();
    state->libs = libs;
    state->ctx = api.avformat_alloc_context();
    if (state->ctx == nullptr)
        return nullptr;
    state->ctx->interrupt_callback = { &SourceState::interrupted, state.get() };
    AVDictionary* opts = nullptr;
    if (device.format == "alsa" || device.format == "pulse")
    {
        api.av_dict_set (&opts, "sample_rate", "48000", 0);
        api.av_dict_set (&opts, "channels", "2", 0);
    }
    const int r = api.avformat_open_input (&state->ctx, device.url.toRawUTF8(), fmt, &opts);
    api.av_dict_free (&opts);
    if (r < 0)
        return nullptr; // avformat_open_input frees the context on failure

    bool complete = true;
    for (unsigned i = 0; i < state->ctx->nb_streams; ++i)
    {
        const auto* par = state->ctx->streams[i]->codecpar;
        complete = complete && (par->codec_type == AVMEDIA_TYPE_VIDEO ? par->width > 0 : par->sample_rate > 0);
    }
    if ((! complete || state->ctx->nb_streams == 0) && api.avformat_find_stream_info (state->ctx, nullptr) < 0)
        return nullptr;

    for (unsigned i = 0; i < state->ctx->nb_streams; ++i)
    {
        const auto* st = state->ctx->streams[i];
        SourceState::StreamOut so;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        {
            so.native.major = MajorType::video;
            so.native.width = st->codecpar->width;
            so.native.height = st->codecpar->height;
            auto rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
            so.native.rateNum = rate.num > 0 && rate.den > 0 ? rate.num : 0;
            so.native.rateDen = rate.num > 0 && rate.den > 0 ? rate.den : 0;
        }
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            so.native.major = MajorType::audio;
            so.native.sampleRate = st->codecpar->sample_rate;
            so.native.channels = st->codecpar->ch_layout.nb_channels;
            so.native.bitsPerSample = st->codecpar->bits_per_coded_sample;
        }
        so.current = so.native;
        state->streams.push_back (so);
    }
    return std::make_unique<FfSource> (state);
}

std::unique_ptr<SourceReader> FfmpegBackend::createReader (std::unique_ptr<MediaSource> video,
                                                           std::unique_ptr<MediaSource> audio)
{
    std::vector<std::shared_ptr<SourceState>> states;
    for (auto* m : { video.get(), audio.get() })
        if (auto* s = dynamic_cast<FfSource*> (m))
            states.push_back (s->state);
    if (states.empty() || ! available())
        return nullptr;
    return std::make_unique<FfReader> (libs, std::move (states));
}

std::unique_ptr<SinkWriter> FfmpegBackend::createWriter (const juce::File& file)
{
    if (! available())
        return nullptr;
    auto& api = libs->api();
    const auto path = file.getFullPathName().toStdString();
    AVFormatContext* oc = nullptr;
    if (api.avformat_alloc_output_context2 (&oc, nullptr, nullptr, path.c_str()) < 0 || oc == nullptr)
        return nullptr;
    const int fd = createNewFile (file);
    if (fd < 0)
    {
        api.avformat_free_context (oc);
        return nullptr;
    }
    auto writer = std::make_unique<FfWriter> (libs, oc, fd); // owns both from here
    if (! writer->opened())
    {
        ::unlink (path.c_str()); // ours, just made, and empty: the name stays free
        return nullptr;
    }
    return writer;
}

#else

std::vector<DeviceEntry> FfmpegBackend::listDevices (DeviceKind) { return {}; }
std::unique_ptr<MediaSource> FfmpegBackend::activate (const DeviceEntry&) { return nullptr; }
std::unique_ptr<SourceReader> FfmpegBackend::createReader (std::unique_ptr<MediaSource>, std::unique_ptr<MediaSource>)
{
    return nullptr;
}
std::unique_ptr<SinkWriter> FfmpegBackend::createWriter (const juce::File&) { return nullptr; }

#endif
} // namespace zuno::capture
