// Datagrams from the video switcher: the protocol's own walk over a packet
// and an idle client's handling of it (never connected, so its answers have
// nowhere to go).
#include "FuzzSupport.h"
#include "media/Atem.h"
#include "media/AtemProtocol.h"
#include <algorithm>
#include <cstring>

namespace
{
// Lives as long as the process: nothing is torn down behind libFuzzer's exit.
zatem::AtemClient* client = nullptr;

std::string packetOf (std::uint8_t flags, std::uint16_t packetId, const std::vector<std::pair<const char*, std::vector<std::uint8_t>>>& blocks)
{
    std::vector<std::uint8_t> p (12, 0);
    for (const auto& b : blocks)
    {
        const auto start = p.size();
        p.resize (start + 8);
        zatem::protocol::write16 (&p[start], (std::uint16_t) (8 + b.second.size()));
        std::memcpy (&p[start + 4], b.first, 4);
        p.insert (p.end(), b.second.begin(), b.second.end());
    }
    p[0] = (std::uint8_t) (flags | ((p.size() >> 8) & 0x07));
    p[1] = (std::uint8_t) (p.size() & 0xff);
    zatem::protocol::write16 (&p[2], 0x8001);
    zatem::protocol::write16 (&p[10], packetId);
    return { p.begin(), p.end() };
}
} // namespace

std::vector<std::string> zfuzz::seeds()
{
    const auto hello = zatem::protocol::makeHello();
    std::vector<std::uint8_t> name (46, 0);
    std::memcpy (name.data() + 2, "Camera 1", 8);
    return { std::string (hello.begin(), hello.end()),
             packetOf (zatem::protocol::reliable, 1, { { "PrgI", { 0, 0, 0, 3 } }, { "PrvI", { 0, 0, 0, 4, 0, 0, 0, 0 } } }),
             packetOf (zatem::protocol::reliable, 2, { { "InPr", name }, { "StRS", { 0, 2 } } }),
             packetOf (zatem::protocol::reliable | zatem::protocol::acknowledgement, 3, { { "_ver", { 0, 2, 0, 30 } } }) };
}

void zfuzz::setUp()
{
    client = new zatem::AtemClient();
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const int length = (int) std::min<size_t> (size, zatem::protocol::maxDatagram);
    zatem::protocol::Header h;
    zatem::protocol::readHeader (data, length, h);
    zatem::protocol::forEachBlock (data, length, [] (const char*, const std::uint8_t* payload, int n) {
        zatem::protocol::readText (payload, n, 44);
    });
    client->handlePacket (data, length);
    return 0;
}
