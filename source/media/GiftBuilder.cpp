// Builds gift editions: the payload archive, module copies that carry it, the
// read-me, and the ZIP file the user hands over.
#include "media/Gift.h"
#include "core/ProductFolder.h"
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zuno::gift
{
namespace
{
// Exactly eight characters with no terminating zero, so it has to be written with an explicit
// length of 8 and must not be handled as a C string.
constexpr char marker[8] = { 'Z', 'U', 'N', 'O', 'G', 'I', 'F', 'T' };
// The buffer never grows past this: write() takes only what still fits and flushes as soon as the
// buffer is full.
constexpr int streamBufferBytes = 16384;

// The texts the user sees, carried back in a juce::Result. They go through fromUTF8 because some
// hold bytes beyond ASCII, such as \xc3\xab for the e with two dots.
const juce::String msgNoRecipient = juce::String::fromUTF8 ("Vul in voor wie het cadeau is.");
const juce::String msgNoPhoto = juce::String::fromUTF8 ("Kies een achtergrondfoto.");
const juce::String msgNoModule = juce::String::fromUTF8 ("ZunoVST-bestand niet gevonden.");
const juce::String msgBadPhoto = juce::String::fromUTF8 ("De foto kan niet worden gelezen.");
const juce::String msgPluginCopy = juce::String::fromUTF8 ("Kon de plugin niet kopi\xc3\xab" "ren.");
const juce::String msgAppCopy = juce::String::fromUTF8 ("Kon de app niet kopi\xc3\xab" "ren.");
const juce::String msgZip = juce::String::fromUTF8 ("Kon het zip-bestand niet schrijven.");

//==============================================================================
// A buffered output stream on a file that it creates itself: exclusively
// (an existing file or link of that name is an error, never followed), so
// nothing else can be written through it. Any failed write sticks.
class NewFileStream : public juce::OutputStream
{
public:
    // A failed open sets `failed` at once, so every later write() returns false and close()
    // reports false. The mode is still reduced by the process's umask.
    explicit NewFileStream (const juce::File& file, int mode = 0644, bool syncOnClose = false) : sync (syncOnClose)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        failed = fd < 0;
        buffer.reserve ((size_t) streamBufferBytes);
    }

    ~NewFileStream() override { close(); }

    bool openedOk() const noexcept { return fd >= 0; }
    bool hasFailed() const noexcept { return failed; }

    // Flushes, syncs to disk and closes; true when every byte got there.
    bool close()
    {
        // A second close() does no work and repeats the first outcome, so the destructor may run
        // after an explicit close. A stream that never opened also lands here and gives false.
        if (fd < 0)
            return ! failed;
        // The order matters: flush() may set `failed`, fsync is only worth doing on complete data,
        // and the result of ::close counts too because some file systems report a write error only
        // then.
        flush();
        if (! failed && sync && ::fsync (fd) != 0)
            failed = true;
        if (::close (fd) != 0)
            failed = true;
        fd = -1;
        return ! failed;
    }

    void flush() override
    {
        // After a failure the pending bytes are dropped instead of retried; the file is incomplete
        // already and the sticky flag tells the caller.
        if (fd < 0 || failed)
        {
            buffer.clear();
            return;
        }
        size_t done = 0;
        while (done < buffer.size())
        {
            // The kernel may take fewer bytes than offered, so the loop continues from `done`. An
            // interrupted call is repeated; a result of zero counts as failure, which keeps the
            // loop from spinning forever.
            const auto n = ::write (fd, buffer.data() + done, buffer.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                failed = true;
                break;
            }
            done += (size_t) n;
        }
        buffer.clear();
    }

    // Counts the bytes accepted by write(), including those still waiting in the buffer, so it can
    // run ahead of the size on disk.
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    bool write (const void* data, size_t size) override
    {
        if (fd < 0 || failed)
            return false;
        const auto* p = static_cast<const char*> (data);
        while (size > 0)
        {
            // At least 1 here, because a full buffer was flushed and emptied in the previous
            // round. Writing 40000 bytes to an empty buffer stores 16384, flushes, stores 16384,
            // flushes, and leaves 7232 buffered.
            const size_t room = (size_t) streamBufferBytes - buffer.size();
            const size_t n = juce::jmin (room, size);
            buffer.insert (buffer.end(), p, p + n);
            p += n;
            size -= n;
            position += (juce::int64) n;
            if (buffer.size() >= (size_t) streamBufferBytes)
                flush();
            if (failed)
                return false;
        }
        // True only means the bytes were accepted. Whether they reached the file is known from
        // close(), so a caller that cares must check both.
        return true;
    }

private:
    int fd = -1;
    bool sync = false;
    bool failed = false;
    juce::int64 position = 0;
    std::vector<char> buffer;
};

// A name next to `target` that nothing has yet, for writing before renaming.
juce::File partialSibling (const juce::File& target)
{
    // Staying in the target's folder keeps the later rename or hard link on one file system. The
    // 64 random bits make a clash unlikely, and the exclusive open in NewFileStream turns one into
    // an error.
    return target.getSiblingFile ("." + target.getFileName() + ".partial-"
                                  + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
}

bool isLink (const juce::File& f)
{
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0 && S_ISLNK (st.st_mode);
}

bool existsAtAll (const juce::File& f)
{
    // lstat looks at the entry itself, so a link that points nowhere still counts as existing and
    // its name is not taken for free.
    struct stat st {};
    return ::lstat (f.getFullPathName().toRawUTF8(), &st) == 0;
}

// Creates `dir` below an existing private folder; an existing entry of that
// name (a link above all) is an error.
bool makeDir (const juce::File& dir)
{
    if (::mkdir (dir.getFullPathName().toRawUTF8(), 0700) == 0)
        return true;
    // A real directory that is already there counts as success, which lets makeDirsBelow pass the
    // same levels again for each file. isDirectory() follows links, hence the separate isLink
    // test.
    return errno == EEXIST && ! isLink (dir) && dir.isDirectory();
}

// makeDir for every level from `root` (which exists) down to `dir`.
bool makeDirsBelow (const juce::File& root, const juce::File& dir)
{
    if (dir == root)
        return true;
    // Stops the recursion from climbing past `root` when `dir` lies elsewhere. Parents are made
    // first: for ZunoVST.vst3/Contents/x86_64-linux below the gift folder, makeDir runs three
    // times, outermost level first.
    if (! dir.isAChildOf (root))
        return false;
    return makeDirsBelow (root, dir.getParentDirectory()) && makeDir (dir);
}

//==============================================================================
// JPEG encoding through libjpeg, with its errors caught instead of exiting.
struct JpegSink
{
    // Must stay the first member: libjpeg only knows the address of `mgr`, and the error handler
    // casts that address back to the whole JpegSink to reach `jump`.
    jpeg_error_mgr mgr {};
    std::jmp_buf jump {};
};

extern "C" void zunoGiftJpegError (j_common_ptr cinfo)
{
    // libjpeg requires that error_exit does not return. The jump lands at the setjmp in
    // encodeJpeg, which then yields 1 and skips the encoding block.
    std::longjmp (reinterpret_cast<JpegSink*> (cinfo->err)->jump, 1);
}
// Replaces the default output, which would print libjpeg's messages to the standard error stream
// of the host process.
extern "C" void zunoGiftJpegSilent (j_common_ptr) {}

// Encodes into memory; `out` is replaced only after a complete encode and keeps its old content on
// failure. An image without pixels gives false.
bool encodeJpeg (const juce::Image& image, int quality, juce::MemoryBlock& out)
{
    const int w = image.getWidth(), h = image.getHeight();
    if (w <= 0 || h <= 0)
        return false;
    // Filled before setjmp on purpose. A longjmp runs no destructors, so nothing that owns memory
    // may be constructed inside the guarded block.
    std::vector<unsigned char> rgb ((size_t) w * (size_t) h * 3);
    {
        const juce::Image::BitmapData bits (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto c = bits.getPixelColour (x, y);
                // Rows are packed without padding, three bytes a pixel. With a width of 100, pixel
                // (2, 1) starts at (1 * 100 + 2) * 3 = 306.
                auto* d = rgb.data() + ((size_t) y * (size_t) w + (size_t) x) * 3;
                d[0] = c.getRed();
                d[1] = c.getGreen();
                d[2] = c.getBlue();
            }
    }

    jpeg_compress_struct cinfo {};
    JpegSink err;
    // The handlers must be in place before jpeg_create_compress, because that call can already
    // report an error through cinfo.err.
    cinfo.err = jpeg_std_error (&err.mgr);
    err.mgr.error_exit = zunoGiftJpegError;
    err.mgr.output_message = zunoGiftJpegSilent;
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    // Volatile because a plain local changed after setjmp may hold any value once longjmp has
    // returned there.
    volatile bool ok = false;
    if (setjmp (err.jump) == 0)
    {
        jpeg_create_compress (&cinfo);
        jpeg_mem_dest (&cinfo, &mem, &memSize);
        cinfo.image_width = (JDIMENSION) w;
        cinfo.image_height = (JDIMENSION) h;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        // Needs in_color_space to be set already, and must come before jpeg_set_quality, since it
        // resets the quantisation tables to their defaults.
        jpeg_set_defaults (&cinfo);
        jpeg_set_quality (&cinfo, quality, TRUE);
        jpeg_start_compress (&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height)
        {
            // jpeg_write_scanlines advances next_scanline itself, so that field is both the loop
            // counter and the row index.
            JSAMPROW row = rgb.data() + (size_t) cinfo.next_scanline * (size_t) w * 3;
            jpeg_write_scanlines (&cinfo, &row, 1);
        }
        jpeg_finish_compress (&cinfo);
        ok = mem != nullptr && memSize > 0;
        if (ok)
            out.replaceAll (mem, (size_t) memSize);
    }
    // Reached after success and after an error alike. The struct was zeroed at its definition, so
    // this also works when creation itself failed.
    jpeg_destroy_compress (&cinfo);
    // jpeg_mem_dest allocated this buffer with malloc and leaves it to the caller, so it needs
    // free and not delete.
    if (mem != nullptr)
        std::free (mem);
    return ok;
}

juce::String xmlText (const juce::XmlElement& e)
{
    return e.toString(); // the framework's default form: declaration, UTF-8
}

void addText (juce::ZipFile::Builder& zip, const juce::String& name, const juce::String& text)
{
    // sizeInBytes() includes the terminating zero, which must not end up in the archive: "abc"
    // reports 4 and 3 bytes are stored.
    const auto utf8 = text.toUTF8();
    // The builder takes ownership of the stream and reads it only in writeToStream. The stream
    // therefore keeps its own copy, as the temporary block is gone after this statement.
    auto* stream = new juce::MemoryInputStream (juce::MemoryBlock (utf8.getAddress(), utf8.sizeInBytes() - 1), true);
    zip.addEntry (stream, 9, name, juce::Time::getCurrentTime());
}

//==============================================================================
// A private staging folder in the temporary folder: created exclusively, mode
// 0700, removed with everything in it unless released.
struct Staging
{
    // Stays an empty File until mkdir has succeeded; the destructor uses that to see whether there
    // is a folder to delete.
    juce::File root;

    bool create()
    {
        const auto tmp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        for (int attempt = 0; attempt < 64; ++attempt)
        {
            const auto candidate = tmp.getChildFile ("ZunoVSTGift_"
                                                     + juce::String (juce::Random::getSystemRandom().nextInt (1 << 30)));
            if (::mkdir (candidate.getFullPathName().toRawUTF8(), 0700) == 0)
            {
                root = candidate;
                return true;
            }
            // Only a name already in use is worth another attempt. Any other error, such as a full
            // or read-only disk, would repeat for each candidate.
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    ~Staging()
    {
        // The false keeps deletion from following links, so nothing outside the staging folder is
        // removed through one.
        if (root != juce::File())
            root.deleteRecursively (false);
    }
};

// The bundle folder around a VST3 module file (…/X.vst3/Contents/<arch>/X.so),
// or an invalid file when the module is not inside one.
juce::File bundleOf (const juce::File& module)
{
    const auto arch = module.getParentDirectory();
    const auto contents = arch.getParentDirectory();
    const auto bundle = contents.getParentDirectory();
    // A bare module such as ~/.vst3/X.so fails the "Contents" test and gives an empty File;
    // build() then stages the module without extras.
    if (contents.getFileName() == "Contents" && bundle.hasFileExtension (".vst3") && bundle.isDirectory())
        return bundle;
    return {};
}

// Copies the regular files of a bundle (not the module, not links) into the
// staged bundle; what cannot be copied is left out.
void copyBundleExtras (const juce::File& sourceBundle, const juce::File& module, const juce::File& stagedBundle)
{
    for (const auto& f : sourceBundle.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        // The module is left out because build() has already staged its copy with the payload.
        if (f == module || isLink (f) || ! f.existsAsFile())
            continue;
        const auto target = stagedBundle.getChildFile (f.getRelativePathFrom (sourceBundle));
        if (! makeDirsBelow (stagedBundle, target.getParentDirectory()))
            continue;
        juce::FileInputStream in (f);
        // Creation is exclusive, so an extra whose path equals that of the staged module cannot
        // overwrite it: the open fails and the extra is skipped.
        NewFileStream out (target);
        if (in.openedOk() && out.openedOk())
        {
            out.writeFromInputStream (in, -1);
            out.close();
        }
    }
}

// Marks the entries of a finished archive as Unix files, so that unpacking
// it keeps the stand-alone app runnable: the app and the plug-in modules get
// mode 0755, everything else 0644. False for an archive it cannot walk.
bool markUnixModes (juce::MemoryBlock& zip)
{
    // Patches the ZIP central directory in place without changing the archive's size. build()
    // ignores the result, so an archive that cannot be walked is still written, just with unmarked
    // entries.
    auto* b = static_cast<unsigned char*> (zip.getData());
    const auto size = zip.getSize();
    if (size < 22)
        return false;
    // The end record is 22 bytes when the archive has no trailing comment, so it is looked for
    // only there. Extra bytes after the archive would make the signature test fail.
    const auto* end = b + size - 22;
    if (juce::ByteOrder::littleEndianInt (end) != 0x06054b50u)
        return false;
    const int count = juce::ByteOrder::littleEndianShort (end + 10);
    size_t pos = juce::ByteOrder::littleEndianInt (end + 16);
    for (int i = 0; i < count; ++i)
    {
        // Checked before each header read: 46 bytes is the fixed part of a central directory
        // entry, and the variable name, extra and comment fields follow it.
        if (pos + 46 > size || juce::ByteOrder::littleEndianInt (b + pos) != 0x02014b50u)
            return false;
        const size_t nameLength = juce::ByteOrder::littleEndianShort (b + pos + 28);
        const size_t extraLength = juce::ByteOrder::littleEndianShort (b + pos + 30);
        const size_t commentLength = juce::ByteOrder::littleEndianShort (b + pos + 32);
        if (pos + 46 + nameLength > size)
            return false;
        const juce::String name = juce::String::fromUTF8 ((const char*) b + pos + 46, (int) nameLength);
        // The leading slash matters: "ZunoVST voor Anna/ZunoVST" is the app, while a file whose
        // name merely ends in ZunoVST is not matched.
        const bool runnable = name.endsWith ("/ZunoVST") || name.endsWith (".so") || name.endsWith (".clap");
        const juce::uint32 mode = runnable ? 0100755u : 0100644u;
        // The high byte of the version field names the system. With the value 3, unpackers read
        // the upper half of the external attributes as a Unix mode.
        b[pos + 5] = 3; // made on Unix (version byte kept)
        const juce::uint32 attributes = mode << 16;
        // Stored in little-endian order. Mode 0100755 is 0x81ED, so the attributes are 0x81ED0000
        // and the bytes are 00 00 ED 81.
        for (int k = 0; k < 4; ++k)
            b[pos + 38 + (size_t) k] = (unsigned char) (attributes >> (8 * k));
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return true;
}

// The ZIP file's final name in `folder`, and moves the complete `written`
// file there without ever replacing an existing file.
bool publishZip (const juce::File& written, const juce::File& folder, const juce::String& baseName, juce::File& zipFile)
{
    for (int k = 1; k < 10000; ++k)
    {
        // The first try has no number, the next ones count from 2: "X.zip", "X (2).zip", "X
        // (3).zip".
        const auto candidate = folder.getChildFile (k == 1 ? baseName + ".zip" : baseName + " (" + juce::String (k) + ").zip");
        if (existsAtAll (candidate))
            continue;
        // Set before the move, so the caller learns the intended name even when the move fails.
        zipFile = candidate;
        // link() fails when the name exists, whereas rename() would silently replace the file.
        // Once it succeeds, the temporary name is removed and the data stays under the new one.
        if (::link (written.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0)
        {
            ::unlink (written.getFullPathName().toRawUTF8());
            return true;
        }
        if (errno == EEXIST)
            continue; // taken in the meantime: the next number
        // A file system without hard links: a rename, after the check above.
        return std::rename (written.getFullPathName().toRawUTF8(), candidate.getFullPathName().toRawUTF8()) == 0;
    }
    return false;
}
} // namespace

//==============================================================================
juce::String readMeText (const Request& request)
{
    juce::String t;
    const juce::String nl ("\r\n");
    t << "ZunoVST - speciaal voor " << request.to.trim() << nl;
    if (request.from.isNotEmpty())
        t << "Van: " << request.from.trim() << nl;
    // The order prevents doubled line ends: both foreign forms become a single LF before each LF
    // turns into CR LF. "a\r\nb\rc" passes through "a\nb\nc" to "a\r\nb\r\nc".
    if (request.message.isNotEmpty())
        t << nl << request.message.trim().replace ("\r\n", "\n").replace ("\r", "\n").replace ("\n", nl) << nl;
    t << nl << "Installeren:" << nl
      << "1. Sluit FL Studio (of je andere DAW)." << nl
      << "2. Kopieer de map \"ZunoVST.vst3\" naar ~/.vst3/ (of ZunoVST.clap naar ~/.clap/)" << nl
      << "3. FL Studio > Options > Manage plugins > Find more plugins." << nl
      << "Zonder DAW: start ZunoVST (stand-alone)." << nl;
    return t;
}

juce::Result makePayload (const Request& request, juce::MemoryBlock& payload)
{
    juce::ZipFile::Builder zip;

    juce::XmlElement gift ("ZunoVSTGift");
    gift.setAttribute ("to", request.to.trim());
    gift.setAttribute ("from", request.from.trim());
    gift.setAttribute ("message", request.message.trim());
    gift.setAttribute ("created", juce::Time::getCurrentTime().toISO8601 (true));
    // The parent element deletes its children, while the request keeps ownership of its settings,
    // so a copy is added.
    if (request.settings != nullptr)
        gift.addChildElement (new juce::XmlElement (*request.settings));
    addText (zip, "gift.xml", xmlText (gift));

    if (request.state != nullptr)
        addText (zip, "state.xml", xmlText (*request.state));

    juce::MemoryBlock photoBytes;
    // The size is tested first so that an oversized file is never loaded. A missing file passes
    // that test with size 0 and then fails to load.
    if (request.photo.getSize() > maxPhotoFileBytes || ! request.photo.loadFileAsData (photoBytes))
        return juce::Result::fail (msgBadPhoto);
    auto image = decodeImage (photoBytes.getData(), photoBytes.getSize());
    if (! image.isValid())
        return juce::Result::fail (msgBadPhoto);
    if (image.getWidth() > maxPhotoWidth)
    {
        // Keeps the proportions: 4000 x 3000 becomes 2400 x 1800. A very flat picture such as
        // 10000 x 1 rounds to height 0, which the jmax below raises to 1.
        const int h = juce::roundToInt ((float) image.getHeight() * (float) maxPhotoWidth / (float) image.getWidth());
        image = image.rescaled (maxPhotoWidth, juce::jmax (1, h), juce::Graphics::highResamplingQuality);
    }
    // An image that does not encode is reported, never shipped empty.
    juce::MemoryBlock jpeg;
    if (! image.isValid() || ! encodeJpeg (image, 90, jpeg))
        return juce::Result::fail (msgBadPhoto);
    // Stored at level 0, because JPEG data is already compressed and deflating it again gains next
    // to nothing.
    zip.addEntry (new juce::MemoryInputStream (jpeg, true), 0, "background.jpg", juce::Time::getCurrentTime());

    // The false makes the stream replace whatever `payload` held instead of appending to it.
    juce::MemoryOutputStream out (payload, false);
    if (! zip.writeToStream (out, nullptr))
        return juce::Result::fail (msgBadPhoto);
    out.flush();
    // The stream may grow the block ahead of its data. The size must be exact, because
    // writeWithPayload stores payload.getSize() as the length in the file.
    payload.setSize (out.getDataSize());
    return juce::Result::ok();
}

bool writeWithPayload (const juce::File& source, const juce::File& target, const juce::MemoryBlock& payload)
{
    // Leaves out a payload the source already carries, so a gift made from a gift edition holds
    // only the new one.
    const auto clean = cleanSize (source, nullptr);
    juce::FileInputStream in (source);
    if (! in.openedOk() || clean <= 0)
        return false;
    if (! target.getParentDirectory().createDirectory())
        return false;

    const auto partial = partialSibling (target);
    bool ok = false;
    {
        NewFileStream out (partial, 0755);
        if (out.openedOk())
        {
            char le[8];
            const auto length = (juce::int64) payload.getSize();
            // Lowest byte first, independent of the machine: a length of 300 (0x12C) gives 2C 01
            // and six zero bytes.
            for (int i = 0; i < 8; ++i)
                le[i] = (char) ((juce::uint64) length >> (8 * i));
            // The sequence of these writes is the file layout. A source that ends early copies
            // fewer than `clean` bytes, and the comparison turns that into a failure.
            ok = out.writeFromInputStream (in, clean) == clean
                 && out.write (payload.getData(), payload.getSize())
                 && out.write (marker, 8)
                 && out.write (le, 8);
            // close() stands first so that it always runs and its late errors count.
            ok = out.close() && ok;
        }
    }
    // The stream is closed by now, so the rename publishes a complete file and replaces an older
    // target in one step.
    if (ok && std::rename (partial.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
        return true;
    ::unlink (partial.getFullPathName().toRawUTF8());
    return false;
}

juce::Result build (const Request& request, const juce::File& pluginFile, const juce::File& appFile,
                    const juce::File& manual, juce::File& zipFile)
{
    ModuleFiles m;
    // Sorted by extension alone: a .clap file fills that slot, anything else is taken as the VST3
    // module.
    if (pluginFile.hasFileExtension (".clap"))
        m.clap = pluginFile;
    else
        m.plugin = pluginFile;
    m.app = appFile;
    return build (request, m, manual, zipFile);
}

juce::Result build (const Request& request, const ModuleFiles& modules, const juce::File& manual, juce::File& zipFile)
{
    const auto to = request.to.trim();
    if (to.isEmpty())
        return juce::Result::fail (msgNoRecipient);
    // The recipient names a folder and the ZIP file: a name that is all path
    // (slashes, dots) names nobody.
    const auto safeName = juce::File::createLegalFileName (to);
    if (safeName.removeCharacters (". ").isEmpty())
        return juce::Result::fail (msgNoRecipient);
    if (! request.photo.existsAsFile())
        return juce::Result::fail (msgNoPhoto);
    const bool hasPlugin = modules.plugin.existsAsFile();
    const bool hasClap = modules.clap.existsAsFile();
    const bool hasApp = modules.app.existsAsFile();
    if (! hasPlugin && ! hasClap && ! hasApp)
        return juce::Result::fail (msgNoModule);

    juce::MemoryBlock payload;
    const auto made = makePayload (request, payload);
    if (made.failed())
        return made;

    Staging staging;
    if (! staging.create())
        return juce::Result::fail (hasPlugin || hasClap ? msgPluginCopy : msgAppCopy);
    const auto folderName = "ZunoVST voor " + safeName;
    const auto giftFolder = staging.root.getChildFile (folderName);
    if (! makeDir (giftFolder))
        return juce::Result::fail (hasPlugin || hasClap ? msgPluginCopy : msgAppCopy);

    if (hasPlugin)
    {
        const auto stagedBundle = giftFolder.getChildFile ("ZunoVST.vst3");
        const auto module = stagedBundle.getChildFile ("Contents/x86_64-linux/ZunoVST.so");
        if (! makeDirsBelow (giftFolder, module.getParentDirectory())
            || ! writeWithPayload (modules.plugin, module, payload))
            return juce::Result::fail (msgPluginCopy);
        if (const auto bundle = bundleOf (modules.plugin); bundle != juce::File())
            copyBundleExtras (bundle, modules.plugin, stagedBundle);
    }
    if (hasClap && ! writeWithPayload (modules.clap, giftFolder.getChildFile ("ZunoVST.clap"), payload))
        return juce::Result::fail (msgPluginCopy);
    if (hasApp && ! writeWithPayload (modules.app, giftFolder.getChildFile ("ZunoVST"), payload))
        return juce::Result::fail (msgAppCopy);

    if (manual.existsAsFile())
    {
        juce::FileInputStream in (manual);
        NewFileStream out (giftFolder.getChildFile ("Handleiding.html"));
        if (in.openedOk() && out.openedOk())
            out.writeFromInputStream (in, -1);
    }
    {
        NewFileStream out (giftFolder.getChildFile ("LEESMIJ.txt"));
        const auto text = readMeText (request);
        out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    const auto gifts = zuno::productFolder().getChildFile ("Gifts");
    gifts.createDirectory();
    zipFile = gifts.getChildFile (folderName + ".zip");
    for (int k = 2; existsAtAll (zipFile); ++k)
        zipFile = gifts.getChildFile (folderName + " (" + juce::String (k) + ").zip");

    juce::ZipFile::Builder zip;
    for (const auto& f : giftFolder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
    {
        if (isLink (f))
            continue; // only what was written here travels
        const auto stored = f.getRelativePathFrom (staging.root).replaceCharacter ('\\', '/');
        zip.addFile (f, 9, stored);
    }

    // Written under a temporary name in the Gifts folder and moved into
    // place whole: a failed build leaves no partial ZIP.
    juce::MemoryBlock archive;
    {
        juce::MemoryOutputStream packed (archive, false);
        if (! zip.writeToStream (packed, nullptr))
            return juce::Result::fail (msgZip);
        packed.flush();
        archive.setSize (packed.getDataSize());
    }
    markUnixModes (archive);

    const auto partial = partialSibling (zipFile);
    bool written = false;
    {
        NewFileStream out (partial, 0644, true);
        written = out.openedOk() && out.write (archive.getData(), archive.getSize());
        written = out.close() && written;
    }
    if (! written || ! publishZip (partial, gifts, folderName, zipFile))
    {
        ::unlink (partial.getFullPathName().toRawUTF8());
        return juce::Result::fail (msgZip);
    }
    return juce::Result::ok();
}

//==============================================================================
ModuleFiles installedModuleFiles()
{
    ModuleFiles m;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    m.plugin = home.getChildFile (".vst3/ZunoVST.vst3/Contents/x86_64-linux/ZunoVST.so");
    m.clap = home.getChildFile (".clap/ZunoVST.clap");
    m.app = zuno::productFolder().getChildFile ("Standalone/ZunoVST");

    const auto self = moduleFile();
    if (self.hasFileExtension (".clap"))
        m.clap = self;
    else if (self.hasFileExtension (".so"))
        m.plugin = self;
    else if (self.existsAsFile())
        m.app = self;
    return m;
}
} // namespace zuno::gift
