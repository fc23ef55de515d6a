// The content's menus, tools and dialogs in a real window: what each menu
// result does, the background photo and its settings, the reference track,
// MIDI learn on a right click, the online preset dialogs against a loopback
// server, the gift dialog, and closing the window while any of them is open;
// every menu drawn in the editor's look, and the tooltips.
// File choosers and the desktop opener are the fakes of FakeDesktop.h.
#include "EditorTestSupport.h"
#include "FakeDesktop.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Resources.h"
#include <BinaryData.h>
#include "editor/Theme.h"
#include "media/LoopbackHttpServer.h"
#include "media/OnlinePresets.h"
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace
{
using ztest::FakeDesktop;
using Server = ztest::LoopbackHttpServer;

// GoogleTest calls this SetUp once before the first test of the program, so the fake desktop
// singleton exists before a test opens a chooser, a folder or a link.
struct FakeDesktopEnvironment : ::testing::Environment
{
    void SetUp() override { FakeDesktop::get(); }
};
// Adding the environment while statics are initialised puts it in place before the tests run.
// GoogleTest takes ownership of the object and deletes it itself, so nothing here may delete it;
// the variable exists just to hang the call on.
[[maybe_unused]] auto* const fakeDesktopEnvironment = ::testing::AddGlobalTestEnvironment (new FakeDesktopEnvironment);

juce::File product() { return ztest::productFolder(); }
juce::File settings() { return product().getChildFile ("settings.xml"); }

// Menu answers, timers and asynchronous callbacks arrive while the message loop runs, so a test
// has to pump before it can see their effect, or before it can claim that there was none.
void pump (int ms = 60) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

// Prefer this to a fixed pump when something is expected to happen: it goes on as soon as the
// condition holds. Slow steps pass their own limit, such as 10000 for a failing connection and
// 20000 for packing a gift.
bool waitUntil (const std::function<bool()>& p, int timeoutMs = 5000) { return ztest::pumpUntil (p, timeoutMs); }

// Writes a 16-bit stereo WAV with the same 220 Hz sine in both channels. The length follows from
// the seconds: 0.5 gives 22050 samples, 2.0 gives 88200.
juce::File writeWav (const juce::String& name, double seconds, float amplitude)
{
    auto f = product().getChildFile (name);
    // A FileOutputStream on an existing file appends to it, so a file left by an earlier run has
    // to go first.
    f.deleteFile();
    juce::AudioBuffer<float> b (2, (int) (seconds * 44100.0));
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float v = amplitude * (float) std::sin (6.283185307 * 220.0 * i / 44100.0);
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed. That happens
    // on return, so the caller gets a finished file.
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), 44100.0, 2, 16, {}, 0));
    w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    return f;
}

// Writes a photo of one flat colour; the tests look at its size and path, not at its picture. As
// with the WAV, the old file is deleted first because the stream would append to it.
juce::File writePng (const juce::String& name, int w, int h)
{
    auto f = product().getChildFile (name);
    f.deleteFile();
    juce::Image img (juce::Image::RGB, w, h, true);
    img.clear (img.getBounds(), juce::Colour (0xff305070));
    juce::FileOutputStream out (f);
    juce::PNGImageFormat().writeImageToStream (img, out);
    return f;
}

// The one argument of the last call of a program, or the joined arguments.
juce::String lastCall (const juce::String& program)
{
    const auto calls = FakeDesktop::get().calls (program);
    // A program that was not called gives an empty string, so a comparison with an expected path
    // fails with a readable message instead of reading from an empty list.
    return calls.isEmpty() ? juce::String() : calls.getLast().joinIntoString ("\n");
}

// Decodes the body of a form post. The pairs are split before they are unescaped, so an escaped &
// or = inside a value, as the preset XML has, does not cut it in two. Plus signs become spaces
// before the unescaping, so an escaped plus stays a plus: name=Night+Drive gives "Night Drive".
juce::StringPairArray formFields (const juce::String& request)
{
    juce::StringPairArray fields;
    // The body starts after the first blank line. A request without one gives an empty body, hence
    // no fields.
    const auto body = request.fromFirstOccurrenceOf ("\r\n\r\n", false, false);
    for (const auto& pair : juce::StringArray::fromTokens (body, "&", ""))
        fields.set (juce::URL::removeEscapeChars (pair.upToFirstOccurrenceOf ("=", false, false).replace ("+", " ")),
                    juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false).replace ("+", " ")));
    return fields;
}

// Gives each test a processor and a real window on it, starting without a settings file and
// without a stored author. The theme and the panel transparency are globals shared by the whole
// program, so they are reset both before and after a test; otherwise one test's look would leak
// into the next.
struct ToolsFixture : ::testing::Test
{
    void SetUp() override
    {
        FakeDesktop::get().clear();
        settings().deleteFile();
        product().getChildFile ("author.txt").deleteFile();
        // The globals have to be set before open(), since the editor is built with the values they
        // have at that moment.
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
        open();
    }
    void TearDown() override
    {
        // Menus go while the editor still exists, then the editor, then the alerts left over. The
        // pump lets queued callbacks run out before the settings file is deleted, so a late save
        // does not reach the next test.
        juce::PopupMenu::dismissAllActiveMenus();
        ed.reset();
        ztest::closeAllAlerts();
        pump();
        settings().deleteFile();
        // useServer() leaves the address of a server that ends with its test. This puts back the
        // loopback address at which BrowseWithoutAServerWarns finds no connection.
        product().getChildFile ("presets-url.txt").replaceWithText ("http://127.0.0.1:9/zunovst/presets.php");
        zui::applyTheme (1);
        zui::panelAlpha = 0.35f;
    }
    // Can be called again within a test to stand for closing and reopening the window. The new
    // editor is built before reset() deletes the old one, and the processor stays the same, so its
    // state carries over while the window reads its settings anew.
    void open()
    {
        ed.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        // A fixed size keeps the layout the same for each test, which the mouse positions and the
        // tooltip area of 1480 by 1092 depend on.
        ed->setSize (1480, 1092);
        ztest::showOnDesktop (*ed);
    }
    // Looks the content up on each call. A colour scheme change or a second open() can put another
    // content in place, so do not keep the reference across those.
    ZunoContent& c() { return *ed->content; }
    void useServer (const Server& s) { product().getChildFile ("presets-url.txt").replaceWithText (s.address()); }

