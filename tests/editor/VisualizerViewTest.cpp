// The analyser's panels as drawn: titles and click switching, the correlation
// meter's verdicts, the loudness text, the reference curve, and screenshots.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include "editor/Visualizer.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586;

juce::File screenshotFolder()
{
    // The folder is a sibling of the directory holding the test executable: a binary at
    // build/tests/run writes to build/screenshots. Creating it again when it already exists does
    // no harm.
    auto exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    auto dir = exe.getParentDirectory().getParentDirectory().getChildFile ("screenshots");
    dir.createDirectory();
    return dir;
}

void saveScreenshot (const juce::Image& img, const juce::String& name)
{
    auto f = screenshotFolder().getChildFile (name + ".png");
    // A FileOutputStream opened on an existing file appends to it, so an earlier run's picture has
    // to be deleted first or the new one would land behind it.
    f.deleteFile();
    juce::FileOutputStream out (f);
    juce::PNGImageFormat().writeImageToStream (img, out);
}

// Draws a component into an image without any window. Painting also stores the analyser's panel
// rectangles, so a test must render once before it takes click positions from them.
juce::Image render (juce::Component& c)
{
    juce::Image img (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (img);
    // The image starts transparent; an opaque dark ground gives translucent panels a fixed colour
    // to blend with, so pixel checks do not depend on what lies behind.
    g.fillAll (juce::Colour (0xff120c08));
    c.paintEntireComponent (g, true);
    return img;
}

// Calls mouseDown directly with a made-up event, so no peer, hit test or message loop is involved.
// The point is in the analyser's own coordinates and must lie in a panel placed by an earlier
// paint.
void click (zui::Visualizer& v, juce::Point<float> at)
{
    auto src = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    v.mouseDown (juce::MouseEvent (src, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                   &v, &v, now, at, now, 1, false));
}

// Light neutral grey or white pixels (the reference curve) in an area; the
// live curve and the palette's texts are tinted.
int whitePixels (const juce::Image& img, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = img.getPixelAt (x, y);
            const int lo = std::min ({ c.getRed(), c.getGreen(), c.getBlue() });
            const int hi = std::max ({ c.getRed(), c.getGreen(), c.getBlue() });
            // A pixel counts when its darkest channel is above 120 and its channels differ by less
            // than 16. (200, 200, 205) counts; (200, 150, 100) fails both conditions, and the
            // ground colour is far too dark.
            n += (lo > 120 && hi - lo < 16) ? 1 : 0;
        }
    return n;
}

// A bass line of two tones with a stereo spread, pushed into both FIFOs.
void feed (ZunoVSTProcessor& p, int count, int& t)
{
    // The ring may wrap, so a write comes as two runs: n1 slots from s1, then n2 from s2. Together
    // they can be fewer than count when the reader has fallen behind, which is why finishedWrite
    // gets n1 + n2.
    int s1, n1, s2, n2;
    p.scopeFifo.prepareToWrite (count, s1, n1, s2, n2);
    auto mono = [&] (int i) {
        // Time runs on from t, so successive blocks join without a phase jump that would add
        // clicks to the spectrum.
        const double x = (t + i) / 48000.0;
        return (float) (0.5 * std::sin (twoPi * 110.0 * x) + 0.2 * std::sin (twoPi * 330.0 * x) + 0.05 * std::sin (twoPi * 2400.0 * x));
    };
    for (int i = 0; i < n1; ++i) p.scopeBuffer[(size_t) (s1 + i)] = mono (i);
    for (int i = 0; i < n2; ++i) p.scopeBuffer[(size_t) (s2 + i)] = mono (n1 + i);
    p.scopeFifo.finishedWrite (n1 + n2);

    p.stereoFifo.prepareToWrite (count, s1, n1, s2, n2);
    auto put = [&] (int at, int i) {
        const double x = (t + i) / 48000.0;
        // The 660 Hz tone goes into left and right with opposite signs, so it cancels in their
        // average and leaves the mono signal. Over whole periods the channels' normalised product
        // is (0.14625 - 0.01125) / (0.14625 + 0.01125), about 0.86: wide, but clearly positive.
        p.stereoBuffer[(size_t) (2 * at)] = mono (i) + (float) (0.15 * std::sin (twoPi * 660.0 * x));
        p.stereoBuffer[(size_t) (2 * at + 1)] = mono (i) - (float) (0.15 * std::sin (twoPi * 660.0 * x));
    };
    for (int i = 0; i < n1; ++i) put (s1 + i, i);
    for (int i = 0; i < n2; ++i) put (s2 + i, n1 + i);
    p.stereoFifo.finishedWrite (n1 + n2);
    // The caller's clock moves only after both FIFOs are filled, so mono and stereo describe the
    // same stretch of time.
    t += count;
}

