// The SYNTH and MASTER pages in the content: every area and control at its
// place on the fixed canvas, the controls bound to their parameters, the
// on-screen keyboard played through the window, and screenshots per theme.
#include "EditorTestSupport.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include <gtest/gtest.h>

namespace
{
using R = juce::Rectangle<int>;

// Opens the complete editor and checks the SYNTH and MASTER pages against a table of pixel
// positions, then checks that controls and parameters move each other. Each test gets a fresh
// processor and starts without a settings file, so the layout begins from the defaults. The
// content lays itself out on a fixed 1480 x 1092 canvas and the editor scales it, which is why the
// positions hold at any window size. The keyboard test goes furthest: a click at the window, a
// note in the processor and the pitch of the rendered sound. The screenshot test writes its own
// settings file before each editor it opens.
juce::File settings() { return ztest::productFolder().getChildFile ("settings.xml"); }

struct ContentPages : ::testing::Test
{
    void SetUp() override { settings().deleteFile(); }
    // The theme is shared by the whole process, so it is set back to 1 for the tests that run
    // next.
    void TearDown() override
    {
        settings().deleteFile();
        zui::applyTheme (1);
    }
    // The caller owns the editor. Held in a local of the test body, it is destroyed before proc,
    // which it refers to.
    std::unique_ptr<ZunoVSTEditor> openEditor()
    {
        return std::unique_ptr<ZunoVSTEditor> (static_cast<ZunoVSTEditor*> (proc.createEditor()));
    }
    ZunoVSTProcessor proc;
};

// Returns the first module with that title, or nullptr. The content keeps ownership.
zui::Module* moduleTitled (ZunoContent& c, const juce::String& title)
{
    for (auto& m : c.modules)
        if (m->title == title)
            return m.get();
    return nullptr;
}

// The knob of a module whose parameter is `id`.
zui::Knob* knobFor (zui::Module& m, const juce::String& id)
{
    // The first item with this id decides. If its component is not a Knob, the cast gives nullptr
    // and the search does not go on.
    for (auto& it : m.items)
        if (it.component->getProperties()["paramId"].toString() == id)
            return dynamic_cast<zui::Knob*> (it.component);
    return nullptr;
}
} // namespace

