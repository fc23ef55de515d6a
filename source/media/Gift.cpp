#include "media/Gift.h"
#include "core/OutsideInput.h"
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>
#include <vector>

namespace zuno::gift
{
namespace
{
constexpr char marker[8] = { 'Z', 'U', 'N', 'O', 'G', 'I', 'F', 'T' };

// Reads a whole stream into `dest` unless it yields more than `limit` bytes:
// an entry's declared size means nothing, so the bytes themselves are counted.
// Every byte unpacked is also taken from `budget`, which bounds the work of
// the whole archive however many entries it lists.
bool readBounded (juce::InputStream& in, size_t limit, size_t& budget, juce::MemoryBlock& dest)
{
    juce::MemoryOutputStream out (dest, false);
    char buffer[32768];
    for (;;)
    {
        const int n = in.read (buffer, (int) sizeof (buffer));
        if (n <= 0)
            break;
        if ((size_t) n > budget)
        {
            budget = 0;
            return false;
        }
        budget -= (size_t) n;
        if (out.getDataSize() + (size_t) n > limit)
            return false;
        out.write (buffer, (size_t) n);
    }
    out.flush();
    dest.setSize (out.getDataSize());
    return true;
}

std::unique_ptr<juce::XmlElement> parseEntryXml (juce::InputStream& in, size_t& budget)
{
    juce::MemoryBlock bytes;
    if (! readBounded (in, maxXmlBytes, budget, bytes))
        return {};
    return readOutsideXml (bytes.getData(), bytes.getSize(), { maxXmlBytes, maxXmlDepth });
}

// The largest picture a decoder may make, checked from the file's header
// before any pixel memory is taken.
bool sizeAcceptable (juce::int64 w, juce::int64 h, int maxWidth)
{
    return w > 0 && h > 0 && w <= maxWidth && w <= maxImageSide && h <= maxImageSide && w * h <= maxImagePixels;
}

//==============================================================================
// PNG through libpng's simplified reader, which keeps its own error recovery.
juce::Image decodePng (const void* data, size_t size, int maxWidth)
{
    png_image img;
    std::memset (&img, 0, sizeof (img));
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&img, data, size) == 0)
        return {};
    if (! sizeAcceptable (img.width, img.height, maxWidth))
    {
        png_image_free (&img);
        return {};
    }
    img.format = PNG_FORMAT_RGBA;
    std::vector<png_byte> pixels ((size_t) PNG_IMAGE_SIZE (img));
    if (png_image_finish_read (&img, nullptr, pixels.data(), 0, nullptr) == 0)
    {
        png_image_free (&img);
        return {};
    }
    const int w = (int) img.width, h = (int) img.height;
    juce::Image image (juce::Image::ARGB, w, h, false);
    juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
    {
        const png_byte* src = pixels.data() + (size_t) y * (size_t) w * 4;
        for (int x = 0; x < w; ++x, src += 4)
        {
            bd.setPixelColour (x, y, juce::Colour (src[0], src[1], src[2], src[3]));
        }
    }
    return image;
}

