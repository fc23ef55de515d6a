/*
 * Builds small gift files byte by byte and checks that `zuno::gift` reads the sound ones fully and
 * turns down the malformed ones without a crash or a stray file. Most tests follow one path:
 * `zipOf` packs entries into a ZIP, `appendGift` puts that ZIP and a 16-byte trailer behind random
 * module bytes, and `zuno::gift::read` opens the result. The photo tests also call `decodeImage`
 * directly on bytes from the PNG, JPEG and GIF makers, some of which patch headers so that the
 * claimed size differs from the real one. Random data comes from fixed seeds, so a failing round
 * can be repeated. The last test uses the running executable as the module and checks the result
 * shared by the whole process.
 */
#include "TestSupport.h"
#include "media/Gift.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace
{
using ztest::TempFolder;

// The byte count leaves out the terminating zero, so an entry holds the text alone. The block
// copies the bytes, so a temporary string may be passed in.
juce::MemoryBlock bytesOf (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

// A stand-in for the plug-in file: some bytes that are no ZIP and no trailer.
juce::File makeModule (const juce::File& dir, int size = 3000)
{
    juce::MemoryBlock data ((size_t) size);
    // The fixed seed gives the same module bytes on every run, so no run can meet a chance marker
    // or ZIP signature that another run did not.
    juce::Random r (1234);
    for (int i = 0; i < size; ++i)
        static_cast<char*> (data.getData())[i] = (char) r.nextInt (256);
    auto f = dir.getChildFile ("ZunoVST.so");
    f.replaceWithData (data.getData(), data.getSize());
    return f;
}

// The file ends up as module, payload, 8 marker bytes and 8 length bytes. `length` is passed apart
// from the payload so that a test can write a trailer that disagrees with what is really there.
void appendTrailer (const juce::File& f, const juce::MemoryBlock& payload, juce::int64 length)
{
    juce::FileOutputStream out (f);
    // A failed assertion here returns from this helper only. The calling test is marked as failed
    // but goes on with a file that has no trailer.
    ASSERT_TRUE (out.openedOk());
    // Writing starts at the present end, so the module bytes stay in front and the trailer always
    // forms the last 16 bytes of the file.
    out.setPosition (f.getSize());
    out.write (payload.getData(), payload.getSize());
    out.write ("ZUNOGIFT", 8);
    out.writeInt64 (length); // little-endian
}

void appendGift (const juce::File& f, const juce::MemoryBlock& payload) { appendTrailer (f, payload, (juce::int64) payload.getSize()); }

struct Entry
{
    juce::String name;
    juce::MemoryBlock data;
    // Compression level for the ZIP builder. Photos are mostly passed with 0, which stores them as
    // they are, while text entries keep the default 9.
    int level = 9;
};

juce::MemoryBlock zipOf (const std::vector<Entry>& entries)
{
    juce::ZipFile::Builder builder;
    // The builder takes ownership of each stream, and `true` makes the stream keep its own copy of
    // the data. Entries are written in the order given, and names may repeat, which the budget
    // case below relies on.
    for (auto& e : entries)
        builder.addEntry (new juce::MemoryInputStream (e.data, true), e.level, e.name, juce::Time::getCurrentTime());
    juce::MemoryOutputStream out;
    builder.writeToStream (out, nullptr);
    return out.getMemoryBlock();
}

juce::Image solidImage (int w, int h, juce::Colour c)
{
    juce::Image img (juce::Image::RGB, w, h, false);
    // The image is created without clearing its memory, so this fill is what gives every pixel a
    // defined value.
    img.clear (img.getBounds(), c);
    return img;
}

juce::MemoryBlock encode (juce::ImageFileFormat& format, const juce::Image& img)
{
    juce::MemoryOutputStream out;
    format.writeImageToStream (img, out);
    return out.getMemoryBlock();
}

juce::MemoryBlock jpegOf (int w, int h, juce::Colour c)
{
    juce::JPEGImageFormat f;
    f.setQuality (0.95f);
    return encode (f, solidImage (w, h, c));
}

juce::MemoryBlock pngOf (int w, int h, juce::Colour c)
{
    juce::PNGImageFormat f;
    return encode (f, solidImage (w, h, c));
}

// Makes the text of `gift.xml`. `withSettings` and `rootName` let a test drop the settings child
// or change the root tag without touching the other attributes.
juce::String giftXml (const juce::String& to, const juce::String& from, const juce::String& message,
                      bool withSettings = true, const juce::String& rootName = "ZunoVSTGift")
{
    juce::XmlElement root (rootName);
    root.setAttribute ("to", to);
    root.setAttribute ("from", from);
    root.setAttribute ("message", message);
    root.setAttribute ("created", "2026-12-21T12:00:00.000Z");
    if (withSettings)
    {
        auto* s = root.createNewChildElement ("ZunoVSTSettings");
        s->setAttribute ("bgDim", 0.55);
        s->setAttribute ("panelAlpha", 0.2);
        s->setAttribute ("theme", 4);
        s->setAttribute ("scale", 1.25);
        // An attribute beside the four ordinary settings. The complete-gift test looks for it
        // again, which shows that the settings element is handed over whole and not copied field
        // by field.
        s->setAttribute ("extra", "kept");
    }
    return root.toString();
}

const char* const stateXml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZunoVSTState presetName=\"Gifted\" bpm=\"97\"/>\n";

// Runs the whole route from entries to a parsed gift. The folder object goes out of scope on
// return, so the returned `GiftInfo` has to stand on its own, without the file it came from.
zuno::GiftInfo readGift (const std::vector<Entry>& entries)
{
    TempFolder folder;
    const auto module = makeModule (folder.dir);
    appendGift (module, zipOf (entries));
    return zuno::gift::read (module);
}

// Compares channel by channel because JPEG is lossy and a solid colour may come back slightly
// changed. The channel values are promoted to int before subtracting, so 10 - 12 gives -2 and not
// a wrapped byte. PNG checks pass a tolerance of 0.
bool nearColour (juce::Colour a, juce::Colour b, int tolerance = 6)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Every file below `dir`, with its size, for proving that nothing was written.
juce::StringArray listing (const juce::File& dir)
{
    juce::StringArray out;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        out.add (e.getFile().getFullPathName() + " " + juce::String (e.getFileSize()));
    // Directory iteration has no promised order, so two listings of the same tree could differ
    // without this sort. The argument asks for a case-sensitive comparison.
    out.sort (false);
    return out;
}

// The casts come before the shifts because a byte is promoted to signed int, and a first byte of
// 0x80 or more shifted by 24 would run into the sign bit.
juce::uint32 be32 (const unsigned char* p) { return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3]; }
void putBe32 (unsigned char* p, juce::uint32 v) { p[0] = (unsigned char) (v >> 24); p[1] = (unsigned char) (v >> 16); p[2] = (unsigned char) (v >> 8); p[3] = (unsigned char) v; }
void putLe32 (unsigned char* p, juce::uint32 v) { p[0] = (unsigned char) v; p[1] = (unsigned char) (v >> 8); p[2] = (unsigned char) (v >> 16); p[3] = (unsigned char) (v >> 24); }

// A PNG whose header claims a picture of w x h with a correct checksum.
juce::MemoryBlock pngClaiming (juce::uint32 w, juce::uint32 h)
{
    auto png = pngOf (4, 4, juce::Colours::blue);
    auto* b = static_cast<unsigned char*> (png.getData());
    // A PNG starts with 8 signature bytes and a 4-byte chunk length, so the chunk type sits at 12,
    // the width at 16, the height at 20 and the checksum at 29. This confirms the layout before
    // the bytes are overwritten. It is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_EQ (be32 (b + 12), 0x49484452u); // IHDR
    putBe32 (b + 16, w);
    putBe32 (b + 20, h);
    // The checksum covers the 4 type bytes and the 13 header bytes, 17 in all. Without renewing it
    // the picture would be turned down for a bad checksum and the size limit would never be
    // tested.
    putBe32 (b + 29, (juce::uint32) crc32 (0, b + 12, 17));
    return png;
}

// A JPEG whose frame header claims a picture of w x h.
juce::MemoryBlock jpegClaiming (int w, int h)
{
    auto jpg = jpegOf (8, 8, juce::Colours::green);
    auto* b = static_cast<unsigned char*> (jpg.getData());
    // Starts after the two bytes that open a JPEG and looks for a baseline (0xc0) or progressive
    // (0xc2) frame header. The bound keeps `b[i + 8]`, the last byte written below, inside the
    // block.
    for (size_t i = 2; i + 9 < jpg.getSize(); ++i)
        if (b[i] == 0xff && (b[i + 1] == 0xc0 || b[i + 1] == 0xc2))
        {
            // After the marker come two length bytes and one precision byte, so height is at 5 and
            // width at 7, high byte first. For 60000, which is 0xEA60, the bytes are 0xEA and
            // 0x60. The picture data still describes 8 x 8 pixels.
            b[i + 5] = (unsigned char) (h >> 8); b[i + 6] = (unsigned char) h;
            b[i + 7] = (unsigned char) (w >> 8); b[i + 8] = (unsigned char) w;
            return jpg;
        }
    ADD_FAILURE() << "no frame header";
    return jpg;
}

// The smallest GIF: one white pixel.
const unsigned char tinyGif[] = { 'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0,
                                  0x21, 0xf9, 4, 0, 0, 0, 0, 0, 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3b };
} // namespace