TEST_F (ContentPages, TopBarAndToolButtonsSitOnTheCanvasTable)
{
    auto ed = openEditor();
    auto& c = *ed->content;
    // All positions are canvas coordinates, before any scaling by the editor. Entries given with
    // .get() are held by pointer in the content, the others are direct members.
    const std::vector<std::pair<juce::Component*, R>> table {
        { &c.presetPrevButton, { 330, 22, 32, 32 } }, { &c.presetBox, { 368, 22, 336, 32 } },
        { &c.presetNextButton, { 710, 22, 32, 32 } }, { &c.saveButton, { 748, 22, 66, 32 } },
        { &c.panicButton, { 820, 22, 70, 32 } },      { &c.playButton, { 902, 22, 64, 32 } },
        { &c.tempoSlider, { 966, 23, 110, 30 } },     { c.playModeSel.get(), { 1086, 22, 200, 32 } },
        { c.masterKnob.get(), { 1294, 8, 62, 60 } },  { &c.tabs, { 12, 74, 882, 34 } },
        { &c.liveAutoButton, { 894, 74, 78, 34 } },   { &c.streamButton, { 978, 74, 90, 34 } },
        { &c.logoButton, { 1074, 74, 90, 34 } },      { &c.vizorButton, { 1170, 74, 90, 34 } },
        { &c.recButton, { 1266, 74, 112, 34 } },      { &c.menuButton, { 1388, 74, 80, 34 } },
        { c.analyser.get(), { 12, 116, 1456, 140 } }, { &c.keyboard, { 12, 1026, 1088, 58 } },
        { &c.undoButton, { 1110, 1026, 58, 27 } },    { &c.redoButton, { 1172, 1026, 58, 27 } },
        { &c.aButton, { 1244, 1026, 36, 27 } },       { &c.bButton, { 1284, 1026, 36, 27 } },
        { &c.copyButton, { 1324, 1026, 58, 27 } },    { &c.favButton, { 1110, 1057, 58, 27 } },
        { &c.findButton, { 1172, 1057, 58, 27 } },    { &c.refButton, { 1234, 1057, 46, 27 } },
        { &c.updateButton, { 1386, 1057, 80, 27 } },
    };
    for (int pass = 0; pass < 2; ++pass) // a second layout changes nothing
    {
        for (auto& [comp, want] : table)
        {
            // Stops the test before the pointer is used below.
            ASSERT_NE (comp, nullptr);
            EXPECT_EQ (comp->getBounds(), want) << comp->getName() << " " << comp->getTitle() << " pass " << pass;
            EXPECT_EQ (comp->getParentComponent(), &c);
        }
        // A painted area and not a component, so it cannot be in the table. It fills the gap
        // between REF, which ends at 1280, and UPDATE, which starts at 1386.
        EXPECT_EQ (c.cpuArea, R (1288, 1057, 96, 27));
        // Lays everything out again, so the second pass checks that the result does not depend on
        // earlier bounds.
        c.resized();
    }

    // At start everything on the bar shows except UPDATE.
    for (auto& [comp, want] : table)
        EXPECT_EQ (comp->isVisible(), comp != &c.updateButton) << comp->getName();

    // With fewer tabs the strip shrinks and the buttons to its right keep
    // their places; only LIVE AUTO takes the room it gets, up to 90.
    for (const auto& [tabCount, liveAuto] : std::vector<std::pair<size_t, R>> { { 8, { 882, 74, 90, 34 } }, { 3, { 882, 74, 90, 34 } } })
    {
        // The strip starts with 882 / 98 = 9 tabs. Changing the list moves nothing by itself,
        // hence the resized() call after it.
        c.tabs.tabs.resize (tabCount);
        c.resized();
        EXPECT_EQ (c.tabs.getWidth(), 98 * (int) tabCount);
        // LIVE AUTO keeps its right edge at 972, 6 px before the next button. Nine tabs leave it
        // 78 px. With eight there is more room than it may use, so it stops at 90 and starts at
        // 882, and with three tabs the result is the same.
        EXPECT_EQ (c.liveAutoButton.getBounds(), liveAuto) << tabCount << " tabs";
        EXPECT_EQ (c.streamButton.getBounds(), R (978, 74, 90, 34));
        EXPECT_EQ (c.recButton.getBounds(), R (1266, 74, 112, 34));
    }
}

