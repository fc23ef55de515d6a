// The MIXER page in a real editor window: its column layout at any width,
// the channel meters following rendered levels, and the crossfader's and
// faders' mouse rules through the window's peer.
#include "../editor/EditorTestSupport.h"
#include "ProcessorParams.h"
#include "TestSupport.h"
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include "pages/ChannelMeter.h"
#include "pages/PageKit.h"
#include <gtest/gtest.h>
#include <cmath>

namespace
{
// Searches the tree below root depth first and returns matches in child order, a parent before its
// descendants. Root itself is not tested, and an empty predicate accepts each component of the
// type. The pointers belong to the tree and die with it.
template <typename T>
std::vector<T*> findAll (juce::Component& root, const std::function<bool (T&)>& pred = {})
{
    std::vector<T*> found;
    for (auto* c : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (c))
            if (! pred || pred (*t))
                found.push_back (t);
        // The search goes on below a component that matched, so nested matches are found too.
        for (auto* deeper : findAll<T> (*c, pred))
            found.push_back (deeper);
    }
    return found;
}

juce::File settings() { return ztest::productFolder().getChildFile ("settings.xml"); }

// Reads the value in the parameter's own units, as opposed to the normalised 0 to 1 form.
float plain (ZunoVSTProcessor& p, const char* id) { return p.apvts.getRawParameterValue (id)->load(); }
using ztest::setPlain;

// The page and meter pointers refer into the editor, so they are stale after close() until open()
// sets them again.
struct MixerPageTest : ::testing::Test
{
    void SetUp() override { open (1); }
    // The theme colours are shared by the whole process, so theme 1 is put back for the tests that
    // follow. The editor goes first, then its settings file.
    void TearDown() override
    {
        close();
        settings().deleteFile();
        zui::applyTheme (1);
    }
    void open (int theme)
    {
        // Written before the editor is created, because the file is the way the requested theme
        // reaches it.
        settings().replaceWithText ("<ZunoVSTSettings page=\"4\" theme=\"" + juce::String (theme) + "\"/>");
        editor.reset (static_cast<ZunoVSTEditor*> (proc.createEditor()));
        editor->content->setPage (4);
        page = editor->content->pages[4].get();
        meters = findAll<zui::ChannelMeter> (*page);
        // The tests index both meters: the first is compared with channel 1 and the second with
        // channel 2.
        ASSERT_EQ (meters.size(), 2u);
    }
    // May run twice, as it does in the theme test followed by TearDown; the null check makes the
    // second call harmless.
    void close()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }
    // Finds a slider by the parameter id stored in its properties. It throws when there is none,
    // so a caller gets a usable reference or a failed test.
    juce::Slider& slider (const juce::String& paramId)
    {
        auto all = findAll<juce::Slider> (*page, [&] (juce::Slider& s) { return s.getProperties()["paramId"].toString() == paramId; });
        if (all.empty())
            throw std::runtime_error (("no slider " + paramId).toStdString());
        return *all.front();
    }
    ZunoVSTProcessor proc;
    std::unique_ptr<ZunoVSTEditor> editor;
    zui::PageBase* page = nullptr;
    std::vector<zui::ChannelMeter*> meters;
};

// Rows of the meter's bar that are filled, read in its middle column.
int filledRows (zui::ChannelMeter& m)
{
    // Compares a snapshot at level 0 with one at the current level; a row counts as filled when
    // its colour differs by more than the tolerance. The level is put back before the second
    // snapshot, so the meter ends as it was.
    const float keep = m.level;
    m.level = 0.0f;
    const auto empty = ztest::snapshot (m);
    m.level = keep;
    const auto img = ztest::snapshot (m);
    int rows = 0;
    // Three rows at each end are skipped, so a full bar counts as the height minus 6.
    for (int y = 3; y < img.getHeight() - 3; ++y)
        rows += ztest::near (img.getPixelAt (img.getWidth() / 2, y), empty.getPixelAt (img.getWidth() / 2, y), 6) ? 0 : 1;
    return rows;
}
} // namespace

