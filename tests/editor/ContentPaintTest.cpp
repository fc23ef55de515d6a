// What the content paints under its widgets: the photo under its veil, the
// metal rails of the SYNTH and MASTER pages, the status line and the logo,
// with screenshots of the content and its background.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
juce::File settings() { return ztest::productFolder().getChildFile ("settings.xml"); }

struct PaintFixture : ::testing::Test
{
    void SetUp() override
    {
        settings().deleteFile();
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
        content = std::make_unique<ZunoContent> (proc);
    }
    void TearDown() override
    {
        content.reset();
        settings().deleteFile();
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
        proc.learnArmed = -1;
        proc.referenceOn = false;
    }
    // The content's own painting only, without its children.
    juce::Image paintOnly()
    {
        juce::Image img (juce::Image::ARGB, 1480, 1092, true);
        juce::Graphics g (img);
        content->paint (g);
        return img;
    }
    // The photo under the veil alone, as the reference for "nothing else here".
    juce::Image photoOnly (float dim)
    {
        juce::Image img (juce::Image::ARGB, 1480, 1092, true);
        juce::Graphics g (img);
        g.fillAll (zui::Colours::bg);
        g.drawImage (content->bgImage, img.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
        g.fillAll (juce::Colours::black.withAlpha (dim));
        return img;
    }
    // Pixels of an area close to a colour.
    static int pixelsNear (const juce::Image& img, juce::Rectangle<int> area, juce::Colour c, int tol = 40)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += ztest::near (img.getPixelAt (x, y), c, tol) ? 1 : 0;
        return n;
    }
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoContent> content;
};
} // namespace

TEST_F (PaintFixture, RailsOnlyOnSynthAndMasterAndNotInSolara)
{
    ASSERT_FALSE (content->moduleRows.empty());
    const auto row = content->moduleRows[0];
    // A hole and the rail between two holes, on the rail above the first row.
    const juce::Point<int> railPoint (14 + 12, row.getY() - 8 + 3);
    struct Case { int theme, page; bool rails; };
    for (const auto& k : { Case { 1, 0, true }, Case { 1, 1, true }, Case { 0, 0, true }, Case { 1, 2, false },
                           Case { 1, 9, false }, Case { 2, 0, false }, Case { 2, 1, false } })
    {
        zui::applyTheme (k.theme);
        content->setPage (k.page);
        const auto img = paintOnly();
        const auto plain = photoOnly (content->bgDim);
        const bool differs = ! ztest::near (img.getPixelAt (railPoint.x, railPoint.y), plain.getPixelAt (railPoint.x, railPoint.y), 4);
        EXPECT_EQ (differs, k.rails) << "theme " << k.theme << " page " << k.page;
        // Far from rails, panels, logo and status the photo shows under the 0.3 veil.
        EXPECT_TRUE (ztest::near (img.getPixelAt (5, row.getY() + 60), plain.getPixelAt (5, row.getY() + 60), 4));
    }
}

TEST_F (PaintFixture, StatusLineShowsLearnReferenceOrCpu)
{
    const auto area = content->cpuArea;
    ASSERT_GT (area.getWidth(), 0);
    struct Case { const char* name; int learn; bool ref; float cpu; bool live; };
    const Case cases[] = {
        { "quiet cpu", -1, false, 0.2f, false },
        { "busy cpu", -1, false, 0.9f, true },
        { "reference", -1, true, 0.2f, true },
        { "learning", 3, false, 0.2f, true },
    };
    for (const auto& k : cases)
    {
        proc.learnArmed = k.learn;
        proc.referenceOn = k.ref;
        proc.referenceName = "Club Mix";
        content->learnName = "Cutoff";
        content->cpuLoad = k.cpu;
        const auto img = paintOnly();
        const int live = pixelsNear (img, area, zui::Colours::live, 60);
        if (k.live)
            EXPECT_GT (live, 10) << k.name;
        else
            EXPECT_EQ (live, 0) << k.name;
    }
}

