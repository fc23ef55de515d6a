// The main content: its fixed layout, which page shows, what it keeps in
// settings.xml, and the rebuild after a colour-scheme change.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include "media/UpdateCheck.h"
#include <gtest/gtest.h>

namespace
{
// Opens editors on a processor and compares the content's members with fixed expectations.
// settings.xml is the shared state: the content reads it while the editor is built, and closing an
// editor writes the scale and page back. So a test has to prepare the file before openEditor, and
// read it after saveSettings or once the editor is gone. Theme and panel transparency are
// process-wide globals in zui, which the fixture puts back after a test.
juce::File settings() { return ztest::productFolder().getChildFile ("settings.xml"); }

struct ContentTest : ::testing::Test
{
    void SetUp() override { settings().deleteFile(); }
    // Runs after the test body, so an editor held in a local there is already destroyed and has
    // written settings.xml. Deleting the file here therefore removes that last write too.
    void TearDown() override
    {
        settings().deleteFile();
        // Theme 1 and alpha 0.35 are what the tests expect when nothing usable is saved. Left
        // changed, these globals would carry over into the next test of the process.
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
    // The cast is unchecked and relies on createEditor returning a ZunoVSTEditor. The caller owns
    // the result and must destroy it before proc, which a local in the test body does.
    std::unique_ptr<ZunoVSTEditor> openEditor()
    {
        return std::unique_ptr<ZunoVSTEditor> (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    }
    ZunoVSTProcessor proc;
};

// Counts slots 2 to 9, because pages 0 and 1 show module panels instead of a page component.
// isVisible reads the component's own flag, so the count works without a window on the desktop.
int visiblePages (const ZunoContent& c)
{
    int n = 0;
    for (int p = 2; p < 10; ++p)
        n += c.pages[(size_t) p] != nullptr && c.pages[(size_t) p]->isVisible() ? 1 : 0;
    return n;
}
} // namespace

// The boxes add up on the 1480 x 1092 canvas. Margins of 12 px leave 1456 of width. Downwards,
// 8+60+6 = 74 starts the tabs, 74+34+8 = 116 the analyser, 116+140+12 = 268 the page area and
// 268+748+10 = 1026 the keyboard, which ends 8 px above the bottom.
TEST_F (ContentTest, FrameIsLaidOutOnTheFixedCanvas)
{
    auto ed = openEditor();
    auto& c = *ed->content;
    using R = juce::Rectangle<int>;
    EXPECT_EQ (c.getBounds(), R (0, 0, 1480, 1092));
    for (int pass = 0; pass < 2; ++pass) // laying out again changes nothing
    {
        EXPECT_EQ (c.logoArea, R (12, 8, 1456, 60));
        EXPECT_EQ (c.tabArea, R (12, 74, 1456, 34));
        // Nine tabs of 98 px make 882, so the strip does not fill the 1456 px wide tab area.
        EXPECT_EQ (c.tabs.getBounds(), R (12, 74, 882, 34));
        EXPECT_EQ (c.analyser->getBounds(), R (12, 116, 1456, 140));
        EXPECT_EQ (c.pageArea, R (12, 268, 1456, 748));
        for (int p = 2; p < 10; ++p)
            EXPECT_EQ (c.pages[(size_t) p]->getBounds(), c.pageArea) << "page " << p;
        EXPECT_EQ (c.keyboard.getBounds(), R (12, 1026, 1088, 58));
        // 1088 px shared by 43 white keys gives 25.302326 px for a key.
        EXPECT_NEAR (c.keyboard.getKeyWidth(), 25.302326f, 1e-4f);
        EXPECT_EQ (c.toolArea, R (1108, 1026, 360, 58));
        EXPECT_EQ (c.cpuArea, R (1288, 1057, 96, 27));
        // The rows fill the page area exactly: 272 + 12 + 222 + 12 + 230 = 748. The size is
        // asserted because the next lines index the vector.
        ASSERT_EQ (c.moduleRows.size(), 3u);
        EXPECT_EQ (c.moduleRows[0], R (12, 268, 1456, 272));
        EXPECT_EQ (c.moduleRows[1], R (12, 552, 1456, 222));
        EXPECT_EQ (c.moduleRows[2], R (12, 786, 1456, 230));
        c.resized();
    }

    // Fewer tabs: the strip shrinks by 98 px per tab.
    c.tabs.tabs.resize (7);
    // Changing the vector does not lay anything out by itself, hence the direct call; seven tabs
    // give 7 x 98 = 686.
    c.resized();
    EXPECT_EQ (c.tabs.getWidth(), 686);
}

// A tab's position and its page number are separate: MASTER is the seventh tab but page 1. Page 6
// has no tab at all, so it can be reached only through setPage.
TEST_F (ContentTest, TabsNameThePagesWithTheDividerBeforeMaster)
{
    auto ed = openEditor();
    const auto& t = ed->content->tabs;
    const std::vector<std::pair<juce::String, int>> expected { { "SYNTH", 0 }, { "DRUMS", 2 }, { "FX", 5 }, { "PADS", 3 }, { "MIXER", 4 },
                                                                { "SONG", 9 }, { "MASTER", 1 }, { "ATEM", 7 }, { "STREAM", 8 } };
    ASSERT_EQ (t.tabs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (t.tabs[i].name, expected[i].first);
        EXPECT_EQ (t.tabs[i].page, expected[i].second);
    }
    // The divider is an index into tabs, not a page number: 6 is the position of MASTER, so the
    // line falls between SONG and MASTER.
    EXPECT_EQ (t.divider, 6);
    EXPECT_EQ (t.tabs[0].colour, zui::Colours::osc);
    EXPECT_EQ (t.tabs[6].colour, zui::Colours::filter);
}

TEST_F (ContentTest, SetPageShowsOnePageOrItsModules)
{
    auto ed = openEditor();
    auto& c = *ed->content;
    // A sound module, a sequencer module and a master module, in that order.
    c.module ("VCO 1", zui::Colours::osc, 2, { 1.0f });
    // The two begin indices split the modules vector into groups: index 0 is sound, 1 is
    // sequencer, 2 is master. They are set by hand here to match the order in which the three
    // modules are added.
    c.seqModulesBegin = 1;
    c.module ("Sequencer / Arp", zui::Colours::seq, 2, { 1.0f });
    c.masterModulesBegin = 2;
    c.module ("Limiter", zui::Colours::filter, 2, { 1.0f });

    // Page 0 shows sound and sequencer modules, page 1 sequencer and master modules, and higher
    // pages no modules but one page component. Requests outside 0 to 9 are clamped: 12 ends at 9
    // and -3 at 0.
    struct Case { int asked, shown; bool sound, sequencer, master; int pagesVisible; };
    const Case cases[] = {
        { 0, 0, true, true, false, 0 },   { 1, 1, false, true, true, 0 },  { 2, 2, false, false, false, 1 },
        { 6, 6, false, false, false, 1 }, { 9, 9, false, false, false, 1 }, { 12, 9, false, false, false, 1 },
        { -3, 0, true, true, false, 0 },  { 4, 4, false, false, false, 1 },
    };
    for (const auto& k : cases)
    {
        c.setPage (k.asked);
        EXPECT_EQ (c.page(), k.shown) << k.asked;
        EXPECT_EQ (c.modules[0]->isVisible(), k.sound) << k.asked;
        EXPECT_EQ (c.modules[1]->isVisible(), k.sequencer) << k.asked;
        EXPECT_EQ (c.modules[2]->isVisible(), k.master) << k.asked;
        EXPECT_EQ (visiblePages (c), k.pagesVisible) << k.asked;
        if (k.shown >= 2)
        {
            EXPECT_TRUE (c.pages[(size_t) k.shown]->isVisible()) << k.asked;
        }
        EXPECT_TRUE (c.tabs.isVisible() && c.keyboard.isVisible() && c.analyser->isVisible());
    }
}

// The window is 1110 / 1480 = 0.75 of the canvas, while the click positions are given in the tab
// strip's own coordinates. A tab is 98 px wide there, so the middle of tab 4 is at 98 x 4.5 = 441.
TEST_F (ContentTest, ClickingATabThroughTheWindowShowsItsPage)
{
    auto ed = openEditor();
    ed->setSize (1110, 819); // scale 0.75: the click goes through the transform
    ztest::showOnDesktop (*ed);
    ztest::PeerMouse mouse (*ed);
    auto& c = *ed->content;
    const float tabW = 882.0f / 9.0f;
    struct Case { int tab, page; };
    for (const auto& k : { Case { 4, 4 }, Case { 6, 1 }, Case { 8, 8 }, Case { 0, 0 } })
    {
        mouse.pause();
        mouse.click (c.tabs, { tabW * ((float) k.tab + 0.5f), 17.0f });
        EXPECT_EQ (c.page(), k.page) << "tab " << k.tab;
        EXPECT_EQ (visiblePages (c), k.page >= 2 ? 1 : 0);
    }
    ed->removeFromDesktop();
}

// A readable number out of range is clamped (page 12 to 9, theme 9 to 3), while text, nan and the
// overflowing 1e999 give the defaults, page 0 and theme 1. The root's tag name does not matter,
// but a file that is cut off or carries a DOCTYPE is dropped whole: its page 3 is not used.
TEST_F (ContentTest, SavedPageAndThemeAreReadDefensively)
{
    struct Case { const char* text; int page, theme; };
    const Case cases[] = {
        { nullptr, 0, 1 },
        { "<ZunoVSTSettings page=\"4\" theme=\"3\"/>", 4, 3 },
        { "<ZunoVSTSettings page=\"12\" theme=\"9\"/>", 9, 3 },
        { "<ZunoVSTSettings page=\"-3\" theme=\"-1\"/>", 0, 0 },
        { "<ZunoVSTSettings page=\"abc\" theme=\"zwei\"/>", 0, 1 },
        { "<ZunoVSTSettings page=\"nan\" theme=\"inf\"/>", 0, 1 },
        { "<ZunoVSTSettings page=\"1e999\" theme=\"\"/>", 0, 1 },
        { "<OtherRoot page=\"2\" theme=\"0\"/>", 2, 0 },
        { "<ZunoVSTSettings page=\"5", 0, 1 },                   // cut off mid-write
        { "<!DOCTYPE x [<!ENTITY a \"b\">]><ZunoVSTSettings page=\"3\"/>", 0, 1 },
    };
    for (const auto& k : cases)
    {
        settings().deleteFile();
        if (k.text != nullptr)
            settings().replaceWithText (k.text);
        // No case expects theme 2, so a right answer cannot be a leftover of the theme that was
        // set before the editor opened.
        zui::applyTheme (2);
        auto ed = openEditor();
        EXPECT_EQ (ed->content->page(), k.page) << (k.text ? k.text : "(none)");
        EXPECT_EQ (zui::theme, k.theme) << (k.text ? k.text : "(none)");
        ed.reset();
    }
}

// The width shows the scale that was used: 1.25 x 1480 = 1850. Scales are held between 0.5 and 2,
// so 5 gives 2960 and 0.1 gives 740. A value that is not finite counts as damaged and is not
// clamped: 1e999 gives the default width 1272, not 2960. Dim and alpha are held between 0 and 1.
TEST_F (ContentTest, DamagedScaleDimAndTransparencyFallBackToDefaults)
{
    struct Case { const char* attrs; int width; float dim, alpha; };
    const Case cases[] = {
        { "", 1272, 0.3f, 0.35f },
        { "scale=\"1.25\" bgDim=\"0.6\" panelAlpha=\"0.8\"", 1850, 0.6f, 0.8f },
        { "scale=\"nan\" bgDim=\"nan\" panelAlpha=\"inf\"", 1272, 0.3f, 0.35f },
        { "scale=\"abc\" bgDim=\"\" panelAlpha=\"-inf\"", 1272, 0.3f, 0.35f },
        { "scale=\"1e999\" bgDim=\"7\" panelAlpha=\"-5\"", 1272, 1.0f, 0.0f },
        { "scale=\"5\" bgDim=\"-1\" panelAlpha=\"2\"", 2960, 0.0f, 1.0f },
        { "scale=\"0.1\"", 740, 0.3f, 0.35f },
        { "scale=\" 1.5 \"", 2220, 0.3f, 0.35f },
    };
    for (const auto& k : cases)
    {
        settings().replaceWithText (juce::String ("<ZunoVSTSettings ") + k.attrs + "/>");
        auto ed = openEditor();
        EXPECT_EQ (ed->getWidth(), k.width) << k.attrs;
        EXPECT_FLOAT_EQ (ed->content->bgDim, k.dim) << k.attrs;
        EXPECT_FLOAT_EQ (zui::panelAlpha, k.alpha) << k.attrs;
        settings().deleteFile(); // closing would store the scale
        ed.reset();
    }
}

TEST_F (ContentTest, BackgroundPhotoComesFromTheSavedPathOrTheEmbeddedDefault)
{
    ztest::TempFolder dir;
    // The inner block closes the stream, and so flushes the PNG to disk, before an editor tries to
    // load it.
    const auto photo = dir.dir.getChildFile ("stage.png");
    {
        juce::Image img (juce::Image::RGB, 64, 48, true);
        juce::FileOutputStream out (photo);
        juce::PNGImageFormat().writeImageToStream (img, out);
    }
    dir.write ("broken.png", "not an image");
    struct Case { juce::String path; bool own; };
    const Case cases[] = {
        { photo.getFullPathName(), true },
        { dir.dir.getChildFile ("missing.png").getFullPathName(), false },
        { dir.dir.getChildFile ("broken.png").getFullPathName(), false },
        { "stage.png", false }, // not a full path
        { "", false },
    };
    for (const auto& k : cases)
    {
        juce::XmlElement xml ("ZunoVSTSettings");
        // Going through XmlElement escapes characters in the path that would break hand-written
        // XML.
        xml.setAttribute ("bgPath", k.path);
        xml.writeTo (settings());
        auto ed = openEditor();
        const auto& c = *ed->content;
        // Some photo is there in all five cases; bgIsDefault tells whether it is the embedded one.
        // A missing file, an undecodable file and a relative path end the same way.
        ASSERT_TRUE (c.bgImage.isValid()) << k.path;
        EXPECT_EQ (c.bgIsDefault, ! k.own) << k.path;
        if (k.own)
        {
            EXPECT_EQ (c.bgImage.getWidth(), 64);
            EXPECT_EQ (c.bgFile, photo);
        }
        settings().deleteFile();
    }
}

TEST_F (ContentTest, SaveWritesEverySettingInOrderWithTheWindowScale)
{
    auto ed = openEditor();
    ed->setSize (1850, 1365);
    auto& c = *ed->content;
    c.setPage (5);
    c.bgDim = 0.45f;
    zui::panelAlpha = 0.3f;
    zui::applyTheme (3);
    c.saveSettings();

    auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVSTSettings");
    // Asserted because the loop below reads the attributes by position.
    ASSERT_EQ (xml->getNumAttributes(), 6);
    const char* order[] = { "bgPath", "bgDim", "panelAlpha", "theme", "page", "scale" };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (xml->getAttributeName (i), order[i]);
    EXPECT_EQ (xml->getStringAttribute ("bgPath"), "") << "the embedded photo is not a path";
    EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("bgDim"), 0.45f);
    EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("panelAlpha"), 0.3f);
    EXPECT_EQ (xml->getIntAttribute ("theme"), 3);
    EXPECT_EQ (xml->getIntAttribute ("page"), 5);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("scale"), 1.25);
    EXPECT_EQ (xml->getChildElement (0), nullptr);

    // A content outside any window keeps the saved scale.
    ZunoContent loose (proc);
    // This content has no editor to take a scale from, so the 1.25 already in the file has to
    // survive the rewrite.
    loose.saveSettings();
    EXPECT_DOUBLE_EQ (juce::parseXML (settings())->getDoubleAttribute ("scale"), 1.25);
}