TEST_F (ContentPages, ModulesAndStepColumnsSitOnTheCanvasTable)
{
    auto ed = openEditor();
    auto& c = *ed->content;
    // The loops below index both lists by position, so a wrong count has to end the test here.
    ASSERT_EQ (c.modules.size(), 23u);
    // The modules lie in one list: 0 to 13 belong to SYNTH, 14 and 15 are the sequencer row, and
    // 16 to 22 belong to MASTER.
    EXPECT_EQ (c.seqModulesBegin, 14);
    EXPECT_EQ (c.masterModulesBegin, 16);
    // The order counts as well as the bounds. MASTER modules use the same two rows as the SYNTH
    // ones, at y 268 and 552, which works because the two groups are not shown together.
    // Neighbours in a row are 6 px apart, and each full row ends at x 1468.
    const std::vector<std::pair<const char*, R>> modules {
        { "VCO 1", { 12, 268, 200, 272 } },
        { "VCO 2", { 218, 268, 250, 272 } },
        { "Mix / Unison", { 474, 268, 150, 272 } },
        { "VCF", { 630, 268, 320, 272 } },
        { "Env 1 - Filter", { 956, 268, 150, 272 } },
        { "Env 2 - Amp", { 1112, 268, 150, 272 } },
        { "Voice", { 1268, 268, 200, 272 } },
        { "LFO 1", { 12, 552, 166, 222 } },
        { "LFO 2", { 184, 552, 166, 222 } },
        { "Mod Matrix + Macros", { 356, 552, 433, 222 } },
        { "Distortion", { 795, 552, 151, 222 } },
        { "Chorus", { 952, 552, 141, 222 } },
        { "Delay", { 1099, 552, 211, 222 } },
        { "Reverb", { 1316, 552, 152, 222 } },
        { "Sequencer / Arp", { 12, 786, 330, 230 } },
        { "Step Sequencer  -  303 Style", { 348, 786, 1120, 230 } },
        { "Input", { 12, 268, 113, 272 } },
        { "EQ - 3 Band", { 131, 268, 294, 272 } },
        { "Compressor", { 431, 268, 250, 272 } },
        { "Tape", { 687, 268, 93, 272 } },
        { "Limiter", { 786, 268, 167, 272 } },
        { "Meters - Loudness (LUFS)", { 959, 268, 509, 272 } },
        { "Graphic EQ - 20 Band", { 12, 552, 1456, 222 } },
    };
    for (size_t i = 0; i < modules.size(); ++i)
    {
        EXPECT_EQ (c.modules[i]->title, modules[i].first) << "module " << i;
        EXPECT_EQ (c.modules[i]->getBounds(), modules[i].second) << modules[i].first;
    }
    // Points into the list above and owns nothing, so it is valid only as long as that module is.
    EXPECT_EQ (c.seqModule, c.modules[15].get());

    // Inside the step sequencer, in module coordinates; the columns' x follow
    // rounding of halves to even (149.5, 424.5, 699.5, 974.5).
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (c.patternButtons[(size_t) i]->getBounds(), R (12 + 64 * i, 30, 60, 24)) << "pattern " << i;
    EXPECT_EQ (c.seqPrevButton.getBounds(), R (954, 30, 30, 24));
    EXPECT_EQ (c.seqNextButton.getBounds(), R (988, 30, 30, 24));
    EXPECT_EQ (c.midiButton.getBounds(), R (1032, 30, 76, 24));
    // The columns are 68.75 px apart, starting at 12: column 1 is at 80.75 and rounds to 81,
    // column 2 at 149.5 goes to 150, and column 6 at 424.5 goes to 424. With a fixed width of 65
    // the gaps come out as 3 or 4 px, and the last column ends at 1108, level with the MIDI
    // button.
    const int xs[16] = { 12, 81, 150, 218, 287, 356, 424, 493, 562, 631, 700, 768, 837, 906, 974, 1043 };
    ASSERT_EQ (c.steps.size(), 16u);
    for (int i = 0; i < 16; ++i)
    {
        EXPECT_EQ (c.steps[(size_t) i]->getBounds(), R (xs[i], 58, 65, 160)) << "step " << i;
        EXPECT_EQ (c.steps[(size_t) i]->getParentComponent(), c.seqModule);
    }

    // The MASTER page hides the sound modules; the sequencer row stays put.
    c.setPage (1);
    // From 14 on this takes in the sequencer row and all MASTER modules.
    for (size_t i = 0; i < c.modules.size(); ++i)
        EXPECT_EQ (c.modules[i]->isVisible(), i >= 14) << c.modules[i]->title;
    EXPECT_EQ (c.modules[15]->getBounds(), R (348, 786, 1120, 230));

    // The graphic EQ spans the module's whole second row.
    auto* geq = moduleTitled (c, "Graphic EQ - 20 Band");
    ASSERT_NE (geq, nullptr);
    EXPECT_EQ (c.graphicEq->getParentComponent(), geq);
    // 1456 - 16 - 6 = 1434 px.
    EXPECT_EQ (c.graphicEq->getWidth(), geq->getWidth() - 16 - 6);
    EXPECT_GT (c.graphicEq->getHeight(), 140);
}

