#pragma once
// Shared test tools: a seeded, private HOME for every test process, a
// per-thread allocation and lock counter, and small audio helpers.
#include <juce_core/juce_core.h>
#include <cstdint>
#include <functional>
#include <vector>

namespace ztest
{
// Points HOME at a new private temporary folder (removed at exit unless
// ZUNO_KEEP_TEST_HOME is set) and seeds its product folder. Call before any
// processor or editor exists.
void useFreshHome();

// Readies the X display before the GUI starts. On a bare virtual X server (no
// window manager) the window-manager atoms do not exist yet, and the
// framework's windows would set properties named by atom 0: creates them, as a
// window manager would have, on a connection kept open so that a server that
// resets when its last client leaves keeps them. Installs an X error handler
// that ignores errors about windows of other clients on the shared display
// and hands every other error to Xlib's own. Does nothing without a display.
void prepareDisplay();

// The product folder of the private test HOME (Documents/ZunoVST).
juce::File productFolder();

// Recreates the product folder with the loopback-only seed files (switcher
// address cleared, every online address on 127.0.0.1).
void seedProductFolder();

// A loopback TCP port for a listener that starts later (or for one that
// nobody will ever open, so that connecting is refused at once). It lies
// below the kernel's range of automatic ports, so no socket bound to port 0
// and no outgoing connection can take it in the meantime, and it stays this
// process's alone until the process ends: the test processes running side by
// side never share one. -1 when none is left.
int reservedPort();

// Counts heap allocations and blocking lock calls made on the calling thread
// while an instance is alive. Try-locks are not counted: they never wait.
class RealtimeGuard
{
public:
    RealtimeGuard();
    ~RealtimeGuard();
    std::int64_t allocations() const;
    std::int64_t locks() const;

private:
    std::int64_t allocStart = 0, lockStart = 0;
};

// Lets every file write of this process past `bytes` fail, as on a full
// disk, while alive (the signal such a write raises is ignored from then on).
class DiskFullAfter
{
public:
    explicit DiskFullAfter (std::uint64_t bytes);
    ~DiskFullAfter();

private:
    std::uint64_t oldLimit = 0;
};

// A fresh folder in the temporary directory, removed with everything in it.
struct TempFolder
{
    juce::TemporaryFile tmp;
    juce::File dir;
    TempFolder() : dir (tmp.getFile()) { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
    void write (const juce::String& name, const juce::String& text) const { dir.getChildFile (name).replaceWithText (text); }
};

// White noise in [-1, 1), the same samples for the same seed (xorshift).
std::vector<float> noise (int n, std::uint32_t seed = 2463534242u);

// Root-mean-square of a buffer region.
double rms (const float* data, int n);
// Largest absolute sample.
float peak (const float* data, int n);
// First frame where two stereo renders differ at all, or -1 when they match
// bit for bit over the first n frames.
int firstDifference (const std::vector<float>& aL, const std::vector<float>& aR, const std::vector<float>& bL,
                     const std::vector<float>& bR, int n);
// Frequency of the strongest component, by zero-crossing-free parabolic
// interpolation of a windowed DFT peak (n should be a few thousand samples).
double dominantFrequency (const float* data, int n, double sampleRate, double minHz = 20.0, double maxHz = 20000.0);
} // namespace ztest
