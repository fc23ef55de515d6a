// The one reader of WAV and AIFF headers from outside (see PcmFile.h).
#include "core/PcmFile.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
// 64 channels of 32 bits stay far below the 5760 bytes the framework's readers
// copy at a time (a wider frame would never advance their read loop).
constexpr int maxChannels = 64;
// Upper limit that sensible() puts on the rate. It also keeps the rate inside the 32-bit integer
// that plainHeader() converts it to.
constexpr double maxRate = 16777216.0;
// Real files carry a handful of chunks before their samples.
constexpr int maxChunks = 64;
// The plain headers' sizes stay below 2 GB, which the framework's readers
// take for signed 32-bit numbers; more is never read.
constexpr juce::int64 maxDataBytes = 0x7fff0000LL;

// What a header says, once read.
struct Layout
{
    bool aiff = false;
    bool bigEndian = false;
    bool isFloat = false;
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
    juce::int64 dataStart = 0, dataBytes = 0;
    // Stays -1 for WAV, which tells openPcmFile() that there is no stated count to apply.
    juce::int64 aiffFrames = -1; // the frame count an AIFF common chunk states

    // Exact only because sensible() admits whole-byte sample sizes: 24-bit stereo gives 2 * 24 / 8
    // = 6. It must not be used as a divisor before that check, as zero channels would give 0.
    int frameBytes() const { return channels * bits / 8; }
};

// Compares four bytes without looking for a terminator, so p must point at no fewer than four
// readable bytes.
bool sameTag (const juce::uint8* p, const char* tag)
{
    return std::memcmp (p, tag, 4) == 0;
}

// Exactly `n` bytes, or nothing.
bool readExactly (juce::InputStream& in, void* to, int n)
{
    return in.read (to, n) == n;
}

// The gate between a parsed header and the arithmetic on it. Passing guarantees a frame of 1 to
// 256 bytes, so openPcmFile() can divide by it, and a rate of at least 1, which the exponent
// search in plainHeader() relies on.
bool sensible (const Layout& l)
{
    // Float samples are accepted at 32 bits only; a 64-bit float file is refused here.
    const bool wholeBytes = l.isFloat ? l.bits == 32 : (l.bits == 8 || l.bits == 16 || l.bits == 24 || l.bits == 32);
    return wholeBytes && l.channels >= 1 && l.channels <= maxChannels && l.rate >= 1.0 && l.rate <= maxRate
           && l.dataStart > 0 && l.dataBytes >= 0;
}

