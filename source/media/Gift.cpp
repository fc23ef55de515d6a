#include "media/Gift.h"
#include <csetjmp>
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

// The XML reader follows document-type entities recursively and nests one call
// per element, so a payload could overflow the stack; carried documents have
// neither a document type nor deep nesting, so such texts are refused unread.
bool isShallowPlainXml (const juce::String& text)
{
    enum class S { content, tag, closeTag, quote, comment, cdata, pi };
    S s = S::content;
    juce::juce_wchar quoteChar = 0;
    int depth = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        switch (s)
        {
            case S::content:
                if (c == '<')
                {
                    auto q = p;
                    ++q;
                    if (*q == '/') s = S::closeTag, --depth;
                    else if (*q == '?') s = S::pi;
                    else if (juce::CharacterFunctions::isWhitespace (*q)) return false;
                    else if (*q == '!')
                    {
                        if (q.compareUpTo (juce::CharPointer_ASCII ("!--"), 3) == 0) s = S::comment;
                        else if (q.compareUpTo (juce::CharPointer_ASCII ("![CDATA["), 8) == 0) s = S::cdata;
                        else return false;
                    }
                    else
                    {
                        s = S::tag;
                        if (++depth > maxXmlDepth)
                            return false;
                    }
                }
                break;
            case S::tag:
                if (c == '"' || c == '\'') s = S::quote, quoteChar = c;
                else if (c == '>')
                {
                    auto back = p;
                    --back;
                    if (*back == '/')
                        --depth;
                    s = S::content;
                }
                break;
            case S::closeTag:
                if (c == '>') s = S::content;
                break;
            case S::quote:
                if (c == quoteChar) s = S::tag;
                break;
            case S::comment:
                if (c == '>')
                {
                    auto a = p; --a;
                    auto b = a; --b;
                    if (*a == '-' && *b == '-') s = S::content;
                }
                break;
            case S::cdata:
                if (c == '>')
                {
                    auto a = p; --a;
                    auto b = a; --b;
                    if (*a == ']' && *b == ']') s = S::content;
                }
                break;
            case S::pi:
                if (c == '>')
                {
                    auto a = p; --a;
                    if (*a == '?') s = S::content;
                }
                break;
        }
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseEntryXml (juce::InputStream& in, size_t& budget)
{
    juce::MemoryBlock bytes;
    if (! readBounded (in, maxXmlBytes, budget, bytes))
        return {};
    juce::MemoryInputStream textStream (bytes, false);
    const auto text = textStream.readEntireStreamAsString();
    if (! isShallowPlainXml (text))
        return {};
    return juce::parseXML (text);
}

bool sizeAcceptable (juce::int64 w, juce::int64 h)
{
    return w > 0 && h > 0 && w <= maxImageSide && h <= maxImageSide && w * h <= maxImagePixels;
}

//==============================================================================
// PNG through libpng's simplified reader, which keeps its own error recovery.
juce::Image decodePng (const void* data, size_t size)
{
    png_image img;
    std::memset (&img, 0, sizeof (img));
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory (&img, data, size) == 0)
        return {};
    if (! sizeAcceptable (img.width, img.height))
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

juce::Image decodeJpeg (const void* data, size_t size)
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
    if (jpegHeader (cinfo, err, data, size) && sizeAcceptable (cinfo.image_width, cinfo.image_height))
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

void moduleAnchor() {}
} // namespace

juce::Image decodeImage (const void* data, size_t size)
{
    if (data == nullptr || size < 8)
        return {};
    const auto* b = static_cast<const unsigned char*> (data);
    static const unsigned char pngSig[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    if (std::memcmp (b, pngSig, 8) == 0)
        return decodePng (data, size);
    if (b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff)
        return decodeJpeg (data, size);
    // GIF is not taken: the framework's GIF decoder trusts the file's code size
    // and frame size, and a gift is outside input.
    return {};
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
        info.background = decodeImage (info.backgroundData.getData(), info.backgroundData.getSize());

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
