#include "media/KeyStore.h"
#include <sodium.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuno
{
namespace
{
// First byte of each sealed text; unprotect refuses any other value, so a changed layout needs a
// new number.
constexpr unsigned char formatVersion = 1;

bool readExactly (int fd, unsigned char* dest, size_t n)
{
    size_t got = 0;
    while (got < n)
    {
        // read() may deliver less than asked, so it continues at `got`. Zero means the file ended
        // early, which fails like an error.
        const auto r = ::read (fd, dest + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += (size_t) r;
    }
    return true;
}

// Opens the secret only when it is a regular file of this user that nobody
// else can read or write, and exactly 32 bytes long.
bool readSecret (const juce::File& f, unsigned char* dest)
{
    const int fd = ::open (f.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Tested on the open descriptor, so the checks and the read concern the same file even if the
    // name is replaced meanwhile. Mode 0600 passes `& 077`; 0640 does not.
    struct stat st {};
    bool ok = ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid()
              && (st.st_mode & 077) == 0 && st.st_size == 32 && readExactly (fd, dest, 32);
    ::close (fd);
    return ok;
}

// Writes a new secret under a private temporary name and links it into place,
// so a reader never sees half a secret and a second creator keeps the first.
void createSecret (const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    ::chmod (f.getParentDirectory().getFullPathName().toRawUTF8(), 0700);
    const auto tmpName = f.getFullPathName() + ".new-" + juce::String ((int) ::getpid()) + "-"
                         + juce::String::toHexString ((juce::int64) randombytes_random());
    const int fd = ::open (tmpName.toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    unsigned char fresh[32];
    randombytes_buf (fresh, sizeof (fresh));
    const bool written = ::write (fd, fresh, sizeof (fresh)) == (ssize_t) sizeof (fresh) && ::fsync (fd) == 0;
    sodium_memzero (fresh, sizeof (fresh));
    ::close (fd);
    // link() never replaces an existing file, so when two processes race, the first secret stays.
    // The result is ignored because loadSecret reads the file back and uses whichever one is
    // there.
    if (written)
        (void) ::link (tmpName.toRawUTF8(), f.getFullPathName().toRawUTF8());
    ::unlink (tmpName.toRawUTF8());
}
} // namespace

FileKeyStore::FileKeyStore() : FileKeyStore (defaultSecretFile(), legacySecretFile()) {}

FileKeyStore::FileKeyStore (juce::File secretFileToUse, juce::File legacySecret)
    : file (std::move (secretFileToUse)), legacy (std::move (legacySecret))
{
}

juce::File FileKeyStore::defaultSecretFile()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("ZunoVST")
        .getChildFile ("restream.secret");
}

juce::File FileKeyStore::legacySecretFile()
{
    const char* xdg = std::getenv ("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if it were unset, and ~/.config is used.
    juce::File base = (xdg != nullptr && juce::File::isAbsolutePath (xdg))
                          ? juce::File (xdg)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile ("ZunoVST").getChildFile ("restream.secret");
}

bool FileKeyStore::loadSecret (bool create)
{
    // Callers must hold `lock`, since this reads and fills `loaded` and `secret`.
    if (loaded)
        return true;
    if (sodium_init() < 0)
        return false;
    if (! readSecret (file, secret))
    {
        // Keys sealed by earlier versions stay readable until a secret of
        // our own exists; the old file is only ever read.
        if (! file.exists() && legacy != juce::File() && legacy != file && readSecret (legacy, secret))
        {
            loaded = true;
            return true;
        }
        if (! create)
            return false;
        // An existing file that readSecret refuses is left alone and loading fails; replacing it
        // would make everything sealed with it unreadable.
        if (! file.exists())
            createSecret (file);
        if (! readSecret (file, secret))
            return false;
    }
    loaded = true;
    return true;
}

juce::String FileKeyStore::protect (const juce::String& clear)
{
    const std::lock_guard<std::mutex> g (lock);
    if (! loadSecret (true))
        return {};
    const auto* text = clear.toRawUTF8();
    const size_t n = clear.getNumBytesAsUTF8();
    // Layout: version (1), nonce (24), authentication tag (16), then the encrypted text. Five
    // bytes of text give 46 bytes, or 64 Base64 characters.
    juce::HeapBlock<unsigned char> sealed (1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + n);
    sealed[0] = formatVersion;
    unsigned char* nonce = sealed + 1;
    // A new nonce for each call, as secretbox demands under one key; sealing the same text twice
    // therefore gives different results.
    randombytes_buf (nonce, crypto_secretbox_NONCEBYTES);
    if (crypto_secretbox_easy (nonce + crypto_secretbox_NONCEBYTES, (const unsigned char*) text, n, nonce, secret) != 0)
        return {};
    return juce::Base64::toBase64 (sealed.get(), 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + n);
}

namespace
{
// The sealed bytes behind a stored value; false when it is not of that form.
bool decodeSealed (const juce::String& stored, juce::MemoryOutputStream& decoded)
{
    if (stored.isEmpty() || ! juce::Base64::convertFromBase64 (decoded, stored))
        return false;
    const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
    return decoded.getDataSize() >= 1 + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES && bytes[0] == formatVersion;
}
} // namespace

bool FileKeyStore::isSealed (const juce::String& stored)
{
    // Judged by its form alone, so that a value that was cut short or altered
    // is still known for what it was: Base64 text whose first byte is our
    // format's. Keys of the platforms hold other characters ("-", "_") or
    // start otherwise.
    if (stored.length() < 8 || ! stored.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="))
        return false;
    juce::MemoryOutputStream first;
    return juce::Base64::convertFromBase64 (first, stored.substring (0, 4)) && first.getDataSize() >= 1
           && static_cast<const unsigned char*> (first.getData())[0] == formatVersion;
}

bool FileKeyStore::unprotect (const juce::String& sealedText, juce::String& clear)
{
    juce::MemoryOutputStream decoded;
    if (! decodeSealed (sealedText, decoded))
        return false;
    const auto* bytes = static_cast<const unsigned char*> (decoded.getData());
    const size_t n = decoded.getDataSize();

    // Reading never makes a secret: without one nothing was sealed here.
    const std::lock_guard<std::mutex> g (lock);
    if (! loadSecret (false))
        return false;
    const unsigned char* nonce = bytes + 1;
    const size_t cipherLength = n - 1 - crypto_secretbox_NONCEBYTES;
    juce::HeapBlock<char> plain (cipherLength - crypto_secretbox_MACBYTES + 1, true);
    if (crypto_secretbox_open_easy ((unsigned char*) plain.get(), nonce + crypto_secretbox_NONCEBYTES, cipherLength,
                                    nonce, secret)
        != 0)
        return false;
    const size_t plainLength = cipherLength - crypto_secretbox_MACBYTES;
    if (! juce::CharPointer_UTF8::isValidString (plain.get(), (int) plainLength))
        return false;
    clear = juce::String::fromUTF8 (plain.get(), (int) plainLength);
    return true;
}

namespace
{
// Not owned: whoever sets a replacement must keep it alive until it is unset and no caller still
// uses the reference.
std::atomic<KeyStore*> replacementStore { nullptr };
}

KeyStore& keyStore()
{
    if (auto* r = replacementStore.load())
        return *r;
    static FileKeyStore store;
    return store;
}

void setKeyStore (KeyStore* replacement) { replacementStore.store (replacement); }
} // namespace zuno