    // Declared before the editor so that it is destroyed after it: the editor works on this
    // processor until its own destructor is done.
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> ed;
};
} // namespace

TEST_F (ToolsFixture, MainMenuCommandsReachTheirTools)
{
    c().applyMainMenuChoice (zui::menuManual);
    // The number is the total of calls since SetUp cleared the record, not the calls of this step.
    // It therefore climbs from 1 to 4 here, and a step added in between shifts the ones after it.
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", 1));
    const auto manual = product().getChildFile ("Handleiding.html");
    EXPECT_EQ (lastCall ("xdg-open"), juce::URL (manual).toString (true));
    // The size of the embedded manual shows that the file was written out in full before it was
    // opened.
    EXPECT_EQ (manual.getSize(), (juce::int64) BinaryData::Handleiding_htmlSize);

    c().applyMainMenuChoice (zui::menuChanges);
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", 2));
    // The changes open the same manual file at an anchor. It is added after the file was turned
    // into a URL, so the # is not escaped.
    EXPECT_EQ (lastCall ("xdg-open"), juce::URL (manual).toString (true) + "#wijzigingen");

    c().applyMainMenuChoice (zui::menuOpenFolder);
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", 3));
    EXPECT_EQ (lastCall ("xdg-open"), ZunoVSTProcessor::getZunoFolder().getFullPathName());

    c().applyMainMenuChoice (zui::menuLogs);
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", 4));
    const auto report = product().getChildFile ("ZunoVST-logs.txt");
    EXPECT_EQ (lastCall ("xdg-open"), report.getFullPathName());
    // The report uses CR LF line ends, and the spaces before the colon belong to the expected
    // text. With nothing connected, both parts report their idle state.
    EXPECT_TRUE (report.loadFileAsString().contains ("\r\n  ATEM    : Not connected\r\n"));
    EXPECT_TRUE (report.loadFileAsString().contains ("\r\n  Restream: Off\r\n"));

    // Recorder settings: the REC page, which no tab leads to.
    c().applyMainMenuChoice (zui::menuRecorder);
    EXPECT_EQ (c().page(), 6);

    // Follow-up menus open as popups (at once, asynchronous in their answer);
    // dismissing them changes nothing.
    for (int id : { (int) zui::menuBackground, (int) zui::menuQuality, (int) zui::menuReference })
    {
        c().applyMainMenuChoice (id);
        // The call returns true only if a menu was open, so it both proves that the follow-up menu
        // appeared and closes it. The id in the message tells which of the three failed.
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus()) << id;
        pump();
    }
    // SetUp deleted the file, so its absence shows that none of the dismissed menus saved
    // anything.
    EXPECT_FALSE (settings().exists());

    c().applyMainMenuChoice (zui::menuShareOnline);
    EXPECT_NE (ztest::alertTitled ("Share this preset online"), nullptr);
    ztest::closeAllAlerts();
    c().applyMainMenuChoice (zui::menuCompileGift);
    EXPECT_NE (ztest::alertTitled ("Compile for..."), nullptr);
}

TEST_F (ToolsFixture, MainMenuOpensAtMenuAndADismissalDoesNothing)
{
    c().showMainMenu();
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    pump (100);
    // Theme 1 is the one SetUp applied. With no settings file and no opened link either, the
    // dismissal was not taken for the choice of an item.
    EXPECT_EQ (zui::theme, 1);
    EXPECT_FALSE (settings().exists());
    EXPECT_TRUE (FakeDesktop::get().calls ("xdg-open").isEmpty());
}

// The choice has two halves: the theme, transparency and settings file change within the call, and
// the rebuild follows from the message loop. The split lets the menu's callback finish before the
// content it runs in is rebuilt.
TEST_F (ToolsFixture, ColourSchemeSavesThenRebuildsOnceOnTheSamePage)
{
    struct Case { int id; float alphaBefore; int theme; float alphaAfter; };
    // The id is 100 plus the theme number, so 102 gives theme 2. Each row sets its own
    // transparency beforehand, but the theme carries over from the row above, which is what makes
    // the third row a change away from theme 2.
    const Case cases[] = {
        { 102, 0.35f, 2, 0.18f },  // Solara makes the panels almost invisible
        { 102, 0.3f, 2, 0.3f },    // ... unless they already are see-through
        { 100, 0.18f, 0, 0.18f },  // leaving Solara keeps the transparency
        { 103, 0.95f, 3, 0.95f },
        { 101, 0.55f, 1, 0.55f },
    };
    for (const auto& k : cases)
    {
        c().setPage (1);
        zui::panelAlpha = k.alphaBefore;
        int rebuilds = 0;
        auto* before = ed->content.get();
        // The real callback is copied out so that the counter can be put in front of it and the
        // rebuild still happens. The lambda refers to locals of this pass, so the pump below has
        // to deliver the rebuild before the pass ends.
        auto realRebuild = before->onRebuild;
        before->onRebuild = [&] { ++rebuilds; realRebuild(); };
        c().applyMainMenuChoice (k.id);
        EXPECT_EQ (zui::theme, k.theme);
        EXPECT_FLOAT_EQ (zui::panelAlpha, k.alphaAfter);
        // Stored before the rebuild runs.
        auto xml = juce::parseXML (settings());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getIntAttribute ("theme"), k.theme);
        EXPECT_NEAR (xml->getDoubleAttribute ("panelAlpha"), k.alphaAfter, 1e-6);
        // Still zero here, before the message loop has run; the pump after it brings exactly one
        // rebuild.
        EXPECT_EQ (rebuilds, 0);
        pump (100);
        EXPECT_EQ (rebuilds, 1) << k.id;
        EXPECT_EQ (c().page(), 1);
    }
}

