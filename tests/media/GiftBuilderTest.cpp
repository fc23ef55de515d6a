// Gift editions built from the plug-in files of this build tree (copied into
// temporary folders first): archive layout, module copies with exactly one
// trailer, the photo, the read-me, naming, and failures that leave nothing
// behind.
#include "TestSupport.h"
#include "media/Gift.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{
using ztest::TempFolder;
namespace gift = zuno::gift;

// Runs a program, returning its standard output; fails the test on a
// non-zero exit.
juce::String run (const juce::StringArray& args)
{
    // Reads the output to its end before waiting: a child that prints more than the pipe holds
    // would otherwise block on writing while this side waits for it to exit.
    juce::ChildProcess p;
    if (! p.start (args, juce::ChildProcess::wantStdOut))
    {
        // The non-fatal macro is needed because gtest's fatal ones only compile in functions
        // returning void. The caller carries on with an empty string.
        ADD_FAILURE() << "could not start " << args[0];
        return {};
    }
    const auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish (60000);
    EXPECT_EQ (p.getExitCode(), 0u) << args.joinIntoString (" ");
    return out;
}

int modeOf (const juce::File& f)
{
    // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file type,
    // so a regular executable gives 0755 rather than 0100755. A failed stat gives -1, which equals
    // no real mode.
    struct stat st {};
    return ::stat (f.getFullPathName().toRawUTF8(), &st) == 0 ? (int) (st.st_mode & 07777) : -1;
}

juce::MemoryBlock bytesOf (const juce::File& f)
{
    // A file that cannot be loaded gives an empty block, not a failure, so comparing two missing
    // files would pass; callers check existence or size where that matters.
    juce::MemoryBlock mb;
    f.loadFileAsData (mb);
    return mb;
}

juce::MemoryBlock randomBytes (int size, int seed)
{
    // The same size and seed give the same bytes on every run. Callers use different seeds so that
    // mixed-up files show as unequal.
    juce::MemoryBlock mb ((size_t) size);
    juce::Random r (seed);
    for (int i = 0; i < size; ++i)
        static_cast<char*> (mb.getData())[i] = (char) r.nextInt (256);
    return mb;
}

void writePhoto (const juce::File& f, int w, int h)
{
    // The image starts uncleared, which is fine because the gradient fills every pixel. A gradient
    // also gives the JPEG real content to encode.
    juce::Image img (juce::Image::RGB, w, h, false);
    {
        // The inner scope ends the drawing context before the image is encoded.
        juce::Graphics g (img);
        g.setGradientFill (juce::ColourGradient (juce::Colours::orange, 0, 0, juce::Colours::navy, (float) w, (float) h, false));
        g.fillAll();
    }
    juce::JPEGImageFormat jpeg;
    // A FileOutputStream on an existing file appends. Without the delete, a second photo at the
    // same path would follow the first one, and a decoder would still see the old picture.
    f.deleteFile();
    juce::FileOutputStream out (f);
    // A failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE (jpeg.writeImageToStream (img, out));
}

// The payload that a module copy carries, read back from its end.
juce::MemoryBlock payloadOf (const juce::File& module)
{
    // cleanSize returns where the module's own bytes end, which is where the payload starts, and
    // gives the payload's length through the pointer. For a 5000-byte module with a 700-byte
    // payload this reads bytes 5000 to 5699 and leaves the 16-byte trailer. Without a payload the
    // length is 0 and the block stays empty.
    juce::int64 length = 0;
    const auto clean = gift::cleanSize (module, &length);
    juce::MemoryBlock mb;
    juce::FileInputStream in (module);
    if (length > 0 && in.setPosition (clean))
        in.readIntoMemoryBlock (mb, (ssize_t) length);
    return mb;
}

