// The gate in front of JUCE's XML and JSON readers: everything our writers
// produce passes, and each shape of hostile input is refused before parsing.
#include "TestSupport.h"
#include "core/OutsideInput.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>
#include <string>

namespace
{
using namespace std::string_literals;

std::string repeat (const std::string& s, int n)
{
    std::string out;
    out.reserve (s.size() * (size_t) n);
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// The innermost element sits at level depth: nested (2) gives two opening tags followed by two
// closing ones.
std::string nested (int depth)
{
    return repeat ("<a>", depth) + repeat ("</a>", depth);
}

// A null result stands for refusal, whether the scan or the parser behind it said no.
bool acceptsXml (const std::string& bytes, const zuno::OutsideLimits& limits = {})
{
    return zuno::readOutsideXml (bytes.data(), bytes.size(), limits) != nullptr;
}
} // namespace

TEST (OutsideInput, Utf8ValidationIsStrict)
{
    struct Case { const char* name; std::string bytes; bool valid; };
    // The rows sit on the edges of the encoding. F4 8F BF BF is U+10FFFF and F4 90 80 80 is the
    // next number up, C0 AF and E0 80 AF spell a slash in more bytes than it needs, and ED A0 80
    // would be U+D800. The s suffix on the last row keeps the NUL and what follows, which a plain
    // literal would lose on its way into std::string.
    const Case cases[] = {
        { "ascii", "abc", true },
        { "two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true },
        { "highest code point", "\xF4\x8F\xBF\xBF", true },
        { "empty", "", true },
        { "stray trail byte", "a\xBB", false },
        { "lone lead byte at the end", "<ZunoVST>\xFF", false },
        { "four-byte lead before a space", ";\xF1 1 L4", false },
        { "truncated three-byte", "\xE2\x82", false },
        { "overlong slash", "\xC0\xAF", false },
        { "overlong three-byte", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false },
        { "NUL byte", "a\0b"s, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (zuno::isValidUtf8 (c.bytes.data(), c.bytes.size()), c.valid);
    }
    // A String that already holds broken bytes (fromUTF8 with a length copies
    // them unchecked).
    EXPECT_FALSE (zuno::isValidOutsideText (juce::String::fromUTF8 (";\xF1 1 L4", 8)));
    EXPECT_TRUE (zuno::isValidOutsideText (juce::String::fromUTF8 ("1 2a 3s . L4 \xC3\xA9")));
    // Length is checked apart from encoding: 100 plain characters are refused under a limit of 99.
    EXPECT_FALSE (zuno::isValidOutsideText (juce::String::repeatedString ("x", 100), 99));
}

TEST (OutsideInput, XmlGateRefusesHostileShapes)
{
    struct Case { const char* name; std::string bytes; bool accepted; };
    // The first row gathers what must stay legal: a declaration, comments on both sides of the
    // root, single quotes, decimal and hex references, markup inside CDATA and a blank before the
    // end of a closing tag. A processing instruction is accepted only ahead of the root.
    const Case cases[] = {
        { "plain", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><Z a=\"1\" b='&lt;&#10;&#x20AC;'><c/>t &amp; &quot;<![CDATA[<y>]]><!-- <x> --></Z >\n<!-- end -->", true },
        { "byte order mark", "\xEF\xBB\xBF<Z/>", true },
        { "processing instruction in the prolog", "<?p x?><Z/>", true },
        { "processing instruction inside an element", "<ZunoVST><?p?>x</ZunoVST>", false },
        { "processing instruction after the root", "<Z/><?p?>", false },
        { "document type", "<!DOCTYPE Z [<!ENTITY a \"aaaa\">]><Z b=\"&a;\"/>", false },
        { "declaration inside", "<Z><!ELEMENT x ANY></Z>", false },
        { "undeclared entity", "<Z a=\"&foo;\"/>", false },
        { "entity without semicolon", "<Z a=\"&amp\"/>", false },
        { "reference to NUL", "<Z a=\"&#0;\"/>", false },
        { "reference to a surrogate", "<Z a=\"&#xD800;\"/>", false },
        { "reference past U+10FFFF", "<Z a=\"&#x110000;\"/>", false },
        { "hex reference cut short", "<Z a=\"&#x\"/>", false },
        { "truncated UTF-8 at the end", "<ZunoVST>\xFF", false },
        { "truncated UTF-8 in an attribute", "<ZunoVST seqSlots=\";\xF1 1 L4\"/>", false },
        { "stray byte in slot texts", "<ZunoVST drumSlots=\";\xBB\"/>", false },
        { "NUL byte", "<Z>\0</Z>"s, false },
        { "mismatched end tag", "<Z><a></b></Z>", false },
        { "unclosed", "<html><body>Bad gateway", false },
        { "two roots", "<Z/><Z/>", false },
        { "text before the root", "hello<Z/>", false },
        { "space after the angle bracket", "< Z/>", false },
        { "unquoted attribute", "<Z a=1/>", false },
        { "angle bracket in an attribute", "<Z a=\"<\"/>", false },
        { "unterminated comment", "<Z><!-- </Z>", false },
        { "unterminated CDATA", "<Z><![CDATA[ </Z>", false },
        { "empty", "", false },
        { "JSON", "{\"presets\":[]}", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (acceptsXml (c.bytes), c.accepted);
        // The scan alone must give the same answer as scan and parse together, so an accepted row
        // also proves that the parser can read it.
        EXPECT_EQ (zuno::isAcceptableXml (c.bytes.data(), c.bytes.size()), c.accepted);
    }
}

TEST (OutsideInput, XmlDepthAndSizeLimits)
{
    zuno::OutsideLimits limits;
    // The depth limit is inclusive: maxDepth levels pass and one more is refused.
    EXPECT_TRUE (acceptsXml (nested (limits.maxDepth)));
    EXPECT_FALSE (acceptsXml (nested (limits.maxDepth + 1)));
    // Empty elements at the deepest level do not count as one more.
    EXPECT_TRUE (acceptsXml (repeat ("<a>", limits.maxDepth) + "<b/>" + repeat ("</a>", limits.maxDepth)));
    // Quoted ">" and "/>" do not hide nesting.
    EXPECT_FALSE (acceptsXml (repeat ("<a x=\"/>\" y='>'>", 100) + repeat ("</a>", 100)));
    // Far past any stack: refused by the scan, which does not recurse.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    // The clock is already running while nested builds these 700,000 bytes (seven for each level),
    // so the two seconds cover both the building and the refusal.
    EXPECT_FALSE (acceptsXml (nested (100000)));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);

    // The document is 109 bytes long: 6 before the value, 100 in it and 3 after it. A limit of 109
    // accepts it and 108 does not, so maxBytes is inclusive.
    const std::string doc = "<Z a=\"" + std::string (100, 'x') + "\"/>";
    limits.maxBytes = doc.size();
    EXPECT_TRUE (acceptsXml (doc, limits));
    limits.maxBytes = doc.size() - 1;
    EXPECT_FALSE (acceptsXml (doc, limits));
}

TEST (OutsideInput, EverythingJuceWritesPassesUnchanged)
{
    // Attribute and text values with every kind of character our writers may
    // escape: controls, markup, quotes, non-ASCII of each UTF-8 length.
    const auto awkward = juce::String::fromUTF8 ("\t\n\r\x01\x1F <>&\"' \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 ;|.x");
    juce::XmlElement root ("ZunoVST");
    root.setAttribute ("presetName", awkward);
    // The root owns the child, so the pointer stays usable for as long as root lives and is not
    // deleted here.
    auto* child = root.createNewChildElement ("PARAM");
    child->setAttribute ("id", "seq_len");
    child->setAttribute ("value", 16.0);
    child->addTextElement (awkward);
    // The default format spreads the elements over several lines, while singleLine puts them on
    // one, so the gate meets both kinds of spacing between tags.
    for (const auto& format : { juce::XmlElement::TextFormat(), juce::XmlElement::TextFormat().singleLine() })
    {
        const auto text = root.toString (format);
        auto parsed = zuno::readOutsideXml (text);
        ASSERT_NE (parsed, nullptr) << text;
        // JUCE itself folds line ends in text content; the gate changes nothing.
        EXPECT_TRUE (parsed->isEquivalentTo (juce::parseXML (text).get(), false));
        // Comparing two parses would not notice a character lost in both, so the attribute is also
        // held against the string that went in.
        EXPECT_EQ (parsed->getStringAttribute ("presetName"), awkward);
    }

    // A state block as a host stores it, with and without the closing NUL.
    juce::MemoryBlock block;
    // copyXmlToBinary puts an eight-byte header, a marker and a length, ahead of the text and
    // closes it with a NUL. One byte less therefore drops just the NUL, while a block of 8 bytes
    // is a header with no text.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    auto parsed = zuno::readOutsideXmlBlock (block.getData(), block.getSize());
    ASSERT_NE (parsed, nullptr);
    EXPECT_TRUE (parsed->isEquivalentTo (juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()).get(), false));
    EXPECT_NE (zuno::readOutsideXmlBlock (block.getData(), block.getSize() - 1), nullptr);
    EXPECT_EQ (zuno::readOutsideXmlBlock (block.getData(), 8), nullptr);
}

TEST (OutsideInput, FilesAreMeasuredBeforeTheyAreRead)
{
    ztest::TempFolder folder;
    const auto file = folder.dir.getChildFile ("a.xml");
    file.replaceWithText ("<Z a=\"1\"/>");
    ASSERT_NE (zuno::readOutsideXmlFile (file), nullptr);
    // The file has 10 bytes, so a limit of 5 refuses it. The second number is the depth limit,
    // which plays no part here.
    EXPECT_EQ (zuno::readOutsideXmlFile (file, { 5, 64 }), nullptr);
    EXPECT_EQ (zuno::readOutsideXmlFile (folder.dir.getChildFile ("missing.xml")), nullptr);

    juce::String text;
    // The count of 22 is a three-byte order mark and 19 characters. The mark counts towards the
    // file's size but is dropped from the text.
    file.replaceWithData ("\xEF\xBB\xBFhttp://127.0.0.1:1/", 22);
    ASSERT_TRUE (zuno::readOutsideTextFile (file, text, 100));
    EXPECT_EQ (text, "http://127.0.0.1:1/");
    EXPECT_FALSE (zuno::readOutsideTextFile (file, text, 10));
    file.replaceWithData ("http://\xFF", 8);
    EXPECT_FALSE (zuno::readOutsideTextFile (file, text, 100));
    // A failed read clears the output, so a caller never finds the text of an earlier successful
    // read in it.
    EXPECT_TRUE (text.isEmpty());
}

TEST (OutsideInput, JsonGateLimitsDepthAndRefusesBrokenText)
{
    struct Case { const char* name; std::string bytes; bool accepted; };
    // The default depth limit is 64, counted over objects and arrays alike. In the second row an
    // escaped quote comes before a brace, and a scan that ended the string there would count that
    // brace as an opening one. The row that closes before it opens balances in total, so the
    // running depth has to be watched, not the final sum. Digits are limited to 18 in the whole
    // part, although some 19-digit numbers would fit a signed 64-bit integer; fractions, exponents
    // and strings may hold more.
    const Case cases[] = {
        { "object", "{\"version\":\"2.10.0\",\"notes\":[1,[2,{\"a\":null}]]}", true },
        { "brackets inside strings do not nest", "{\"a\":\"" + repeat ("[", 1000) + "\\\"{\"}", true },
        { "at the depth limit", repeat ("[", 64) + repeat ("]", 64), true },
        { "one past the depth limit", repeat ("[", 65) + repeat ("]", 65), false },
        { "65,000 open brackets", repeat ("[", 65000), false },
        { "closing before opening", "]{}[", false },
        { "unterminated string", "{\"a\":\"x", false },
        { "escape at the end", "\"\\", false },
        { "invalid UTF-8 in a string", "{\"a\":\"\xF1 \"}", false },
        { "truncated UTF-8 at the end", "{\"a\":1}\xC3", false },
        { "not JSON", "<html>hello</html>", false },
        { "18-digit whole number", "{\"id\":-999999999999999999}", true },
        { "long fraction and exponent", "[0.12345678901234567890123, 1e+0000000000000000000002]", true },
        { "digits inside a string", "[\"12345678901234567890123\"]", true },
        { "19-digit whole number", "{\"id\":3333333333333333333}", false },
        { "19-digit whole part of a fraction", "[-1234567890123456789.5]", false },
        { "digits after a dot that follows no digit", "[-.444000000002060862008]", false },
        { "a minus before a non-digit", "[-!955599999979391800]", false },
        { "a minus before a blank and digits", "[- 12]", true },
        { "a negative exponent", "[1.5e-300]", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The variable starts with a value so that a refusal which merely left it alone would be
        // caught by the void check below.
        juce::var result ("left over");
        EXPECT_EQ (zuno::readOutsideJson (c.bytes.data(), c.bytes.size(), result), c.accepted);
        if (! c.accepted)
        {
            EXPECT_TRUE (result.isVoid());
        }
    }
    juce::var result;
    ASSERT_TRUE (zuno::readOutsideJson (juce::String ("{\"version\":\"2.10.0\"}"), result));
    EXPECT_EQ (result["version"].toString(), "2.10.0");
    // The text is 3 bytes long and the limit 2, so size is refused here as it is for XML.
    EXPECT_FALSE (zuno::readOutsideJson ("[1]", 3, result, { 2, 64 }));
}