// The inner block destroys the editor, and that alone creates the file. Theme, photo and
// transparency stay out of it, so the next window still takes its defaults for them.
TEST_F (ContentTest, ClosingWithoutSettingsWritesOnlyScaleAndPage)
{
    {
        auto ed = openEditor();
        ed->content->setPage (8);
    }
    auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 2);
    EXPECT_EQ (xml->getIntAttribute ("page"), 8);
    EXPECT_FLOAT_EQ ((float) xml->getDoubleAttribute ("scale"), 1272.0f / 1480.0f);
}

// The file says page 3 while page 1 is shown, so a rebuild that took its page from the old file
// would be noticed.
TEST_F (ContentTest, ThemeChangeRebuildsTheContentOnTheSamePage)
{
    settings().replaceWithText ("<ZunoVSTSettings page=\"3\" theme=\"0\"/>");
    auto ed = openEditor();
    ed->setSize (1480, 1092);
    ed->content->setPage (1);
    auto* before = ed->content.get();
    // A marker is needed because comparing pointers after the rebuild proves nothing: the new
    // content may be allocated at the old address.
    ed->content->getProperties().set ("old", true);
    EXPECT_EQ (ed->content->tabs.tabs[0].colour, juce::Colour (0xffff8a3d));

    ed->content->chooseTheme (2);
    EXPECT_EQ (ed->content.get(), before) << "the rebuild waits for the message loop";
    ztest::pumpMessages (50);

    ASSERT_NE (ed->content, nullptr);
    EXPECT_FALSE (ed->content->getProperties().contains ("old")) << "a new content was built";
    EXPECT_EQ (ed->content->page(), 1) << "the page shown stays, whatever settings.xml says";
    EXPECT_EQ (zui::theme, 2);
    EXPECT_EQ (ed->content->tabs.tabs[0].colour, juce::Colour (0xffc6ff3d)) << "widgets carry the new palette";
    EXPECT_EQ (ed->content->getTransform(), juce::AffineTransform::scale (1.0f));
    auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("theme"), 2);
    EXPECT_EQ (xml->getIntAttribute ("page"), 1);

    // A request whose content is already gone does nothing.
    ed->content->chooseTheme (3);
    // chooseTheme has queued a rebuild, and this direct one destroys the content that asked for
    // it. The queued request then has to notice that its content is gone.
    ed->rebuild();
    ztest::pumpMessages (50);
    EXPECT_EQ (zui::theme, 3);
}

