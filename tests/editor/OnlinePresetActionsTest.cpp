// A downloaded preset applied and kept as a user preset, and the state text a
// share sends.
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/OnlinePresetActions.h"
#include <gtest/gtest.h>

namespace
{
// Builds a server answer as an object with the two properties the code under test reads. An empty
// error stands for success. The returned var holds a reference to the object, which frees it with
// the last copy.
juce::var answer (const juce::String& error, const juce::String& xml)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("error", error);
    o->setProperty ("xml", xml);
    return juce::var (o);
}

// The user preset folder is emptied before and after each test, because the numbering of taken
// names and the file count depend on what is already in it.
struct DownloadFixture : ::testing::Test
{
    void SetUp() override { proc.getUserPresetFolder().deleteRecursively(); }
    void TearDown() override { proc.getUserPresetFolder().deleteRecursively(); }

    // A preset of this plug-in: its own state with one parameter moved.
    juce::String presetText (float cutoff)
    {
        // A second processor makes the text, so the parameters of proc keep their values and a
        // later change in proc must come from the applied preset.
        ZunoVSTProcessor other;
        if (auto* p = other.apvts.getParameter ("f_cutoff"))
            p->setValueNotifyingHost (cutoff);
        return other.createStateXml()->toString();
    }
    ZunoVSTProcessor proc;
};
} // namespace

TEST_F (DownloadFixture, StoresUnderTheOnlineNameNumberedWhenTaken)
{
    // presetText skips a missing parameter without a word and the checks below dereference it, so
    // its existence is settled first.
    ASSERT_NE (proc.apvts.getParameter ("f_cutoff"), nullptr);
    const auto text = presetText (0.2f);
    juce::File first, second;
    // An empty result means success; otherwise the result is the message for the user.
    EXPECT_EQ (zui::applyDownloadedPreset (proc, answer ({}, text), "Bass Line", &first), "");
    EXPECT_EQ (first.getFileName(), "Bass Line (online).zvst");
    EXPECT_EQ (proc.presetName, "Bass Line (online)");
    EXPECT_NEAR (proc.apvts.getParameter ("f_cutoff")->getValue(), 0.2f, 1e-3f);

    // The same name again must not overwrite the first file. The number goes after the suffix, and
    // the processor's preset name follows the file name.
    EXPECT_EQ (zui::applyDownloadedPreset (proc, answer ({}, text), "Bass Line", &second), "");
    EXPECT_EQ (second.getFileName(), "Bass Line (online) 2.zvst");
    EXPECT_EQ (proc.presetName, "Bass Line (online) 2");
    // The numbered name must also be inside the stored file, not just in its file name.
    auto stored = juce::parseXML (second);
    ASSERT_NE (stored, nullptr);
    EXPECT_EQ (stored->getStringAttribute ("presetName"), "Bass Line (online) 2");
    EXPECT_TRUE (second.loadFileAsString().startsWith ("<?xml"));

    // A name that is no legal file name is made one.
    juce::File odd;
    // The exact replacement name is left open. What counts is that the slash makes no subfolder:
    // the file lies directly in the preset folder.
    EXPECT_EQ (zui::applyDownloadedPreset (proc, answer ({}, text), "Acid/Rain: *1*", &odd), "");
    EXPECT_TRUE (odd.existsAsFile());
    EXPECT_EQ (odd.getParentDirectory(), proc.getUserPresetFolder());
}

TEST_F (DownloadFixture, ErrorsLeaveTheSoundAndTheFolderAlone)
{
    // A value and a name that differ from those of a fresh download, so that a half applied preset
    // would show.
    proc.apvts.getParameter ("f_cutoff")->setValueNotifyingHost (0.7f);
    proc.presetName = "Mine";
    struct Case { juce::var answer; const char* error; };
    // An error from the server is passed on word for word. Text that is no XML, a foreign root
    // tag, an empty text and a void answer all end in the same general message.
    const Case cases[] = {
        { answer ("No connection with the ZunoHub preset server.", {}), "No connection with the ZunoHub preset server." },
        { answer ({}, "not xml at all"), "This preset could not be loaded." },
        { answer ({}, "<SomethingElse a=\"1\"/>"), "This preset could not be loaded." },
        { answer ({}, ""), "This preset could not be loaded." },
        { juce::var(), "This preset could not be loaded." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zui::applyDownloadedPreset (proc, c.answer, "X"), c.error);
    EXPECT_EQ (proc.presetName, "Mine");
    EXPECT_NEAR (proc.apvts.getParameter ("f_cutoff")->getValue(), 0.7f, 1e-3f);
    EXPECT_EQ (proc.getUserPresetFolder().getNumberOfChildFiles (juce::File::findFiles), 0);
}

TEST_F (DownloadFixture, SharedStateCarriesTheTypedNameOnOneLine)
{
    proc.presetName = "Current";
    const auto text = zui::sharedStateText (proc, "My Squelch");
    // Unlike a stored preset file, which begins with the XML declaration, the shared text has
    // neither declaration nor line breaks.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.startsWith ("<?xml"));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "ZunoVST");
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "My Squelch");
    // The typed name goes into the text alone; sharing does not rename the preset in use.
    EXPECT_EQ (proc.presetName, "Current");
}