// Exactly one trailer: the clean part is the plain module byte for byte, and
// the payload before the trailer is a ZIP archive with no trailer of its own.
void expectOneTrailer (const juce::File& copy, const juce::File& plain)
{
    juce::int64 length = 0;
    const auto clean = gift::cleanSize (copy, &length);
    ASSERT_GT (length, 0) << copy.getFullPathName();
    const auto plainBytes = bytesOf (plain);
    // If an earlier gift's payload had been kept, the clean part would be longer than the plain
    // module by that payload and its trailer.
    EXPECT_EQ (clean, (juce::int64) plainBytes.getSize()) << copy.getFullPathName();
    const auto all = bytesOf (copy);
    // Guards the comparison below, which reads as many bytes from the copy as the plain module
    // has.
    ASSERT_GE (all.getSize(), plainBytes.getSize());
    EXPECT_EQ (std::memcmp (all.getData(), plainBytes.getData(), plainBytes.getSize()), 0) << "the module's own bytes are unchanged";
    const auto payload = payloadOf (copy);
    // A trailer is 16 bytes, so a shorter payload would make the next check read before the start
    // of the block.
    ASSERT_GE (payload.getSize(), 16u);
    EXPECT_NE (std::memcmp (static_cast<const char*> (payload.getData()) + payload.getSize() - 16, "ZUNOGIFT", 8), 0);
    // This is the signature of a ZIP local file header. An archive without entries starts
    // differently, so the check also demands at least one entry.
    EXPECT_EQ (std::memcmp (payload.getData(), "PK\x03\x04", 4), 0);
}

std::unique_ptr<juce::XmlElement> lookSettings()
{
    auto s = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
    s->setAttribute ("bgDim", 0.6);
    s->setAttribute ("panelAlpha", 0.2);
    s->setAttribute ("theme", 3);
    s->setAttribute ("scale", 1.0);
    return s;
}

// A private temporary folder for the builder's staging (TMPDIR), copies of
// the built plug-in files, a photo and a request; restores TMPDIR and clears
// the Gifts folder when done.
struct GiftBench
{
    TempFolder folder;
    juce::File tmp, sources;
    gift::ModuleFiles plain;   // the copies of the built files
    gift::ModuleFiles modules; // what the build is given
    juce::File photo, manual;
    gift::Request request;
    // Empty when TMPDIR was not set; the destructor then unsets the variable instead of setting it
    // to an empty text.
    juce::String oldTmp;

    GiftBench()
    {
        tmp = folder.dir.getChildFile ("tmp");
        sources = folder.dir.getChildFile ("src");
        tmp.createDirectory();
        sources.createDirectory();
        if (const char* t = std::getenv ("TMPDIR"))
            oldTmp = t;
        // The environment belongs to the whole process, so benches must live one after another, as
        // in the loops below, not side by side.
        setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);
        // Gifts left by an earlier run would push the first name to "ZunoVST voor Anna (2).zip"
        // and break the name checks.
        gifts().deleteRecursively();

