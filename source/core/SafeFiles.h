#pragma once
// Files written into the user's folders, opened so that nothing planted there
// can redirect them: a new file is created exclusively (a file or a link of
// that name, even a dangling one, is refused and never followed), and an
// append never goes through a link or into anything but a plain file.
#include <juce_core/juce_core.h>

namespace zuno
{
// True when anything (a file, a folder, a link, even a dangling one) has that name.
bool nameTaken (const juce::File& file);

// Opens a new file for writing (and reading back), exclusively and without
// following a link.
// Its descriptor, or -1 with errno set.
int createNewFile (const juce::File& file);

struct NewFile
{
    juce::File file; // the file created, or the name last tried
    int fd = -1;     // -1 when nothing could be created
    int error = 0;   // errno of the failure
};

// Creates the first of <base><extension>, <base>_2<extension>,
// <base>_3<extension> ... in the folder that nothing occupies.
NewFile createNumberedFile (const juce::File& folder, const juce::String& base, const juce::String& extension);

// The name createNumberedFile would try first, without creating anything.
juce::File firstFreeName (const juce::File& folder, const juce::String& base, const juce::String& extension);

// Appends the bytes to a plain file, created when missing, in one write.
// False when the name is a link or anything but a plain file, or the write fails.
bool appendToFile (const juce::File& file, const void* data, size_t size);

// Reads a plain file whole; false for a link, anything but a plain file, or a read error.
bool readPlainFile (const juce::File& file, juce::MemoryBlock& out);

// The reason a failed write gives the user: "disk full" when the disk (or the
// user's quota) has no room left, otherwise the system's own text.
juce::String writeFailureText (int error);

// A seekable output stream on a descriptor from createNewFile (which it owns
// and closes). Every write goes to the system at once and lands whole or not
// at all: a write that fails midway is cut off the file again, so what the
// file holds is always what the writer was told it holds. The first failure
// is kept.
class NewFileStream : public juce::OutputStream
{
public:
    explicit NewFileStream (int fileDescriptor);
    ~NewFileStream() override;

    bool hasFailed() const noexcept { return firstError != 0; }
    // errno of the first failed write, 0 while none has failed.
    int error() const noexcept { return firstError; }

    void flush() override {}
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;
    bool write (const void* data, size_t numBytes) override;

private:
    int fd = -1;
    juce::int64 position = 0, length = 0;
    int firstError = 0;

    JUCE_DECLARE_NON_COPYABLE (NewFileStream)
};
} // namespace zuno