// The started flag belongs to the process, so it does not matter whether this editor or one from
// an earlier test set it; start returns false either way.
TEST_F (ContentTest, UpdateCheckIsStartedOncePerProcess)
{
    auto ed = openEditor();
    EXPECT_TRUE (zuno::updateInfo().started.load());
    EXPECT_FALSE (zuno::updateInfo().start()) << "a later content finds it started";
}

// The snapshot is taken at scale 1 with the window at canvas size, so pixel positions in the image
// equal layout coordinates.
TEST_F (ContentTest, FrameScreenshotsPerTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        settings().replaceWithText ("<ZunoVSTSettings theme=\"" + juce::String (t) + "\" page=\"0\"/>");
        auto ed = openEditor();
        ed->setSize (1480, 1092);
        ztest::showOnDesktop (*ed);
        const auto img = ed->createComponentSnapshot (ed->getLocalBounds(), true, 1.0f);
        ztest::saveScreenshot (img, "frame_synth_theme" + juce::String (t) + "_" + zui::themeName (t).replace (" ", ""));
        // Where nothing else is, the default photo shows under its 0.3 veil.
        juce::Image photo (juce::Image::ARGB, 1480, 1092, true);
        {
            // Repaints the expected backdrop in the same layers: theme colour, photo, then 30
            // percent black. The block ends the Graphics object before pixels are read.
            juce::Graphics g (photo);
            g.fillAll (zui::Colours::bg);
            g.drawImage (zui::defaultBackground(), photo.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
            g.fillAll (juce::Colours::black.withAlpha (0.3f));
        }
        // x = 4 lies in the 12 px left margin, beside the page area, where only the backdrop is
        // drawn.
        EXPECT_TRUE (ztest::near (img.getPixelAt (4, 600), photo.getPixelAt (4, 600), 4)) << "theme " << t;
        // The SYNTH tab is lit in the theme's accent (above its text).
        const auto tab = img.getPixelAt (12 + 49, 74 + 6);
        EXPECT_GT (tab.getPerceivedBrightness(), 0.3f) << "theme " << t;
        ed->removeFromDesktop();
        settings().deleteFile();
    }
}

TEST_F (ContentTest, MidiButtonWritesANewPatternFileEachTimeIntoTheMidiFolder)
{
    auto ed = openEditor();
    auto& button = ed->content->midiButton;
    EXPECT_EQ (button.getButtonText(), "MIDI");
    EXPECT_TRUE (button.getTooltip().contains ("Click to save the .mid file."));
    // Asserted first, as the provider is called right below and must not be empty.
    ASSERT_TRUE (button.fileProvider != nullptr);
    const auto first = button.fileProvider();
    const auto second = button.fileProvider();
    ASSERT_TRUE (first.existsAsFile());
    ASSERT_TRUE (second.existsAsFile());
    EXPECT_NE (first, second) << "earlier files stay untouched";
    EXPECT_EQ (first.getParentDirectory(), ztest::productFolder().getChildFile ("MIDI"));
    EXPECT_EQ (first.getFileExtension(), ".mid");
    juce::FileInputStream in (first);
    juce::MidiFile midi;
    EXPECT_TRUE (midi.readFrom (in)) << "a standard MIDI file";
    // Removes the whole MIDI folder, so the written patterns do not stay behind in the product
    // folder.
    first.getParentDirectory().deleteRecursively();
}