TEST_F (ToolsFixture, BackgroundChoicesAreSavedAndTheDefaultComesBack)
{
    EXPECT_TRUE (c().bgIsDefault);
    // Comparing the pixel data pointers shows that the content uses the shared default image
    // itself and not a copy with equal pixels.
    EXPECT_EQ (c().bgImage.getPixelData(), zui::defaultBackground().getPixelData());
    EXPECT_FLOAT_EQ (c().bgDim, 0.3f);

    struct Case { int id; float alpha, dim; bool image; };
    // The rows build on each other, as a user's choices would. Id 12 leaves the transparency at
    // 0.72 for all rows after it, and id 24 leaves the dimming at 0.7. The ids from 10 set the
    // transparency, those from 20 the brightness, and the low ones pick the photo.
    const Case cases[] = {
        { 10, 0.95f, 0.3f, true }, { 15, 0.18f, 0.3f, true }, { 12, 0.72f, 0.3f, true },
        { 20, 0.72f, 0.0f, true }, { 24, 0.72f, 0.7f, true },
        { 3, 0.72f, 0.7f, false },  // no photo
        { 22, 0.72f, 0.7f, false }, // brightness needs a photo: ignored
        { 2, 0.72f, 0.7f, true },   // the default photo again
    };
    for (const auto& k : cases)
    {
        c().applyBackgroundChoice (k.id);
        EXPECT_FLOAT_EQ (zui::panelAlpha, k.alpha) << k.id;
        EXPECT_FLOAT_EQ (c().bgDim, k.dim) << k.id;
        EXPECT_EQ (c().bgImage.isValid(), k.image) << k.id;
        auto xml = juce::parseXML (settings());
        ASSERT_NE (xml, nullptr) << k.id;
        // The path stays empty for "no photo" as well as for the default photo. The file does not
        // tell the two apart, which is why a new window comes back with the default.
        EXPECT_EQ (xml->getStringAttribute ("bgPath"), "");
        EXPECT_NEAR (xml->getDoubleAttribute ("panelAlpha"), k.alpha, 1e-6);
        EXPECT_NEAR (xml->getDoubleAttribute ("bgDim"), k.dim, 1e-6);
    }

    // "No photo" lasts only as long as the window.
    c().applyBackgroundChoice (3);
    open();
    EXPECT_TRUE (c().bgIsDefault);
    EXPECT_TRUE (c().bgImage.isValid());
    EXPECT_FLOAT_EQ (zui::panelAlpha, 0.72f);
}

TEST_F (ToolsFixture, PhotoChooserShowsAndStoresTheChosenPhoto)
{
    // Cancelled: nothing changes, nothing is saved.
    c().applyBackgroundChoice (1);
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("zenity", 1));
    // The call is recorded when the chooser starts, and its answer comes later. The pump gives a
    // cancelled chooser time to report before the test claims that nothing changed.
    pump (300);
    const auto args = FakeDesktop::get().calls ("zenity").getLast();
    EXPECT_TRUE (args.contains ("--title=Choose a background photo"));
    EXPECT_TRUE (args.contains ("--file-filter=*.jpg *.jpeg *.png *.gif"));
    EXPECT_TRUE (c().bgIsDefault);
    EXPECT_FALSE (settings().exists());

    // A photo wider than the widest window is scaled down once, keeping its shape.
    const auto big = writePng ("big photo.png", 3000, 2001);
    // The space in the file name checks that the path comes back from the chooser and into the
    // settings in one piece.
    FakeDesktop::get().answerWith (big);
    c().applyBackgroundChoice (1);
    ASSERT_TRUE (waitUntil ([&] { return ! c().bgIsDefault; }));
    // The width goes from 3000 to 2960, a factor of 0.98667. The height follows with 2001 x
    // 0.98667 = 1974.3, which becomes 1974.
    EXPECT_EQ (c().bgImage.getWidth(), 2960);
    EXPECT_EQ (c().bgImage.getHeight(), 1974);
    EXPECT_EQ (c().bgFile, big);
    auto xml = juce::parseXML (settings());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("bgPath"), big.getFullPathName());

    // The next window shows it again; once the file is gone, the default photo.
    open();
    EXPECT_EQ (c().bgFile, big);
    // The settings still name the photo after this, so the second open() meets a stored path
    // without a file behind it.
    big.deleteFile();
    open();
    EXPECT_TRUE (c().bgIsDefault);
}

TEST_F (ToolsFixture, ReferenceTrackLoadsShowsAndGoes)
{
    // Too short: the warning, and nothing else changes.
    FakeDesktop::get().answerWith (writeWav ("short.wav", 0.5, 0.5f));
    c().applyReferenceChoice (1);
    ASSERT_TRUE (waitUntil ([] { return ztest::alertTitled ("Reference track") != nullptr; }));
    EXPECT_TRUE (ztest::alertText (ztest::alertTitled ("Reference track")).contains ("The track is shorter than 1 second."));
    EXPECT_FALSE (proc.referenceLoaded.load());
    EXPECT_TRUE (proc.referenceSpectrum.empty());
    const auto args = FakeDesktop::get().calls ("zenity").getLast();
    EXPECT_TRUE (args.contains ("--title=Choose a reference track"));
    EXPECT_TRUE (args.contains ("--file-filter=*.wav *.aif *.aiff *.flac *.ogg *.mp3"));
    ztest::closeAllAlerts();

    // A good track: loaded, its curve computed, and heard at once.
    FakeDesktop::get().answerWith (writeWav ("Club Mix.wav", 2.0, 0.5f));
    c().applyReferenceChoice (1);
    // The test waits for the flag alone and then reads the name, the spectrum and the switch
    // without pumping again. Loading therefore has to have these in place by the time the flag can
    // be seen from here.
    ASSERT_TRUE (waitUntil ([&] { return proc.referenceLoaded.load(); }));
    // The name shown is the file name without its extension.
    EXPECT_EQ (proc.referenceName, "Club Mix");
    EXPECT_EQ (proc.referenceSpectrum.size(), 160u);
    EXPECT_TRUE (proc.referenceOn.load());

    // Choice 2 is a toggle, so two calls bring the track back on. Choice 3 removes the track and
    // also switches it off, so no reference stays on without a track behind it.
    c().applyReferenceChoice (2);
    EXPECT_FALSE (proc.referenceOn.load());
    c().applyReferenceChoice (2);
    EXPECT_TRUE (proc.referenceOn.load());
    c().applyReferenceChoice (3);
    EXPECT_FALSE (proc.referenceLoaded.load());
    EXPECT_FALSE (proc.referenceOn.load());
    EXPECT_TRUE (proc.referenceSpectrum.empty());
}

TEST_F (ToolsFixture, QualityMenuSetsOversampling)
{
    auto* q = proc.apvts.getParameter ("os_quality");
    ASSERT_NE (q, nullptr);
    c().applyQualityChoice (2);
    // getValue() is on the 0 to 1 scale of the host: choice 2 is the top of the parameter's range
    // and choice 1 the bottom.
    EXPECT_FLOAT_EQ (q->getValue(), 1.0f);
    EXPECT_EQ (q->getCurrentValueAsText(), q->getText (1.0f, 100));
    c().applyQualityChoice (1);
    EXPECT_FLOAT_EQ (q->getValue(), 0.0f);
}