TEST_F (MixerPageTest, ColumnsKeepTheirWidthsAndTheLastOnesGiveWay)
{
    ASSERT_EQ (page->modules.size(), 5u);
    const char* titles[] = { "Channel 1  -  Synth", "Channel 2  -  Drums", "Crossfader / Master", "Bus A  -  Reverb", "Bus B  -  Delay" };
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (page->modules[i]->title, titles[i]);

    using R = juce::Rectangle<int>;
    struct Case { int w, h; R m0, m1, m2, m3, m4; };
    // At 1456 wide the columns take 330, 330 and 400 with gaps of 8, so the buses start at 1084
    // and get the remaining 372. Their height is (748 - 8) / 2 = 370. At 900 the third column
    // shrinks to 900 - 676 = 224 and the buses to nothing; 301 - 8 = 293 splits into 146 and 147.
    const Case cases[] = {
        { 1456, 748, { 0, 0, 330, 748 }, { 338, 0, 330, 748 }, { 676, 0, 400, 748 }, { 1084, 0, 372, 370 }, { 1084, 378, 372, 370 } },
        { 900, 301, { 0, 0, 330, 301 }, { 338, 0, 330, 301 }, { 676, 0, 224, 301 }, { 900, 0, 0, 146 }, { 900, 154, 0, 147 } },
        { 500, 100, { 0, 0, 330, 100 }, { 338, 0, 162, 100 }, { 500, 0, 0, 100 }, { 500, 0, 0, 46 }, { 500, 54, 0, 46 } },
        { 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        page->setSize (c.w, c.h);
        const R expected[] = { c.m0, c.m1, c.m2, c.m3, c.m4 };
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ (page->modules[i]->getBounds(), expected[i]) << c.w << "x" << c.h << " module " << i;
    }
}

TEST_F (MixerPageTest, MetersFollowTheRenderedLevelAndFall)
{
    ztest::showOnDesktop (*editor);
    // A held synth note shows on channel 1 and leaves channel 2 empty.
    proc.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buf (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 110), 0);
    for (int i = 0; i < 20; ++i)
    {
        proc.processBlock (buf, midi);
        // The note-on goes into the first block only. With no note-off the note stays held for the
        // remaining 19.
        midi.clear();
    }
    const float peak = proc.channelPeak[0].load();
    // Without a real signal the comparisons below would hold trivially at zero.
    ASSERT_GT (peak, 0.01f);
    page->tick();
    // Exact equality: a rising level is taken over at once, without smoothing.
    EXPECT_EQ (meters[0]->level, peak);
    EXPECT_EQ (meters[1]->level, proc.channelPeak[1].load());
    EXPECT_GT (filledRows (*meters[0]), 0);

    // The bar is linear in dB from -48 (empty) to +3 (full); 0 never takes a logarithm.
    struct Case { float level, fraction; };
    // The fraction is (dB + 48) / 51, clamped to 0 and 1. Level 1.0 is 0 dB and gives 48/51, about
    // 0.94; -24 dB gives 24/51; 1.4125 is about +3 dB and full, and 8.0 stays full.
    const Case cases[] = { { 0.0f, 0.0f }, { 0.00398f, 0.0f }, { 0.001f, 0.0f }, { std::pow (10.0f, -24.0f / 20.0f), 24.0f / 51.0f },
                           { 1.0f, 48.0f / 51.0f }, { 1.4125f, 1.0f }, { 8.0f, 1.0f } };
    auto& m = *meters[1];
    const float barHeight = (float) m.getHeight() - 4.0f;
    for (const auto& c : cases)
    {
        EXPECT_NEAR (zui::ChannelMeter::fillFraction (c.level), c.fraction, 1e-3f) << c.level;
        m.level = c.level;
        // The tolerance covers the rows filledRows skips: a full bar is height - 4 but is counted
        // as height - 6.
        EXPECT_NEAR ((float) filledRows (m), c.fraction * barHeight, 3.0f) << c.level;
    }

    // A channel that goes silent falls by 0.85 a refresh and is empty below -48 dBFS.
    m.level = 0.0f;
    // One tick at full peak lifts the meter to exactly 1.0, the known start for the fall.
    proc.channelPeak[1] = 1.0f;
    page->tick();
    proc.channelPeak[1] = 0.0f;
    int ticks = 0;
    float expected = 1.0f;
    // The limit of 200 ends the loop if the meter never reaches empty.
    while (zui::ChannelMeter::fillFraction (m.level) > 0.0f && ticks < 200)
    {
        page->tick();
        expected *= 0.85f;
        ++ticks;
        ASSERT_NEAR (m.level, expected, 1e-6f);
    }
    // The quotient is about 34.005, so 35 ticks are needed: after 34 the level is about 0.003983,
    // still just above -48 dB.
    EXPECT_EQ (ticks, (int) std::ceil (std::log (0.00398) / std::log (0.85)));
    EXPECT_EQ (filledRows (m), 0);
}