TEST_F (PaintFixture, ScreenshotsOfTheContentWithItsBackground)
{
    struct Case { int theme, page; float alpha, dim; const char* name; };
    const Case cases[] = {
        { 1, 0, 0.35f, 0.3f, "content_synth_theme1_Orange_default-photo" },
        { 0, 1, 0.35f, 0.5f, "content_master_theme0_Classic_darker-photo" },
        { 2, 0, 0.18f, 0.3f, "content_synth_theme2_Solara_no-rails" },
        { 3, 2, 0.35f, 0.0f, "content_drums_theme3_ZunoGroen_bright-photo" },
    };
    for (const auto& k : cases)
    {
        settings().replaceWithText ("<ZunoVSTSettings theme=\"" + juce::String (k.theme) + "\" panelAlpha=\"" + juce::String (k.alpha)
                                    + "\" bgDim=\"" + juce::String (k.dim) + "\" page=\"" + juce::String (k.page) + "\"/>");
        zui::applyTheme (k.theme);
        content = std::make_unique<ZunoContent> (proc);
        EXPECT_FLOAT_EQ (content->bgDim, k.dim);
        EXPECT_FLOAT_EQ (zui::panelAlpha, k.alpha);
        EXPECT_TRUE (content->bgIsDefault);
        content->cpuLoad = 0.42f;
        ztest::saveScreenshot (ztest::snapshot (*content), k.name);
    }
}

// The content keeps what it paints below the status line (with the panels
// of the page shown) in images between paints; whatever changes the picture
// must show on the next paint exactly as the content paints it afresh, at
// every scale it is drawn at.
TEST_F (PaintFixture, KeptBackgroundFollowsEveryChange)
{
    auto paintAt = [] (ZunoContent& c, float scale) {
        juce::Image img (juce::Image::ARGB, (int) std::ceil (1480 * scale), (int) std::ceil (1092 * scale), true);
        juce::Graphics g (img);
        g.addTransform (juce::AffineTransform::scale (scale));
        c.paint (g);
        return img;
    };
    auto same = [] (const juce::Image& a, const juce::Image& b) {
        if (a.getBounds() != b.getBounds())
            return false;
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < a.getHeight(); ++y)
            if (std::memcmp (da.getLinePointer (y), db.getLinePointer (y), (size_t) (a.getWidth() * da.pixelStride)) != 0)
                return false;
        return true;
    };
    struct Case { const char* name; std::function<void (ZunoContent&)> change; float scale; };
    const Case cases[] = {
        { "theme", [] (ZunoContent&) { zui::applyTheme (0); }, 1.0f },
        { "monochrome theme drops the rails", [] (ZunoContent&) { zui::applyTheme (2); }, 1.0f },
        { "transparency", [] (ZunoContent&) { zui::panelAlpha = 0.8f; }, 1.0f },
        { "photo brightness", [] (ZunoContent& c) { c.bgDim = 0.6f; }, 1.0f },
        { "no photo", [] (ZunoContent& c) { c.applyBackgroundChoice (zui::bgNoPhoto); }, 1.0f },
        { "page without rails", [] (ZunoContent& c) { c.setPage (2); }, 1.0f },
        { "analyser's stereo view", [] (ZunoContent& c) { c.analyser->showVector = true; }, 1.0f },
        { "smaller window", [] (ZunoContent&) {}, 0.5f },
        { "larger window", [] (ZunoContent&) {}, 1.25f },
    };
    for (const auto& k : cases)
    {
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
        content = std::make_unique<ZunoContent> (proc);
        paintAt (*content, 1.0f); // fills what the content keeps
        k.change (*content);
        const auto kept = paintAt (*content, k.scale);

        // The same content with nothing kept, painted once.
        content->backdrop = {};
        content->photoLayer = {};
        EXPECT_TRUE (same (kept, paintAt (*content, k.scale))) << k.name;
    }
}

