// The embedded resources: the name lookup, the default photo as a decodable
// progressive JPEG, and the two manual variants written into the product folder.
#include "TestSupport.h"
#include "editor/Resources.h"
#include <BinaryData.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace
{
// A missing resource gives an empty string, which the callers' isNotEmpty check turns into a
// failure.
juce::String resourceText (const char* name)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (name, size);
    return data == nullptr ? juce::String() : juce::String::fromUTF8 (data, size);
}

// Returns the id values in document order with repeats kept, as the test for double ids needs
// them.
std::vector<std::string> ids (const juce::String& html)
{
    std::vector<std::string> out;
    const std::string s = html.toStdString();
    // The white space in front keeps out attributes that only end in id, such as data-id.
    const std::regex re ("\\sid=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator (s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        out.push_back ((*it)[1]);
    return out;
}

// Frame marker and colour component count of a JPEG stream: walks the segments
// up to the first start-of-frame.
struct JpegFrame { int marker = 0, width = 0, height = 0, components = 0; };
// Returns all zeros when the data does not start as a JPEG or no frame header turns up before it
// ends.
JpegFrame jpegFrame (const juce::uint8* d, int n)
{
    JpegFrame f;
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return f;
    int p = 2;
    while (p + 4 <= n && d[p] == 0xFF)
    {
        const int marker = d[p + 1];
        // Lengths are stored high byte first and count their own two bytes but not the marker. A
        // segment at p = 2 with length 16 is therefore followed by one at 20.
        const int len = (d[p + 2] << 8) | d[p + 3];
        // C0 to CF are frame headers except C4, C8 and CC, which have other uses. The last
        // condition keeps the read of d[p + 9] inside the data.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && p + 10 <= n)
        {
            f.marker = marker;
            // The byte at p + 4 is the sample precision, and the height comes before the width.
            // The bytes 03 C0 give 3 * 256 + 192 = 960.
            f.height = (d[p + 5] << 8) | d[p + 6];
            f.width = (d[p + 7] << 8) | d[p + 8];
            f.components = d[p + 9];
            return f;
        }
        p += 2 + len;
    }
    return f;
}
} // namespace

TEST (EmbeddedResources, LookupByNameOnly)
{
    struct Case { const char* name; const char* data; int size; const char* original; };
    // The lookup key is the identifier with underscores, compared exactly. The name with a dot is
    // only ever a result.
    const Case cases[] = {
        { "default_bg_jpg", BinaryData::default_bg_jpg, BinaryData::default_bg_jpgSize, "default_bg.jpg" },
        { "Handleiding_html", BinaryData::Handleiding_html, BinaryData::Handleiding_htmlSize, "Handleiding.html" },
        { "HandleidingPublic_html", BinaryData::HandleidingPublic_html, BinaryData::HandleidingPublic_htmlSize, "HandleidingPublic.html" },
        // File names, other spellings, empty and null names find nothing.
        { "default_bg.jpg", nullptr, 0, nullptr },
        { "Default_bg_jpg", nullptr, 0, nullptr },
        { "handleiding_html", nullptr, 0, nullptr },
        { "", nullptr, 0, nullptr },
        { nullptr, nullptr, 0, nullptr },
    };
    for (const auto& c : cases)
    {
        // Starts at -1 so that a failed lookup must be seen to write 0.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (c.name, size), c.data) << (c.name ? c.name : "(null)");
        EXPECT_EQ (size, c.size) << (c.name ? c.name : "(null)");
        const char* original = c.name ? BinaryData::getNamedResourceOriginalFilename (c.name) : nullptr;
        if (c.original == nullptr)
            EXPECT_EQ (original, nullptr);
        else
            EXPECT_STREQ (original, c.original);
    }
    // The photo and the two manuals, nothing else (the typeface has its own table).
    ASSERT_EQ (BinaryData::namedResourceListSize, 3);
    EXPECT_STREQ (BinaryData::namedResourceList[0], "default_bg_jpg");
    EXPECT_STREQ (BinaryData::namedResourceList[1], "Handleiding_html");
    EXPECT_STREQ (BinaryData::namedResourceList[2], "HandleidingPublic_html");
}

TEST (EmbeddedResources, DefaultPhotoIsAProgressiveColourJpeg)
{
    const auto* d = reinterpret_cast<const juce::uint8*> (BinaryData::default_bg_jpg);
    const auto frame = jpegFrame (d, BinaryData::default_bg_jpgSize);
    EXPECT_EQ (frame.marker, 0xC2); // progressive DCT
    EXPECT_EQ (frame.components, 3);
    EXPECT_EQ (frame.width, 960);
    EXPECT_EQ (frame.height, 720);

    const auto img = zui::defaultBackground();
    ASSERT_TRUE (img.isValid());
    EXPECT_EQ (img.getWidth(), 960);
    EXPECT_EQ (img.getHeight(), 720);
    // Dim, with a lit part: the brightest region is far brighter than the mean.
    double sum = 0.0, brightest = 0.0;
    // Every eighth pixel in both directions is enough: 90 rows of 120 samples, which is the
    // divisor of the mean below.
    for (int y = 0; y < 720; y += 8)
        for (int x = 0; x < 960; x += 8)
        {
            const double v = img.getPixelAt (x, y).getBrightness();
            sum += v;
            brightest = std::max (brightest, v);
        }
    const double mean = sum / (90.0 * 120.0);
    EXPECT_LT (mean, 0.3);
    EXPECT_GT (brightest, 2.0 * mean);
    // One shared decoded image for every caller.
    EXPECT_EQ (zui::defaultBackground().getPixelData(), img.getPixelData());
}