TEST (GiftReader, CleanSizeFollowsTheTrailerRule)
{
    struct Case
    {
        const char* name;
        int size;             // total file size
        const char* marker;   // null: no trailer written
        juce::int64 length;
        juce::int64 clean;
        bool payload;
    };
    // The expected size is total - 16 - length, and it counts only if at least one module byte
    // remains. With 100 bytes, a length of 83 leaves 1 and is accepted, while 84 leaves 0 and the
    // whole 100 bytes are reported. Likewise 100 - 16 - 40 gives 44. A trailer that breaks the
    // rule is treated as ordinary module content.
    const Case cases[] = {
        { "15 bytes", 15, nullptr, 0, 15, false },
        { "no trailer", 100, nullptr, 0, 100, false },
        { "length zero", 100, "ZUNOGIFT", 0, 100, false },
        { "length negative", 100, "ZUNOGIFT", -5, 100, false },
        { "no module byte", 100, "ZUNOGIFT", 84, 100, false },
        { "one module byte", 100, "ZUNOGIFT", 83, 1, true },
        { "ordinary", 100, "ZUNOGIFT", 40, 44, true },
        { "length past the start", 100, "ZUNOGIFT", 1000, 100, false },
        { "huge length", 100, "ZUNOGIFT", (juce::int64) 1 << 62, 100, false },
        { "wrong marker", 100, "ZUNOGIFt", 40, 100, false },
        { "trailer only", 16, "ZUNOGIFT", 1, 16, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        const auto f = folder.dir.getChildFile ("m.bin");
        // The block is filled with zeros, so the cases without a trailer cannot contain the marker
        // by chance.
        juce::MemoryBlock data ((size_t) c.size, true);
        if (c.marker != nullptr)
        {
            auto* end = static_cast<char*> (data.getData()) + c.size - 16;
            std::memcpy (end, c.marker, 8);
            // Puts the length into little-endian order on any host. A negative length goes through
            // the unsigned cast bit for bit, so the reader sees -5 again.
            const auto le = juce::ByteOrder::swapIfBigEndian ((juce::uint64) c.length);
            std::memcpy (end + 8, &le, 8);
        }
        f.replaceWithData (data.getData(), data.getSize());
        // -77 is a value that no case uses as a length. Finding it afterwards proves that the
        // output is left alone when there is no payload.
        juce::int64 length = -77;
        EXPECT_EQ (zuno::gift::cleanSize (f, &length), c.clean);
        EXPECT_EQ (length, c.payload ? c.length : -77);
        // The length output is optional, and passing null must not change the size that is
        // returned.
        EXPECT_EQ (zuno::gift::cleanSize (f, nullptr), c.clean);
    }
    TempFolder folder;
    juce::int64 length = -77;
    // A missing file counts as size 0, and here too the length output keeps its old value.
    EXPECT_EQ (zuno::gift::cleanSize (folder.dir.getChildFile ("missing"), &length), 0);
    EXPECT_EQ (length, -77);
}

TEST (GiftReader, ReadsEveryPartOfACompleteGift)
{
    const auto photo = jpegOf (64, 40, juce::Colour (200, 40, 30));
    const auto gift = readGift ({ { "gift.xml", bytesOf (giftXml ("Ann", "Bo", "  Happy birthday\n")) },
                                  { "state.xml", bytesOf (stateXml) },
                                  { "background.jpg", photo, 0 } });
    EXPECT_TRUE (gift.valid);
    EXPECT_EQ (gift.to, "Ann");
    EXPECT_EQ (gift.from, "Bo");
    EXPECT_EQ (gift.message, "  Happy birthday\n"); // as stored
    ASSERT_TRUE (gift.background.isValid());
    EXPECT_EQ (gift.background.getWidth(), 64);
    EXPECT_EQ (gift.background.getHeight(), 40);
    EXPECT_TRUE (nearColour (gift.background.getPixelAt (30, 20), juce::Colour (200, 40, 30)));
    // The photo's encoded bytes are kept beside the decoded image and must equal the input
    // exactly. The pixel check above can only be approximate.
    EXPECT_EQ (gift.backgroundData, photo);
    ASSERT_NE (gift.settings, nullptr);
    EXPECT_EQ (gift.settings->getTagName(), "ZunoVSTSettings");
    EXPECT_DOUBLE_EQ (gift.settings->getDoubleAttribute ("bgDim"), 0.55);
    EXPECT_DOUBLE_EQ (gift.settings->getDoubleAttribute ("panelAlpha"), 0.2);
    EXPECT_EQ (gift.settings->getIntAttribute ("theme"), 4);
    EXPECT_DOUBLE_EQ (gift.settings->getDoubleAttribute ("scale"), 1.25);
    EXPECT_EQ (gift.settings->getStringAttribute ("extra"), "kept");
    ASSERT_NE (gift.state, nullptr);
    EXPECT_EQ (gift.state->getTagName(), "ZunoVSTState");
    EXPECT_EQ (gift.state->getStringAttribute ("presetName"), "Gifted");
}

TEST (GiftReader, ValidityRestsOnThePhotoOrTheRecipient)
{
    const auto jpg = jpegOf (16, 16, juce::Colours::white);
    const auto png = pngOf (12, 9, juce::Colour (10, 220, 90));
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        bool valid, hasPhoto, hasSettings, hasState;
        juce::String to;
    };
    // A gift is valid when it has a decodable photo or a non-empty recipient; settings and state
    // are reported but do not count. The first row shows this: both are present, yet the gift is
    // invalid. A damaged part drops out alone, so a broken `gift.xml` beside a good photo still
    // gives a valid gift without recipient or settings.
    const Case cases[] = {
        { "no recipient, no photo", { { "gift.xml", bytesOf (giftXml ("", "Bo", "hi")) }, { "state.xml", bytesOf (stateXml) } }, false, false, true, true, "" },
        { "photo, no recipient", { { "gift.xml", bytesOf (giftXml ("", "", "")) }, { "background.jpg", jpg, 0 } }, true, true, true, false, "" },
        { "recipient, no photo", { { "gift.xml", bytesOf (giftXml ("Ann", "", "", false)) } }, true, false, false, false, "Ann" },
        { "png photo", { { "background.png", png, 0 } }, true, true, false, false, "" },
        { "other root name", { { "gift.xml", bytesOf (giftXml ("Cy", "Di", "m", true, "SomethingElse")) } }, true, false, true, false, "Cy" },
        { "gift.xml broken", { { "gift.xml", bytesOf ("to=Ann, not markup") }, { "background.jpg", jpg, 0 } }, true, true, false, false, "" },
        { "state.xml broken", { { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "state.xml", bytesOf ("state: none") } }, true, false, true, false, "Ann" },
        { "photo not an image", { { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "background.jpg", bytesOf ("not a picture"), 0 } }, true, false, true, false, "Ann" },
        { "names compared exactly", { { "GIFT.XML", bytesOf (giftXml ("Ann", "", "")) }, { "dir/state.xml", bytesOf (stateXml) }, { "Background.jpg", jpg, 0 } }, false, false, false, false, "" },
        { "empty archive", {}, false, false, false, false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto gift = readGift (c.entries);
        EXPECT_EQ (gift.valid, c.valid);
        EXPECT_EQ (gift.to, c.to);
        EXPECT_EQ (gift.background.isValid(), c.hasPhoto);
        EXPECT_EQ (gift.settings != nullptr, c.hasSettings);
        EXPECT_EQ (gift.state != nullptr, c.hasState);
    }
    // The table only records whether a photo is there. This second read checks the decoded size
    // and the colour, exactly, since PNG loses nothing.
    const auto gift = readGift ({ { "background.png", png, 0 } });
    ASSERT_TRUE (gift.background.isValid());
    EXPECT_EQ (gift.background.getWidth(), 12);
    EXPECT_TRUE (nearColour (gift.background.getPixelAt (5, 5), juce::Colour (10, 220, 90), 0));
}

TEST (GiftReader, PlainFilesAndDamagedTrailersCarryNoGift)
{
    TempFolder folder;
    const auto plain = makeModule (folder.dir);
    EXPECT_FALSE (zuno::gift::read (plain).valid);
    EXPECT_FALSE (zuno::gift::read (folder.dir.getChildFile ("missing.so")).valid);

    // A good payload whose length field was cut short.
    const auto cut = folder.dir.getChildFile ("cut.so");
    {
        juce::MemoryBlock all;
        plain.loadFileAsData (all);
        juce::MemoryOutputStream m;
        m << all;
        const auto zip = zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) } });
        m << zip;
        m.write ("ZUNOGIFT", 8);
        // Writes 4 length bytes where 8 belong. The last 16 bytes of the file then begin with 4
        // bytes of the ZIP, so the marker is not where the trailer rule looks for it and no gift
        // is found.
        m.writeInt (12);
        cut.replaceWithData (m.getData(), m.getDataSize());
    }
    EXPECT_FALSE (zuno::gift::read (cut).valid);

    // A length that points one byte too far back reads a shifted archive.
    const auto shifted = folder.dir.getChildFile ("shifted.so");
    plain.copyFileTo (shifted);
    const auto zip = zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) } });
    // The payload now starts with the last module byte, so every ZIP offset is off by one. The
    // test asks only that reading gets through this, and leaves open whether a gift comes out.
    appendTrailer (shifted, zip, (juce::int64) zip.getSize() + 1);
    EXPECT_NO_FATAL_FAILURE (zuno::gift::read (shifted));
}

