#pragma once
// Wire format of the video switcher's UDP control protocol, as far as this
// client uses it: packet header, hello, ACK, command packets and the walk over
// the command blocks of a received packet. Pure functions, no socket.
#include <juce_core/juce_core.h>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace zatem::protocol
{
constexpr int switcherPort = 9910;
constexpr int maxDatagram = 2048;
constexpr int headerSize = 12;
constexpr std::uint16_t helloSession = 0x53AB;

// Text fields of the reports: the product name report holds 40 name bytes and
// then the model byte; an input's long name is 20 bytes.
constexpr int productNameBytes = 40;
constexpr int inputNameBytes = 20;

enum Flag : std::uint8_t
{
    reliable = 0x08,
    hello = 0x10,
    resendRequest = 0x40, // the peer asks for its packets from `resendId` on
    acknowledgement = 0x80
};

enum HelloCode : int
{
    connectRequest = 1,
    accepted = 2,
    refused = 3
};

struct Header
{
    std::uint8_t flags = 0;    // upper five bits of byte 0
    int length = 0;            // 11-bit packet length from the header
    std::uint16_t session = 0;
    std::uint16_t ackedId = 0;
    std::uint16_t resendId = 0; // bytes 6 to 7, in resend requests
    std::uint16_t packetId = 0;
};

using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t read16 (const std::uint8_t* p) noexcept
{
    return (std::uint16_t) ((p[0] << 8) | p[1]);
}

inline void write16 (std::uint8_t* p, std::uint16_t v) noexcept
{
    p[0] = (std::uint8_t) (v >> 8);
    p[1] = (std::uint8_t) (v & 0xff);
}

// The connect request; always the same 20 bytes.
std::array<std::uint8_t, 20> makeHello();

// Acknowledges the switcher's packet `ackedId` in `session`.
std::array<std::uint8_t, 12> makeAck (std::uint16_t session, std::uint16_t ackedId);

// A reliable packet holding exactly one command block.
Bytes makeCommand (std::uint16_t session, std::uint16_t packetId, const char* name,
                   const std::uint8_t* payload, int payloadLength);

// The local packet-id counter is 15 bits wide.
inline std::uint16_t nextPacketId (std::uint16_t id) noexcept { return (std::uint16_t) ((id + 1) & 0x7FFF); }

// True when packet id `id` is `reference` or comes before it, within half the
// 15-bit id space (ids wrap from 0x7FFF to 0).
inline bool isAtOrBefore (std::uint16_t id, std::uint16_t reference) noexcept
{
    return ((reference - id) & 0x7FFF) < 0x4000;
}

// False for datagrams too short to carry a header.
bool readHeader (const std::uint8_t* data, int length, Header& out) noexcept;

// Calls `handle` for each well-formed block from offset 12 on, stopping at the
// first block that is too short or runs past the usable length (the smaller of
// the header's length and the datagram's).
void forEachBlock (const std::uint8_t* data, int length,
                   const std::function<void (const char* name, const std::uint8_t* payload, int payloadLength)>& handle);

// UTF-8 text of at most `maxBytes` bytes, ending early at the first zero byte.
juce::String readText (const std::uint8_t* data, int length, int maxBytes);

// Command payloads.
std::array<std::uint8_t, 4> inputPayload (int input);     // 00 00 n-high n-low
std::array<std::uint8_t, 4> leadingFlagPayload (bool on); // on 00 00 00
std::array<std::uint8_t, 4> keyerPayload (bool on);       // 00 on 00 00
std::array<std::uint8_t, 4> stylePayload (int style);     // 01 00 style 00

// Stream status values that mean the switcher is on air.
inline bool isStreamingStatus (int status) noexcept { return status == 2 || status == 4; }
} // namespace zatem::protocol