//==============================================================================
// JPEG through libjpeg, with an error exit that really leaves the decoder.
struct JpegError
{
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

extern "C" void zunoJpegErrorExit (j_common_ptr cinfo)
{
    std::longjmp (reinterpret_cast<JpegError*> (cinfo->err)->jump, 1);
}
extern "C" void zunoJpegSilent (j_common_ptr) {}

// Only plain data lives in these frames, so a jump out of libjpeg skips no destructor.
bool jpegHeader (jpeg_decompress_struct& cinfo, JpegError& err, const void* data, size_t size)
{
    if (setjmp (err.jump) != 0)
        return false;
    jpeg_mem_src (&cinfo, static_cast<const unsigned char*> (data), (unsigned long) size);
    if (jpeg_read_header (&cinfo, TRUE) != JPEG_HEADER_OK)
        return false;
    cinfo.out_color_space = JCS_RGB;
    return true;
}

bool jpegPixels (jpeg_decompress_struct& cinfo, JpegError& err, unsigned char* dest, size_t destSize)
{
    if (setjmp (err.jump) != 0)
        return false;
    jpeg_start_decompress (&cinfo);
    if (cinfo.output_components != 3)
        return false;
    const size_t stride = (size_t) cinfo.output_width * 3;
    if (stride * cinfo.output_height > destSize)
        return false;
    while (cinfo.output_scanline < cinfo.output_height)
    {
        JSAMPROW row = dest + (size_t) cinfo.output_scanline * stride;
        if (jpeg_read_scanlines (&cinfo, &row, 1) != 1)
            return false;
    }
    jpeg_finish_decompress (&cinfo);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size, int maxWidth)
{
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::memset (&cinfo, 0, sizeof (cinfo));
    std::memset (&err, 0, sizeof (err));
    cinfo.err = jpeg_std_error (&err.mgr);
    err.mgr.error_exit = zunoJpegErrorExit;
    err.mgr.output_message = zunoJpegSilent;
    jpeg_create_decompress (&cinfo);

    juce::Image image;
    if (jpegHeader (cinfo, err, data, size) && sizeAcceptable (cinfo.image_width, cinfo.image_height, maxWidth))
    {
        const int w = (int) cinfo.image_width, h = (int) cinfo.image_height;
        std::vector<unsigned char> rgb ((size_t) w * (size_t) h * 3);
        if (jpegPixels (cinfo, err, rgb.data(), rgb.size())
            && (int) cinfo.output_width == w && (int) cinfo.output_height == h)
        {
            image = juce::Image (juce::Image::RGB, w, h, false);
            juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < h; ++y)
            {
                const unsigned char* src = rgb.data() + (size_t) y * (size_t) w * 3;
                for (int x = 0; x < w; ++x, src += 3)
                    bd.setPixelColour (x, y, juce::Colour (src[0], src[1], src[2]));
            }
        }
    }
    jpeg_destroy_decompress (&cinfo);
    return image;
}

//==============================================================================
// GIF (first picture of the file) by a decoder of our own: the framework's
// trusts the file's code size and tables, and a gift is outside input.
struct ByteReader
{
    const unsigned char* p;
    size_t size, pos = 0;
    bool has (size_t n) const { return pos <= size && size - pos >= n; }
    int u8() { return has (1) ? p[pos++] : -1; }
    int u16() { if (! has (2)) return -1; const int v = p[pos] | (p[pos + 1] << 8); pos += 2; return v; }
    bool skip (size_t n) { if (! has (n)) return false; pos += n; return true; }
};

// Reads a chain of sub-blocks; into `dest` when not null.
bool readSubBlocks (ByteReader& r, std::vector<unsigned char>* dest)
{
    for (;;)
    {
        const int n = r.u8();
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (! r.has ((size_t) n))
            return false;
        if (dest != nullptr)
            dest->insert (dest->end(), r.p + r.pos, r.p + r.pos + n);
        r.pos += (size_t) n;
    }
}

// LZW as GIF uses it; fills `out` as far as the data reaches.
void gifLzw (const std::vector<unsigned char>& data, int minCodeSize, std::vector<unsigned char>& out)
{
    const int clear = 1 << minCodeSize, eoi = clear + 1;
    std::vector<std::uint16_t> prefix (4096, 0);
    std::vector<unsigned char> suffix (4096, 0), stack (4097, 0);
    for (int i = 0; i < clear; ++i)
        suffix[(size_t) i] = (unsigned char) i;
    int codeSize = minCodeSize + 1, next = clear + 2, old = -1, first = 0;
    size_t bitPos = 0, written = 0;
    const size_t totalBits = data.size() * 8;
    while (written < out.size() && bitPos + (size_t) codeSize <= totalBits)
    {
        int code = 0;
        for (int b = 0; b < codeSize; ++b, ++bitPos)
            code |= ((data[bitPos >> 3] >> (bitPos & 7)) & 1) << b;
        if (code == clear)
        {
            codeSize = minCodeSize + 1;
            next = clear + 2;
            old = -1;
            continue;
        }
        if (code == eoi)
            return;
        if (old < 0)
        {
            if (code >= clear)
                return;
            out[written++] = (unsigned char) code;
            old = first = code;
            continue;
        }
        if (code > next || code >= 4096)
            return;
        const int in = code;
        size_t sp = 0;
        if (code == next)
        {
            stack[sp++] = (unsigned char) first;
            code = old;
        }
        while (code >= clear)
        {
            if (sp >= 4096)
                return;
            stack[sp++] = suffix[(size_t) code];
            code = prefix[(size_t) code];
        }
        first = code;
        stack[sp++] = (unsigned char) first;
        while (sp > 0 && written < out.size())
            out[written++] = stack[--sp];
        if (next < 4096)
        {
            prefix[(size_t) next] = (std::uint16_t) old;
            suffix[(size_t) next] = (unsigned char) first;
            ++next;
            if (next == (1 << codeSize) && codeSize < 12)
                ++codeSize;
        }
        old = in;
    }
}