TEST (GiftReader, HostilePayloadsAreRefusedWithoutWritingAnything)
{
    // The sound archive from which the patched and truncated cases are made. The lambdas below
    // copy it first, so no case affects another.
    const auto good = zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "background.jpg", jpegOf (8, 8, juce::Colours::red), 0 } });

    // The central directory's sizes and offsets are the archive's own claims.
    auto patchCentral = [&] (int field, juce::uint32 value) {
        auto z = good;
        auto* b = static_cast<unsigned char*> (z.getData());
        // Finds each central directory record by its signature and patches the same field in all
        // of them. A record has 46 fixed bytes, and the last field used, at 42, ends exactly
        // there. The callers use 20 for the compressed size, 24 for the uncompressed size and 42
        // for the offset of the local header.
        for (size_t i = 0; i + 46 < z.getSize(); ++i)
            if (b[i] == 0x50 && b[i + 1] == 0x4b && b[i + 2] == 1 && b[i + 3] == 2)
                putLe32 (b + i + field, value);
        return z;
    };
    auto patchEnd = [&] (int field, juce::uint32 value) {
        auto z = good;
        auto* b = static_cast<unsigned char*> (z.getData());
        // The end record is 22 bytes long when it has no comment, so the search starts there and
        // walks backwards. The callers patch the directory size at 12 and the directory offset at
        // 16.
        for (size_t i = z.getSize() - 22; i > 0; --i)
            if (b[i] == 0x50 && b[i + 1] == 0x4b && b[i + 2] == 5 && b[i + 3] == 6)
            {
                putLe32 (b + i + field, value);
                break;
            }
        return z;
    };
    juce::MemoryBlock random (5000);
    juce::Random r (99);
    r.fillBitsRandomly (random.getData(), random.getSize());
    juce::MemoryBlock truncated (good.getData(), good.getSize() / 2);

    const auto deep = juce::String::repeatedString ("<a>", 200000) + juce::String::repeatedString ("</a>", 200000);
    // Quotes must not fool the depth count.
    const auto sneaky = "<ZunoVSTGift to=\"Ann\">" + juce::String::repeatedString ("<a x='/>'>", 100000);
    const juce::String laughs = "<?xml version=\"1.0\"?><!DOCTYPE g [<!ENTITY a \"&a;&a;\">]><ZunoVSTGift to=\"&a;\"/>";
    // Each entity repeats the one before it sixteen times: 16 characters, then 256, 4096, 65536
    // and so on. The eight uses of the last one would grow a text of well under a kilobyte to more
    // than a hundred million characters.
    const juce::String bigLaughs = "<!DOCTYPE g [<!ENTITY a \"aaaaaaaaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                   "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                                   "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                                   "<ZunoVSTGift to=\"&f;&f;&f;&f;&f;&f;&f;&f;\"/>";
    juce::MemoryBlock zeros ((size_t) 60 * 1024 * 1024, true);
    juce::MemoryBlock bombText ((size_t) 20 * 1024 * 1024);
    bombText.fillWith ('x');

    // Past a total unpacking budget nothing more is read, however many entries follow.
    std::vector<Entry> manyBombs;
    // Ten entries of 20 MB ask for 200 MB of unpacking. The good `gift.xml` is added last on
    // purpose: the expected empty recipient shows that reading had stopped before it. Moved to the
    // front, it could be read before the budget ran out.
    for (int i = 0; i < 10; ++i)
        manyBombs.push_back ({ "state.xml", bombText });
    manyBombs.push_back ({ "gift.xml", bytesOf (giftXml ("Ann", "", "")) });

    struct Case
    {
        const char* name;
        juce::MemoryBlock payload;
        bool valid;
        juce::String to;
    };
    // A row with "Ann" expects the damage to stay limited: a false size or an oversized entry must
    // not cost the readable `gift.xml`. The traversal row is valid without a recipient, so its
    // third entry must count as the photo; its name may be matched but must not lead to a file.
    // The lead-byte row passes 23 bytes, 22 of markup and the final 0xFF, so the text ends in an
    // unfinished character.
    const Case cases[] = {
        { "random bytes", random, false, "" },
        { "many bombs", zipOf (manyBombs), false, "" },
        { "truncated archive", truncated, false, "" },
        { "huge compressed size", patchCentral (20, 0xfffffff0u), true, "Ann" },
        { "huge uncompressed size", patchCentral (24, 0xffffffffu), true, "Ann" },
        { "entry offset past the end", patchCentral (42, 0x7fffffffu), false, "" },
        { "directory offset past the end", patchEnd (16, 0xfffffff0u), false, "" },
        { "directory size lies", patchEnd (12, 0xffffffffu), true, "Ann" },
        { "traversal names", zipOf ({ { "../../escape.txt", bytesOf ("x") }, { "/tmp/zuno-escape-abs.txt", bytesOf ("x") },
                                      { "background/../../../escape.jpg", jpegOf (8, 8, juce::Colours::red), 0 } }), true, "" },
        { "deeply nested gift.xml", zipOf ({ { "gift.xml", bytesOf (deep) } }), false, "" },
        { "nesting hidden in quotes", zipOf ({ { "gift.xml", bytesOf (sneaky) } }), false, "" },
        { "self-referencing entity", zipOf ({ { "gift.xml", bytesOf (laughs) } }), false, "" },
        { "entity expansion", zipOf ({ { "gift.xml", bytesOf (bigLaughs) } }), false, "" },
        { "instruction inside state.xml", zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "state.xml", bytesOf ("<ZunoVST><?p?>x</ZunoVST>") } }), true, "Ann" },
        { "gift.xml ending in a lead byte", zipOf ({ { "gift.xml", juce::MemoryBlock ("<ZunoVSTGift to=\"Ann\">\xFF", 23) } }), false, "" },
        { "state.xml bomb", zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "state.xml", bombText } }), true, "Ann" },
        { "photo bomb", zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "background.jpg", zeros } }), true, "Ann" },
        { "png claiming 100000 x 100000", zipOf ({ { "background.png", pngClaiming (100000, 100000), 0 } }), false, "" },
        { "jpeg claiming 60000 x 60000", zipOf ({ { "background.jpg", jpegClaiming (60000, 60000), 0 } }), false, "" },
        { "truncated jpeg", zipOf ({ { "background.jpg", juce::MemoryBlock (jpegOf (64, 64, juce::Colours::red).getData(), 200), 0 } }), true, "" },
        { "truncated png", zipOf ({ { "background.png", juce::MemoryBlock (pngOf (64, 64, juce::Colours::red).getData(), 60), 0 } }), false, "" },
    };

    TempFolder folder;
    const auto module = makeModule (folder.dir);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // Taken before the first read and compared after the last. The second listing starts two
    // levels above the product folder, so a file written next to that folder would show up as
    // well.
    const auto before = listing (folder.dir), homeBefore = listing (ztest::productFolder().getParentDirectory().getParentDirectory()),
               cwdBefore = listing (cwd);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.dir.getChildFile ("gift.so");
        module.copyFileTo (file);
        appendGift (file, c.payload);
        const auto gift = zuno::gift::read (file);
        EXPECT_EQ (gift.to, c.to);
        if (juce::String (c.name) != "truncated jpeg") // libjpeg pads a cut-off picture; either answer is safe
        {
            EXPECT_EQ (gift.valid, c.valid);
        }
        if (gift.background.isValid())
        {
            EXPECT_LE (gift.background.getWidth(), zuno::gift::maxImageSide);
        }
        // Must happen in each round, because the folder listing is later compared with one made
        // before `gift.so` existed.
        file.deleteFile();
    }
    EXPECT_EQ (listing (folder.dir), before);
    EXPECT_EQ (listing (ztest::productFolder().getParentDirectory().getParentDirectory()), homeBefore);
    EXPECT_EQ (listing (cwd), cwdBefore);
    // This absolute path need not lie below any of the listed folders, so it is checked
    // separately.
    EXPECT_FALSE (juce::File ("/tmp/zuno-escape-abs.txt").exists());
}