TEST_F (ToolsFixture, RightClicksOpenLearnOrReferenceMenusLeftClicksCutUndoSteps)
{
    // A control bound to a parameter, with a child label inside it.
    juce::Component knob, label, plain;
    knob.getProperties().set ("paramId", "f_cutoff");
    // The label has no paramId of its own. A right click on it has to find the one of the control
    // around it, so the loop below presses the label as well as the knob.
    knob.addAndMakeVisible (label);
    label.setBounds (0, 0, 40, 20);
    knob.setBounds (600, 400, 80, 80);
    plain.setBounds (700, 400, 80, 80);
    c().addAndMakeVisible (knob);
    c().addAndMakeVisible (plain);
    // The controls were added by the test, so the content is made a listener for its nested
    // children too. Without this the presses on the knob and its label would not be sure to reach
    // it.
    c().addMouseListener (&c(), true);
    ztest::PeerMouse mouse (*ed);
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);

    for (auto* target : { &label, &knob })
    {
        mouse.pause();
        mouse.press (*target, { 5.0f, 5.0f }, right);
        EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
        mouse.release (*target, { 5.0f, 5.0f }, right);
        pump();
    }
    mouse.pause();
    mouse.press (plain, { 5.0f, 5.0f }, right);
    // No paramId and not the reference button: a right click here must not open a menu.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    mouse.release (plain, { 5.0f, 5.0f }, right);

    // The button need not be in the layout of the page shown. It is added if needed and given a
    // place of its own, so that the press surely lands on it.
    if (c().refButton.getParentComponent() == nullptr)
        c().addAndMakeVisible (c().refButton);
    c().refButton.setBounds (800, 400, 50, 30);
    c().refButton.setVisible (true);
    mouse.pause();
    mouse.press (c().refButton, { 5.0f, 5.0f }, right);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    mouse.release (c().refButton, { 5.0f, 5.0f }, right);
    pump();

    // Two moves with a left press between them undo as two steps; a right
    // press between them starts no step.
    // (the tree takes parameter values over on its own timer)
    auto* cutoff = proc.apvts.getParameter ("f_cutoff");
    // Waits until the change has reached the parameter tree, because undo steps are made from
    // changes to the tree and not from the parameter. The tree holds the value in real units,
    // hence the conversion before comparing. Without the wait a click could come before the change
    // it is meant to follow.
    auto set = [&] (float v) {
        cutoff->setValueNotifyingHost (v);
        waitUntil ([&] { return std::abs ((float) proc.apvts.state.getChildWithProperty ("id", "f_cutoff").getProperty ("value")
                                          - cutoff->convertFrom0to1 (v)) < 1e-3f; });
    };
    // The sound log closes open undo steps every half second on its own; held
    // off here so that only the presses decide where steps begin.
    proc.soundLog->stopTimer();
    // Both passes change the cutoff from 0.5 to 0.2 and then to 0.6. With a left click between the
    // changes, undo goes 0.6, 0.2, 0.5 and counts 2. With a right click both changes share one
    // step, and undo goes straight back to 0.5, counting 1.
    for (bool leftBetween : { true, false })
    {
        set (0.5f);
        // Drops the change to the starting value, which would otherwise count as a step too.
        proc.undoManager.clearUndoHistory();
        mouse.pause();
        mouse.click (plain, { 5.0f, 5.0f });
        set (0.2f);
        mouse.pause();
        mouse.click (plain, { 5.0f, 5.0f }, leftBetween ? juce::ModifierKeys() : right);
        juce::PopupMenu::dismissAllActiveMenus();
        set (0.6f);
        int steps = 0;
        while (proc.undoManager.undo())
            ++steps;
        EXPECT_EQ (steps, leftBetween ? 2 : 1) << (leftBetween ? "left" : "right");
    }
    // The content outlives these two, which are locals of the test, so they leave it before they
    // are destroyed.
    c().removeChildComponent (&knob);
    c().removeChildComponent (&plain);
}

// Choice 1 arms learning for a parameter, 2 forgets the controllers of that parameter, 3 forgets
// those of all parameters, and 0 is a menu closed without a choice. An armed index or controller
// of -1 means none.
TEST_F (ToolsFixture, LearnMenuChoicesArmAndForget)
{
    const int idx = proc.paramIndex ("f_cutoff");
    ASSERT_GE (idx, 0);
    c().applyLearnChoice (1, "f_cutoff", "Cutoff");
    EXPECT_EQ (proc.learnArmed.load(), idx);
    EXPECT_EQ (c().learnName, "Cutoff");
    // Arming another control re-arms for it.
    c().applyLearnChoice (1, "master", "Master");
    EXPECT_EQ (proc.learnArmed.load(), proc.paramIndex ("master"));
    EXPECT_EQ (c().learnName, "Master");

    proc.learnArmed = -1;
    // The map goes from controller number to parameter index, so one parameter can have several
    // controllers. Here the cutoff has 7 and 74, and the lookup finds 7.
    proc.learnMap[7] = idx;
    proc.learnMap[74] = idx;
    proc.learnMap[20] = proc.paramIndex ("master");
    EXPECT_EQ (proc.ccForParam ("f_cutoff"), 7);
    c().applyLearnChoice (2, "f_cutoff", "Cutoff");
    // -1 shows that both controllers are gone: had choice 2 removed just number 7, the lookup
    // would now find 74. The master keeps its controller until choice 3.
    EXPECT_EQ (proc.ccForParam ("f_cutoff"), -1);
    EXPECT_EQ (proc.ccForParam ("master"), 20);
    c().applyLearnChoice (3, "f_cutoff", "Cutoff");
    EXPECT_EQ (proc.ccForParam ("master"), -1);
    c().applyLearnChoice (0, "f_cutoff", "Cutoff"); // closed without a choice
    // Learning was disarmed by hand above, so this also shows that forgetting does not arm it.
    EXPECT_EQ (proc.learnArmed.load(), -1);
}