juce::Image decodeGif (const void* data, size_t size, int maxWidth)
{
    ByteReader r { static_cast<const unsigned char*> (data), size };
    if (! r.skip (6) || r.u16() < 0 || r.u16() < 0)
        return {};
    const int screenFlags = r.u8();
    if (screenFlags < 0 || ! r.skip (2))
        return {};
    unsigned char palette[256 * 3] = {};
    auto readPalette = [&] (int flags) {
        const size_t bytes = (size_t) 3 * (size_t) (2 << (flags & 7));
        if (! r.has (bytes))
            return false;
        std::memcpy (palette, r.p + r.pos, bytes);
        r.pos += bytes;
        return true;
    };
    if ((screenFlags & 0x80) != 0 && ! readPalette (screenFlags))
        return {};

    int transparent = -1;
    for (;;)
    {
        const int block = r.u8();
        if (block == 0x21)
        {
            const int label = r.u8();
            if (label == 0xf9 && r.has (6) && r.p[r.pos] == 4)
            {
                if ((r.p[r.pos + 1] & 1) != 0)
                    transparent = r.p[r.pos + 4];
            }
            if (label < 0 || ! readSubBlocks (r, nullptr))
                return {};
            continue;
        }
        if (block != 0x2c)
            return {};

        if (! r.skip (4))
            return {};
        const int w = r.u16(), h = r.u16(), flags = r.u8();
        if (w < 0 || h < 0 || flags < 0 || ! sizeAcceptable (w, h, maxWidth))
            return {};
        if ((flags & 0x80) != 0 && ! readPalette (flags))
            return {};
        const int minCodeSize = r.u8();
        if (minCodeSize < 2 || minCodeSize > 8)
            return {};
        std::vector<unsigned char> lzw;
        if (! readSubBlocks (r, &lzw))
            return {};
        std::vector<unsigned char> indices ((size_t) w * (size_t) h, 0);
        gifLzw (lzw, minCodeSize, indices);

        juce::Image image (transparent >= 0 ? juce::Image::ARGB : juce::Image::RGB, w, h, true);
        juce::Image::BitmapData bd (image, juce::Image::BitmapData::writeOnly);
        const bool interlaced = (flags & 0x40) != 0;
        static const int passStart[4] = { 0, 4, 2, 1 }, passStep[4] = { 8, 8, 4, 2 };
        int row = 0;
        for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
            for (int y = interlaced ? passStart[pass] : 0; y < h; y += interlaced ? passStep[pass] : 1, ++row)
                for (int x = 0; x < w; ++x)
                {
                    const int index = indices[(size_t) row * (size_t) w + (size_t) x];
                    if (index == transparent)
                        continue; // left clear
                    const unsigned char* c = palette + index * 3;
                    bd.setPixelColour (x, y, juce::Colour (c[0], c[1], c[2]));
                }
        return image;
    }
}