TEST_F (MixerPageTest, MeterColoursPerTheme)
{
    for (int t = 0; t < zui::numThemes; ++t)
    {
        // SetUp has already opened an editor, and the theme is read from the settings when a new
        // one is made, so each pass closes and reopens.
        close();
        open (t);
        auto& m = *meters[0];
        m.level = 1.4125f; // full
        const auto img = ztest::snapshot (m);
        const int x = img.getWidth() / 2;
        const auto top = img.getPixelAt (x, 4), bottom = img.getPixelAt (x, img.getHeight() - 5);
        // The monochrome theme uses one colour that fades out through its alpha; the others run
        // from the live colour at the top to the meter colour at the bottom.
        if (t == zui::monochromeTheme)
        {
            EXPECT_TRUE (ztest::near (top, zui::Colours::meter, 12)) << "theme " << t;
            EXPECT_LT (bottom.getAlpha(), top.getAlpha()) << "fades towards the bottom";
        }
        else
        {
            EXPECT_TRUE (ztest::near (top, zui::Colours::live, 25)) << "theme " << t;
            EXPECT_TRUE (ztest::near (bottom, zui::Colours::meter, 25)) << "theme " << t;
        }
        proc.channelPeak[0] = 0.5f;
        proc.channelPeak[1] = 0.05f;
        // The tick moves the new peaks into the meters before the picture is taken.
        page->tick();
        ztest::saveScreenshot (ztest::snapshot (*editor->content), "mixer-page-theme-" + juce::String (t));
    }
}

TEST_F (MixerPageTest, CrossfaderReturnsToTheCentreFadersDoNot)
{
    ztest::showOnDesktop (*editor);
    ztest::PeerMouse mouse (*editor);
    auto& xf = slider ("mx_xfader");
    auto& fader = slider ("mx1_level");
    EXPECT_TRUE ((bool) fader.getProperties()["fader"]);
    EXPECT_FALSE (xf.getProperties().contains ("fader"));
    EXPECT_NO_THROW (slider ("mx2_level"));
    const auto centre = [] (juce::Slider& s) { return s.getLocalBounds().toFloat().getCentre(); };

    struct Case { const char* what; const char* id; float start; bool alt; float expected; };
    const Case cases[] = {
        { "double-click on the crossfader", "mx_xfader", 0.7f, false, 0.0f },
        { "Alt-click on the crossfader", "mx_xfader", -0.6f, true, 0.0f },
        { "double-click on a fader", "mx1_level", 0.3f, false, 0.3f },
    };
    for (const auto& c : cases)
    {
        auto& s = slider (c.id);
        // The crossfader runs horizontally and the faders vertically, so this decides which
        // coordinate carries the value.
        const bool isXf = &s == &xf;
        setPlain (proc, c.id, c.start);
        // Lets the slider take up the new value before its handle position is used for the press.
        ztest::pumpMessages (20);
        mouse.pause();
        // The press lands where the value already is, so a plain click moves nothing.
        const auto at = isXf ? juce::Point<float> ((float) s.getPositionOfValue (c.start), centre (s).y)
                             : juce::Point<float> (centre (s).x, (float) s.getPositionOfValue (c.start));
        if (c.alt)
            mouse.click (s, at, juce::ModifierKeys::altModifier);
        else
            mouse.doubleClick (s, at);
        ztest::pumpMessages (20);
        // The fader row expects its own start value of 0.3, which shows that a double-click does
        // not reset it. The tolerance allows for pixel rounding.
        EXPECT_NEAR (plain (proc, c.id), c.expected, 0.02f) << c.what;
    }
}
