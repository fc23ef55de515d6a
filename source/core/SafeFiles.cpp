/*
 * Wraps POSIX descriptors for two kinds of name. A name that must be new goes through
 * createNewFile, where O_EXCL makes the test and the creation one step; createNumberedFile repeats
 * that with the next number. A name that may exist goes through openPlain, which judges the opened
 * descriptor. NewFileStream then writes to a descriptor it owns, keeping its own position and
 * length.
 */
#include "core/SafeFiles.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuno
{
namespace
{
constexpr int maxNumber = 10000;

// Number 1 carries no suffix: "take" and ".wav" give take.wav for 1 and take_3.wav for 3.
juce::File numbered (const juce::File& folder, const juce::String& base, const juce::String& extension, int n)
{
    return folder.getChildFile (n < 2 ? base + extension : base + "_" + juce::String (n) + extension);
}

// Opens an existing name only when it is a plain file and not a link. O_NONBLOCK
// keeps a planted pipe from holding the caller; it changes nothing for files.
int openPlain (const juce::File& file, int flags)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    // The descriptor is examined, not the name, so the file checked is the file used even if the
    // name is replaced meanwhile.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode))
    {
        ::close (fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}
} // namespace

bool nameTaken (const juce::File& file)
{
    struct stat st {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &st) == 0;
}

int createNewFile (const juce::File& file)
{
    // Readable too: a writer may look back at what it wrote (to mend its end).
    return ::open (file.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

juce::File firstFreeName (const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    auto candidate = numbered (folder, base, extension, 1);
    // Only a suggestion, since another process may take the name at any moment. With every number
    // taken it returns the last one tried.
    for (int n = 2; nameTaken (candidate) && n <= maxNumber; ++n)
        candidate = numbered (folder, base, extension, n);
    return candidate;
}

NewFile createNumberedFile (const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    NewFile out;
    for (int n = 1; n <= maxNumber; ++n)
    {
        out.file = numbered (folder, base, extension, n);
        out.fd = createNewFile (out.file);
        if (out.fd >= 0)
            return out;
        // A success at a later number leaves EEXIST here from the earlier tries, so callers must
        // judge by fd, not by error.
        out.error = errno;
        if (out.error != EEXIST)
            return out; // the folder itself is the trouble; another number would not help
    }
    return out;
}

bool appendToFile (const juce::File& file, const void* data, size_t size)
{
    const int fd = openPlain (file, O_WRONLY | O_APPEND | O_CREAT);
    if (fd < 0)
        return false;
    // One write with O_APPEND: lines of other processes never land inside it.
    const auto* p = static_cast<const char*> (data);
    bool ok = true;
    while (size > 0)
    {
        const auto n = ::write (fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            ok = false;
            break;
        }
        p += n;
        size -= (size_t) n;
    }
    // close comes first in the expression so that it runs even after a failed write; its own error
    // counts as a failure too.
    return ::close (fd) == 0 && ok;
}

bool readPlainFile (const juce::File& file, juce::MemoryBlock& out)
{
    // Emptied before opening, so a failed open leaves no old contents. A read error midway leaves
    // the bytes read so far.
    out.reset();
    const int fd = openPlain (file, O_RDONLY);
    if (fd < 0)
        return false;
    char buffer[16384];
    bool ok = true;
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        out.append (buffer, (size_t) n);
    }
    ::close (fd);
    return ok;
}

juce::String writeFailureText (int error)
{
    if (error == ENOSPC || error == EDQUOT)
        return "disk full";
    return juce::String (std::strerror (error));
}

NewFileStream::NewFileStream (int fileDescriptor) : fd (fileDescriptor)
{
    struct stat st {};
    if (fd >= 0 && ::fstat (fd, &st) == 0)
        length = (juce::int64) st.st_size;
}

NewFileStream::~NewFileStream()
{
    if (fd >= 0)
        ::close (fd);
}

bool NewFileStream::setPosition (juce::int64 newPosition)
{
    if (fd < 0 || newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool NewFileStream::write (const void* data, size_t numBytes)
{
    if (fd < 0)
        return false;
    const auto* p = static_cast<const char*> (data);
    size_t done = 0;
    while (done < numBytes)
    {
        const auto n = ::pwrite (fd, p + done, numBytes - done, (off_t) (position + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        // With length and position 100, a 50-byte write that stops after 30 reaches 130, so the
        // file is cut back to 100. A result of 0 sets no errno, hence EIO.
        if (n <= 0)
        {
            if (firstError == 0)
                firstError = n < 0 ? errno : EIO;
            // Take back what part of this write went beyond the old end.
            if (position + (juce::int64) done > length)
                (void) ::ftruncate (fd, (off_t) juce::jmax (position, length));
            return false;
        }
        done += (size_t) n;
    }
    // Position moves only after the whole write. Rewriting 44 bytes at 0 in a 1000-byte file
    // leaves length at 1000.
    position += (juce::int64) numBytes;
    length = juce::jmax (length, position);
    return true;
}
} // namespace zuno