        photo = folder.dir.getChildFile ("photo.jpg");
        writePhoto (photo, 800, 500);
        manual = folder.dir.getChildFile ("manual.html");
        manual.replaceWithText ("<html>handleiding</html>");
        // The spaces are deliberate: file names, the payload and the read-me are all expected to
        // show "Anna".
        request.to = "  Anna  ";
        request.from = "Bas";
        // The line break must come back from the payload as a bare LF but appear in the read-me as
        // CR LF.
        request.message = "Veel plezier!\nGroetjes";
        request.photo = photo;
        request.settings = lookSettings();
        request.state = juce::parseXML ("<ZunoVST presetName=\"Voor Anna\" bpm=\"97\"/>");
    }

    ~GiftBench()
    {
        if (oldTmp.isNotEmpty())
            setenv ("TMPDIR", oldTmp.toRawUTF8(), 1);
        else
            unsetenv ("TMPDIR");
        // Also removes the plain file that one failure case puts in the folder's place, so the
        // next bench can start normally.
        gifts().deleteRecursively();
    }

    static juce::File gifts() { return ztest::productFolder().getChildFile ("Gifts"); }

    // Copies of the files this tree built, the VST3 module inside a bundle.
    void useBuiltFiles()
    {
#if defined(ZUNO_BUILT_VST3_MODULE) && defined(ZUNO_BUILT_APP)
        const juce::File builtModule (ZUNO_BUILT_VST3_MODULE);
        // Assertions here, like the skip below, leave only this function. A test that calls it has
        // to look at IsSkipped() itself before going on.
        ASSERT_TRUE (builtModule.existsAsFile()) << builtModule.getFullPathName();
        plain.plugin = sources.getChildFile ("ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so");
        plain.plugin.getParentDirectory().createDirectory();
        ASSERT_TRUE (builtModule.copyFileTo (plain.plugin));
        // The destination is assigned inside the call, so plain.app names the copy that the later
        // comparisons read.
        ASSERT_TRUE (juce::File (ZUNO_BUILT_APP).copyFileTo (plain.app = sources.getChildFile ("ZunoVST")));
#if defined(ZUNO_BUILT_CLAP)
        ASSERT_TRUE (juce::File (ZUNO_BUILT_CLAP).copyFileTo (plain.clap = sources.getChildFile ("ZunoVST.clap")));
#endif
        modules = plain;
#else
        GTEST_SKIP() << "this build has no plug-in files";
#endif
    }

    // Small stand-ins of random (incompressible) bytes.
    void useFixtureFiles (int size)
    {
        plain.plugin = sources.getChildFile ("ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so");
        plain.plugin.getParentDirectory().createDirectory();
        // Random bytes hardly shrink when zipped, so the size given here predicts the size of the
        // ZIP: three files of 200 KiB make about 600 KiB, which the disk-full cases rely on.
        plain.plugin.replaceWithData (randomBytes (size, 1).getData(), (size_t) size);
        plain.clap = sources.getChildFile ("ZunoVST.clap");
        plain.clap.replaceWithData (randomBytes (size, 2).getData(), (size_t) size);
        plain.app = sources.getChildFile ("ZunoVST");
        plain.app.replaceWithData (randomBytes (size, 3).getData(), (size_t) size);
        // Tests may replace modules afterwards, while plain keeps the untouched files to compare
        // against.
        modules = plain;
    }

    juce::Result build (juce::File& zip) { return gift::build (request, modules, manual, zip); }

    juce::StringArray stagingLeft() const
    {
        // Looking at the top level is enough, since anything left deeper down has a parent folder
        // here. Names are returned instead of a count so that a failing check can print them.
        juce::StringArray names;
        for (auto& f : tmp.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        return names;
    }

    juce::StringArray giftsListing() const
    {
        // Searches subfolders too, so a partial file in a nested folder would show. If the Gifts
        // path is missing or is a plain file, the list is empty.
        juce::StringArray names;
        for (auto& f : gifts().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
            names.add (f.getRelativePathFrom (gifts()));
        return names;
    }
};

using ztest::DiskFullAfter;
} // namespace

