// The plug-in window's size rules and what it keeps in settings.xml.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include <gtest/gtest.h>

namespace
{
// A juce::File is only a path, so each call just builds the path again and the file need not
// exist.
juce::File settings() { return ztest::productFolder().getChildFile ("settings.xml"); }

// The settings file on disk is shared by the tests, so it is removed on both sides of each one.
// proc is a member and is therefore constructed before SetUp runs: the deletion comes in time for
// the editors a test creates, but not for anything the processor's constructor does.
struct EditorFixture : ::testing::Test
{
    void SetUp() override { settings().deleteFile(); }
    void TearDown() override { settings().deleteFile(); }
    ZunoVSTProcessor proc;
};

// Returns paths relative to dir, so two listings of the same folder can be compared as strings.
std::vector<juce::String> filesUnder (const juce::File& dir)
{
    std::vector<juce::String> out;
    for (const auto& e : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        out.push_back (e.getFile().getRelativePathFrom (dir));
    // The first pass skips hidden entries. This one adds the dot names directly under dir without
    // going down into them.
    for (const auto& e : juce::RangedDirectoryIterator (dir, false, ".*", juce::File::findFilesAndDirectories))
        out.push_back (e.getFile().getRelativePathFrom (dir));
    return out;
}
} // namespace

TEST_F (EditorFixture, OpensAtTheSavedScale)
{
    struct Case { const char* fileText; int w, h; };
    // Sizes are the 1480 x 1092 canvas times the scale with the fraction dropped: 0.86 gives
    // 1272.8 and 939.12, hence 1272 x 939, while 1.5 gives exactly 2220 x 1638.
    const Case cases[] = {
        { nullptr, 1272, 939 },                                          // no file: 0.86
        { "<ZunoVSTSettings scale=\"1.5\"/>", 2220, 1638 },
        { "<ZunoVSTSettings scale=\"9\"/>", 2960, 2184 },                // clamped to 2
        { "<ZunoVSTSettings scale=\"0.1\"/>", 740, 546 },                // clamped to 0.5
        { "<ZunoVSTSettings theme=\"2\"/>", 1272, 939 },                 // no scale attribute
        { "<<< not xml at all", 1272, 939 },
        { "", 1272, 939 },
    };
    for (const auto& c : cases)
    {
        // Deleting an editor saves its scale, so the file left by the previous case has to go
        // before the next one starts.
        settings().deleteFile();
        if (c.fileText != nullptr)
            settings().replaceWithText (c.fileText);
        auto* ed = proc.createEditor();
        ASSERT_NE (dynamic_cast<ZunoVSTEditor*> (ed), nullptr);
        EXPECT_EQ (ed->getWidth(), c.w) << (c.fileText ? c.fileText : "(none)");
        EXPECT_EQ (ed->getHeight(), c.h) << (c.fileText ? c.fileText : "(none)");
        delete ed;
    }
}

TEST_F (EditorFixture, ResizesOnlyAtTheFixedAspectWithinLimits)
{
    std::unique_ptr<juce::AudioProcessorEditor> ed (proc.createEditor());
    EXPECT_TRUE (ed->isResizable());
    auto* c = ed->getConstrainer();
    ASSERT_NE (c, nullptr);
    // The limits are the canvas at scales 0.5 and 2, so both corners of the range have this same
    // ratio.
    EXPECT_DOUBLE_EQ (c->getFixedAspectRatio(), 1480.0 / 1092.0);
    EXPECT_EQ (c->getMinimumWidth(), 740);
    EXPECT_EQ (c->getMinimumHeight(), 546);
    EXPECT_EQ (c->getMaximumWidth(), 2960);
    EXPECT_EQ (c->getMaximumHeight(), 2184);

    // A host asking for an odd size gets the nearest size of the right shape.
    struct Case { int w, h; };
    for (auto req : { Case { 2000, 600 }, Case { 500, 500 }, Case { 5000, 5000 }, Case { 1480, 1092 } })
    {
        juce::Rectangle<int> bounds (0, 0, req.w, req.h);
        // The flags say that the bottom and right edges are moving, as in a corner drag. The 10000
        // square is larger than the maximum size, so the screen limits play no part.
        c->checkBounds (bounds, ed->getBounds(), { 0, 0, 10000, 10000 }, false, false, true, true);
        // Whole pixels cannot hit the ratio exactly: at 740 wide, one pixel of height shifts it by
        // about 0.0025, well inside the tolerance.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1480.0 / 1092.0, 0.01) << req.w << "x" << req.h;
        EXPECT_GE (bounds.getWidth(), 740);
        EXPECT_LE (bounds.getWidth(), 2960);
    }
}

TEST_F (EditorFixture, ContentIsTheFixedCanvasUnderAScale)
{
    std::unique_ptr<ZunoVSTEditor> ed (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    ed->setSize (1850, 1365);
    ASSERT_NE (ed->content, nullptr);
    // getBounds leaves out the component's own transform, so it stays at canvas size while the
    // window is 1.25 times larger.
    EXPECT_EQ (ed->content->getBounds(), juce::Rectangle<int> (0, 0, 1480, 1092));
    const auto t = ed->content->getTransform();
    EXPECT_FLOAT_EQ (t.mat00, 1850.0f / 1480.0f);
    EXPECT_FLOAT_EQ (t.mat11, 1850.0f / 1480.0f);
}

TEST_F (EditorFixture, ClosingSavesScaleAndPageAndKeepsOtherSettings)
{
    settings().replaceWithText ("<ZunoVSTSettings theme=\"2\" bgDim=\"0.5\" page=\"4\"/>");
    {
        // The inner scope matters: the editor writes its settings when destroyed, which must
        // happen before the file is parsed below.
        std::unique_ptr<ZunoVSTEditor> ed (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        EXPECT_EQ (ed->content->page(), 4) << "the content opens the saved page";
        ed->content->setPage (7);
        ed->setSize (1110, 819);
    }
    auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    // 1110 / 1480 is 0.75, which binary and decimal text both hold exactly, so the trip through
    // the file loses nothing.
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("scale"), 1110.0 / 1480.0);
    EXPECT_EQ (xml->getIntAttribute ("page"), 7);
    EXPECT_EQ (xml->getIntAttribute ("theme"), 2);
    EXPECT_DOUBLE_EQ (xml->getDoubleAttribute ("bgDim"), 0.5);

    // The next window opens at that scale.
    std::unique_ptr<juce::AudioProcessorEditor> again (proc.createEditor());
    EXPECT_EQ (again->getWidth(), 1110);
}

TEST_F (EditorFixture, RebuildKeepsThePage)
{
    std::unique_ptr<ZunoVSTEditor> ed (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    ed->content->setPage (3);
    // The mark tells old from new content more reliably than comparing pointers, since a new
    // object may be given the freed address.
    ed->content->getProperties().set ("old", true);
    auto request = ed->content->onRebuild; // the old content goes away during the call
    request();
    ASSERT_NE (ed->content, nullptr);
    EXPECT_FALSE (ed->content->getProperties().contains ("old")) << "a new content was built";
    EXPECT_EQ (ed->content->page(), 3);
}

// Runs without the fixture, so an existing settings file is neither removed beforehand nor cleaned
// up afterwards.
TEST (EditorFiles, OpeningAndClosingWritesOnlyInTheProductFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const auto before = filesUnder (home);
    {
        // The scope closes the editor first and then the processor, so whatever they write on
        // destruction is included in the second listing.
        ZunoVSTProcessor p;
        p.prepareToPlay (48000.0, 256);
        std::unique_ptr<juce::AudioProcessorEditor> ed (p.createEditor());
        juce::MemoryBlock mb;
        p.getStateInformation (mb);
    }
    for (const auto& f : filesUnder (home))
        // JUCE asks the desktop's gsettings tool for the display scale, and
        // that tool keeps its own cache in ~/.cache/dconf: not our file.
        if (std::find (before.begin(), before.end(), f) == before.end() && f != ".cache" && ! f.startsWith (".cache/dconf"))
        {
            EXPECT_TRUE (f.startsWith ("Documents/ZunoVST")) << "written outside the product folder: " << f;
        }
}