TEST_F (ToolsFixture, ShareDialogSendsTheTypedFields)
{
    Server server ({ Server::reply (200, "{\"ok\": true}") });
    ASSERT_TRUE (server.ok());
    useServer (server);
    // The stored author has spaces around it to show that the dialog trims what it reads from the
    // file. The typed fields further down are trimmed in the same way before they are sent.
    product().getChildFile ("author.txt").replaceWithText ("  DJ Old  ");
    proc.presetName = "Current Sound";

    c().shareOnlineDialog();
    auto* w = ztest::alertTitled ("Share this preset online");
    ASSERT_NE (w, nullptr);
    EXPECT_EQ (w->getTextEditorContents ("name"), "Current Sound");
    EXPECT_EQ (w->getTextEditorContents ("author"), "DJ Old");
    auto* cat = w->getComboBoxComponent ("cat");
    ASSERT_EQ (cat->getNumItems(), 14);
    EXPECT_EQ (cat->getText(), "Acid");
    EXPECT_EQ (cat->getItemText (10), "Foute Muziek");

    w->getTextEditor ("name")->setText ("  Night Drive ");
    w->getTextEditor ("author")->setText (" Ina ");
    // Index 11 is Techno, the entry after Foute Muziek at index 10; the server gets the name of
    // the category, not its index.
    cat->setSelectedItemIndex (11);
    ztest::alertButton (w, "Share")->triggerClick();
    ASSERT_TRUE (waitUntil ([] { return ztest::alertTitled ("Share preset") != nullptr; }));
    EXPECT_TRUE (ztest::alertText (ztest::alertTitled ("Share preset")).contains ("Thank you! Your preset is sent."));

    ASSERT_EQ (server.requests().size(), 1);
    const auto fields = formFields (server.requests()[0]);
    EXPECT_EQ (fields["name"], "Night Drive");
    EXPECT_EQ (fields["author"], "Ina");
    EXPECT_EQ (fields["category"], "Techno");
    auto sent = juce::parseXML (fields["xml"]);
    ASSERT_NE (sent, nullptr);
    // The name typed in the dialog goes into the XML that is sent, while the processor's own
    // preset keeps its name.
    EXPECT_EQ (sent->getStringAttribute ("presetName"), "Night Drive");
    EXPECT_EQ (proc.presetName, "Current Sound");
    EXPECT_EQ (product().getChildFile ("author.txt").loadFileAsString(), "Ina");
}

TEST_F (ToolsFixture, ShareDialogErrors)
{
    // An empty reply stands for a server that would have accepted the preset. The blank name then
    // fails in the dialog itself, as the request count of 0 shows.
    struct Case { const char* name; juce::String reply; const char* typedName; const char* text; bool sent; };
    const Case cases[] = {
        { "blank name", {}, "   ", "Fill in a preset name and your name.", false },
        { "server refuses", Server::reply (409, "{\"error\": \"Name already taken\"}"), "Taken", "Name already taken", true },
        { "server breaks", Server::reply (500, "oops", "text/plain"), "Broken", "Server error 500", true },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        product().getChildFile ("author.txt").replaceWithText ("Old");
        Server server ({ k.reply.isEmpty() ? Server::reply (200, "{\"ok\": true}") : k.reply });
        useServer (server);
        c().shareOnlineDialog();
        auto* w = ztest::alertTitled ("Share this preset online");
        ASSERT_NE (w, nullptr);
        w->getTextEditor ("name")->setText (k.typedName);
        w->getTextEditor ("author")->setText ("New");
        ztest::alertButton (w, "Share")->triggerClick();
        ASSERT_TRUE (waitUntil ([] { return ztest::alertTitled ("Share preset") != nullptr; }));
        EXPECT_TRUE (ztest::alertText (ztest::alertTitled ("Share preset")).contains (k.text));
        EXPECT_EQ (server.requests().size(), k.sent ? 1 : 0);
        // The author is stored once a request goes out, even if the server turns it down. A dialog
        // that stops at an empty field leaves the old name in place.
        EXPECT_EQ (product().getChildFile ("author.txt").loadFileAsString(), k.sent ? "New" : "Old");
        ztest::closeAllAlerts();
        // The alert can show before the job's thread has ended, and the share dialog does not open
        // while that thread runs. Without this wait the next case could find no dialog.
        waitUntil ([&] { return ! c().onlineJob->isThreadRunning(); });
    }

    // Cancel sends nothing.
    Server quiet ({ Server::reply (200, "{\"ok\": true}") });
    useServer (quiet);
    c().shareOnlineDialog();
    ztest::alertButton (ztest::alertTitled ("Share this preset online"), "Cancel")->triggerClick();
    pump (200);
    EXPECT_EQ (quiet.requests().size(), 0);
    EXPECT_EQ (ztest::alertWindows().size(), 0);
}

TEST_F (ToolsFixture, BrowseListsThenDownloadStoresUnderTheOnlineName)
{
    // A second processor makes the preset, so the cutoff of 0.25 can reach the processor under
    // test only through the download.
    ZunoVSTProcessor other;
    other.apvts.getParameter ("f_cutoff")->setValueNotifyingHost (0.25f);
    const auto preset = other.createStateXml()->toString();
    // The replies are given in the order of the requests: first the list, then the preset itself.
    Server server ({ Server::reply (200, R"({"presets": [{"id": "p7", "name": "Bass Line", "category": "Acid", "author": "Bo", "downloads": 4}]})"),
                     Server::reply (200, preset, "text/xml") });
    useServer (server);
    // Starts without user presets, so the file waited for below can come from this download alone.
    proc.getUserPresetFolder().deleteRecursively();

    // The list's menu opens at MENU once the answer is in (its items are
    // checked with the menu builders); no warning comes with it.
    c().browseOnline();
    ASSERT_TRUE (server.waitForRequest (5000));
    // Listing and downloading both use the online job, so the list has to be finished before the
    // download starts.
    ASSERT_TRUE (waitUntil ([&] { return ! c().onlineJob->isThreadRunning(); }));
    pump (100);
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (ztest::alertWindows().size(), 0);
    c().downloadOnline ("p7", "Bass Line");
    const auto stored = proc.getUserPresetFolder().getChildFile ("Bass Line (online).zvst");
    ASSERT_TRUE (waitUntil ([&] { return stored.existsAsFile(); }));
    EXPECT_EQ (proc.presetName, "Bass Line (online)");
    EXPECT_NEAR (proc.apvts.getParameter ("f_cutoff")->getValue(), 0.25f, 1e-3f);
    // The preset box lists the new user preset at once.
    ASSERT_TRUE (waitUntil ([&] { return c().userPresetFiles.contains (stored); }));
    // Request 0 was the list; request 1 has to ask for the id that the list gave, not for the
    // name.
    EXPECT_TRUE (server.requests()[1].contains ("id=p7"));
    proc.getUserPresetFolder().deleteRecursively();
}