struct ViewFixture : ::testing::Test
{
    void SetUp() override
    {
        proc.setRateAndBufferSizeDetails (48000.0, 512);
        proc.engine.voiceHz.store (110.0f);
        // The layout checks below spell out this width, 1456, in their arithmetic; changing it
        // here means changing it there.
        vis.setSize (1456, 250);
    }
    void run (int updates)
    {
        for (int i = 0; i < updates; ++i)
        {
            // 1600 frames are a thirtieth of a second at 48 kHz. Each block is followed by an
            // update, which reads the FIFOs before the next block is pushed.
            feed (proc, 1600, clock);
            vis.update();
        }
    }
    // The processor is declared before the analyser that refers to it, so it is built first and
    // destroyed last.
    ZunoVSTProcessor proc;
    zui::Visualizer vis { proc };
    int clock = 0;
};
} // namespace

TEST_F (ViewFixture, ClicksSwitchTheLeftAndMiddlePanels)
{
    render (vis); // paint places the panels
    EXPECT_EQ (vis.leftTitle(), "3D WAVE  (click: spectrum)");
    EXPECT_EQ (vis.middleTitle(), "2D OSCILLOSCOPE  (click: stereo)");

    const auto left = vis.panel3DArea.getCentre(), middle = vis.middleArea.getCentre();
    // The middle panel ends near x = 1042.5, so this point is near 1142.5, well inside the third
    // panel.
    const juce::Point<float> right (vis.middleArea.getRight() + 100.0f, 100.0f);
    EXPECT_GT (vis.middleArea.getX(), vis.panel3DArea.getRight());
    // The left panel takes 46 % of the width, 669.76 px. After a 6 px gap the middle one takes 47
    // % of the remaining 780.24 px, about 366.7.
    EXPECT_NEAR (vis.panel3DArea.getWidth(), 1456 * 0.46f, 0.01f);
    EXPECT_NEAR (vis.middleArea.getWidth(), (1456 * 0.54f - 6.0f) * 0.47f, 0.01f);

    click (vis, left);
    EXPECT_EQ (vis.leftTitle(), "3D SPECTRUM  (click: wave)");
    // After each click the other panel's flag is checked too, since the two views must switch
    // independently.
    EXPECT_FALSE (vis.showVector);
    click (vis, middle);
    EXPECT_EQ (vis.middleTitle(), "STEREO  (click: scope)");
    EXPECT_TRUE (vis.showSpectrum3D);
    click (vis, right); // the spectrum panel has no alternative
    EXPECT_TRUE (vis.showSpectrum3D);
    EXPECT_TRUE (vis.showVector);
    // A second click on each panel must bring back the first view.
    click (vis, left);
    click (vis, middle);
    EXPECT_FALSE (vis.showSpectrum3D);
    EXPECT_FALSE (vis.showVector);
}