TEST (GiftReader, OversizedPayloadIsNotRead)
{
    // A sparse file: the trailer claims a payload beyond what a gift may carry.
    TempFolder folder;
    const auto f = folder.dir.getChildFile ("big.so");
    const juce::int64 length = zuno::gift::maxPayloadBytes + 1;
    ASSERT_EQ (truncate (f.getFullPathName().toRawUTF8(), 0), -1); // file does not exist yet
    f.create();
    // Extends the file to `length` + 10 bytes without writing them, so a huge payload takes almost
    // no disk space. With the 16 trailer bytes the size is `length` + 26, which leaves 10 module
    // bytes as expected below.
    ASSERT_EQ (truncate (f.getFullPathName().toRawUTF8(), (off_t) (length + 10)), 0);
    appendTrailer (f, {}, length);
    juce::int64 reported = 0;
    // The size limit belongs to reading and not to the trailer rule: `cleanSize` still reports
    // this payload, while `read` turns it down.
    EXPECT_EQ (zuno::gift::cleanSize (f, &reported), 10);
    EXPECT_EQ (reported, length);
    EXPECT_FALSE (zuno::gift::read (f).valid);
}

TEST (GiftReader, DecodesPhotosByContent)
{
    struct Case { const char* name; juce::MemoryBlock data; int w, h; };
    const Case cases[] = {
        { "jpeg", jpegOf (33, 17, juce::Colours::white), 33, 17 },
        { "png", pngOf (7, 5, juce::Colours::white), 7, 5 },
        { "gif", juce::MemoryBlock (tinyGif, sizeof (tinyGif)), 1, 1 },
        { "text", bytesOf ("hello, this is no picture"), 0, 0 },
        { "empty", {}, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the bytes are passed, with no name or type, so the format has to be recognised from
        // the content. An image that cannot be decoded is invalid and has width and height 0,
        // which the last two rows expect.
        const auto img = zuno::gift::decodeImage (c.data.getData(), c.data.getSize());
        EXPECT_EQ (img.isValid(), c.w > 0);
        EXPECT_EQ (img.getWidth(), c.w);
        EXPECT_EQ (img.getHeight(), c.h);
        if (img.isValid())
        {
            EXPECT_TRUE (nearColour (img.getPixelAt (c.w / 2, c.h / 2), juce::Colours::white));
        }
    }
}

namespace
{
// A four-colour GIF (red, green, blue, white) of the pixel indices 0, 1, 2, 3.
juce::MemoryBlock fourColourGif (int w, int h, bool interlaced, int minCodeSize = 2, int frameW = -1)
{
    // The high bytes of the screen size are fixed at 0, so `w` and `h` must stay below 256. 0x81
    // announces a global table of four colours, whose 12 bytes follow.
    const unsigned char head[] = { 'G', 'I', 'F', '8', '9', 'a', (unsigned char) w, 0, (unsigned char) h, 0, 0x81, 0, 0,
                                   0xff, 0, 0, 0, 0xff, 0, 0, 0, 0xff, 0xff, 0xff, 0xff };
    juce::MemoryOutputStream out;
    out.write (head, sizeof (head));
    // By default the frame is as wide as the screen. A separate width, written in two bytes, lets
    // a test claim a frame larger than the screen: 40000 is 0x9C40 and is stored as 0x40, 0x9C.
    const int fw = frameW < 0 ? w : frameW;
    // The three data bytes are read from the lowest bit up. The first four codes take 3 bits each:
    // 4 (clear), 0, 1, 2. By then the table has grown to eight codes, so the last two take 4 bits:
    // 3 and 5 (end). Another `minCodeSize` leaves these bytes unchanged, so the picture data no
    // longer fits it.
    const unsigned char frame[] = { 0x2c, 0, 0, 0, 0, (unsigned char) fw, (unsigned char) (fw >> 8), (unsigned char) h, 0,
                                    (unsigned char) (interlaced ? 0x40 : 0), (unsigned char) minCodeSize,
                                    3, 0x44, 0x34, 0x05, 0, 0x3b }; // clear 0 1 2 3 end
    out.write (frame, sizeof (frame));
    return out.getMemoryBlock();
}
} // namespace

namespace
{
// A real PNG of w x h pixels of one grey, one bit a pixel: all zeros
// compress to almost nothing, so a tiny file stands for a huge picture.
juce::MemoryBlock flatPng (juce::uint32 w, juce::uint32 h)
{
    const size_t rowBytes = 1 + (w + 7) / 8; // filter byte, then the row
    std::vector<unsigned char> raw (rowBytes * h, 0);
    // Goes in as the capacity of `packed` and comes back as the number of bytes used. The IDAT
    // chunk must therefore take its length from here and not from the size of the vector.
    uLongf packedSize = compressBound ((uLong) raw.size());
    std::vector<unsigned char> packed (packedSize);
    EXPECT_EQ (compress2 (packed.data(), &packedSize, raw.data(), (uLong) raw.size(), 9), Z_OK);
    juce::MemoryOutputStream out;
    const unsigned char signature[8] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    out.write (signature, 8);
    auto chunk = [&out] (const char* type, const unsigned char* data, size_t n) {
        unsigned char head[8];
        putBe32 (head, (juce::uint32) n);
        std::memcpy (head + 4, type, 4);
        out.write (head, 8);
        // The checksum covers the chunk type and the data but not the length field, so it starts
        // at `head + 4`.
        auto crc = crc32 (0, head + 4, 4);
        // IEND has no data and passes null. Given a null pointer, zlib's `crc32` returns its
        // starting value, which would throw away the checksum already made over the type.
        if (n > 0)
        {
            out.write (data, n);
            crc = crc32 (crc, data, (uInt) n);
        }
        unsigned char tail[4];
        putBe32 (tail, (juce::uint32) crc);
        out.write (tail, 4);
    };
    unsigned char ihdr[13] = {};
    putBe32 (ihdr, w);
    putBe32 (ihdr + 4, h);
    ihdr[8] = 1; // bit depth; colour type 0 (grey), no interlace
    chunk ("IHDR", ihdr, sizeof (ihdr));
    chunk ("IDAT", packed.data(), packedSize);
    chunk ("IEND", nullptr, 0);
    return out.getMemoryBlock();
}

long peakMemoryKb()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    // Linux gives this in kilobytes. It is the highest value since the process started and does
    // not fall when memory is freed, so only the difference between two calls says something about
    // the work in between.
    return u.ru_maxrss;
}
} // namespace

