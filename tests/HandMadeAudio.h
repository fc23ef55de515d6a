#pragma once
// Hand-made WAV and AIFF bytes, for the reference loader's tests and the
// fuzz target's seeds: headers no writer would make.
#include <juce_core/juce_core.h>
#include <initializer_list>

namespace ztest
{
// One chunk of a RIFF (little-endian) or IFF (big-endian) file: tag, length
// (the body's own, padded to even, unless another length is claimed) and body.
inline juce::MemoryBlock chunk (const char* tag, const juce::MemoryBlock& body, bool bigEndian,
                                juce::int64 claimed = -1)
{
    juce::MemoryOutputStream out;
    out.write (tag, 4);
    const auto length = (int) (claimed >= 0 ? claimed : (juce::int64) body.getSize());
    bigEndian ? out.writeIntBigEndian (length) : out.writeInt (length);
    out.write (body.getData(), body.getSize());
    if (claimed < 0 && body.getSize() % 2 == 1)
        out.writeByte (0);
    return out.getMemoryBlock();
}

// A RIFF/WAVE or FORM/AIFF file of these chunks.
inline juce::MemoryBlock container (bool aiff, std::initializer_list<juce::MemoryBlock> chunks)
{
    juce::MemoryOutputStream body;
    body.write (aiff ? "AIFF" : "WAVE", 4);
    for (const auto& c : chunks)
        body << c;
    juce::MemoryOutputStream out;
    out.write (aiff ? "FORM" : "RIFF", 4);
    aiff ? out.writeIntBigEndian ((int) body.getDataSize()) : out.writeInt ((int) body.getDataSize());
    out << body.getMemoryBlock();
    return out.getMemoryBlock();
}

// The body of a WAV format chunk.
inline juce::MemoryBlock wavFormat (int format, int channels, juce::uint32 rate, juce::uint32 byteRate, int align,
                                    int bits)
{
    juce::MemoryOutputStream out;
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    out.writeInt ((int) byteRate);
    out.writeShort ((short) align);
    out.writeShort ((short) bits);
    return out.getMemoryBlock();
}

// The body of an AIFF common chunk at 8 kHz; a compression tag when given.
inline juce::MemoryBlock aiffCommon (int channels, juce::uint32 frames, int bits, const char* compression = nullptr)
{
    juce::MemoryOutputStream out;
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian ((int) frames);
    out.writeShortBigEndian ((short) bits);
    const juce::uint8 rate8k[10] = { 0x40, 0x0b, 0xfa, 0, 0, 0, 0, 0, 0, 0 }; // 80-bit float
    out.write (rate8k, sizeof (rate8k));
    if (compression != nullptr)
    {
        out.write (compression, 4);
        out.writeShort (0); // empty name
    }
    return out.getMemoryBlock();
}

// Loud bytes of no silence, whatever layout they are read in.
inline juce::MemoryBlock patternBytes (int count)
{
    juce::MemoryBlock m ((size_t) count);
    auto* b = static_cast<juce::uint8*> (m.getData());
    for (int i = 0; i < count; ++i)
        b[i] = (juce::uint8) (i * 37 + 11);
    return m;
}

// The body of an AIFF sound chunk: no offset, no block size, the bytes.
inline juce::MemoryBlock aiffSound (int count)
{
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    out << patternBytes (count);
    return out.getMemoryBlock();
}
} // namespace ztest