TEST (EmbeddedResources, ManualVariantsComeFromOneSource)
{
    const auto full = resourceText ("Handleiding_html");
    const auto pub = resourceText ("HandleidingPublic_html");
    ASSERT_TRUE (full.isNotEmpty() && pub.isNotEmpty());
    // The public variant has fewer chapters. ManualFileHoldsTheVariantAskedForLast also relies on
    // the two sizes being different.
    EXPECT_LT (pub.getNumBytesAsUTF8(), full.getNumBytesAsUTF8());

    const std::vector<std::string> pages { "synth", "master", "drums", "pads", "mixer", "fx", "rec", "song" };
    for (const auto* text : { &full, &pub })
    {
        // The address tells the variants apart, so the list needs no flag of its own.
        const bool isFull = text == &full;
        SCOPED_TRACE (isFull ? "full" : "public");
        EXPECT_TRUE (text->startsWith ("<!DOCTYPE html>"));
        EXPECT_TRUE (text->contains ("<html lang=\"nl\">"));
        EXPECT_TRUE (text->contains ("<meta charset=\"utf-8\">"));
        EXPECT_TRUE (text->contains ("<style>"));
        // Self-contained: nothing is fetched from elsewhere.
        for (const char* external : { "<link", "<script", "<img", "src=", "http://", "https://", "@import" })
            EXPECT_FALSE (text->contains (external)) << external;
        // Valid UTF-8 without a byte-order mark (Dutch text with accents survives).
        int size = 0;
        // Checks the bytes as they are embedded, before any conversion into a String.
        const char* raw = BinaryData::getNamedResource (isFull ? "Handleiding_html" : "HandleidingPublic_html", size);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (raw, size));
        // A UTF-8 byte-order mark begins with EF.
        EXPECT_FALSE (size >= 3 && (juce::uint8) raw[0] == 0xEF);
        EXPECT_TRUE (text->contains (juce::CharPointer_UTF8 ("kopi\xc3\xabren")));

        const auto all = ids (*text);
        const std::set<std::string> unique (all.begin(), all.end());
        // The set drops repeats, so equal sizes mean that no id occurs twice.
        EXPECT_EQ (unique.size(), all.size()) << "an id is used twice";
        EXPECT_EQ (unique.count ("wijzigingen"), 1u);
        for (const auto& page : pages)
            EXPECT_EQ (unique.count (page), 1u) << page;
        // The chapters atem and stream belong to the full variant; the public one must not have
        // them.
        EXPECT_EQ (unique.count ("atem"), isFull ? 1u : 0u);
        EXPECT_EQ (unique.count ("stream"), isFull ? 1u : 0u);
        // Every in-page link leads to an anchor of the same variant.
        const std::string s = text->toStdString();
        const std::regex href ("href=\"#([^\"]*)\"");
        // The ids come from the same text, so a link in the public variant to a chapter it lacks
        // is caught here.
        for (auto it = std::sregex_iterator (s.begin(), s.end(), href); it != std::sregex_iterator(); ++it)
            EXPECT_EQ (unique.count ((*it)[1]), 1u) << "dangling link #" << (*it)[1];
        // The change list is the last chapter.
        EXPECT_GT (text->indexOf ("id=\"wijzigingen\""), text->indexOf ("id=\"song\""));
        EXPECT_TRUE (text->contains ("2.9.1"));
    }
    // The names of the left-out pages may not appear in the running text either.
    EXPECT_FALSE (pub.contains ("ATEM-pagina"));
    EXPECT_FALSE (pub.contains ("STREAM-pagina"));
}

TEST (EmbeddedResources, ManualFileHoldsTheVariantAskedForLast)
{
    // Both variants are written under this one name, so each call may have to replace what the
    // other left there.
    const auto target = ztest::productFolder().getChildFile ("Handleiding.html");
    target.deleteFile();
    auto bytes = [] (const juce::File& f) { juce::MemoryBlock m; f.loadFileAsData (m); return m; };
    const juce::MemoryBlock fullData (BinaryData::Handleiding_html, (size_t) BinaryData::Handleiding_htmlSize);
    const juce::MemoryBlock pubData (BinaryData::HandleidingPublic_html, (size_t) BinaryData::HandleidingPublic_htmlSize);

    EXPECT_EQ (manualFile (false), target);
    EXPECT_EQ (bytes (target), pubData);
    EXPECT_EQ (manualFile (true), target);
    EXPECT_EQ (bytes (target), fullData);

    // A file of the right size is taken as it is, content unread.
    juce::MemoryBlock sameSize ((size_t) BinaryData::Handleiding_htmlSize, true);
    target.replaceWithData (sameSize.getData(), sameSize.getSize());
    manualFile (true);
    EXPECT_EQ (bytes (target), sameSize);
    // Any other size is rewritten.
    target.replaceWithText ("old manual");
    manualFile (true);
    EXPECT_EQ (bytes (target), fullData);

    // The argument of manualUrl decides whether the address ends in the anchor of the change list,
    // the id that both variants have.
    EXPECT_EQ (manualUrl (false).toString (true), juce::URL (target).toString (true));
    EXPECT_TRUE (manualUrl (true).toString (true).endsWith ("Handleiding.html#wijzigingen"));
    // Leaves no manual behind in the product folder.
    target.deleteFile();
}