// The builder never makes a photo wider than maxPhotoWidth. A picture that
// claims more is refused from its header: a payload of a few kilobytes must
// not take hundreds of megabytes to find that out.
TEST (GiftReader, PhotosLargerThanTheBuilderMakesAreRefusedBeforeDecoding)
{
    // Each row takes 1 + 16384 / 8 = 2049 bytes, about 8 MB for 4096 rows, and the zeros compress
    // to a few kilobytes. Decoded at three bytes a pixel the picture would need 192 MB, far above
    // the 64 MB allowed below.
    const auto huge = flatPng (16384, 4096);
    ASSERT_LT (huge.getSize(), 20000u);
    {
        // The process's peak so far is far below what decoding would take;
        // what the read adds to it is what counts.
        const long before = peakMemoryKb();
        const auto gift = readGift ({ { "gift.xml", bytesOf (giftXml ("Ann", "", "")) }, { "background.png", huge, 0 } });
        EXPECT_FALSE (gift.background.isValid());
        EXPECT_TRUE (gift.valid) << "the recipient still makes it a gift";
        EXPECT_LT (peakMemoryKb() - before, 64L * 1024) << "kilobytes taken to refuse the photo";
    }
    // It is a real picture, which the builder's own reader (for any photo the
    // user picks) still decodes.
    EXPECT_EQ (zuno::gift::decodeImage (huge.getData(), huge.getSize()).getWidth(), 16384);

    struct Case { const char* name; juce::MemoryBlock photo; int width; };
    // A width of 0 means the photo must be refused. The pairs sit on both sides of each limit:
    // `maxPhotoWidth` for the width and `maxImageSide` for the height, with the other side kept
    // small so that only one limit is tested at a time.
    const Case cases[] = {
        { "png at the builder's width", flatPng (zuno::gift::maxPhotoWidth, 3), zuno::gift::maxPhotoWidth },
        { "png one wider", flatPng (zuno::gift::maxPhotoWidth + 1, 3), 0 },
        { "tall png", flatPng (8, zuno::gift::maxImageSide), 8 },
        { "png one taller", flatPng (8, zuno::gift::maxImageSide + 1), 0 },
        { "png claiming 16384 x 4096", pngClaiming (16384, 4096), 0 },
        { "jpeg at the builder's width", jpegOf (zuno::gift::maxPhotoWidth, 8, juce::Colours::red), zuno::gift::maxPhotoWidth },
        { "jpeg one wider", jpegOf (zuno::gift::maxPhotoWidth + 1, 8, juce::Colours::red), 0 },
        { "gif frame one wider", fourColourGif (4, 4, false, 2, zuno::gift::maxPhotoWidth + 1), 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The JPEG and GIF cases go in under the name `background.png` too, so they also depend on
        // the photo being recognised by its content. There is no `gift.xml`, so validity rests on
        // the photo alone.
        const auto gift = readGift ({ { "background.png", c.photo, 0 } });
        EXPECT_EQ (gift.background.getWidth(), c.width);
        EXPECT_EQ (gift.valid, c.width > 0);
    }
}

TEST (GiftReader, GifPicturesMatchTheFrameworkDecoderAndHostileOnesAreRefused)
{
    // Green is spelt out because `juce::Colours::green` is the darker web colour with a green
    // value of 128, while the GIF table holds 255.
    const juce::Colour colours[] = { juce::Colours::red, juce::Colour (0, 255, 0), juce::Colours::blue, juce::Colours::white };
    struct Case { const char* name; int w, h; bool interlaced; int order[4]; };
    const Case cases[] = {
        { "2 x 2", 2, 2, false, { 0, 1, 2, 3 } },
        { "1 x 4 interlaced", 1, 4, true, { 0, 2, 1, 3 } }, // rows arrive as 0, 2, 1, 3
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto gif = fourColourGif (c.w, c.h, c.interlaced);
        const auto ours = zuno::gift::decodeImage (gif.getData(), gif.getSize());
        // The stream refers to `gif` without copying it, so `gif` must outlive the decoding.
        juce::MemoryInputStream in (gif, false);
        juce::GIFImageFormat framework;
        const auto theirs = framework.decodeImage (in);
        ASSERT_TRUE (ours.isValid());
        ASSERT_TRUE (theirs.isValid());
        ASSERT_EQ (ours.getBounds(), theirs.getBounds());
        for (int i = 0; i < 4; ++i)
        {
            const int x = i % c.w, y = i / c.w;
            EXPECT_EQ (ours.getPixelAt (x, y), theirs.getPixelAt (x, y)) << x << "," << y;
            EXPECT_EQ (ours.getPixelAt (x, y), colours[c.order[i]]) << x << "," << y;
        }
    }

    // Outside input: a code size past 8 (the framework's decoder would index its
    // tables with it), a frame far larger than the screen, and noise in place of
    // the picture data. None may be read out of bounds (run under ASan).
    auto noisy = fourColourGif (40, 40, false);
    juce::MemoryOutputStream noise;
    // The last 6 bytes are the block length, three data bytes, the block terminator and the end
    // byte. Dropping them keeps everything up to the code size, so the noise takes the place of
    // the picture data only.
    noise.write (noisy.getData(), noisy.getSize() - 6);
    juce::Random r (7);
    for (int block = 0; block < 20; ++block)
    {
        // Each data block starts with its length, here the largest possible, and a zero length
        // ends the sequence. The framing thus stays correct and only the codes inside are random,
        // which is why this case is still expected to decode.
        noise.writeByte ((char) 255);
        for (int i = 0; i < 255; ++i)
            noise.writeByte ((char) r.nextInt (256));
    }
    noise.writeByte (0);
    noise.writeByte (0x3b);
    struct Hostile { const char* name; juce::MemoryBlock data; bool decodes; };
    const Hostile hostile[] = {
        { "code size 12", fourColourGif (2, 2, false, 12), false },
        { "code size 30", fourColourGif (2, 2, false, 30), false },
        { "frame 40000 wide", fourColourGif (2, 2, false, 2, 40000), false },
        { "noise", noise.getMemoryBlock(), true },
        { "cut short", juce::MemoryBlock (noisy.getData(), 30), false },
    };
    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.name);
        const auto img = zuno::gift::decodeImage (h.data.getData(), h.data.getSize());
        EXPECT_EQ (img.isValid(), h.decodes);
    }
}