TEST_F (PaintFixture, UndoAndRedoAreDimmedWhileThereIsNothingToDo)
{
    // One step that can be undone, then undone: UNDO and REDO swap.
    struct Step : juce::UndoableAction
    {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    proc.undoManager.clearUndoHistory();
    proc.undoManager.beginNewTransaction();
    proc.undoManager.perform (new Step());

    // How bright a button's text is and how opaque its face, drawn alone.
    struct Look { int text; int face; };
    auto look = [] (juce::TextButton& b) {
        const auto img = b.createComponentSnapshot (b.getLocalBounds(), false, 1.0f);
        Look l { 0, img.getPixelAt (4, img.getHeight() / 2).getAlpha() };
        for (int y = 0; y < img.getHeight(); ++y)
            for (int x = 0; x < img.getWidth(); ++x)
                l.text = juce::jmax (l.text, (int) (img.getPixelAt (x, y).getBrightness() * img.getPixelAt (x, y).getFloatAlpha() * 255.0f));
        return l;
    };
    for (bool undone : { false, true })
    {
        if (undone)
            proc.undoManager.undo();
        content->timerCallback();
        auto& enabled = undone ? content->redoButton : content->undoButton;
        auto& disabled = undone ? content->undoButton : content->redoButton;
        ASSERT_TRUE (enabled.isEnabled());
        ASSERT_FALSE (disabled.isEnabled());
        const auto on = look (enabled), off = look (disabled);
        EXPECT_LT (off.text * 2, on.text) << "the text of " << disabled.getButtonText();
        EXPECT_LT (off.face * 2, on.face) << "the face of " << disabled.getButtonText();
    }
    ztest::saveScreenshot (ztest::snapshot (*content), "synth-page-undo-redo-theme-1");
}

// The window lays the content's backdrop where the region being redrawn
// reaches: a frame that redraws a few separate areas shows there what a full
// paint shows, and leaves the rest of the window image alone, at the window's
// pixels and on a display that doubles them.
TEST_F (PaintFixture, WindowRedrawingSeparateAreasShowsTheFullPicture)
{
    std::unique_ptr<ZunoVSTEditor> editor (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    juce::RectangleList<int> region;
    for (auto r : { juce::Rectangle<int> (11, 102, 573, 99), juce::Rectangle<int> (592, 120, 314, 99), juce::Rectangle<int> (857, 275, 24, 19),
                    juce::Rectangle<int> (1106, 908, 84, 24), juce::Rectangle<int> (1250, 930, 40, 40) })
        region.add (r);
    for (float display : { 1.0f, 2.0f })
    {
        auto paint = [&] (const juce::RectangleList<int>* only) {
            juce::Image img (juce::Image::ARGB, (int) std::ceil ((float) editor->getWidth() * display),
                             (int) std::ceil ((float) editor->getHeight() * display), true);
            juce::Graphics g (img);
            g.addTransform (juce::AffineTransform::scale (display));
            if (only != nullptr)
                g.reduceClipRegion (*only);
            editor->paintEntireComponent (g, false);
            return img;
        };
        const auto full = paint (nullptr), partial = paint (&region);
        int wrong = 0, touchedOutside = 0;
        for (int y = 0; y < full.getHeight(); ++y)
            for (int x = 0; x < full.getWidth(); ++x)
            {
                const auto at = juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f) / display;
                if (region.containsPoint (at.toInt()))
                    wrong += partial.getPixelAt (x, y) != full.getPixelAt (x, y) ? 1 : 0;
                else if (! region.intersectsRectangle (juce::Rectangle<float> (at.x - 1.0f, at.y - 1.0f, 2.0f, 2.0f).getSmallestIntegerContainer()))
                    touchedOutside += partial.getPixelAt (x, y).getAlpha() != 0 ? 1 : 0;
            }
        EXPECT_EQ (wrong, 0) << "display x" << display;
        EXPECT_EQ (touchedOutside, 0) << "display x" << display;
    }
}