TEST_F (ToolsFixture, BrowseWithoutAServerWarns)
{
    product().getChildFile ("presets-url.txt").replaceWithText ("http://127.0.0.1:9/zunovst/presets.php");
    c().browseOnline();
    ASSERT_TRUE (waitUntil ([] { return ztest::alertTitled ("Online presets") != nullptr; }, 10000));
    EXPECT_TRUE (ztest::alertText (ztest::alertTitled ("Online presets")).contains ("No connection with the ZunoHub preset server."));
    // False means that no menu was open: a failed request gives the warning and no empty list.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

TEST_F (ToolsFixture, GiftDialogOpensTheChooserAndReportsTheBuilder)
{
    c().showCompileForDialog();
    auto* w = ztest::alertTitled ("Compile for...");
    ASSERT_NE (w, nullptr);
    const auto gifts = product().getChildFile ("Gifts").getFullPathName();
    EXPECT_TRUE (gifts.startsWithChar ('/') && ! gifts.containsChar ('\\')) << gifts;
    EXPECT_TRUE (ztest::alertText (w).contains ("The zip lands in " + gifts + ".")) << ztest::alertText (w);
    for (const char* field : { "to", "from", "msg" })
        EXPECT_EQ (w->getTextEditorContents (field), "");

    // Without a name the chooser still opens, and the builder's text is shown.
    FakeDesktop::get().answerWith (writePng ("photo.png", 64, 48));
    ztest::alertButton (w, "Choose photo + make")->triggerClick();
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("zenity", 1));
    const auto args = FakeDesktop::get().calls ("zenity").getLast();
    EXPECT_TRUE (args.contains ("--title=Personal background photo for "));
    EXPECT_TRUE (args.contains ("--file-filter=*.jpg *.jpeg *.png"));
    // The builder's message has the same title as the dialog it follows, so the title alone does
    // not tell them apart; the text checked next does.
    ASSERT_TRUE (waitUntil ([] { return ztest::alertTitled ("Compile for...") != nullptr && ztest::alertText (ztest::alertTitled ("Compile for...")).isNotEmpty(); }));
    EXPECT_TRUE (ztest::alertText (ztest::alertTitled ("Compile for...")).contains (juce::CharPointer_UTF8 ("Vul in voor wie het cadeau is.")));
    ztest::closeAllAlerts();

    // Cancelling the chooser builds nothing and shows nothing.
    FakeDesktop::get().answerWith ({});
    c().showCompileForDialog();
    w = ztest::alertTitled ("Compile for...");
    // With a name filled in, the cancelled chooser is the one reason left for the missing zip.
    w->getTextEditor ("to")->setText ("Anna");
    ztest::alertButton (w, "Choose photo + make")->triggerClick();
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("zenity", 2));
    pump (300);
    EXPECT_EQ (ztest::alertWindows().size(), 0);
    EXPECT_FALSE (product().getChildFile ("Gifts").getChildFile ("ZunoVST voor Anna.zip").exists());
}

TEST_F (ToolsFixture, GiftIsBuiltAndShownUnderTheTrimmedName)
{
    const auto gifts = product().getChildFile ("Gifts");
    gifts.deleteRecursively();
    zui::panelAlpha = 0.55f;
    // The stand-alone app this gift copies (any file will do for the packing).
    const auto app = product().getChildFile ("Standalone/ZunoVST");
    app.getParentDirectory().createDirectory();
    app.replaceWithText ("#!/bin/sh\necho ZunoVST\n");
    app.setExecutePermission (true);
    FakeDesktop::get().answerWith (writePng ("anna.png", 320, 240));
    // Counts the passes and serves as the expected total of calls for both programs, since each
    // pass opens one chooser and one folder.
    int round = 0;
    // Both passes make a gift for the same name. The second must not overwrite the first zip, so
    // it gets the number 2.
    for (const char* zipName : { "ZunoVST voor Anna.zip", "ZunoVST voor Anna (2).zip" })
    {
        ++round;
        SCOPED_TRACE (zipName);
        // Closes the "Gift ready" alert of the pass before, which would otherwise end the wait
        // below before the new gift is made.
        ztest::closeAllAlerts();
        c().showCompileForDialog();
        auto* w = ztest::alertTitled ("Compile for...");
        ASSERT_NE (w, nullptr);
        w->getTextEditor ("to")->setText ("  Anna ");
        w->getTextEditor ("from")->setText ("Bo");
        ztest::alertButton (w, "Choose photo + make")->triggerClick();
        ASSERT_TRUE (FakeDesktop::get().waitForCalls ("zenity", round));
        // Waits for either outcome, so a builder that fails ends the wait early and its text
        // appears in the failure message.
        waitUntil ([] { return ztest::alertTitled ("Gift ready") != nullptr || ztest::alertTitled ("Compile for...") != nullptr; }, 20000);
        ASSERT_NE (ztest::alertTitled ("Gift ready"), nullptr) << ztest::alertText (ztest::alertTitled ("Compile for..."));
        const auto text = ztest::alertText (ztest::alertTitled ("Gift ready"));
        // The real folder, as this system writes paths.
        EXPECT_TRUE (text.contains ("Made: " + juce::String (zipName) + "\nin " + gifts.getFullPathName()
                                    + "\n\nThe photo of   Anna  always stays in this edition.")) << text;
        EXPECT_TRUE (gifts.getChildFile (zipName).existsAsFile());
        ASSERT_TRUE (FakeDesktop::get().waitForCalls ("xdg-open", round));
        EXPECT_EQ (lastCall ("xdg-open"), gifts.getFullPathName());
    }
    // The look travels with the gift.
    juce::ZipFile zip (gifts.getChildFile ("ZunoVST voor Anna.zip"));
    // More than one entry means that the zip holds something besides the app.
    EXPECT_GT (zip.getNumEntries(), 1);
    gifts.deleteRecursively();
    app.getParentDirectory().deleteRecursively();
}