TEST_F (ContentPages, ControlsAndTheirTwinsMoveWithTheirParameters)
{
    auto ed = openEditor();
    auto& c = *ed->content;
    // Pairs a module with a parameter id, because one parameter can have a knob in several
    // modules, as lim_gain has below.
    struct Case
    {
        const char* module;
        const char* id;
    };
    // A sample across the modules, including both LFOs from the loop and a mod slot.
    for (const auto& k : { Case { "VCO 1", "o1_oct" }, Case { "VCF", "f_cutoff" }, Case { "LFO 2", "l2_rate" },
                           Case { "Mod Matrix + Macros", "macro3" }, Case { "Limiter", "lim_gain" },
                           Case { "Meters - Loudness (LUFS)", "lim_gain" }, Case { "Limiter", "master" } })
    {
        auto* m = moduleTitled (c, k.module);
        ASSERT_NE (m, nullptr) << k.module;
        auto* knob = knobFor (*m, k.id);
        ASSERT_NE (knob, nullptr) << k.module << " " << k.id;
        auto* p = proc.apvts.getParameter (k.id);
        // Two values far apart, so a knob that happens to rest near one of them still has to move
        // for the other.
        for (float v : { 0.8f, 0.1f })
        {
            p->setValueNotifyingHost (v);
            // The knob is read only after messages have run, so an update that arrives through the
            // message queue is in place.
            ztest::pumpMessages (10);
            // The expected value is read back from the parameter, which allows for parameters that
            // snap to steps.
            EXPECT_NEAR (knob->slider.getValue(), p->convertFrom0to1 (p->getValue()), 1e-4) << k.module << " " << k.id;
        }
        // and the knob moves the parameter
        knob->slider.setValue (knob->slider.getMaximum(), juce::sendNotificationSync);
        // The top of the slider's range must be the top of the parameter's, whatever curve lies
        // between them.
        EXPECT_NEAR (p->getValue(), 1.0f, 1e-4f) << k.module << " " << k.id;
    }
    // The top bar's master knob and the limiter's output are one parameter.
    c.masterKnob->slider.setValue (c.masterKnob->slider.getMinimum(), juce::sendNotificationSync);
    // The loop ended with this parameter at its maximum, so the limiter's knob has to travel the
    // whole range to match. No messages are pumped in between, so it must follow at once.
    auto* out = knobFor (*moduleTitled (c, "Limiter"), "master");
    EXPECT_EQ (out->slider.getValue(), c.masterKnob->slider.getMinimum());

    // Mod slot 5 sits in column 3, row 1 of the matrix (after the four
    // macros, three items per slot: source, destination, amount) and binds
    // m5_src and m5_amt; Alt+click returns the amount to 0.
    auto* matrix = moduleTitled (c, "Mod Matrix + Macros");
    // Four macros and eight slots of three make 28 items. The indices below rely on exactly this
    // layout.
    ASSERT_EQ (matrix->items.size(), 4u + 8u * 3u);
    // 4 + 5 * 3 = 19: the four macros and the five slots before this one are skipped. The amount
    // is two further on, at 21.
    const auto& src = matrix->items[4 + 5 * 3];
    EXPECT_EQ (src.column, 3);
    EXPECT_EQ (src.row, 1);
    auto* srcChoice = dynamic_cast<zui::Choice*> (src.component);
    ASSERT_NE (srcChoice, nullptr);
    auto* srcParam = proc.apvts.getParameter ("m5_src");
    // The parameter takes normalised values, so choice index 2 is converted first.
    srcParam->setValueNotifyingHost (srcParam->convertTo0to1 (2.0f));
    ztest::pumpMessages (10);
    EXPECT_EQ (srcChoice->box.getSelectedItemIndex(), 2);

    auto* amount = dynamic_cast<juce::Slider*> (matrix->items[4 + 5 * 3 + 2].component);
    ASSERT_NE (amount, nullptr);
    EXPECT_EQ (matrix->items[4 + 5 * 3 + 2].column, 5);
    // Starts from the maximum, so the 0 at the end can only come from the click.
    amount->setValue (amount->getMaximum(), juce::sendNotificationSync);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("m5_amt")->load(), (float) amount->getMaximum());
    // Needed only from here on: the checks above work without a window, but the mouse sends its
    // events through one.
    ztest::showOnDesktop (*ed);
    ztest::PeerMouse mouse (*ed);
    mouse.click (*amount, amount->getLocalBounds().getCentre().toFloat() + juce::Point<float> (5.0f, 0.0f),
                 juce::ModifierKeys::altModifier);
    ztest::pumpMessages (10);
    EXPECT_EQ (proc.apvts.getRawParameterValue ("m5_amt")->load(), 0.0f);
}

TEST_F (ContentPages, TempoSliderShowsTheInternalTempoWithoutWritingIt)
{
    // Set before the editor opens, so that a slider writing its own start value into the processor
    // would be noticed.
    proc.internalTempo.store (128.0f);
    auto ed = openEditor();
    auto& t = ed->content->tempoSlider;
    EXPECT_EQ (t.getValue(), 128.0);
    EXPECT_EQ (proc.internalTempo.load(), 128.0f);
    EXPECT_EQ (t.getMinimum(), 40.0);
    EXPECT_EQ (t.getMaximum(), 250.0);
    // Values outside the range are held at its end, so 300 becomes 250.
    t.setValue (300.0);
    EXPECT_EQ (t.getValue(), 250.0);
    // The slider moves in half BPM steps: 100.3 is nearer to 100.5 than to 100.
    t.setValue (100.3);
    EXPECT_EQ (t.getValue(), 100.5);
    EXPECT_EQ (ed->content->presetBox.getTextWhenNothingSelected(), "Custom");
    // The index counts from 0 and the tooltip from 1.
    EXPECT_EQ (ed->content->patternButtons[2]->getTooltip(),
               "Pattern memory 3. An empty memory starts as a copy of the current pattern.");
}