// WAVE_FORMAT_EXTENSIBLE's sub-format: the tag in the first two bytes, then
// this fixed tail.
bool isPlainSubFormat (const juce::uint8* guid)
{
    static const juce::uint8 tail[14] = { 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
    return std::memcmp (guid + 2, tail, sizeof (tail)) == 0;
}

// Walks the chunks until "data" and returns there, so the format chunk has to come first. Anything
// missing, short or unsupported gives an empty result.
std::optional<Layout> readWavHeader (juce::InputStream& in)
{
    juce::uint8 head[12];
    if (! readExactly (in, head, 12) || ! sameTag (head + 8, "WAVE"))
        return {};
    const bool rf64 = sameTag (head, "RF64");
    if (! rf64 && ! sameTag (head, "RIFF"))
        return {};

    Layout l;
    bool haveFormat = false;
    juce::int64 rf64DataBytes = -1;
    for (int n = 0; n < maxChunks; ++n)
    {
        juce::uint8 h[8];
        if (! readExactly (in, h, 8))
            return {};
        // The unsigned 32-bit size is widened to 64 bits, so sizes of 2 GB and above stay
        // positive.
        const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (h + 4);
        // The next chunk is found from this position and the stated length, so a branch may read
        // as little of the body as it needs.
        const auto body = in.getPosition();

        if (sameTag (h, "ds64") && rf64 && n == 0)
        {
            juce::uint8 d[16];
            if (length < 24 || ! readExactly (in, d, 16))
                return {};
            // A value with its top bit set turns negative in the cast, and the data branch then
            // ignores it just as it ignores the initial -1.
            rf64DataBytes = (juce::int64) juce::ByteOrder::littleEndianInt64 (d + 8);
        }
        else if (sameTag (h, "fmt ") && ! haveFormat)
        {
            // At most 40 bytes are taken from a longer chunk, and at least 16 are required, which
            // covers all fields up to the bit depth at offset 14.
            juce::uint8 f[40] = {};
            if (length < 16 || ! readExactly (in, f, (int) std::min<juce::int64> (length, 40)))
                return {};
            auto format = juce::ByteOrder::littleEndianShort (f);
            l.channels = juce::ByteOrder::littleEndianShort (f + 2);
            l.rate = (double) juce::ByteOrder::littleEndianInt (f + 4);
            l.bits = juce::ByteOrder::littleEndianShort (f + 14);
            // The extensible form holds its real format tag in the sub-format at offset 24, hence
            // the need for the full 40 bytes.
            if (format == 0xfffe)
            {
                if (length < 40 || ! isPlainSubFormat (f + 24))
                    return {};
                format = juce::ByteOrder::littleEndianShort (f + 24);
            }
            if (format != 1 && format != 3)
                return {};
            l.isFloat = format == 3;
            haveFormat = true;
        }
        else if (sameTag (h, "data"))
        {
            if (! haveFormat)
                return {};
            l.dataStart = body;
            // In an RF64 file a 32-bit size of all ones is a marker and the 64-bit size from
            // "ds64" applies. Any other size is used as it stands.
            l.dataBytes = rf64 && length == 0xffffffffLL && rf64DataBytes >= 0 ? rf64DataBytes : length;
            return l;
        }
        // Chunks are padded to an even length and the pad byte is not counted in the size: a
        // length of 5 moves on by 6.
        if (! in.setPosition (body + length + (length & 1)))
            return {};
    }
    return {};
}

// AIFF's sample rate: an 80-bit IEEE extended float.
double extendedToDouble (const juce::uint8* b)
{
    // Negative, infinite and NaN rates all come back as 0, which sensible() then rejects.
    if ((b[0] & 0x80) != 0)
        return 0.0;
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    const auto mantissa = (juce::uint64) juce::ByteOrder::bigEndianInt64 (b + 2);
    if (exponent == 0x7fff)
        return 0.0;
    // The mantissa carries its integer bit at the top, hence the extra 63. For 44100 the exponent
    // is 16398 and the mantissa 44100 * 2^48, so the result is 44100 * 2^48 * 2^(15 - 63) = 44100.
    return std::ldexp ((double) mantissa, exponent - 16383 - 63);
}

// Unlike the WAV walk, this accepts the common and sound chunks in either order and stops once it
// has both. A repeated chunk of either kind is skipped.
std::optional<Layout> readAiffHeader (juce::InputStream& in)
{
    juce::uint8 head[12];
    if (! readExactly (in, head, 12) || ! sameTag (head, "FORM"))
        return {};
    if (! sameTag (head + 8, "AIFC") && ! sameTag (head + 8, "AIFF"))
        return {};

    Layout l;
    l.aiff = true;
    l.bigEndian = true;
    bool haveCommon = false, haveSound = false;
    for (int n = 0; n < maxChunks && ! (haveCommon && haveSound); ++n)
    {
        juce::uint8 h[8];
        if (! readExactly (in, h, 8))
            return {};
        const auto length = (juce::int64) juce::ByteOrder::bigEndianInt (h + 4);
        const auto body = in.getPosition();

        if (sameTag (h, "COMM") && ! haveCommon)
        {
            // A compression type follows when the chunk has room for one (in
            // plain AIFF files too, as other readers take it).
            juce::uint8 c[22];
            const bool typed = length >= 22;
            if (length < 18 || ! readExactly (in, c, typed ? 22 : 18))
                return {};
            l.channels = juce::ByteOrder::bigEndianShort (c);
            l.aiffFrames = juce::ByteOrder::bigEndianInt (c + 2);
            l.bits = juce::ByteOrder::bigEndianShort (c + 6);
            // The fraction is dropped because the rebuilt header carries a whole number: 44100.5
            // becomes 44100.
            l.rate = std::floor (extendedToDouble (c + 8));
            if (typed)
            {
                // "sowt" marks little-endian samples; the other accepted types keep the big-endian
                // default. Any further type is compressed or unsupported and ends the read.
                if (sameTag (c + 18, "sowt"))
                    l.bigEndian = false;
                else if (sameTag (c + 18, "fl32") || sameTag (c + 18, "FL32"))
                    l.isFloat = true;
                else if (! sameTag (c + 18, "NONE") && ! sameTag (c + 18, "twos"))
                    return {};
            }
            haveCommon = true;
        }
        else if (sameTag (h, "SSND") && ! haveSound)
        {
            juce::uint8 s[8];
            if (length < 8 || ! readExactly (in, s, 8))
                return {};
            const auto offset = (juce::int64) juce::ByteOrder::bigEndianInt (s);
            // Keeps dataBytes from going negative. With a length of 1008 and an offset of 100, the
            // samples start 108 bytes into the body and take 900 bytes.
            if (offset > length - 8)
                return {};
            l.dataStart = body + 8 + offset;
            l.dataBytes = length - 8 - offset;
            haveSound = true;
        }
        if (! in.setPosition (body + length + (length & 1)))
            return {};
    }
    if (! (haveCommon && haveSound))
        return {};
    return l;
}

// A plain header of the layout, for the framework's reader of its format.
juce::MemoryBlock plainHeader (const Layout& l, juce::int64 frames)
{
    // Fits an int because openPcmFile() caps the bytes at maxDataBytes, which also leaves 65535
    // spare for the header sizes added below.
    const auto dataBytes = (int) (frames * l.frameBytes());
    const auto rate = (juce::uint32) l.rate;
    juce::MemoryOutputStream out;
    if (! l.aiff)
    {
        out.write ("RIFF", 4);
        // 36 is "WAVE" (4), the format chunk (8 + 16) and the data chunk's own header (8).
        out.writeInt (36 + dataBytes);
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort ((short) (l.isFloat ? 3 : 1));
        out.writeShort ((short) l.channels);
        out.writeInt ((int) rate);
        out.writeInt ((int) (rate * (juce::uint32) l.frameBytes()));
        out.writeShort ((short) l.frameBytes());
        out.writeShort ((short) l.bits);
        out.write ("data", 4);
        out.writeInt (dataBytes);
        return out.getMemoryBlock();
    }

    // Finds the highest set bit of the rate, 15 for 44100. Shifting the rate left by 63 - 15 = 48
    // then puts that bit at the top of the mantissa, the reverse of extendedToDouble().
    int exponent = 0;
    while ((rate >> (exponent + 1)) != 0)
        ++exponent;
    out.write ("FORM", 4);
    out.writeIntBigEndian (4 + 8 + 24 + 8 + 8 + dataBytes + (dataBytes & 1));
    out.write ("AIFCCOMM", 8);
    // 18 bytes of common fields, 4 of compression type and 2 for the empty name.
    out.writeIntBigEndian (24);
    out.writeShortBigEndian ((short) l.channels);
    out.writeIntBigEndian ((int) frames);
    out.writeShortBigEndian ((short) l.bits);
    out.writeShortBigEndian ((short) (16383 + exponent)); // the rate as an 80-bit float
    out.writeInt64BigEndian ((juce::int64) ((juce::uint64) rate << (63 - exponent)));
    // The samples are passed on unconverted, so the type has to state their byte order and whether
    // they are float.
    out.write (l.isFloat ? "fl32" : (l.bigEndian ? "NONE" : "sowt"), 4);
    out.writeShort (0); // an empty name, padded
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + dataBytes);
    out.writeIntBigEndian (0); // offset
    out.writeIntBigEndian (0); // block size
    return out.getMemoryBlock();
}