TEST_F (ToolsFixture, ClosingTheWindowLeavesNoLateCallback)
{
    // A share dialog goes with the window; its callback finds nothing.
    c().shareOnlineDialog();
    ASSERT_NE (ztest::alertTitled ("Share this preset online"), nullptr);
    ed.reset();
    pump (100);
    EXPECT_EQ (ztest::alertWindows().size(), 0);

    // An open menu: closed after the window, its answer does nothing.
    open();
    c().applyMainMenuChoice (zui::menuBackground);
    // The editor goes first and the menu after it, so the menu's answer arrives when the content
    // it was opened from no longer exists.
    ed.reset();
    juce::PopupMenu::dismissAllActiveMenus();
    pump (100);
    // A missing file gives "(none)" and a file without a photo gives an empty string. The checks
    // for an empty string therefore ask for two things: settings have been written, and they name
    // no photo.
    auto bgPath = [] { auto xml = juce::parseXML (settings()); return xml == nullptr ? juce::String ("(none)") : xml->getStringAttribute ("bgPath"); };
    EXPECT_EQ (bgPath(), "");

    // An open chooser: the chooser program is ended, its answer never arrives.
    open();
    // The delay holds the answer back, so the window is closed while the chooser is still open.
    // The photo is a real file: had the answer come through, its path would show up in the
    // settings.
    FakeDesktop::get().chooserDelay (3);
    FakeDesktop::get().answerWith (writePng ("late.png", 32, 32));
    c().applyBackgroundChoice (1);
    ASSERT_TRUE (FakeDesktop::get().waitForCalls ("zenity", 1));
    ed.reset();
    pump (400);
    EXPECT_EQ (bgPath(), "");
    EXPECT_EQ (FakeDesktop::get().calls ("zenity").size(), 1);

    // A request still running: the window waits for it, and no answer shows.
    Server silent ({ juce::String() });
    useServer (silent);
    open();
    c().browseOnline();
    // Closing before the request has arrived would test a job that has hardly begun, so the test
    // waits for the server to see it.
    ASSERT_TRUE (silent.waitForRequest (5000));
    // While it runs, the share dialog does not open.
    c().shareOnlineDialog();
    EXPECT_EQ (ztest::alertWindows().size(), 0);
    const auto start = juce::Time::getMillisecondCounter();
    ed.reset();
    // The limit leaves room for the wait on the running request but fails a close that hangs on
    // it.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 7000u);
    pump (300);
    EXPECT_EQ (ztest::alertWindows().size(), 0);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

namespace
{
// The popup menus open now, oldest first (each menu and submenu is a window).
std::vector<juce::Component*> openMenus()
{
    std::vector<juce::Component*> out;
    auto& desktop = juce::Desktop::getInstance();
    // JUCE names its popup windows "menu". The desktop lists its windows from back to front, so a
    // menu opened later comes after the earlier ones.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isVisible())
            out.push_back (c);
    return out;
}

// A submenu is a window of its own, opened after its parent, so this gives the submenu while both
// are open. Null when no menu is open.
juce::Component* newestMenu()
{
    const auto menus = openMenus();
    return menus.empty() ? nullptr : menus.back();
}

// The colour most pixels of an image have.
juce::Colour mostCommonColour (const juce::Image& img)
{
    // Counts exact colours, so the flat background of a menu wins over its text, whose smoothed
    // edges spread over many shades. The image needs at least one pixel, as the search starts from
    // the first entry; on a tie the lowest colour value stays.
    std::map<juce::uint32, int> count;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            ++count[img.getPixelAt (x, y).getARGB()];
    auto best = count.begin();
    for (auto it = count.begin(); it != count.end(); ++it)
        if (it->second > best->second)
            best = it;
    return juce::Colour (best->first);
}

// Smoothed text has few pixels in its full colour, so the callers ask for more than 10 rather than
// for an exact number.
int pixelsNear (const juce::Image& img, juce::Colour c, int tolerance)
{
    int n = 0;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
            n += ztest::near (img.getPixelAt (x, y), c, tolerance) ? 1 : 0;
    return n;
}

// Key presses reach the open menu through the editor's window, as a user's do.
void key (ZunoVSTEditor& ed, int code, int times = 1)
{
    for (int i = 0; i < times; ++i)
        ed.getPeer()->handleKeyPress (juce::KeyPress (code));
}
} // namespace

TEST_F (ToolsFixture, EveryMenuOpensInTheEditorsLookInEveryTheme)
{
    // A control bound to a parameter on the page shown.
    auto knob = [] (ZunoContent& content) -> juce::Component& {
        for (auto& w : content.widgets)
            if (w->getProperties().contains ("paramId") && w->isShowing())
                return *w;
        // GoogleTest reports an exception as a failure of the test, so a page without such a
        // control fails with this text instead of going on without one.
        throw std::runtime_error ("no parameter control shows");
    };
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // This is the form in which the list reaches the menu, with "error" and "list", and not the
    // server's own reply with "presets". The menu can thus be opened without a server.
    const auto onlineAnswer = juce::JSON::parse (R"({"error": "", "list": [
        {"id": "p7", "name": "Bass Line", "category": "Acid", "author": "Bo", "downloads": 4}]})");

    // The header flag marks the menus that draw a section title, which are then also checked for
    // the accent colour.
    struct Case
    {
        const char* name;
        bool header;
        std::function<void (ZunoVSTEditor&, ztest::PeerMouse&)> open;
    };
    const Case cases[] = {
        { "main", true, [] (auto& ed, auto& m) { m.click (ed.content->menuButton, { 10.0f, 10.0f }); } },
        // The main menu's first item, then into it.
        { "colour-scheme", false, [] (auto& ed, auto& m) {
              m.click (ed.content->menuButton, { 10.0f, 10.0f });
              key (ed, juce::KeyPress::downKey);
              key (ed, juce::KeyPress::rightKey);
          } },
        { "background", false, [] (auto& ed, auto&) { ed.content->applyMainMenuChoice (zui::menuBackground); } },
        // Choose photo, No photo, then the transparency submenu.
        { "transparency", false, [] (auto& ed, auto&) {
              ed.content->applyMainMenuChoice (zui::menuBackground);
              // Three presses from nothing selected land on the third item, and the right key
              // opens its submenu. An item added above it in the background menu needs one press
              // more.
              key (ed, juce::KeyPress::downKey, 3);
              key (ed, juce::KeyPress::rightKey);
          } },
        { "quality", false, [] (auto& ed, auto&) { ed.content->applyMainMenuChoice (zui::menuQuality); } },
        { "reference", true, [] (auto& ed, auto&) { ed.content->applyMainMenuChoice (zui::menuReference); } },
        { "midi-learn", true, [&] (auto& ed, auto& m) {
              auto& control = knob (*ed.content);
              const auto centre = control.getLocalBounds().getCentre().toFloat();
              m.press (control, centre, right);
              m.release (control, centre, right);
          } },
        { "find-results", false, [] (auto& ed, auto&) { ed.content->showFindResults ("acid"); } },
        { "online-presets", true, [&] (auto& ed, auto&) { ed.content->showOnlineList (onlineAnswer); } },
    };

    for (int theme : { 1, 2 })
    {
        // The theme goes in through the settings file, so the window picks it up as it would after
        // a restart. The assert makes sure that it did before a menu is judged by it.
        settings().replaceWithText ("<ZunoVSTSettings theme=\"" + juce::String (theme) + "\"/>");
        open();
        ASSERT_EQ (zui::theme, theme);
        ztest::PeerMouse mouse (*ed);
        for (const auto& k : cases)
        {
            SCOPED_TRACE (juce::String (k.name) + " in theme " + juce::String (theme));
            // The count must rise, so a menu that fails to open cannot pass on the strength of one
            // that was already there.
            const auto before = openMenus().size();
            mouse.pause();
            k.open (*ed, mouse);
            // Sampled at once: a menu of a process without the keyboard focus
            // closes itself on its first timer tick.
            auto* menu = newestMenu();
            ASSERT_GT (openMenus().size(), before);
            const auto img = ztest::snapshot (*menu);
            ztest::saveScreenshot (img, "menu-" + juce::String (k.name) + "-theme-" + juce::String (theme));

            EXPECT_TRUE (ztest::near (mostCommonColour (img), juce::Colour (zui::Tone::popupBg), 2))
                << mostCommonColour (img).toDisplayString (true).toStdString();
            EXPECT_GT (pixelsNear (img, zui::Colours::text, 6), 10) << "items in the theme's text colour";
            if (k.header)
            {
                EXPECT_GT (pixelsNear (img, zui::Colours::seq, 6), 10) << "the header in the theme's accent";
            }
            // A single pixel in this colour would mean that part of the menu was drawn by the
            // framework's look instead of the editor's.
            EXPECT_EQ (pixelsNear (img, juce::Colour (0xff323e44), 2), 0) << "none of the framework's default menu colour";

            juce::PopupMenu::dismissAllActiveMenus();
            pump (30);
            // The next case counts the open menus, so all windows of this one, submenus included,
            // have to be gone first.
            ASSERT_TRUE (openMenus().empty());
        }
    }
}

