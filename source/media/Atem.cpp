#include "Atem.h"
#include "AtemProtocol.h"
#include "core/EventLog.h"
#include "core/OutsideInput.h"
#include "core/ProductFolder.h"
#include <cmath>
#include <cstring>
#include <limits>
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace zatem
{
namespace
{
std::atomic<AtemClient::SendFilter> sendFilter { nullptr };

// Slack of the due check when the length of a sample is not known.
constexpr double beatEdge = 1.0e-9;

// A number from the settings file that is not finite (nan, inf, or too large
// for a double, like 1e999) is no number: the attribute takes its default.
bool isNonFinite (const juce::XmlElement& xml, const char* name)
{
    return xml.hasAttribute (name) && ! std::isfinite (xml.getDoubleAttribute (name));
}

int readInt (const juce::XmlElement& xml, const char* name, int fallback)
{
    return isNonFinite (xml, name) ? fallback : xml.getIntAttribute (name, fallback);
}

// The IPv4 address of a typed switcher address (a dotted address or a host
// name), as numeric text; empty when it does not resolve.
juce::String resolveIPv4 (const juce::String& name)
{
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo (name.toRawUTF8(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    juce::String result;
    for (auto* a = found; a != nullptr && result.isEmpty(); a = a->ai_next)
    {
        if (a->ai_family != AF_INET || a->ai_addr == nullptr)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*> (a->ai_addr);
        if (inet_ntop (AF_INET, &in->sin_addr, text, sizeof (text)) != nullptr)
            result = text;
    }
    freeaddrinfo (found);
    return result;
}
}

//==============================================================================
const std::vector<int>& AtemSettings::beatChoices()
{
    static const std::vector<int> choices { 1, 2, 3, 4, 6, 8, 12, 16, 32 };
    return choices;
}

AtemSettings AtemSettings::fromXml (const juce::XmlElement& xml)
{
    AtemSettings s;
    s.ip = xml.getStringAttribute ("ip", s.ip).trim();
    if (xml.hasAttribute ("beats"))
        s.beats = readInt (xml, "beats", s.beats);
    else if (xml.hasAttribute ("bars") && ! isNonFinite (xml, "bars"))
        // Older files counted bars; clamp before scaling so a huge count
        // cannot overflow (it lands outside the choices and falls back below).
        s.beats = juce::jlimit (1, 1000, xml.getIntAttribute ("bars")) * 4;
    const auto& choices = beatChoices();
    if (std::find (choices.begin(), choices.end(), s.beats) == choices.end())
        s.beats = 4;
    if (! isNonFinite (xml, "rnd"))
        s.rnd = xml.getBoolAttribute ("rnd", s.rnd);
    s.rmin = readInt (xml, "rmin", s.rmin);
    s.rmax = readInt (xml, "rmax", s.rmax);
    s.mode = readInt (xml, "mode", s.mode);
    s.trans = readInt (xml, "trans", s.trans);
    s.mask = readInt (xml, "mask", s.mask);
    s.clock = readInt (xml, "clock", s.clock);
    // The tempo is kept as a float: past its range it would be infinite too.
    const double bpm = xml.getDoubleAttribute ("bpm", s.bpm);
    if (std::isfinite (bpm) && std::abs (bpm) <= (double) std::numeric_limits<float>::max())
        s.bpm = (float) bpm;
    return s;
}

std::unique_ptr<juce::XmlElement> AtemSettings::toXml() const
{
    auto xml = std::make_unique<juce::XmlElement> ("ZunoVSTAtem");
    xml->setAttribute ("ip", ip);
    xml->setAttribute ("beats", beats);
    xml->setAttribute ("rnd", rnd ? 1 : 0);
    xml->setAttribute ("rmin", rmin);
    xml->setAttribute ("rmax", rmax);
    xml->setAttribute ("mode", mode);
    xml->setAttribute ("trans", trans);
    xml->setAttribute ("mask", mask);
    xml->setAttribute ("clock", clock);
    xml->setAttribute ("bpm", (double) bpm);
    return xml;
}

//==============================================================================
AtemClient::AtemClient() : juce::Thread ("ZunoVST ATEM")
{
    socket.bindToPort (0);
    random.setSeedRandomly();
    loadSettings();
    startThread();
}

AtemClient::~AtemClient()
{
    signalThreadShouldExit();
    {
        const juce::ScopedLock sl (sendLock);
        socket.shutdown();
    }
    stopThread (2000);
}

void AtemClient::setSendFilter (SendFilter filter) noexcept
{
    sendFilter.store (filter);
}

void AtemClient::setBeatSource (std::function<double()> source, std::function<double()> beatsPerSample)
{
    const juce::ScopedLock sl (settingsLock);
    beatSource = std::move (source);
    beatsPerSampleSource = std::move (beatsPerSample);
}

bool AtemClient::isCutDue (double beat, double due, double beatsPerSample) noexcept
{
    const double slack = beatsPerSample > 0.0 && std::isfinite (beatsPerSample) ? 0.5 * beatsPerSample : beatEdge;
    return beat + slack >= due;
}

void AtemClient::setEventLog (std::function<void (const juce::String&)> sink)
{
    const juce::ScopedLock sl (settingsLock);
    eventLog = std::move (sink);
}

void AtemClient::logLine (const juce::String& line)
{
    zuno::logEvent (line);
    std::function<void (const juce::String&)> sink;
    {
        const juce::ScopedLock sl (settingsLock);
        sink = eventLog;
    }
    if (sink)
        sink (line);
}

//==============================================================================
juce::File AtemClient::settingsFile()
{
    return zuno::productFolder().getChildFile ("atem.xml");
}

void AtemClient::loadSettings()
{
    AtemSettings s;
    if (auto xml = zuno::readOutsideXmlFile (settingsFile()))
        s = AtemSettings::fromXml (*xml);
    const juce::ScopedLock sl (settingsLock);
    settings = s;
}

void AtemClient::saveSettings()
{
    const auto s = getSettings();
    auto file = settingsFile();
    file.getParentDirectory().createDirectory();
    s.toXml()->writeTo (file);
}

void AtemClient::setSettings (const AtemSettings& newSettings)
{
    {
        const juce::ScopedLock sl (settingsLock);
        settings = newSettings;
    }
    saveSettings();
}

AtemSettings AtemClient::getSettings() const
{
    const juce::ScopedLock sl (settingsLock);
    return settings;
}

//==============================================================================
void AtemClient::connectTo (const juce::String& address)
{
    const auto trimmed = address.trim();
    {
        const juce::ScopedLock sl (settingsLock);
        targetAddress = trimmed;
        resolvedAddress.clear();
        settings.ip = trimmed;
    }
    ++connectGeneration;
    saveSettings();
    connected = false;
    ready = false;
    lastHelloMs = 0;
    enabled = trimmed.isNotEmpty();
    notify(); // the client thread sleeps while there is no address
}

void AtemClient::disconnect()
{
    enabled = false;
    connected = false;
    ready = false;
    autoSwitch = false;
}

juce::String AtemClient::getStatusText() const
{
    if (! enabled)
        return "Not connected";
    const juce::ScopedLock sl (settingsLock);
    if (connected)
        return productName.isNotEmpty() ? "Connected - " + productName : juce::String ("Connected");
    return "Connecting to " + settings.ip + " ...";
}

juce::String AtemClient::getInputName (int input) const
{
    const juce::ScopedLock sl (settingsLock);
    const auto it = inputNames.find (input);
    if (it != inputNames.end())
        return it->second;
    return "CAM " + juce::String (input);
}

int AtemClient::getNextCutIn() const
{
    const double due = nextCutAt.load();
    if (due < 0.0 || ! autoSwitch)
        return -1;
    return juce::jmax (0, (int) std::ceil (due - beatNow.load()));
}

//==============================================================================
void AtemClient::cutTo (int input)
{
    if (getSettings().trans == 1)
    {
        if (ready)
        {
            pendingInput = input;
            pendingSinceMs = juce::Time::getMillisecondCounter();
        }
        setPreview (input);
        autoTransition();
        return;
    }
    pendingInput = -1;
    const auto p = protocol::inputPayload (input);
    sendCommand ("CPgI", p.data(), (int) p.size());
}

void AtemClient::setPreview (int input)
{
    const auto p = protocol::inputPayload (input);
    sendCommand ("CPvI", p.data(), (int) p.size());
}

void AtemClient::autoTransition()
{
    const std::uint8_t p[4] = { 0, 0, 0, 0 };
    sendCommand ("DAut", p, 4);
}

void AtemClient::setRecording (bool on)
{
    const auto p = protocol::leadingFlagPayload (on);
    sendCommand ("RcTM", p.data(), (int) p.size());
}

void AtemClient::setStreaming (bool on)
{
    const auto p = protocol::leadingFlagPayload (on);
    sendCommand ("StrR", p.data(), (int) p.size());
}

void AtemClient::setLogo (bool on)
{
    logoOn = on;
    const auto p = protocol::keyerPayload (on);
    sendCommand ("CDsL", p.data(), (int) p.size());
}

void AtemClient::setTransitionStyle (int style)
{
    const auto p = protocol::stylePayload (style);
    sendCommand ("CTTp", p.data(), (int) p.size());
}

void AtemClient::setAutoSwitch (bool on)
{
    if (on != autoSwitch.load())
        logLine (on ? "ATEM auto switch ON" : "ATEM auto switch OFF");
    autoSwitch = on;
    nextCutAt = -1.0;
}

//==============================================================================
juce::String AtemClient::currentTarget() const
{
    const juce::ScopedLock sl (settingsLock);
    return resolvedAddress;
}

void AtemClient::resolveTarget()
{
    // Once per connectTo, on the client thread (a name lookup may block);
    // a name that does not resolve is tried again with the next hello.
    const auto generation = connectGeneration.load();
    juce::String name;
    {
        const juce::ScopedLock sl (settingsLock);
        if (resolvedGeneration == generation && resolvedAddress.isNotEmpty())
            return;
        name = targetAddress;
    }
    const auto address = name.isNotEmpty() ? resolveIPv4 (name) : juce::String();
    const juce::ScopedLock sl (settingsLock);
    if (connectGeneration.load() != generation)
        return; // a newer connectTo wins; its own turn resolves it
    resolvedAddress = address;
    resolvedGeneration = generation;
}

void AtemClient::writeLocked (const juce::String& address, const void* data, int size)
{
    if (address.isEmpty())
        return;
    if (auto filter = sendFilter.load())
        if (! filter (address, protocol::switcherPort))
            return;
    socket.write (address, protocol::switcherPort, data, size);
}

void AtemClient::sendHello()
{
    ready = false;
    // The session this hello leaves behind may still send (resends from a
    // switcher that has not given it up yet). A switcher that answered the
    // last hello and then spoke only in that old session has given the new
    // one the same number (after a restart): forget it then.
    if (liveSession >= 0)
        staleSession = liveSession;
    else if (helloAnswered)
        staleSession = -1;
    liveSession = -1;
    helloAnswered = false;
    const auto target = currentTarget();
    const juce::ScopedLock sl (sendLock);
    sessionId = protocol::helloSession;
    packetId = 0;
    dropUnacked(); // a new session: the old one's commands are gone with it
    const auto p = protocol::makeHello();
    writeLocked (target, p.data(), (int) p.size());
}

void AtemClient::sendAck (std::uint16_t id)
{
    const auto target = currentTarget();
    const juce::ScopedLock sl (sendLock);
    const auto p = protocol::makeAck (sessionId.load(), id);
    writeLocked (target, p.data(), (int) p.size());
}

void AtemClient::sendCommand (const char* name, const std::uint8_t* payload, int length)
{
    if (! ready)
        return;
    const juce::ScopedLock sl (sendLock);
    packetId = protocol::nextPacketId (packetId);
    const auto p = protocol::makeCommand (sessionId.load(), packetId, name, payload, length);
    juce::String target;
    {
        const juce::ScopedLock sl2 (settingsLock);
        target = resolvedAddress;
    }
    keepUnacked (packetId, p.data(), (int) p.size());
    writeLocked (target, p.data(), (int) p.size());
}

//==============================================================================
void AtemClient::keepUnacked (std::uint16_t id, const std::uint8_t* data, int size)
{
    auto& slot = unacked[(size_t) unackedNext];
    unackedNext = (unackedNext + 1) % (int) unacked.size();
    slot.used = size <= (int) slot.bytes.size();
    if (! slot.used)
        return;
    slot.id = id;
    slot.size = size;
    slot.sends = 1;
    slot.sentMs = juce::Time::getMillisecondCounter();
    if (size > 0)
        std::memcpy (slot.bytes.data(), data, (size_t) size);
}

void AtemClient::acknowledgeUpTo (std::uint16_t id)
{
    // The switcher acknowledges in order: an ACK covers every earlier id.
    for (auto& slot : unacked)
        if (slot.used && protocol::isAtOrBefore (slot.id, id))
            slot.used = false;
}

void AtemClient::resendFrom (std::uint16_t id)
{
    juce::String target;
    {
        const juce::ScopedLock sl (settingsLock);
        target = resolvedAddress;
    }
    const auto now = juce::Time::getMillisecondCounter();
    const auto session = sessionId.load();
    // Oldest first, so the switcher gets them in the order of their ids.
    for (size_t k = 0; k < unacked.size(); ++k)
    {
        auto& slot = unacked[((size_t) unackedNext + k) % unacked.size()];
        if (slot.used && protocol::isAtOrBefore (id, slot.id))
            resendLocked (slot, target, session, now);
    }
}

void AtemClient::resendLocked (Unacked& slot, const juce::String& target, std::uint16_t session, std::uint32_t now)
{
    // A command that went out maxSends times without an ACK is given up.
    if (slot.sends >= maxSends)
    {
        slot.used = false;
        return;
    }
    ++slot.sends;
    protocol::write16 (&slot.bytes[2], session);
    slot.sentMs = now;
    writeLocked (target, slot.bytes.data(), slot.size);
}

void AtemClient::resendDue (std::uint32_t now)
{
    const juce::ScopedLock sl (sendLock);
    juce::String target;
    {
        const juce::ScopedLock sl2 (settingsLock);
        target = resolvedAddress;
    }
    const auto session = sessionId.load();
    for (size_t k = 0; k < unacked.size(); ++k)
    {
        auto& slot = unacked[((size_t) unackedNext + k) % unacked.size()];
        if (slot.used && (std::uint32_t) (now - slot.sentMs) >= (std::uint32_t) resendAfterMs.load())
            resendLocked (slot, target, session, now);
    }
}

void AtemClient::dropUnacked()
{
    for (auto& slot : unacked)
        slot.used = false;
}

int AtemClient::countUnacked() const
{
    const juce::ScopedLock sl (sendLock);
    int n = 0;
    for (auto& slot : unacked)
        n += slot.used ? 1 : 0;
    return n;
}

bool AtemClient::isOtherSession (bool hello, std::uint16_t session) const noexcept
{
    // Once the switcher's session is known, only its packets count; until
    // then the session the last hello left behind is the old connection
    // talking (a switcher resending into it after an outage).
    if (liveSession >= 0)
        return session != liveSession;
    return ! hello && session == staleSession;
}

void AtemClient::handlePacket (const std::uint8_t* bytes, int length)
{
    protocol::Header h;
    if (! protocol::readHeader (bytes, length, h))
        return;
    const bool isHello = (h.flags & protocol::hello) != 0;
    // Another session's packet is neither acknowledged nor read, and it does
    // not keep the connection alive.
    if (isOtherSession (isHello, h.session))
        return;
    lastReceiveMs = juce::Time::getMillisecondCounter();
    sessionId = h.session;

    if (isHello)
    {
        if (length == protocol::headerSize)
            return;
        const int code = bytes[12];
        if (code == protocol::accepted)
        {
            // The switcher answers, but its session for this connection
            // comes with its next packet: commands wait for that.
            sendAck (0);
            helloAnswered = true;
            connected = true;
        }
        else if (code == protocol::refused)
        {
            connected = false;
            const juce::ScopedLock sl (sendLock);
            dropUnacked();
        }
        return;
    }

    // Only a completed handshake connects: the first packet after the hello
    // reply names the session, and from here on commands may go (a cut that
    // fell due while the connection was down goes out on this very turn).
    // Ready before the ACK, so that whoever sees the ACK finds it so.
    if (helloAnswered && liveSession < 0)
    {
        liveSession = h.session;
        ready = true;
        connected = true;
    }

    if ((h.flags & protocol::reliable) != 0)
        sendAck (h.packetId);

    if (ready && ((h.flags & protocol::acknowledgement) != 0 || (h.flags & protocol::resendRequest) != 0))
    {
        const juce::ScopedLock sl (sendLock);
        if ((h.flags & protocol::acknowledgement) != 0)
            acknowledgeUpTo (h.ackedId);
        if ((h.flags & protocol::resendRequest) != 0)
            resendFrom (h.resendId);
    }

    protocol::forEachBlock (bytes, length, [this] (const char* name, const std::uint8_t* payload, int n)
                            { handleCommand (name, payload, n); });
}

void AtemClient::handleCommand (const char* name, const std::uint8_t* payload, int length)
{
    const juce::String n (name, 4);
    if (n == "PrgI" || n == "PrvI")
    {
        if (length < 4 || payload[0] != 0)
            return;
        const int input = protocol::read16 (payload + 2);
        (n == "PrgI" ? programInput : previewInput) = input;
        if (n == "PrgI" && input == pendingInput.load())
            pendingInput = -1; // the mix has landed
    }
    else if (n == "RTMS")
    {
        if (length >= 2)
            recording = (payload[1] & 1) != 0;
    }
    else if (n == "StRS")
    {
        if (length >= 2)
            streaming = protocol::isStreamingStatus (protocol::read16 (payload));
    }
    else if (n == "DskS")
    {
        if (length >= 2 && payload[0] == 0)
            logoOn = payload[1] != 0;
    }
    else if (n == "_pin")
    {
        if (length < 1)
            return;
        const auto text = protocol::readText (payload, length, protocol::productNameBytes);
        const juce::ScopedLock sl (settingsLock);
        productName = text;
    }
    else if (n == "InPr")
    {
        if (length < 26)
            return;
        const int id = protocol::read16 (payload);
        const auto text = protocol::readText (payload + 2, length - 2, protocol::inputNameBytes);
        if (id < 1 || id > 20 || text.isEmpty())
            return;
        const juce::ScopedLock sl (settingsLock);
        inputNames[id] = text;
    }
}

//==============================================================================
namespace
{
// The client thread's pace without an address: a beat at 250 bpm lasts 240 ms.
constexpr int idleTurnMs = 40;
} // namespace

void AtemClient::run()
{
    std::vector<std::uint8_t> buffer ((size_t) protocol::maxDatagram);
    while (! threadShouldExit())
    {
        if (! enabled)
        {
            // Nothing to talk to: sleep until connectTo (or the end) wakes the
            // thread, turning only often enough for the beat the ATEM page draws.
            wait (idleTurnMs);
            doAutoSwitch();
            continue;
        }

        const std::uint32_t now = juce::Time::getMillisecondCounter();
        {
            if (! connected && (std::uint32_t) (now - lastHelloMs.load()) > 1500)
            {
                lastHelloMs = now;
                resolveTarget();
                sendHello();
            }
            if (connected && (std::uint32_t) (now - lastReceiveMs.load()) > 5000)
            {
                connected = false;
                ready = false;
                pendingInput = -1;
                const juce::ScopedLock sl (sendLock);
                dropUnacked();
            }
            if (connected && ready)
                resendDue (now);
            const bool isConnected = connected;
            if (isConnected != loggedConnected)
            {
                loggedConnected = isConnected;
                juce::String name;
                {
                    const juce::ScopedLock sl (settingsLock);
                    name = productName;
                }
                logLine (isConnected ? "ATEM connected (" + name + ")" : juce::String ("ATEM connection lost"));
            }
        }

        const int readiness = socket.waitUntilReady (true, 2);
        if (threadShouldExit())
            break;
        if (readiness > 0)
        {
            juce::String sender;
            int senderPort = 0;
            const int got = socket.read (buffer.data(), protocol::maxDatagram, false, sender, senderPort);
            // Only the switcher we talk to may steer the client: the address
            // its name resolved to, and its control port 9910, which is the
            // port a switcher always answers from.
            if (got > 0 && enabled && senderPort == protocol::switcherPort && sender == currentTarget())
                handlePacket (buffer.data(), got);
        }
        else if (readiness < 0)
        {
            // A socket error (or a shut-down socket) returns at once; keep the
            // loop's pace without spinning.
            wait (2);
        }

        doAutoSwitch();
    }
}

//==============================================================================
void AtemClient::doAutoSwitch()
{
    AtemSettings s;
    double hostBeat = 0.0, beatsPerSample = 0.0;
    bool useHost = false;
    {
        const juce::ScopedLock sl (settingsLock);
        s = settings;
        if (s.clock != 1 && beatSource)
        {
            useHost = true;
            hostBeat = beatSource();
            if (beatsPerSampleSource)
                beatsPerSample = beatsPerSampleSource();
        }
    }

    double b;
    if (useHost)
    {
        b = hostBeat;
        lastTickMs = 0.0;
    }
    else
    {
        const double t = juce::Time::getMillisecondCounterHiRes();
        if (lastTickMs <= 0.0)
            lastTickMs = t;
        const double tempo = juce::jlimit (40.0, 250.0, (double) s.bpm);
        b = ownBeat + tempo * (t - lastTickMs) / 60000.0;
        ownBeat = b;
        lastTickMs = t;
    }
    beatNow = b;

    if (! (autoSwitch && ready))
        return;

    const double d = nextCutAt.load();
    if (d < b - 64.0 || d < 0.0 || d > b + 64.0)
    {
        nextCutAt = std::floor (b) + pickNextInterval();
    }
    else if (isCutDue (b, d, beatsPerSample))
    {
        // One cut however far the beat has run past the due beat (a host
        // jump, a return from an outage); the next one is the first beat of
        // the grid after the current position.
        const int c = pickNextCamera();
        if (c > 0)
            cutTo (c);
        double next = d + juce::jmax (1, pickNextInterval());
        while (isCutDue (b, next, beatsPerSample))
            next += juce::jmax (1, pickNextInterval());
        nextCutAt = next;
    }
}

int AtemClient::pickNextInterval()
{
    const auto s = getSettings();
    if (! s.rnd)
        return s.beats;
    const int lo = juce::jmin (s.rmin, s.rmax), hi = juce::jmax (s.rmin, s.rmax);
    std::vector<int> candidates;
    for (int c : AtemSettings::beatChoices())
        if (c >= lo && c <= hi)
            candidates.push_back (c);
    if (candidates.empty())
        return s.beats;
    return candidates[(size_t) random.nextInt ((int) candidates.size())];
}

int AtemClient::pickNextCamera()
{
    const auto s = getSettings();
    // While a mix this client started is still running, program shows the
    // camera before it; go on from the one it is mixing to.
    int program = programInput.load();
    const int pending = pendingInput.load();
    if (pending > 0 && (std::uint32_t) (juce::Time::getMillisecondCounter() - pendingSinceMs.load()) < longestTransitionMs)
        program = pending;
    std::vector<int> cams;
    for (int k = 1; k <= 8; ++k)
        if ((s.mask & (1 << (k - 1))) != 0)
            cams.push_back (k);
    if (cams.empty())
        return -1;
    if (cams.size() == 1)
        return cams[0];
    const auto it = std::find (cams.begin(), cams.end(), program);
    if (s.mode == 0)
    {
        if (it == cams.end())
            return cams.front();
        const auto next = it + 1;
        return next == cams.end() ? cams.front() : *next;
    }
    if (it != cams.end())
        cams.erase (it);
    return cams[(size_t) random.nextInt ((int) cams.size())];
}
} // namespace zatem