// A plain header followed by a stretch of the file.
class HeaderThenSamples final : public juce::InputStream
{
public:
    // Position 0 up to the header's size is served from memory; everything after maps to the file
    // from start onwards. The caller must check openedOk() before use.
    HeaderThenSamples (juce::MemoryBlock h, const juce::File& file, juce::int64 start, juce::int64 bytes)
        : header (std::move (h)), samples (file), sampleStart (start),
          total ((juce::int64) header.getSize() + bytes)
    {
    }

    bool openedOk() const { return samples.openedOk(); }
    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    // Out-of-range positions are clamped to the stream's ends, so this reports success for any
    // value.
    bool setPosition (juce::int64 p) override
    {
        position = juce::jlimit ((juce::int64) 0, total, p);
        return true;
    }

    // One call may cross the seam: with a 44-byte header, 10 bytes from position 40 take 4 from
    // memory and 6 from the file. A failed seek or read ends the loop, and the bytes gathered so
    // far are returned.
    int read (void* dest, int bytes) override
    {
        auto* to = static_cast<char*> (dest);
        int done = 0;
        const auto headerBytes = (juce::int64) header.getSize();
        while (done < bytes && position < total)
        {
            const auto want = (int) std::min<juce::int64> (bytes - done, total - position);
            int got = 0;
            if (position < headerBytes)
            {
                got = (int) std::min<juce::int64> (want, headerBytes - position);
                std::memcpy (to + done, static_cast<const char*> (header.getData()) + position, (size_t) got);
            }
            else
            {
                // Header bytes are subtracted to get the file offset: position 50 behind a 44-byte
                // header with samples at 100 reads from 106.
                if (! samples.setPosition (sampleStart + position - headerBytes))
                    break;
                got = samples.read (to + done, want);
                if (got <= 0)
                    break;
            }
            done += got;
            position += got;
        }
        return done;
    }

private:
    // Must stay declared before total, whose initialiser asks this member for its size.
    juce::MemoryBlock header;
    juce::FileInputStream samples;
    juce::int64 sampleStart, total, position = 0;
};
} // namespace