TEST (AnalyserTexts, CorrelationLoudnessAndPanelAlpha)
{
    // The last field indexes the colours sampled below. Colour and verdict change at different
    // places: 0.5 and 0.99 share a colour but not a verdict, while 0.29 and 0.5 share a verdict
    // but not a colour.
    struct Corr { float c; const char* verdict; int colour; };
    const Corr corr[] = { { -0.2f, "phase problem: mono will lose sound", 0 }, { 0.0f, "stereo, mono-safe", 1 },
                          { 0.29f, "stereo, mono-safe", 1 }, { 0.5f, "stereo, mono-safe", 2 }, { 0.95f, "stereo, mono-safe", 2 },
                          { 0.99f, "mono", 2 } };
    const juce::Colour colours[] = { zui::Visualizer::correlationColour (-1.0f), zui::Visualizer::correlationColour (0.1f),
                                     zui::Visualizer::correlationColour (1.0f) };
    // Without these two checks the table would still pass if the function returned one colour for
    // everything.
    EXPECT_NE (colours[0], colours[1]);
    EXPECT_NE (colours[1], colours[2]);
    for (const auto& c : corr)
    {
        EXPECT_EQ (zui::Visualizer::correlationVerdict (c.c), c.verdict) << c.c;
        EXPECT_EQ (zui::Visualizer::correlationColour (c.c), colours[c.colour]) << c.c;
    }

    // -69.9 still reads as dashes and -69.8 is the first value shown as a number; -14.04 shows the
    // rounding to one decimal.
    struct Loud { float lufs; const char* text; };
    for (const auto& l : { Loud { -70.0f, "--.- LUFS-S" }, Loud { -69.9f, "--.- LUFS-S" }, Loud { -69.8f, "-69.8 LUFS-S" },
                           Loud { -14.04f, "-14.0 LUFS-S" }, Loud { 0.0f, "0.0 LUFS-S" } })
        EXPECT_EQ (zui::Visualizer::loudnessText (l.lufs), l.text) << l.lufs;

    // The expected values are alpha plus 0.08, held at 0.23 for theme 2 and at 1 for theme 3. So
    // 0.35 gives 0.43 in theme 1 but 0.23 in theme 2, and 0.95 in theme 3 stops at 1 instead of
    // 1.03.
    struct Alpha { int theme; float alpha, expected; };
    for (const auto& a : { Alpha { 2, 0.35f, 0.23f }, Alpha { 2, 0.95f, 0.23f }, Alpha { 2, 0.1f, 0.18f }, Alpha { 0, 0.1f, 0.18f },
                           Alpha { 1, 0.35f, 0.43f }, Alpha { 3, 0.95f, 1.0f } })
        EXPECT_FLOAT_EQ (zui::Visualizer::panelFillAlpha (a.theme, a.alpha), a.expected) << a.theme << " " << a.alpha;
}

TEST_F (ViewFixture, ReferenceCurveShowsOnlyWithAFullSpectrum)
{
    run (45);
    // The third panel starts near x = 1048; 12 px further in, the area covers x 1060 to 1260 and y
    // 44 to 224, below the title and inside the frame.
    const auto rightPanel = juce::Rectangle<int> ((int) (1456 * 0.46f + 6 + (1456 * 0.54f - 6) * 0.47f + 6) + 12, 44, 200, 180);

    // 159 is one value short of the 160 bands: a partial spectrum must draw nothing rather than be
    // read past its end.
    struct Case { size_t size; bool loaded; };
    for (const auto& c : { Case { 0, false }, Case { 159, false }, Case { 160, true } })
    {
        // No update runs between the cases, so the reference is all that differs from one picture
        // to the next.
        proc.referenceSpectrum.assign (c.size, 0.55f);
        proc.referenceName = "Club Mix";
        const auto img = render (vis);
        if (c.loaded)
            EXPECT_GT (whitePixels (img, rightPanel), 100) << c.size;
        else
            EXPECT_EQ (whitePixels (img, rightPanel), 0) << c.size;
    }
    proc.referenceSpectrum.clear();
}