TEST (GiftBuilder, GiftOfTheBuiltPluginFiles)
{
    GiftBench bench;
    bench.useBuiltFiles();
    if (testing::Test::IsSkipped())
        return;
    // Overwrites the bench's 800 x 500 photo at the path the request already holds, so the build
    // has to scale it down.
    writePhoto (bench.photo, 4800, 3000);

    juce::File zip;
    const auto result = bench.build (zip);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (zip, GiftBench::gifts().getChildFile ("ZunoVST voor Anna.zip"));
    EXPECT_EQ (bench.giftsListing(), juce::StringArray ("ZunoVST voor Anna.zip")) << "no partial files";
    EXPECT_TRUE (bench.stagingLeft().isEmpty()) << bench.stagingLeft().joinIntoString (", ");

    // What unzip sees, as the recipient will.
    juce::StringArray entries;
    // The -Z1 option prints one entry name per line and nothing else, so each line is a path
    // inside the archive.
    entries.addLines (run ({ "unzip", "-Z1", zip.getFullPathName() }).trim());
    // A set, because the order of entries in the outer ZIP does not matter here; the payload's
    // order is checked separately below.
    const std::set<juce::String> got (entries.begin(), entries.end());
    std::set<juce::String> want { "ZunoVST voor Anna/ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so", "ZunoVST voor Anna/ZunoVST",
                                  "ZunoVST voor Anna/Handleiding.html", "ZunoVST voor Anna/LEESMIJ.txt" };
    if (bench.plain.clap != juce::File())
        want.insert ("ZunoVST voor Anna/ZunoVST.clap");
    EXPECT_EQ (got, want) << entries.joinIntoString ("\n");

    const auto out = bench.folder.dir.getChildFile ("out");
    run ({ "unzip", "-q", zip.getFullPathName(), "-d", out.getFullPathName() });
    const auto root = out.getChildFile ("ZunoVST voor Anna");
    // unzip applies the Unix modes recorded in the archive, so this shows that the builder wrote
    // them, not just that the file came through.
    EXPECT_EQ (modeOf (root.getChildFile ("ZunoVST")), 0755) << "the stand-alone app still runs once unpacked";
    EXPECT_EQ (modeOf (root.getChildFile ("LEESMIJ.txt")), 0644);
    struct Copy { juce::File copy, plain; };
    std::vector<Copy> copies { { root.getChildFile ("ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so"), bench.plain.plugin },
                               { root.getChildFile ("ZunoVST"), bench.plain.app } };
    if (bench.plain.clap != juce::File())
        copies.push_back ({ root.getChildFile ("ZunoVST.clap"), bench.plain.clap });

    // The plug-in's payload serves as the reference for all copies, so each comparison in the loop
    // is against the same bytes.
    const auto payload = payloadOf (copies[0].copy);
    for (auto& c : copies)
    {
        expectOneTrailer (c.copy, c.plain);
        EXPECT_EQ (payloadOf (c.copy), payload) << "every copy carries the same payload";
    }

    // The payload's own entries, in order, the photo stored as it is.
    const auto payloadFile = bench.folder.dir.getChildFile ("payload.zip");
    // The payload is a complete ZIP archive in its own right, so unzip can open it once it is cut
    // out of the module.
    payloadFile.replaceWithData (payload.getData(), payload.getSize());
    juce::StringArray inner;
    inner.addLines (run ({ "unzip", "-Z1", payloadFile.getFullPathName() }).trim());
    EXPECT_EQ (inner, juce::StringArray ({ "gift.xml", "state.xml", "background.jpg" }));
    // Naming the entry limits the verbose listing to the photo; otherwise a stored XML entry could
    // satisfy the check.
    EXPECT_TRUE (run ({ "unzip", "-Z", "-v", payloadFile.getFullPathName(), "background.jpg" }).contains ("none (stored)"));

    const auto info = gift::read (copies[0].copy);
    EXPECT_TRUE (info.valid);
    EXPECT_EQ (info.to, "Anna");
    EXPECT_EQ (info.from, "Bas");
    EXPECT_EQ (info.message, "Veel plezier!\nGroetjes");
    EXPECT_EQ (info.background.getWidth(), 2400) << "4800 x 3000 becomes 2400 x 1500";
    EXPECT_EQ (info.background.getHeight(), 1500);
    ASSERT_NE (info.state, nullptr);
    EXPECT_EQ (info.state->getStringAttribute ("presetName"), "Voor Anna");
    ASSERT_NE (info.settings, nullptr);
    EXPECT_EQ (info.settings->getIntAttribute ("theme"), 3);

    const auto readMe = root.getChildFile ("LEESMIJ.txt").loadFileAsString();
    EXPECT_TRUE (readMe.startsWith ("ZunoVST - speciaal voor Anna\r\nVan: Bas\r\n\r\nVeel plezier!\r\nGroetjes\r\n\r\nInstalleren:\r\n"))
        << readMe;
    EXPECT_EQ (root.getChildFile ("Handleiding.html").loadFileAsString(), "<html>handleiding</html>");
}

TEST (GiftBuilder, GiftOfAGift)
{
    GiftBench bench;
    bench.useBuiltFiles();
    if (testing::Test::IsSkipped())
        return;
    // Only the plug-in is given; the blank files stand for a CLAP and an app that are not there,
    // and the build must succeed without them.
    bench.modules = { bench.plain.plugin, {}, {} };
    juce::File first;
    ASSERT_TRUE (bench.build (first).wasOk());
    const auto out = bench.folder.dir.getChildFile ("out");
    run ({ "unzip", "-q", first.getFullPathName(), "-d", out.getFullPathName() });
    const auto gifted = out.getChildFile ("ZunoVST voor Anna/ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so");
    ASSERT_TRUE (gifted.existsAsFile());

    // The recipient passes it on from inside the gift edition.
    bench.modules = { gifted, {}, {} };
    // The slash has to go from file and folder names, giving "MixB", but stays in the payload and
    // the read-me, where it is only text.
    bench.request.to = "Mix/B";
    bench.request.state = juce::parseXML ("<ZunoVST presetName=\"Voor Mix\"/>");
    juce::File second;
    ASSERT_TRUE (bench.build (second).wasOk());
    EXPECT_EQ (second.getFileName(), "ZunoVST voor MixB.zip");
    const auto out2 = bench.folder.dir.getChildFile ("out2");
    run ({ "unzip", "-q", second.getFullPathName(), "-d", out2.getFullPathName() });
    const auto regifted = out2.getChildFile ("ZunoVST voor MixB/ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so");
    // Compared with the plain module, not with the gifted one: only then does a leftover first
    // payload show up as extra bytes.
    expectOneTrailer (regifted, bench.plain.plugin);
    const auto info = gift::read (regifted);
    EXPECT_EQ (info.to, "Mix/B");
    ASSERT_NE (info.state, nullptr);
    EXPECT_EQ (info.state->getStringAttribute ("presetName"), "Voor Mix");
    EXPECT_TRUE (out2.getChildFile ("ZunoVST voor MixB/LEESMIJ.txt").loadFileAsString().startsWith ("ZunoVST - speciaal voor Mix/B\r\n"));
    EXPECT_TRUE (bench.stagingLeft().isEmpty());
}

