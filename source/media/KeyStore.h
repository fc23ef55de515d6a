#pragma once
// Protection of stream keys for the current user. A protected key is the
// Base64 text of sealed bytes that only this user's key store opens again.
#include <juce_core/juce_core.h>
#include <mutex>

namespace zuno
{
class KeyStore
{
public:
    virtual ~KeyStore() = default;
    // The protected form of `clear`; empty when it could not be protected
    // (the caller then must not write the value at all).
    virtual juce::String protect (const juce::String& clear) = 0;
    // True and `clear` set when `sealed` was protected by this store.
    virtual bool unprotect (const juce::String& sealed, juce::String& clear) = 0;
    // True when `stored` has the form of a protected value, whether or not
    // this store can open it (it may be altered, cut short or another user's);
    // a value written before keys were protected has not.
    virtual bool isSealed (const juce::String& stored) = 0;
};

// Authenticated encryption (XSalsa20-Poly1305) under a 32-byte secret kept in
// a file of the user's own (mode 0600), created once on first use. Two
// processes creating it at the same moment agree on one secret.
class FileKeyStore : public KeyStore
{
public:
    // The user's store: defaultSecretFile(), falling back to the secret of
    // earlier versions while the new one does not exist yet.
    FileKeyStore();
    // legacySecret: read (never written) while secretFile does not exist.
    explicit FileKeyStore (juce::File secretFile, juce::File legacySecret = {});
    juce::String protect (const juce::String& clear) override;
    bool unprotect (const juce::String& sealed, juce::String& clear) override;
    bool isSealed (const juce::String& stored) override;

    // Documents/ZunoVST/restream.secret.
    static juce::File defaultSecretFile();
    // Where earlier versions kept it: $XDG_CONFIG_HOME/ZunoVST/restream.secret,
    // or ~/.config/ZunoVST/restream.secret.
    static juce::File legacySecretFile();
    const juce::File& secretFile() const { return file; }

private:
    bool loadSecret (bool create);

    const juce::File file;
    const juce::File legacy;
    std::mutex lock;
    bool loaded = false;
    unsigned char secret[32] {};
};

// Test double: a reversible marker with no secret, so tests can tell a
// protected value from a clear one without touching the user's files.
class MarkerKeyStore : public KeyStore
{
public:
    juce::String protect (const juce::String& clear) override
    {
        return failing ? juce::String() : "sealed:" + juce::Base64::toBase64 (clear);
    }
    bool unprotect (const juce::String& sealed, juce::String& clear) override
    {
        if (! sealed.startsWith ("sealed:"))
            return false;
        juce::MemoryOutputStream out;
        if (! juce::Base64::convertFromBase64 (out, sealed.substring (7)))
            return false;
        clear = out.toUTF8();
        return true;
    }
    bool isSealed (const juce::String& stored) override { return stored.startsWith ("sealed:"); }
    bool failing = false;
};

// The store the restreamer uses: a FileKeyStore unless a test put another in
// place. The replacement stays owned by the caller.
KeyStore& keyStore();
void setKeyStore (KeyStore* replacement);
} // namespace zuno
