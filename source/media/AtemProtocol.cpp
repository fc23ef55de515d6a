/*
 * Builds the datagrams sent to the switcher and takes received ones apart, with 16-bit fields
 * stored high byte first. Nothing is kept between calls, so the caller supplies the session and
 * packet ids. Outgoing commands and incoming blocks share one layout: a 12-byte header, then
 * blocks of length, two further bytes, a four-character name and the payload. On the receiving
 * side forEachBlock relies on readHeader for the length and hands out payloads that readText can
 * turn into strings.
 */
#include "AtemProtocol.h"
#include "core/OutsideInput.h"
#include <cstring>

namespace zatem::protocol
{
std::array<std::uint8_t, 20> makeHello()
{
    std::array<std::uint8_t, 20> p {};
    p[0] = hello;
    p[1] = 20;
    write16 (&p[2], helloSession);
    p[8] = 0x00;
    p[9] = 0x3A;
    p[12] = connectRequest;
    return p;
}

std::array<std::uint8_t, 12> makeAck (std::uint16_t session, std::uint16_t ackedId)
{
    // Bytes 10 and 11 stay zero: an ACK carries no packet id of its own.
    std::array<std::uint8_t, 12> p {};
    p[0] = acknowledgement;
    p[1] = headerSize;
    write16 (&p[2], session);
    write16 (&p[4], ackedId);
    return p;
}

Bytes makeCommand (std::uint16_t session, std::uint16_t packetId, const char* name,
                   const std::uint8_t* payload, int payloadLength)
{
    payloadLength = juce::jlimit (0, maxDatagram - 20, payloadLength);
    const int total = 20 + payloadLength;
    Bytes p ((size_t) total, 0);
    // The length shares its top three bits with the flag byte. A 4-byte payload gives total 24, so
    // the packet starts 08 18 and its block length is 12.
    p[0] = (std::uint8_t) (reliable | ((total >> 8) & 0x07));
    p[1] = (std::uint8_t) (total & 0xff);
    write16 (&p[2], session);
    write16 (&p[10], packetId);
    write16 (&p[12], (std::uint16_t) (payloadLength + 8));
    // Copies exactly four characters without looking for a terminator, so `name` must have at
    // least four.
    for (int i = 0; i < 4; ++i)
        p[(size_t) (16 + i)] = (std::uint8_t) name[i];
    if (payloadLength > 0)
        std::memcpy (p.data() + 20, payload, (size_t) payloadLength);
    return p;
}

bool readHeader (const std::uint8_t* data, int length, Header& out) noexcept
{
    if (data == nullptr || length < headerSize)
        return false;
    out.flags = (std::uint8_t) (data[0] & 0xF8);
    out.length = ((data[0] & 0x07) << 8) | data[1];
    out.session = read16 (data + 2);
    out.ackedId = read16 (data + 4);
    out.resendId = read16 (data + 6);
    out.packetId = read16 (data + 10);
    return true;
}

void forEachBlock (const std::uint8_t* data, int length,
                   const std::function<void (const char*, const std::uint8_t*, int)>& handle)
{
    Header h;
    if (! readHeader (data, length, h))
        return;
    const int usable = juce::jmin (h.length, length);
    int offset = headerSize;
    while (offset + 8 <= usable)
    {
        const int blockLength = read16 (data + offset);
        // A length below 8 cannot cover the block's own header, and a zero would keep the loop at
        // the same offset forever.
        if (blockLength < 8 || offset + blockLength > usable)
            return;
        char name[5] = { (char) data[offset + 4], (char) data[offset + 5],
                         (char) data[offset + 6], (char) data[offset + 7], 0 };
        // `name` lives on this stack frame and the payload points into the datagram, so a handler
        // must copy whatever it keeps.
        handle (name, data + offset + 8, blockLength - 8);
        offset += blockLength;
    }
}

juce::String readText (const std::uint8_t* data, int length, int maxBytes)
{
    const int limit = juce::jmin (length, maxBytes);
    int n = 0;
    while (n < limit && data[n] != 0)
        ++n;
    // A name cut at the field's end may stop inside a character, which is
    // dropped; anything else that is not UTF-8 is no name at all.
    int lead = n;
    // Steps back over at most three continuation bytes, the most a UTF-8 character can have, to
    // find its lead byte.
    while (lead > 0 && n - lead < 3 && (data[lead - 1] & 0xC0) == 0x80)
        --lead;
    if (lead > 0 && data[lead - 1] >= 0xC0)
    {
        const auto c = data[lead - 1];
        const int whole = c >= 0xF0 ? 4 : (c >= 0xE0 ? 3 : 2);
        // With 41 C3 and a limit of 2, C3 announces two bytes but only one is there, so n drops to
        // 1 and "A" remains.
        if (n - (lead - 1) < whole)
            n = lead - 1;
    }
    if (! zuno::isValidUtf8 (data, (size_t) n))
        return {};
    return juce::String::fromUTF8 ((const char*) data, n);
}

std::array<std::uint8_t, 4> inputPayload (int input)
{
    // Input 1000 is 0x03E8 and becomes 00 00 03 E8.
    return { 0, 0, (std::uint8_t) ((input >> 8) & 0xff), (std::uint8_t) (input & 0xff) };
}

std::array<std::uint8_t, 4> leadingFlagPayload (bool on) { return { (std::uint8_t) (on ? 1 : 0), 0, 0, 0 }; }
std::array<std::uint8_t, 4> keyerPayload (bool on) { return { 0, (std::uint8_t) (on ? 1 : 0), 0, 0 }; }
std::array<std::uint8_t, 4> stylePayload (int style) { return { 1, 0, (std::uint8_t) (style & 0xff), 0 }; }
} // namespace zatem::protocol