juce::Image decodePicture (const void* data, size_t size, int maxWidth)
{
    if (data == nullptr || size < 8)
        return {};
    const auto* b = static_cast<const unsigned char*> (data);
    static const unsigned char pngSig[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    if (std::memcmp (b, pngSig, 8) == 0)
        return decodePng (data, size, maxWidth);
    if (b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return decodeJpeg (data, size, maxWidth);
    if (std::memcmp (b, "GIF87a", 6) == 0 || std::memcmp (b, "GIF89a", 6) == 0)
        return decodeGif (data, size, maxWidth);
    return {};
}

void moduleAnchor() {}
} // namespace

juce::Image decodeImage (const void* data, size_t size)
{
    return decodePicture (data, size, maxImageSide);
}

juce::Image decodePhoto (const void* data, size_t size)
{
    return decodePicture (data, size, maxPhotoWidth);
}

juce::int64 cleanSize (const juce::File& file, juce::int64* payloadLength)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return file.getSize();
    const auto size = in.getTotalLength();
    if (size < 16 || ! in.setPosition (size - 16))
        return size;
    char trailer[16];
    if (in.read (trailer, 16) != 16 || std::memcmp (trailer, marker, 8) != 0)
        return size;
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt64 (trailer + 8);
    if (length <= 0 || length >= size - 16)
        return size;
    if (payloadLength != nullptr)
        *payloadLength = length;
    return size - 16 - length;
}

GiftInfo read (const juce::File& file)
{
    GiftInfo info;
    juce::int64 length = 0;
    const auto clean = cleanSize (file, &length);
    if (length <= 0 || length > maxPayloadBytes)
        return info;

    juce::MemoryBlock payload;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || ! in.setPosition (clean))
            return info;
        in.readIntoMemoryBlock (payload, (ssize_t) length);
    }

    juce::MemoryInputStream zipStream (payload, false);
    juce::ZipFile zip (zipStream);
    bool sawBackground = false;
    size_t budget = maxUnpackedBytes;
    for (int i = 0; i < zip.getNumEntries() && budget > 0; ++i)
    {
        const auto* entry = zip.getEntry (i);
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (i));
        if (entry == nullptr || stream == nullptr)
            continue;
        const auto& name = entry->filename;
        if (name == "gift.xml")
        {
            if (auto xml = parseEntryXml (*stream, budget))
            {
                info.to = xml->getStringAttribute ("to");
                info.from = xml->getStringAttribute ("from");
                info.message = xml->getStringAttribute ("message");
                if (auto* s = xml->getChildByName ("ZunoVSTSettings"))
                    info.settings = std::make_unique<juce::XmlElement> (*s);
            }
        }
        else if (name == "state.xml")
        {
            info.state = parseEntryXml (*stream, budget);
        }
        else if (name.startsWith ("background"))
        {
            juce::MemoryBlock bytes;
            const size_t room = maxBackgroundBytes - juce::jmin (maxBackgroundBytes, info.backgroundData.getSize());
            if (readBounded (*stream, room, budget, bytes))
            {
                info.backgroundData.append (bytes.getData(), bytes.getSize());
                sawBackground = true;
            }
        }
    }
    // Decoding once after the last background entry gives the picture that
    // decoding after every entry would end with.
    if (sawBackground)
        info.background = decodePhoto (info.backgroundData.getData(), info.backgroundData.getSize());

    info.valid = info.background.isValid() || info.to.isNotEmpty();
    return info;
}

juce::File moduleFile()
{
    Dl_info dl {};
    if (dladdr (reinterpret_cast<void*> (&moduleAnchor), &dl) != 0 && dl.dli_fname != nullptr && *dl.dli_fname != 0)
    {
        const auto name = juce::String::fromUTF8 (dl.dli_fname);
        if (name.startsWithChar ('/'))
            return juce::File (name);
        if (name.containsChar ('/'))
            return juce::File::getCurrentWorkingDirectory().getChildFile (name);
    }
    // Linked into the executable, the loader may report just a bare name.
    char path[4096];
    const auto n = readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (n > 0)
        return juce::File (juce::String::fromUTF8 (path, (int) n));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

const GiftInfo& get()
{
    static const GiftInfo info = read (moduleFile());
    return info;
}
} // namespace zuno::gift