TEST_F (ViewFixture, Screenshots)
{
    run (45);
    saveScreenshot (render (vis), "analyser-wave-scope-orange");

    render (vis);
    click (vis, vis.panel3DArea.getCentre());
    click (vis, vis.middleArea.getCentre());
    std::vector<float> ref (160);
    // A tent with its peak of 0.75 at band 70, falling to about 0.48 at band 0 and 0.40 at band
    // 159, so the limits are not reached.
    for (int k = 0; k < 160; ++k)
        ref[(size_t) k] = juce::jlimit (0.0f, 1.0f, 0.75f - 0.35f * std::abs ((float) k - 70.0f) / 90.0f);
    proc.referenceSpectrum = ref;
    proc.referenceName = "Club Mix";
    proc.referenceOn = true;
    run (3);
    saveScreenshot (render (vis), "analyser-spectrum-stereo-reference-orange");
    proc.referenceSpectrum.clear();
    proc.referenceOn = false;

    // Far too small for its plots: the frames and titles still draw.
    vis.setSize (60, 30);
    // Only a valid image is asked for here; the point is that painting survives plot areas with no
    // room left.
    EXPECT_TRUE (render (vis).isValid());
}

// The analyser repaints on a tick only when the picture would change: a held
// silence costs no drawing, new sound, a new pitch or a new reference does.
TEST (AnalyserRepaint, OnlyWhenThePictureChanges)
{
    // Counts the analyser's repaint requests (the window system's own exposes
    // would make counting paints depend on other windows).
    struct Requests : juce::CachedComponentImage
    {
        explicit Requests (int& n) : count (n) {}
        void paint (juce::Graphics&) override {}
        // Returning false ends the repaint request here, so it is counted but goes no further to a
        // parent or window.
        bool invalidateAll() override { ++count; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
        void releaseResources() override {}
        int& count;
    };
    ZunoVSTProcessor proc;
    proc.setRateAndBufferSizeDetails (48000.0, 512);
    proc.engine.voiceHz.store (110.0f);
    zui::Visualizer vis (proc);
    vis.setSize (1456, 250);
    // An invisible component drops its repaint requests before they reach the cached image, and
    // the count would stay at 0.
    vis.setVisible (true);
    int repaints = 0;
    // The component takes ownership of the counter object. Installing it may itself ask for a
    // repaint, so the cases compare against a count taken just before each change.
    vis.setCachedComponentImage (new Requests (repaints));
    for (int i = 0; i < zui::Visualizer::numRows + 2; ++i) // the history rows all show silence
        vis.update();

    int t = 0;
    // The cases run in order on one analyser and build on each other: the third needs the sound
    // that the second pushed.
    struct Case { const char* name; std::function<void()> change; bool repaints; };
    const Case cases[] = {
        { "silence held", [] {}, false },
        { "sound arrives", [&] { feed (proc, 1600, t); }, true },
        { "the rows move on after it", [] {}, true },
        { "a new pitch", [&] { proc.engine.voiceHz.store (220.0f); }, true },
        { "a reference curve", [&] { proc.referenceSpectrum.assign (zui::Visualizer::numBands, 0.5f); }, true },
    };
    for (const auto& k : cases)
    {
        const int before = repaints;
        k.change();
        vis.update();
        // One tick may ask for several areas, so the test looks for any increase, not for exactly
        // one.
        EXPECT_EQ (repaints > before, k.repaints) << k.name;
    }
    // With nothing more pushed, numRows ticks replace every history row, and two more let the
    // picture settle.
    for (int i = 0; i < zui::Visualizer::numRows + 2; ++i)
        vis.update();
    const int settled = repaints;
    vis.update();
    EXPECT_EQ (repaints, settled) << "once the sound has passed through the history, ticks draw nothing";
}

// The editor at its default window size while music plays, drawn from a fixed
// analyser history and processor state, per page and theme: the analyser
// strip (both views of both panels), MASTER, PADS with lit pads and SONG with
// its playhead. The pictures are for a person comparing the drawing over time.
TEST (AnalyserInTheWindow, ScreenshotsPerPageAndTheme)
{
    // Settings left by an earlier test must not shape this one.
    ztest::productFolder().getChildFile ("settings.xml").deleteFile();
    ZunoVSTProcessor proc;
    proc.setRateAndBufferSizeDetails (48000.0, 512);
    proc.engine.voiceHz.store (110.0f);
    proc.drums.hitLevel[0] = 1.0f;
    proc.drums.hitLevel[3] = 1.0f;
    // Only bit 2 is set, which is neither of the two indices given a full hitLevel above.
    proc.drums.muteMask = 0b100;
    proc.fxStutter = true;
    {
        // The block list is replaced under the song's lock, and the inner scope releases it before
        // the remaining fields are set.
        const juce::SpinLock::ScopedLockType sl (proc.song.lock);
        proc.song.blocks = { { 4, 0, 0 }, { 4, 1, 2 }, { 8, -1, 3 } };
    }
    proc.song.on = true;
    proc.song.playing = true;
    proc.song.position = 21.5;
    proc.song.currentBlock = 1;

    // Writes the analyser's arrays directly instead of going through update(), so the pictures
    // depend on formulas alone and come out alike from run to run.
    auto fill = [] (zui::Visualizer& v) {
        using V = zui::Visualizer;
        for (int r = 0; r < V::numRows; ++r)
            for (int i = 0; i < V::numBands; ++i)
            {
                // x reaches both 0 and 1. In the saw rows the steep edge moves with the row: in
                // row 5 the offset is 0.15, so the fall from 0.9 to -0.9 comes at x = 0.85.
                const float x = (float) i / (float) (V::numBands - 1);
                // Smooth rows, and every fifth a saw with its steep edge.
                v.waveRows[r][i] = r % 5 == 0 ? 1.8f * std::fmod (x + 0.03f * (float) r, 1.0f) - 0.9f
                                              : 0.8f * std::sin ((float) twoPi * (x + 0.02f * (float) r))
                                                    + 0.25f * std::sin ((float) twoPi * (5.0f * x + 0.07f * (float) r));
                // The peak sits at band 40 + r and so moves up one band per row. Far from it the
                // sum can drop below 0, as at band 159 in row 0, where the clamp may be needed.
                v.spectrumRows[r][i] = juce::jlimit (0.0f, 1.0f, 0.75f - 0.5f * std::abs ((float) (i - 40 - r)) / 90.0f
                                                                     + 0.12f * std::sin (0.31f * (float) i + (float) r));
            }
        for (int m = 0; m < V::traceSize; ++m)
        {
            // Two periods across the trace, as the live scope shows, with a ripple seven times as
            // fast.
            const float x = (float) m / (float) (V::traceSize - 1);
            v.scopeTrace[m] = 0.85f * std::sin ((float) twoPi * 2.0f * x) + 0.2f * std::sin ((float) twoPi * 14.0f * x);
        }
        for (int k = 0; k < V::numBands; ++k)
            v.spectrum[k] = v.spectrumRows[0][k];
        for (int i = 0; i < V::vectorSize; ++i)
        {
            v.vectorL[(size_t) i] = 0.6f * std::sin (0.05f * (float) i) + 0.1f * std::sin (0.7f * (float) i);
            v.vectorR[(size_t) i] = 0.5f * std::sin (0.05f * (float) i + 0.4f);
        }
        // Set by hand, not worked out from the vector samples above.
        v.correlation = 0.62f;
        // rowIndex is the next slot to be written, so row 16 is the newest and the ring's seam
        // falls in the middle of the array.
        v.rowIndex = 17;
    };

    struct Case { int page; bool spectrum3D, vector; const char* name; };
    const Case cases[] = { { 0, false, false, "synth-wave-scope" }, { 0, true, true, "synth-spectrum-stereo" },
                           { 1, false, false, "master" }, { 3, false, false, "pads" }, { 9, false, false, "song" } };
    for (int theme = 0; theme < zui::numThemes; ++theme)
    {
        // The file has to be written before createEditor, since nothing else in the loop chooses
        // the theme.
        ztest::productFolder().getChildFile ("settings.xml").replaceWithText ("<ZunoVSTSettings theme=\"" + juce::String (theme) + "\"/>");
        std::unique_ptr<ZunoVSTEditor> ed (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        // A timer tick could overwrite the hand-made history, so the timer is stopped before fill
        // runs.
        ed->content->stopTimer();
        auto& vis = *ed->content->analyser;
        for (const auto& k : cases)
        {
            ed->content->setPage (k.page);
            // Filled again after every page switch, so each picture starts from the same history.
            fill (vis);
            vis.showSpectrum3D = k.spectrum3D;
            vis.showVector = k.vector;
            const auto img = ed->createComponentSnapshot (ed->getLocalBounds(), true, 1.0f);
            // The strip alone for the analyser's views, the whole window for the pages.
            const auto strip = ed->getLocalArea (&vis, vis.getLocalBounds()).expanded (4).getIntersection (img.getBounds());
            const bool stripOnly = k.page == 0;
            // A clipped image shares the full picture's pixels; the copy stands on its own. The
            // names come out like playing-pads-theme2.
            saveScreenshot (stripOnly ? img.getClippedImage (strip).createCopy() : img,
                            juce::String ("playing-") + k.name + "-theme" + juce::String (theme));
        }
    }
    ztest::productFolder().getChildFile ("settings.xml").deleteFile();
    // The theme is shared by the whole process, so later tests would otherwise draw in the loop's
    // last one.
    zui::applyTheme (1);
}

// A tick redraws the figures beside the titles (the pitch, the loudness) even
// at their widest, and not the titles' letters, which stay as they are.
TEST (AnalyserRepaint, FiguresButNotTitlesLieInWhatATickRedraws)
{
    ZunoVSTProcessor proc;
    zui::Visualizer vis (proc);
    vis.setSize (1456, 140);
    const auto live = vis.liveAreas();
    const auto areas = vis.panelAreas();
    // Gives the rectangle a text covers in a box: its measured width at the right or left end, and
    // its font height centred vertically. The box is passed by value, so cutting from it leaves
    // the caller's intact.
    auto inkOf = [] (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box, bool right) {
        const float w = font.getStringWidthFloat (text);
        return (right ? box.removeFromRight (w) : box.removeFromLeft (w)).withSizeKeepingCentre (w, font.getHeight());
    };
    // Rounds outward to whole pixels, so a partly covered edge pixel must also lie in the redrawn
    // area.
    auto within = [&] (juce::Rectangle<float> r) { return live.containsRectangle (r.getSmallestIntegerContainer()); };
    for (size_t i = 1; i < areas.size(); ++i)
    {
        const auto r = areas[i];
        // The strip for the figures is inset 12 px at each side, starts 6 px below the panel's top
        // and is 18 px high.
        const juce::Rectangle<float> figureBox (r.getX() + 12.0f, r.getY() + 6.0f, r.getWidth() - 24.0f, 18.0f);
        // -69.8 is the lowest loudness printed as a number, hence among the widest. Both figures
        // are tried in both panels, whichever belongs there.
        for (const auto& [text, font] : { std::pair { zui::Visualizer::loudnessText (-69.8f), zui::uiFont (12.0f, true) },
                                          std::pair { juce::String (4000.0f, 1) + " Hz", zui::uiFont (11.0f, false) } })
            EXPECT_TRUE (within (inkOf (text, font, figureBox, true))) << text << " in panel " << i;
    }
    const juce::Rectangle<float> titleBox (0.0f, 0.0f, 300.0f, 18.0f);
    for (bool other : { false, true })
    {
        vis.showSpectrum3D = vis.showVector = other;
        // Fetched again after the flags change, because the redrawn areas depend on the view
        // shown.
        const auto shown = vis.liveAreas();
        const juce::String titles[3] = { vis.leftTitle(), vis.middleTitle(), "2D SPECTRUM" };
        // (The back rows of a 3D spectrum reach up to its title: it is redrawn with them.)
        for (size_t i = other ? 1 : 0; i < areas.size(); ++i)
        {
            const auto ink = inkOf (titles[i], zui::uiFont (12.0f, true), titleBox + areas[i].getPosition() + juce::Point<float> (20.0f, 6.0f), false);
            // Font height includes space above and below the letters, so 2 px are taken off at top
            // and bottom before any overlap counts.
            EXPECT_FALSE (shown.intersectsRectangle (ink.reduced (0.0f, 2.0f).getSmallestIntegerContainer())) << titles[i];
        }
    }
}