TEST_F (ContentPages, ClickOnAKeyPlaysThatNote)
{
    proc.prepareToPlay (48000.0, 512);
    auto ed = openEditor();
    // The size of the canvas itself, so the content is shown at scale 1.
    ed->setSize (1480, 1092);
    ztest::showOnDesktop (*ed);
    auto& kb = ed->content->keyboard;
    // Both ends are included, so notes 24 to 96 make 73 keys.
    EXPECT_EQ (kb.getRangeStart(), 24);
    EXPECT_EQ (kb.getRangeEnd(), 96);

    // A4 (440 Hz): low on its white key, below the black keys.
    const auto key = kb.getRectangleForKey (69);
    const juce::Point<float> at (key.getCentreX(), key.getY() + key.getHeight() * 0.85f);
    // Makes sure that nothing lies over the keyboard at this point, since the press would then go
    // to another component.
    ASSERT_EQ (ed->getComponentAt (ed->getLocalPoint (&kb, at).roundToInt()), &kb);
    ztest::PeerMouse mouse (*ed);
    mouse.pause();
    mouse.move (kb, at);
    ztest::pumpMessages (200); // the window system's own crossing and motion notices first
    // The press reaches the key at once; the render follows before any
    // further window events run, so only this press plays.
    mouse.press (kb, at);
    // Channel 1, note 69. The state is checked before any audio is rendered, so a failure here
    // lies in the mouse path and not in the synth.
    ASSERT_TRUE (proc.keyboardState.isNoteOn (1, 69));

    juce::AudioBuffer<float> buf (2, 512), out (1, 48000 / 2);
    int written = 0;
    for (int b = 0; b < 60; ++b)
    {
        // The MIDI buffer stays empty: the note can reach the synth only through the keyboard
        // state.
        juce::MidiBuffer midi;
        buf.clear();
        proc.processBlock (buf, midi);
        // The first 10 blocks are left out. The other 50 would give 25600 samples, more than the
        // 24000 that fit, so copying stops after 46 blocks. The analysis must therefore use
        // written, 23552, and not the size of the buffer.
        if (b >= 10 && written + 512 <= out.getNumSamples()) // past the attack
        {
            out.copyFrom (0, written, buf, 0, 0, 512);
            written += 512;
        }
    }
    mouse.release (kb, at);
    ztest::pumpMessages (20);
    EXPECT_FALSE (proc.keyboardState.isNoteOn (1, 69));

    // Checked first because the pitch of silence means nothing.
    ASSERT_GT (ztest::rms (out.getReadPointer (0), written), 1e-3) << "the synth plays the key";
    // 3 percent is about 13 Hz, while the neighbouring semitones are some 25 Hz away, so a wrong
    // key would fail.
    EXPECT_NEAR (ztest::dominantFrequency (out.getReadPointer (0), written, 48000.0, 50.0, 2000.0), 440.0, 440.0 * 0.03);
}

TEST_F (ContentPages, SynthAndMasterScreenshotsPerTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
        for (int page : { 0, 1 })
        {
            // Written before the editor is created, because the content reads theme and page only
            // as it is built.
            settings().replaceWithText ("<ZunoVSTSettings theme=\"" + juce::String (t) + "\" page=\"" + juce::String (page) + "\"/>");
            auto ed = openEditor();
            ed->setSize (1480, 1092);
            ztest::showOnDesktop (*ed);
            // Shows that the file was really read. Otherwise the pictures could all show the same
            // page.
            EXPECT_EQ (ed->content->page(), page);
            const auto img = ed->createComponentSnapshot (ed->getLocalBounds(), true, 1.0f);
            const auto f = ztest::saveScreenshot (img, juce::String (page == 0 ? "synth" : "master") + "_theme" + juce::String (t) + "_"
                                                           + zui::themeName (t).replace (" ", ""));
            // Only checks that the picture was written. Nothing compares its contents.
            EXPECT_TRUE (f.existsAsFile());
        }
}