TEST (GiftBuilder, NamesThatAreTakenOrLookLikePaths)
{
    GiftBench bench;
    bench.useFixtureFiles (1000);
    juce::File first;
    ASSERT_TRUE (bench.build (first).wasOk());
    EXPECT_EQ (first.getFileName(), "ZunoVST voor Anna.zip");

    // The same recipient again: numbered names, earlier gifts untouched.
    const auto firstBytes = bytesOf (first);
    // Numbering starts at 2 because the first gift carries no number.
    for (auto* name : { "ZunoVST voor Anna (2).zip", "ZunoVST voor Anna (3).zip" })
    {
        juce::File zip;
        ASSERT_TRUE (bench.build (zip).wasOk());
        EXPECT_EQ (zip.getFileName(), name);
    }
    EXPECT_EQ (bytesOf (first), firstBytes);

    // A recipient written like a path still lands in the Gifts folder.
    bench.request.to = "../../x";
    juce::File zip;
    ASSERT_TRUE (bench.build (zip).wasOk());
    EXPECT_EQ (zip.getParentDirectory(), GiftBench::gifts());
    // Only the two slashes are dropped, so "../../x" becomes "....x", which no longer climbs out
    // of a folder.
    EXPECT_EQ (zip.getFileName(), "ZunoVST voor ....x.zip");
    // From Gifts, "../../x" would go up to the product folder, then to its parent, and end at x
    // there.
    EXPECT_FALSE (ztest::productFolder().getParentDirectory().getChildFile ("x").exists());
    EXPECT_TRUE (bench.stagingLeft().isEmpty());
}

