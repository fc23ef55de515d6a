#include "core/OutsideInput.h"

#include <cstring>
#include <limits>
#include <vector>

namespace zuno
{
namespace
{
using Byte = unsigned char;

bool hasUtf8Bom (const Byte* p, size_t size) noexcept
{
    return size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
}

bool isSpace (Byte c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isAsciiLetter (Byte c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (Byte c) noexcept { return c >= '0' && c <= '9'; }
// Bytes from 0x80 up belong to a (validated) multi-byte character; JUCE decides
// whether that character may stand in a name and reports an error if not.
bool isNameStart (Byte c) noexcept { return isAsciiLetter (c) || c == '_' || c == ':' || c >= 0x80; }
bool isNameChar (Byte c) noexcept { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

// A structural check of an XML document over validated UTF-8 bytes. It walks
// the text once, without recursion, and accepts a subset of XML that JUCE's
// reader handles safely and that every file we write stays within.
class XmlScan
{
public:
    XmlScan (const Byte* begin, size_t size, int maxDepthIn) : p (begin), end (begin + size), maxDepth (maxDepthIn) {}

    bool run()
    {
        if (! prolog())
            return false;
        if (! element())
            return false;
        return epilog();
    }

private:
    const Byte* p;
    const Byte* const end;
    const int maxDepth;
    std::vector<std::pair<const Byte*, size_t>> open; // names of the elements not yet closed

    bool atEnd() const noexcept { return p >= end; }

    bool startsWith (const char* s) const noexcept
    {
        const auto n = std::strlen (s);
        return (size_t) (end - p) >= n && std::memcmp (p, s, n) == 0;
    }

    bool skipPast (const char* terminator) noexcept
    {
        const auto n = std::strlen (terminator);
        for (; (size_t) (end - p) >= n; ++p)
            if (std::memcmp (p, terminator, n) == 0)
            {
                p += n;
                return true;
            }
        p = end;
        return false;
    }

    void skipSpace() noexcept
    {
        while (! atEnd() && isSpace (*p))
            ++p;
    }

    // Whitespace, comments and processing instructions before the root element.
    bool prolog()
    {
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return false; // no root element
            if (startsWith ("<!--"))
            {
                p += 4;
                if (! skipPast ("-->"))
                    return false;
                continue;
            }
            if (startsWith ("<?"))
            {
                p += 2;
                if (! skipPast ("?>"))
                    return false;
                continue;
            }
            return *p == '<';
        }
    }

    // Only whitespace and comments may follow the root element.
    bool epilog()
    {
        for (;;)
        {
            skipSpace();
            if (atEnd())
                return true;
            if (! startsWith ("<!--"))
                return false;
            p += 4;
            if (! skipPast ("-->"))
                return false;
        }
    }

    bool name (const Byte*& start, size_t& length) noexcept
    {
        if (atEnd() || ! isNameStart (*p))
            return false;
        start = p;
        while (! atEnd() && isNameChar (*p))
            ++p;
        length = (size_t) (p - start);
        return true;
    }

    // One of the five predefined entities or a numeric reference to a
    // character XML allows; anything else would need a document type.
    bool reference() noexcept
    {
        ++p; // '&'
        const auto* semi = p;
        while (semi < end && semi - p <= 10 && *semi != ';')
            ++semi;
        if (semi >= end || *semi != ';')
            return false;
        const auto len = (size_t) (semi - p);
        auto is = [this, len] (const char* s) { return std::strlen (s) == len && std::memcmp (p, s, len) == 0; };
        bool ok = is ("amp") || is ("lt") || is ("gt") || is ("quot") || is ("apos");
        if (! ok && len >= 2 && *p == '#')
        {
            const bool hex = p[1] == 'x';
            const auto* d = p + (hex ? 2 : 1);
            if (d == semi)
                return false;
            std::uint32_t v = 0;
            for (; d < semi; ++d)
            {
                int digit = -1;
                if (isDigit (*d))
                    digit = *d - '0';
                else if (hex && *d >= 'a' && *d <= 'f')
                    digit = *d - 'a' + 10;
                else if (hex && *d >= 'A' && *d <= 'F')
                    digit = *d - 'A' + 10;
                if (digit < 0)
                    return false;
                v = v * (hex ? 16u : 10u) + (std::uint32_t) digit;
                if (v > 0x10FFFF)
                    return false;
            }
            ok = v != 0 && ! (v >= 0xD800 && v <= 0xDFFF);
        }
        p = semi + 1;
        return ok;
    }

    // A start tag, its attributes and (unless empty) its content up to the
    // matching end tag, nesting children on an explicit stack.
    bool element()
    {
        for (;;)
        {
            // at '<' of a start tag
            ++p;
            const Byte* tagName = nullptr;
            size_t tagLength = 0;
            if (! name (tagName, tagLength))
                return false;
            bool empty = false;
            for (;;)
            {
                const bool spaced = ! atEnd() && isSpace (*p);
                skipSpace();
                if (atEnd())
                    return false;
                if (*p == '>')
                {
                    ++p;
                    break;
                }
                if (*p == '/')
                {
                    if (end - p < 2 || p[1] != '>')
                        return false;
                    p += 2;
                    empty = true;
                    break;
                }
                const Byte* attName = nullptr;
                size_t attLength = 0;
                if (! spaced || ! name (attName, attLength))
                    return false;
                skipSpace();
                if (atEnd() || *p != '=')
                    return false;
                ++p;
                skipSpace();
                if (atEnd() || (*p != '"' && *p != '\''))
                    return false;
                const auto quote = *p++;
                for (;;)
                {
                    if (atEnd() || *p == '<')
                        return false;
                    if (*p == quote)
                    {
                        ++p;
                        break;
                    }
                    if (*p == '&')
                    {
                        if (! reference())
                            return false;
                        continue;
                    }
                    ++p;
                }
            }

            if (! empty)
            {
                if ((int) open.size() >= maxDepth)
                    return false;
                open.emplace_back (tagName, tagLength);
            }

            // Content until the next start tag (loop round) or until every
            // open element is closed.
            for (;;)
            {
                if (open.empty())
                    return true;
                if (atEnd())
                    return false;
                if (*p == '&')
                {
                    if (! reference())
                        return false;
                    continue;
                }
                if (*p != '<')
                {
                    ++p;
                    continue;
                }
                if (startsWith ("<!--"))
                {
                    p += 4;
                    if (! skipPast ("-->"))
                        return false;
                    continue;
                }
                if (startsWith ("<![CDATA["))
                {
                    p += 9;
                    if (! skipPast ("]]>"))
                        return false;
                    continue;
                }
                if (startsWith ("</"))
                {
                    p += 2;
                    const Byte* closeName = nullptr;
                    size_t closeLength = 0;
                    if (! name (closeName, closeLength))
                        return false;
                    const auto& top = open.back();
                    if (closeLength != top.second || std::memcmp (closeName, top.first, closeLength) != 0)
                        return false;
                    skipSpace();
                    if (atEnd() || *p != '>')
                        return false;
                    ++p;
                    open.pop_back();
                    continue;
                }
                // "<?" (a processing instruction in content), "<!" (a
                // declaration) and a bare '<' are all refused here.
                if (end - p < 2 || ! isNameStart (p[1]))
                    return false;
                break; // a child's start tag
            }
        }
    }
};

// Nesting within the limit, strings closed, and no number whose whole part
// has more digits than a 64-bit integer holds (JUCE's reader accumulates
// them in one and overflows).
bool jsonShapeAcceptable (const Byte* const begin, const Byte* end, int maxDepth) noexcept
{
    int depth = 0;
    bool inString = false;
    for (auto* p = begin; p < end; ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (c == '\\')
            {
                if (++p >= end)
                    return false;
            }
            else if (c == '"')
            {
                inString = false;
            }
            continue;
        }
        if (isDigit (c) && (p == begin || ! isDigit (p[-1])))
        {
            // A fraction or an exponent follows a digit (JUCE reads "-.5" as
            // a whole number that starts with the dot).
            auto at = [&] (int back) -> Byte { return p - begin >= back ? p[-back] : 0; };
            const bool fraction = at (1) == '.' && isDigit (at (2));
            const auto isExponent = [&] (int back) { return (at (back) == 'e' || at (back) == 'E') && (isDigit (at (back + 1)) || at (back + 1) == '.'); };
            const bool exponent = isExponent (1) || ((at (1) == '-' || at (1) == '+') && isExponent (2));
            const bool wholePart = ! fraction && ! exponent;
            const auto* q = p;
            while (q < end && isDigit (*q))
                ++q;
            if (wholePart && q - p > 18)
                return false;
            p = q - 1;
            continue;
        }
        if (c == '-' && ! (p > begin && (p[-1] == 'e' || p[-1] == 'E')))
        {
            // JUCE takes whatever follows a minus (after blanks) as the first
            // digit, so "-x" plus a run of digits overflows its accumulator.
            auto* q = p + 1;
            while (q < end && (*q == ' ' || *q == '\t' || *q == '\r' || *q == '\n'))
                ++q;
            if (q >= end || ! isDigit (*q))
                return false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            if (--depth < 0)
                return false;
        }
    }
    return ! inString;
}

// The bytes after an optional byte order mark, when they fit the size limit
// (which also keeps them within the int sizes JUCE's strings take).
bool textBody (const void* data, size_t size, const OutsideLimits& limits, const Byte*& body, size_t& bodySize) noexcept
{
    if (data == nullptr && size > 0)
        return false;
    const auto maxBytes = std::min<size_t> (limits.maxBytes, (size_t) std::numeric_limits<int>::max() - 16);
    if (size > maxBytes)
        return false;
    body = static_cast<const Byte*> (data);
    bodySize = size;
    if (hasUtf8Bom (body, bodySize))
    {
        body += 3;
        bodySize -= 3;
    }
    return isValidUtf8 (body, bodySize);
}
} // namespace

bool isValidUtf8 (const void* data, size_t size) noexcept
{
    if (size == 0)
        return true;
    if (data == nullptr)
        return false;
    const auto* p = static_cast<const Byte*> (data);
    const auto* const end = p + size;
    while (p < end)
    {
        const auto c = *p;
        if (c >= 0x01 && c <= 0x7F)
        {
            ++p;
            continue;
        }
        int trail = 0;
        Byte lo = 0x80, hi = 0xBF; // allowed range of the first trail byte
        if (c >= 0xC2 && c <= 0xDF)
            trail = 1;
        else if (c == 0xE0)
            trail = 2, lo = 0xA0;
        else if (c == 0xED)
            trail = 2, hi = 0x9F;
        else if (c >= 0xE1 && c <= 0xEF)
            trail = 2;
        else if (c == 0xF0)
            trail = 3, lo = 0x90;
        else if (c >= 0xF1 && c <= 0xF3)
            trail = 3;
        else if (c == 0xF4)
            trail = 3, hi = 0x8F;
        else
            return false; // NUL, a stray trail byte, an overlong or out-of-range lead
        if (end - p <= trail)
            return false;
        if (p[1] < lo || p[1] > hi)
            return false;
        for (int i = 2; i <= trail; ++i)
            if (p[i] < 0x80 || p[i] > 0xBF)
                return false;
        p += trail + 1;
    }
    return true;
}

bool isValidOutsideText (const juce::String& text, size_t maxBytes) noexcept
{
    // The raw bytes are measured with strlen: JUCE's own length functions walk
    // the text as UTF-8 and would run past the end of a broken sequence.
    const auto* raw = text.toRawUTF8();
    const auto n = std::strlen (raw);
    return n <= maxBytes && isValidUtf8 (raw, n);
}

bool isAcceptableXml (const void* data, size_t size, const OutsideLimits& limits) noexcept
{
    const Byte* body = nullptr;
    size_t bodySize = 0;
    if (! textBody (data, size, limits, body, bodySize) || bodySize == 0)
        return false;
    try
    {
        return XmlScan (body, bodySize, limits.maxDepth).run();
    }
    catch (...) // only an allocation failure of the element stack
    {
        return false;
    }
}

std::unique_ptr<juce::XmlElement> readOutsideXml (const void* data, size_t size, const OutsideLimits& limits)
{
    if (! isAcceptableXml (data, size, limits))
        return nullptr;
    const Byte* body = nullptr;
    size_t bodySize = 0;
    textBody (data, size, limits, body, bodySize);
    juce::XmlDocument doc (juce::String::fromUTF8 (reinterpret_cast<const char*> (body), (int) bodySize));
    return doc.getDocumentElement();
}

std::unique_ptr<juce::XmlElement> readOutsideXml (const juce::String& text, const OutsideLimits& limits)
{
    const auto* raw = text.toRawUTF8();
    return readOutsideXml (raw, std::strlen (raw), limits);
}

std::unique_ptr<juce::XmlElement> readOutsideXmlBlock (const void* data, size_t size, const OutsideLimits& limits)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || size <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return nullptr;
    const auto* text = static_cast<const char*> (data) + 8;
    auto length = std::min<size_t> (juce::ByteOrder::littleEndianInt (text - 4), size - 8);
    // The writer's closing NUL may or may not be counted in the length.
    while (length > 0 && text[length - 1] == 0)
        --length;
    return readOutsideXml (text, length, limits);
}

namespace
{
// The whole file when it holds at most maxBytes; the size is checked before
// anything is read, and a file that grows meanwhile is read one byte past the
// limit at most, which is enough to refuse it.
bool readBoundedFile (const juce::File& file, size_t maxBytes, juce::MemoryBlock& bytes)
{
    const auto size = file.getSize();
    if (! file.existsAsFile() || size < 0 || (juce::uint64) size > (juce::uint64) maxBytes)
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    bytes.setSize ((size_t) size + 1);
    size_t got = 0;
    while (got < bytes.getSize())
    {
        const auto n = in.read (static_cast<char*> (bytes.getData()) + got, (int) (bytes.getSize() - got));
        if (n <= 0)
            break;
        got += (size_t) n;
    }
    bytes.setSize (got);
    return got <= maxBytes;
}
} // namespace

std::unique_ptr<juce::XmlElement> readOutsideXmlFile (const juce::File& file, const OutsideLimits& limits)
{
    juce::MemoryBlock bytes;
    if (! readBoundedFile (file, limits.maxBytes, bytes))
        return nullptr;
    return readOutsideXml (bytes.getData(), bytes.getSize(), limits);
}

bool readOutsideTextFile (const juce::File& file, juce::String& result, size_t maxBytes)
{
    result.clear();
    juce::MemoryBlock bytes;
    OutsideLimits limits;
    limits.maxBytes = maxBytes;
    const Byte* body = nullptr;
    size_t bodySize = 0;
    if (! readBoundedFile (file, maxBytes, bytes) || ! textBody (bytes.getData(), bytes.getSize(), limits, body, bodySize))
        return false;
    result = juce::String::fromUTF8 (reinterpret_cast<const char*> (body), (int) bodySize);
    return true;
}

bool isAcceptableJson (const void* data, size_t size, const OutsideLimits& limits) noexcept
{
    const Byte* body = nullptr;
    size_t bodySize = 0;
    return textBody (data, size, limits, body, bodySize) && jsonShapeAcceptable (body, body + bodySize, limits.maxDepth);
}

bool readOutsideJson (const void* data, size_t size, juce::var& result, const OutsideLimits& limits)
{
    result = juce::var();
    if (! isAcceptableJson (data, size, limits))
        return false;
    const Byte* body = nullptr;
    size_t bodySize = 0;
    textBody (data, size, limits, body, bodySize);
    juce::var parsed;
    if (juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (body), (int) bodySize), parsed).failed())
        return false;
    result = parsed;
    return true;
}

bool readOutsideJson (const juce::String& text, juce::var& result, const OutsideLimits& limits)
{
    const auto* raw = text.toRawUTF8();
    return readOutsideJson (raw, std::strlen (raw), result, limits);
}
} // namespace zuno