bool zuno::isPcmFileName (const juce::File& file)
{
    return juce::WavAudioFormat().canHandleFile (file) || juce::AiffAudioFormat().canHandleFile (file);
}

// Reads the header with the parsers above, then gives the framework's reader a freshly built one
// in front of the original samples. Returns null when any stage refuses the file.
std::unique_ptr<juce::AudioFormatReader> zuno::openPcmFile (const juce::File& file)
{
    // The file's name picks the parser, not its contents: a WAV file named as AIFF fails at the
    // "FORM" test.
    const bool aiff = juce::AiffAudioFormat().canHandleFile (file);
    if (! aiff && ! juce::WavAudioFormat().canHandleFile (file))
        return {};

    std::optional<Layout> layout;
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};
        layout = aiff ? readAiffHeader (in) : readWavHeader (in);
    }
    if (! layout || ! sensible (*layout))
        return {};

    // Only the frames the file really holds, whatever its header claims.
    const auto held = std::min ({ layout->dataBytes, file.getSize() - layout->dataStart, maxDataBytes });
    // A data start beyond the end of the file gives a negative amount, taken as 0 frames. The
    // division drops a partial last frame: 1003 bytes at 4 per frame make 250 frames.
    auto frames = std::max ((juce::int64) 0, held) / layout->frameBytes();
    if (layout->aiffFrames >= 0)
        frames = std::min (frames, layout->aiffFrames);

    // Header and stream length both come from the same frame count, so they agree with each other.
    auto stream = std::make_unique<HeaderThenSamples> (plainHeader (*layout, frames), file, layout->dataStart,
                                                       frames * layout->frameBytes());
    if (! stream->openedOk())
        return {};
    // release() hands the stream to createReaderFor, and the true argument has it deleted if no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (aiff)
        reader.reset (juce::AiffAudioFormat().createReaderFor (stream.release(), true));
    else
        reader.reset (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    return reader;
}