TEST (GiftBuilder, FailuresLeaveNothingBehind)
{
    struct Case
    {
        // Shown by SCOPED_TRACE, so that a failure inside the loop names its case.
        const char* what;
        // Runs after the fixture files are in place and before the Gifts folder is listed, so what
        // it changes counts as the starting state.
        std::function<void (GiftBench&)> setUp;
        const char* message;
        // In bytes; 0 means that the case runs without a limit.
        rlim_t diskFullAfter = 0;
    };
    // The fixture modules are 200 KiB each. A limit of 100 KiB stops the first copy, and 400 KiB
    // leaves room for a single module but not for the ZIP of about 600 KiB. To reach the app's own
    // message, its case clears the plug-in and the CLAP, so the app is the first file copied.
    const Case cases[] = {
        { "blank recipient", [] (GiftBench& b) { b.request.to = " \t "; }, "Vul in voor wie het cadeau is." },
        { "recipient that is only a path", [] (GiftBench& b) { b.request.to = "/../"; }, "Vul in voor wie het cadeau is." },
        { "no photo", [] (GiftBench& b) { b.request.photo = b.folder.dir.getChildFile ("missing.jpg"); }, "Kies een achtergrondfoto." },
        { "photo is a folder", [] (GiftBench& b) { b.request.photo = b.folder.dir; }, "Kies een achtergrondfoto." },
        { "no module files", [] (GiftBench& b) { b.modules = {}; }, "ZunoVST-bestand niet gevonden." },
        { "photo that does not decode",
          [] (GiftBench& b) { b.photo.replaceWithData (randomBytes (5000, 9).getData(), 5000); }, "De foto kan niet worden gelezen." },
        { "photo cut short",
          [] (GiftBench& b) {
              // The first 200 bytes keep the start of a real JPEG, so the file still looks like
              // one but lacks the picture. They are read into memory first because the same file
              // is then overwritten.
              auto bytes = bytesOf (b.photo);
              b.photo.replaceWithData (bytes.getData(), 200);
          },
          "De foto kan niet worden gelezen." },
        { "Gifts folder refuses writes", [] (GiftBench&) { GiftBench::gifts().replaceWithText ("not a folder"); },
          "Kon het zip-bestand niet schrijven." },
        { "disk full while writing the ZIP", [] (GiftBench&) {}, "Kon het zip-bestand niet schrijven.", 400 * 1024 },
        { "disk full while copying the plug-in", [] (GiftBench&) {}, "Kon de plugin niet kopi\xc3\xab" "ren.", 100 * 1024 },
        { "disk full while copying the app",
          [] (GiftBench& b) { b.modules.plugin = b.modules.clap = juce::File(); }, "Kon de app niet kopi\xc3\xab" "ren.", 100 * 1024 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new bench for each case, so one case's changes to the request, files or folders do not
        // reach the next.
        GiftBench bench;
        bench.useFixtureFiles (200 * 1024);
        c.setUp (bench);
        const auto before = bench.giftsListing();
        juce::File zip;
        juce::Result result = juce::Result::ok();
        {
            // The limit covers the build alone. It is lifted at the end of this block, before the
            // checks list folders and gtest writes its output.
            std::unique_ptr<DiskFullAfter> full;
            if (c.diskFullAfter > 0)
                full = std::make_unique<DiskFullAfter> (c.diskFullAfter);
            result = bench.build (zip);
        }
        // An unexpected success has an empty message and fails here too. fromUTF8 is needed
        // because the expected texts contain multi-byte characters.
        EXPECT_EQ (result.getErrorMessage(), juce::String::fromUTF8 (c.message));
        EXPECT_TRUE (bench.stagingLeft().isEmpty()) << bench.stagingLeft().joinIntoString (", ");
        EXPECT_EQ (bench.giftsListing(), before) << "no ZIP, whole or partial";
    }
}

TEST (GiftBuilder, PhotoWidthAndReadMe)
{
    // Photo sizes through a payload and back.
    struct Size { int w, h, wantW, wantH; };
    // 2400 is the widest a photo may stay. The cases cover halving, the exact limit, one pixel
    // over it, and a small photo that must not be enlarged. At 2401 x 1 the scaled height is
    // 0.9996, which has to end up as 1 and not as 0.
    for (auto s : { Size { 4800, 3000, 2400, 1500 }, Size { 2400, 10, 2400, 10 }, Size { 2401, 1, 2400, 1 }, Size { 30, 20, 30, 20 } })
    {
        GiftBench bench;
        writePhoto (bench.photo, s.w, s.h);
        juce::MemoryBlock payload;
        // Payloads are made directly from the request, so this bench needs no module files.
        ASSERT_TRUE (gift::makePayload (bench.request, payload).wasOk());
        const auto module = bench.folder.dir.getChildFile ("m.so");
        // Any bytes will do as the module, since the gift is found from the end of the file.
        module.replaceWithData (randomBytes (100, 4).getData(), 100);
        ASSERT_TRUE (gift::writeWithPayload (module, module.getSiblingFile ("g.so"), payload));
        const auto info = gift::read (module.getSiblingFile ("g.so"));
        EXPECT_EQ (info.background.getWidth(), s.wantW) << s.w << " x " << s.h;
        EXPECT_EQ (info.background.getHeight(), s.wantH) << s.w << " x " << s.h;
    }

    struct Text { const char* from; const char* message; const char* head; };
    // An empty sender leaves out the "Van:" line, while one of only spaces keeps the line with
    // nothing after it. In the last text the outer spaces go and the mixed line ends all become CR
    // LF.
    const Text texts[] = {
        { "", "", "ZunoVST - speciaal voor Anna\r\n\r\nInstalleren:\r\n" },
        { "   ", "", "ZunoVST - speciaal voor Anna\r\nVan: \r\n\r\nInstalleren:\r\n" },
        { "", " a\r\nb\nc ", "ZunoVST - speciaal voor Anna\r\n\r\na\r\nb\r\nc\r\n\r\nInstalleren:\r\n" },
    };
    for (auto& t : texts)
    {
        gift::Request r;
        r.to = " Anna ";
        r.from = t.from;
        r.message = t.message;
        const auto text = gift::readMeText (r);
        EXPECT_TRUE (text.startsWith (t.head)) << text;
        EXPECT_TRUE (text.endsWith ("Zonder DAW: start ZunoVST (stand-alone).\r\n")) << text;
        // Once all CR LF pairs are removed, any CR or LF still found must have stood alone.
        EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1) << "every line ends with CR LF";
    }
}