TEST (GiftReader, RandomlyDamagedGiftsAndPhotosAreReadSafely)
{
    // Seeded damage to every byte region of a real gift and of real photos; under
    // ASan this shows any read out of bounds, elsewhere any crash.
    const auto zip = zipOf ({ { "gift.xml", bytesOf (giftXml ("Ann", "Bo", "hi")) }, { "state.xml", bytesOf (stateXml) },
                              { "background.jpg", jpegOf (24, 16, juce::Colours::orange), 0 } });
    const juce::MemoryBlock photos[] = { jpegOf (24, 16, juce::Colours::orange), pngOf (24, 16, juce::Colours::orange),
                                         fourColourGif (2, 2, false) };
    TempFolder folder;
    const auto module = makeModule (folder.dir, 64);
    juce::Random r (2026);
    // Takes the block by value, so the originals stay intact for the next round. It overwrites one
    // to eight random bytes and, in about a quarter of the calls, cuts the block to a random
    // length. The + 1 keeps at least one byte, so there is always a payload for the trailer to
    // describe.
    auto damage = [&r] (juce::MemoryBlock m) {
        auto* b = static_cast<unsigned char*> (m.getData());
        const int flips = 1 + r.nextInt (8);
        for (int i = 0; i < flips; ++i)
            b[r.nextInt ((int) m.getSize())] = (unsigned char) r.nextInt (256);
        if (r.nextInt (4) == 0)
            m.setSize ((size_t) r.nextInt ((int) m.getSize()) + 1);
        return m;
    };
    for (int round = 0; round < 400; ++round)
    {
        const auto file = folder.dir.getChildFile ("gift.so");
        module.copyFileTo (file);
        // Only the ZIP is damaged. The trailer is written afterwards with the length of the
        // damaged block, so each round gets past the trailer rule and reaches the archive reader.
        appendGift (file, damage (zip));
        const auto gift = zuno::gift::read (file);
        // What survives the damage cannot be predicted, so the test checks the rule that must hold
        // for any result: valid exactly when there is a photo or a recipient.
        EXPECT_EQ (gift.valid, gift.background.isValid() || gift.to.isNotEmpty());
        file.deleteFile();

        const auto photo = damage (photos[round % 3]);
        const auto img = zuno::gift::decodeImage (photo.getData(), photo.getSize());
        if (img.isValid())
        {
            EXPECT_LE (img.getWidth(), zuno::gift::maxImageSide);
        }
    }
}

TEST (GiftReader, ProcessWideGiftIsReadOnceFromTheRunningModule)
{
    // Linked into this test program, the module is the executable itself.
    const auto module = zuno::gift::moduleFile();
    EXPECT_TRUE (module.existsAsFile());
    // `/proc/self/exe` is a link to the running program. Both sides are resolved first, so the
    // comparison also holds if `moduleFile` returns a path that is itself a link.
    EXPECT_EQ (module.getLinkedTarget(), juce::File ("/proc/self/exe").getLinkedTarget());

    const zuno::GiftInfo* seen[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&seen, i] { seen[i] = &zuno::gift::get(); });
    for (auto& t : threads)
        t.join();
    for (auto* s : seen)
        EXPECT_EQ (s, &zuno::gift::get());
    EXPECT_FALSE (zuno::gift::get().valid);
    EXPECT_EQ (zuno::gift::get().state, nullptr);
}