TEST_F (ToolsFixture, TooltipShowsAfterTheDelayInTheEditorsLook)
{
    ztest::PeerMouse mouse (*ed);
    // The tip window comes with the pointer over the editor.
    mouse.move (c().saveButton, { 6.0f, 6.0f });
    ASSERT_NE (c().tooltipWindow, nullptr);
    auto& tip = *c().tooltipWindow;
    EXPECT_EQ (tip.getParentComponent(), &c()) << "drawn inside the content, under its scale";

    // The tip as the content's look draws it for a given text.
    auto drawn = [&] (const juce::String& text) {
        const auto size = c().lookAndFeel.getTooltipBounds (text, {}, { 0, 0, 1480, 1092 });
        juce::Image img (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
        juce::Graphics g (img);
        c().lookAndFeel.drawTooltip (g, text, size.getWidth(), size.getHeight());
        return img;
    };
    // True once the tip shows at the size of this text.
    auto showsTip = [&] (juce::Component& control, const juce::String& text) {
        // The image starts at 0, 0, so its bounds can be compared directly with the tip's local
        // bounds. Size alone does not tell two texts of equal size apart; the pixel comparison
        // further down does that.
        const auto size = drawn (text).getBounds();
        // Another client of a shared display can pull the pointer out of this
        // window for a moment; the hover is then simply made again.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            mouse.move (control, { 6.0f, 6.0f });
            // The second point differs from the first, so at least one of the two is a real
            // movement even if the pointer was already on the control.
            mouse.move (control, { 8.0f, 7.0f });
            if (waitUntil ([&] { return tip.isVisible() && tip.getLocalBounds() == size; }, 3000))
                return true;
        }
        return false;
    };

    struct Case { juce::Component* control; juce::String text; };
    const Case cases[] = {
        { &c().playButton, "Play / stop the internal clock (used when the host is not playing, and in the stand-alone app)" },
        { &c().refButton, c().refButton.getTooltip() },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.text);
        // The delay is checked on the first control alone: once a tip has been showing, JUCE
        // brings up the next one without the full wait.
        if (k.control == &c().playButton)
        {
            // The first tip waits for the pointer to rest.
            mouse.move (*k.control, { 6.0f, 6.0f });
            pump (300);
            EXPECT_FALSE (tip.isVisible()) << "not before the delay";
        }
        ASSERT_TRUE (showsTip (*k.control, k.text));
        // Taken at scale 1, without the content's own scaling, so its pixels match those of the
        // reference picture one to one.
        const auto shown = tip.createComponentSnapshot (tip.getLocalBounds(), false, 1.0f);
        const auto expected = drawn (k.text);
        ASSERT_EQ (shown.getBounds(), expected.getBounds()) << "the tip is sized for this control's text";
        int differing = 0;
        for (int y = 0; y < shown.getHeight(); ++y)
            for (int x = 0; x < shown.getWidth(); ++x)
                differing += ztest::near (shown.getPixelAt (x, y), expected.getPixelAt (x, y), 2) ? 0 : 1;
        EXPECT_EQ (differing, 0) << "the tip shows this control's text in the editor's look";
        // Three pixels from the left edge, halfway down, lies beside the text, so this reads the
        // background of the tip.
        EXPECT_TRUE (ztest::near (shown.getPixelAt (3, shown.getHeight() / 2), juce::Colour (zui::Tone::popupBg), 2));
        EXPECT_GT (pixelsNear (shown, zui::Colours::text, 6), 10);
    }
    ztest::saveScreenshot (ztest::snapshot (c()), "tooltip-ref-theme-1");

    // A control without a tip takes it away.
    mouse.move (c().saveButton, { 6.0f, 6.0f });
    EXPECT_TRUE (waitUntil ([&] { return ! tip.isVisible(); }, 3000));
}