TEST (GiftBuilder, WriteWithPayloadReplacesWholeOrNotAtAll)
{
    TempFolder folder;
    const auto source = folder.dir.getChildFile ("src.so");
    source.replaceWithData (randomBytes (5000, 5).getData(), 5000);
    // Neither sub nor dir exists yet, so the write has to create them.
    const auto target = folder.dir.getChildFile ("sub/dir/ZunoVST.so");
    auto payload = randomBytes (700, 6);
    // Gives the random payload a ZIP signature, which expectOneTrailer looks for at its start.
    std::memcpy (payload.getData(), "PK\x03\x04", 4);
    ASSERT_TRUE (gift::writeWithPayload (source, target, payload));
    // Module, payload and the 16-byte trailer: 5716 bytes in all.
    EXPECT_EQ (target.getSize(), 5000 + 700 + 16);
    expectOneTrailer (target, source);

    // A failed write leaves the earlier file as it was, and no partial file.
    const auto before = bytesOf (target);
    {
        // 2000 bytes is less than the source alone, so the write stops partway. The limit ends
        // with the block, before the target is read again.
        DiskFullAfter full (2000);
        EXPECT_FALSE (gift::writeWithPayload (source, target, randomBytes (900, 7)));
    }
    EXPECT_EQ (bytesOf (target), before);
    // The one entry is the target itself; a partial file left beside it would make two.
    EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A missing source must be noticed before the existing target is touched.
    EXPECT_FALSE (gift::writeWithPayload (folder.dir.getChildFile ("missing.so"), target, payload));
    EXPECT_EQ (bytesOf (target), before);
}

TEST (GiftBuilder, FindsTheUsersCopiesAndItsOwnFile)
{
    // Running as an executable (this test program stands for the stand-alone
    // app): the app is this file, the plug-ins are the user's installed ones.
    const auto m = gift::installedModuleFiles();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // Only paths are compared, so the user need not have the plug-ins installed.
    EXPECT_EQ (m.plugin, home.getChildFile (".vst3/ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so"));
    EXPECT_EQ (m.clap, home.getChildFile (".clap/ZunoVST.clap"));
    EXPECT_EQ (m.app, juce::File::getSpecialLocation (juce::File::currentExecutableFile));
}

TEST (GiftBuilder, TheBundleTravelsWholeButNoLinks)
{
    GiftBench bench;
    bench.useFixtureFiles (1000);
    // Three steps up from the module: x86_64-linux, Contents, then the ZunoVST.vst3 bundle folder.
    const auto bundle = bench.plain.plugin.getParentDirectory().getParentDirectory().getParentDirectory();
    bundle.getChildFile ("Contents/Resources").createDirectory();
    bundle.getChildFile ("Contents/Resources/moduleinfo.json").replaceWithText ("{}");
    const auto secret = bench.folder.dir.getChildFile ("secret.txt");
    secret.replaceWithText ("not for the gift");
    ASSERT_TRUE (secret.createSymbolicLink (bundle.getChildFile ("Contents/Resources/link.txt"), true));
    // This link points at the bench folder, which contains the bundle itself, so following it
    // would lead round in circles.
    ASSERT_TRUE (bench.folder.dir.createSymbolicLink (bundle.getChildFile ("Contents/folder-link"), true));

    juce::File zip;
    ASSERT_TRUE (bench.build (zip).wasOk());
    juce::StringArray entries;
    entries.addLines (run ({ "unzip", "-Z1", zip.getFullPathName() }).trim());
    EXPECT_TRUE (entries.contains ("ZunoVST voor Anna/ZunoVST.vst3/Contents/Resources/moduleinfo.json"));
    // Both links have "link" in their names, and anything reached through the folder link would
    // carry it in its path.
    for (auto& e : entries)
        EXPECT_FALSE (e.contains ("link")) << e;
    // The exact count also catches a linked file that was packed under some different name.
    EXPECT_EQ (entries.size(), 6) << entries.joinIntoString ("\n"); // module, resource, CLAP, app, manual, read-me
}
