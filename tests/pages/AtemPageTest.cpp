// The ATEM page against a simulated switcher on loopback, clicked through the
// window: connection text and dot, input colours, cuts and mixes sent, the
// switcher's recording light, and every automatic-switch control rewriting
// atem.xml.
#include "PageWindow.h"
#include "../media/AtemTestSupport.h"
#include "media/FfmpegCapture.h"
#include "media/PcCapture.h"
#include "pages/AtemPage.h"
#include <gtest/gtest.h>

namespace
{
using namespace atemtest;

juce::File atemXml() { return zatem::AtemClient::settingsFile(); }

zatem::AtemSettings stored()
{
    auto xml = juce::parseXML (atemXml());
    return xml != nullptr ? zatem::AtemSettings::fromXml (*xml) : zatem::AtemSettings();
}

bool isCommandNamed (const Bytes& p, const char* name)
{
    return p.size() >= 20 && (p[0] & zatem::protocol::reliable) != 0 && nameOf (p) == name;
}

zui::InputButton& input (zui::PageBase& page, int n)
{
    return ztest::mustFind<zui::InputButton> (page, "input", [n] (zui::InputButton& b) { return b.input == n; });
}

// The selectors of the automatic switch in the order they are placed.
std::vector<zui::SimpleSeg*> selectors (zui::PageBase& page)
{
    std::vector<zui::SimpleSeg*> out;
    for (auto& item : ztest::moduleTitled (page, "Auto Switch  -  Beat Synced Camera Cuts").items)
        if (auto* s = dynamic_cast<zui::SimpleSeg*> (item.component))
            out.push_back (s);
    return out;
}

void clickSegment (ztest::PageWindow& w, zui::SimpleSeg& s, int index)
{
    w.mouse->pause();
    const float seg = (float) s.getWidth() / (float) s.items.size();
    w.mouse->click (s, { seg * ((float) index + 0.5f), (float) s.getHeight() * 0.5f });
}

juce::ToggleButton& toggle (zui::PageBase& page, const juce::String& text)
{
    return ztest::mustFind<juce::ToggleButton> (page, text, [&] (juce::ToggleButton& t) { return t.getButtonText() == text; });
}

juce::Colour centrePixel (juce::Component& c)
{
    const auto img = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    return img.getPixelAt (c.getWidth() / 2, c.getHeight() - 8);
}

// The PC REC module's two device lists (video, audio), in order.
std::vector<juce::ComboBox*> pcRecLists (zui::PageBase& page)
{
    std::vector<juce::ComboBox*> lists;
    for (auto& item : ztest::moduleTitled (page, "PC REC  -  record the ATEM on this PC (USB)").items)
        if (auto* b = dynamic_cast<juce::ComboBox*> (item.component))
            lists.push_back (b);
    return lists;
}

// A capture backend for the length of a test; the default one comes back after.
struct ScopedBackend
{
    explicit ScopedBackend (std::shared_ptr<zuno::capture::Backend> b) { zuno::capture::setDefaultBackend (std::move (b)); }
    ~ScopedBackend() { zuno::capture::setDefaultBackend (nullptr); }
};

struct AtemPageTest : ::testing::Test
{
    // No address: a client made from these settings stays idle until CONNECT.
    static void idleSettings() { atemXml().replaceWithText ("<ZunoVSTAtem ip=\"\"/>"); }
    void SetUp() override { idleSettings(); }
    void TearDown() override
    {
        idleSettings();
        EXPECT_EQ (blockedSends().load(), 0);
    }
};
} // namespace

TEST_F (AtemPageTest, ConnectsShowsInputsAndSendsCuts)
{
    SimSwitcher sim ("127.0.0.61");
    ASSERT_TRUE (sim.isBound());
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    auto& page = *w.page;
    auto& status = ztest::mustFind<zui::AtemStatus> (page, "status", {});

    auto& address = ztest::mustFind<juce::TextEditor> (page, "address", {});
    address.setText ("127.0.0.61", false);
    w.click (ztest::textButton (page, "CONNECT"));
    ASSERT_TRUE (sim.accept());
    sim.sendReliable ({ textBlock ("_pin", {}, "Sim Mini Pro", 44), textBlock ("InPr", { 0, 3 }, "Stage", 26),
                        block ("PrgI", { 0, 0, 0, 2 }), block ("PrvI", { 0, 0, 0, 3 }) });
    ASSERT_TRUE (sim.sync());
    ASSERT_TRUE (eventually ([&] { return proc.atem.connected.load(); }));
    w.page->tick();
    EXPECT_EQ (proc.atem.getStatusText(), "Connected - Sim Mini Pro");
    {
        const auto img = status.createComponentSnapshot (status.getLocalBounds(), true, 1.0f);
        EXPECT_TRUE (ztest::near (img.getPixelAt (10, status.getHeight() / 2), juce::Colour (0xff30d050), 20));
    }

    // Program red, preview green, the rest idle.
    EXPECT_TRUE (ztest::near (centrePixel (input (page, 2)), juce::Colour (0xffff3030), 60));
    EXPECT_EQ (input (page, 2).stateColour(), juce::Colour (0xffff3030));
    EXPECT_EQ (input (page, 3).stateColour(), juce::Colour (0xff30d050));
    EXPECT_EQ (input (page, 1).stateColour(), zui::fieldBg());
    w.screenshot ("atem-page-connected-theme-1");

    // Hard cut: a click puts the input on program at once.
    clickSegment (w, *selectors (page)[4], 0);
    ASSERT_TRUE (sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "CTTp"); }).has_value());
    EXPECT_EQ (stored().trans, 0);
    w.click (input (page, 4));
    auto cut = sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "CPgI"); });
    ASSERT_TRUE (cut.has_value());

    // Mix: preview, then the auto transition.
    clickSegment (w, *selectors (page)[4], 1);
    EXPECT_EQ (stored().trans, 1);
    ASSERT_TRUE (sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "CTTp"); }).has_value());
    w.click (input (page, 5));
    ASSERT_TRUE (sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "CPvI"); }).has_value());
    ASSERT_TRUE (sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "DAut"); }).has_value());

    // An input on program and preview at once paints red.
    sim.sendReliable ({ block ("PrgI", { 0, 0, 0, 6 }), block ("PrvI", { 0, 0, 0, 6 }) });
    ASSERT_TRUE (sim.sync());
    EXPECT_EQ (input (page, 6).stateColour(), juce::Colour (0xffff3030));

    // REC asks; it lights only once the switcher reports that it records.
    auto& rec = ztest::holdButton (page, "REC\n(ATEM USB disk)");
    w.click (rec);
    ASSERT_TRUE (sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "RcTM"); }).has_value());
    w.page->tick();
    EXPECT_FALSE (rec.lit);
    sim.sendReliable ({ block ("RTMS", { 0, 1 }) });
    ASSERT_TRUE (sim.sync());
    w.page->tick();
    EXPECT_TRUE (rec.lit);
    EXPECT_FALSE (ztest::holdButton (page, "STREAM").lit);

    w.click (ztest::textButton (page, "DISCONNECT"));
    EXPECT_TRUE (eventually ([&] { return ! proc.atem.connected.load(); }));
    EXPECT_EQ (proc.atem.getStatusText(), "Not connected");
}

TEST_F (AtemPageTest, AutoSwitchControlsRewriteTheSettingsFile)
{
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    auto& page = *w.page;
    auto segs = selectors (page);
    ASSERT_EQ (segs.size(), 6u);
    enum { every, min, max, order, transition, beatClock };

    struct Case
    {
        const char* what;
        std::function<void()> act;
        std::function<bool (const zatem::AtemSettings&)> holds;
    };
    const Case cases[] = {
        { "every 8", [&] { clickSegment (w, *segs[every], 5); }, [] (auto& s) { return s.beats == 8; } },
        { "every 32", [&] { clickSegment (w, *segs[every], 8); }, [] (auto& s) { return s.beats == 32; } },
        { "random", [&] { w.click (toggle (page, "RANDOM INTERVAL")); }, [] (auto& s) { return s.rnd; } },
        { "min 1", [&] { clickSegment (w, *segs[min], 0); }, [] (auto& s) { return s.rmin == 1; } },
        { "max 16", [&] { clickSegment (w, *segs[max], 7); }, [] (auto& s) { return s.rmax == 16; } },
        { "in order", [&] { clickSegment (w, *segs[order], 0); }, [] (auto& s) { return s.mode == 0; } },
        { "mix", [&] { clickSegment (w, *segs[transition], 1); }, [] (auto& s) { return s.trans == 1; } },
        { "cam 2 off", [&] { w.click (toggle (page, "CAM 2")); }, [] (auto& s) { return s.mask == 13; } },
        { "cam 8 on", [&] { w.click (toggle (page, "CAM 8")); }, [] (auto& s) { return s.mask == (13 | 128); } },
        { "daw clock", [&] { clickSegment (w, *segs[beatClock], 1); }, [] (auto& s) { return s.clock == 0; } },
        { "tempo clamps", [&] { ztest::mustFind<juce::Slider> (page, "tempo", {}).setValue (300.0, juce::sendNotificationSync); },
          [] (auto& s) { return s.bpm == 250.0f; } },
    };
    for (const auto& c : cases)
    {
        atemXml().deleteFile();
        c.act();
        ASSERT_TRUE (atemXml().existsAsFile()) << c.what;
        EXPECT_TRUE (c.holds (stored())) << c.what;
        EXPECT_TRUE (c.holds (proc.atem.getSettings())) << c.what;
    }
    // Every earlier change is still in the file: each write carries them all.
    const auto s = stored();
    EXPECT_TRUE (s.rnd && s.beats == 32 && s.rmin == 1 && s.rmax == 16 && s.mode == 0);

    // A click on the segment that is already selected writes again.
    atemXml().deleteFile();
    clickSegment (w, *segs[order], 0);
    EXPECT_TRUE (atemXml().existsAsFile());

    // The ON and OFF buttons switch the client and light after one refresh.
    auto& on = ztest::holdButton (page, "AUTO SWITCH ON");
    auto& off = ztest::holdButton (page, "AUTO SWITCH OFF");
    w.page->tick();
    EXPECT_TRUE (off.lit);
    w.click (on);
    EXPECT_TRUE (proc.atem.autoSwitch.load());
    w.page->tick();
    EXPECT_TRUE (on.lit);
    EXPECT_FALSE (off.lit);
    w.click (off);
    EXPECT_FALSE (proc.atem.autoSwitch.load());
    EXPECT_EQ (ztest::mustFind<zui::BeatView> (page, "beat", {}).text(), "AUTO SWITCH OFF");
}

TEST_F (AtemPageTest, AutoSwitchCutsOnTheBeatWhileThePageCountsDown)
{
    SimSwitcher sim ("127.0.0.63");
    ASSERT_TRUE (sim.isBound());
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    auto& page = *w.page;
    auto segs = selectors (page);
    clickSegment (w, *segs[0], 0); // every beat
    clickSegment (w, *segs[4], 0); // hard cuts
    clickSegment (w, *segs[3], 0); // cameras in order
    auto& tempo = ztest::mustFind<juce::Slider> (page, "tempo", {});
    tempo.setValue (240.0, juce::sendNotificationSync);
    ztest::mustFind<juce::TextEditor> (page, "address", {}).setText ("127.0.0.63", false);
    w.click (ztest::textButton (page, "CONNECT"));
    ASSERT_TRUE (sim.accept());

    auto& beat = ztest::mustFind<zui::BeatView> (page, "beat", {});
    EXPECT_EQ (beat.text(), "AUTO SWITCH OFF");
    w.click (ztest::holdButton (page, "AUTO SWITCH ON"));
    ASSERT_TRUE (eventually ([&] { return beat.text().startsWith ("NEXT CUT IN "); }));
    const auto text = beat.text();
    EXPECT_TRUE (text.endsWith ("   -   240.0 BPM  (own clock)")) << text;
    EXPECT_TRUE (text.contains (" BEAT   -") == text.startsWith ("NEXT CUT IN 1 ")) << text;

    // Cuts keep coming, one camera after the other, while the switch is on.
    std::vector<double> beatsAtCut;
    for (int i = 0; i < 2; ++i)
    {
        auto cut = sim.receiveWhere ([] (const Bytes& p) { return isCommandNamed (p, "CPgI"); });
        ASSERT_TRUE (cut.has_value()) << i;
        beatsAtCut.push_back (proc.atem.beatNow.load());
    }
    EXPECT_GT (beatsAtCut[1], beatsAtCut[0]);
    for (int i = 0; i < 10; ++i)
        w.page->tick(); // the tenth refresh repaints the panel
    EXPECT_GE (beat.litBeat(), 0);
    w.screenshot ("atem-page-auto-switch-theme-1");

    w.click (ztest::holdButton (page, "AUTO SWITCH OFF"));
    EXPECT_EQ (beat.text(), "AUTO SWITCH OFF");
    proc.atem.disconnect();
}

TEST_F (AtemPageTest, ControlsStartFromTheStoredSettings)
{
    zatem::AtemSettings s;
    s.ip = "127.0.0.62";
    s.rmin = 5; // not one of the choices
    s.rmax = 12;
    s.beats = 2;
    s.clock = 0;
    s.mask = 0x81;
    s.bpm = 99.5f;
    ASSERT_TRUE (s.toXml()->writeTo (atemXml()));
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    auto segs = selectors (*w.page);
    ASSERT_EQ (segs.size(), 6u);
    EXPECT_EQ (segs[0]->selected, 1);
    EXPECT_EQ (segs[1]->selected, -1) << "no segment for an interval that is not a choice";
    EXPECT_EQ (segs[2]->selected, 6);
    EXPECT_EQ (segs[5]->selected, 1);
    EXPECT_TRUE (toggle (*w.page, "CAM 1").getToggleState());
    EXPECT_FALSE (toggle (*w.page, "CAM 2").getToggleState());
    EXPECT_TRUE (toggle (*w.page, "CAM 8").getToggleState());
    EXPECT_DOUBLE_EQ (ztest::mustFind<juce::Slider> (*w.page, "tempo", {}).getValue(), 99.5);
    EXPECT_EQ (ztest::mustFind<juce::TextEditor> (*w.page, "address", {}).getText(), "127.0.0.62");
    // Camera toggles share their row in eight equal places.
    auto& c1 = toggle (*w.page, "CAM 1");
    auto& c2 = toggle (*w.page, "CAM 2");
    EXPECT_EQ (c2.getX() - c1.getX(), c1.getWidth() + 4);
    proc.atem.disconnect();
}

TEST_F (AtemPageTest, PcRecListsStartWithTheAutomaticChoices)
{
    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    const auto lists = pcRecLists (*w.page);
    ASSERT_EQ (lists.size(), 2u);
    EXPECT_EQ (lists[0]->getItemText (0), "Auto (Blackmagic / ATEM)");
    EXPECT_EQ (lists[0]->getNumItems(), 1 + zuno::PcCapture::listVideoDevices().size());
    EXPECT_EQ (lists[1]->getItemText (0), "Auto (Blackmagic / ATEM)");
    EXPECT_EQ (lists[1]->getItemText (1), "No audio");
    EXPECT_EQ (lists[1]->getNumItems(), 2 + zuno::PcCapture::listAudioDevices().size());
    lists[1]->setSelectedId (2);
    w.click (ztest::textButton (*w.page, "REFRESH DEVICES"));
    EXPECT_EQ (lists[1]->getSelectedId(), 1) << "a refresh selects the automatic items again";
    w.page->tick();
    EXPECT_EQ (ztest::holdButton (*w.page, "PC REC").label, "PC REC");
}

// Listing devices loads the capture libraries and their sound and camera
// clients; the editor asks for them only once the ATEM page is shown.
TEST_F (AtemPageTest, DeviceListsAreReadOnlyWhenThePageIsShown)
{
    using namespace zuno::capture;
    struct CountingBackend : Backend
    {
        juce::String name() const override { return "Counting"; }
        bool available() override { ++asked; return true; }
        std::vector<DeviceEntry> listDevices (DeviceKind kind) override
        {
            ++asked;
            return { DeviceEntry { kind == DeviceKind::video ? "Cam" : "Mic", "lavfi", "x" } };
        }
        std::unique_ptr<MediaSource> activate (const DeviceEntry&) override { return nullptr; }
        std::unique_ptr<SourceReader> createReader (std::unique_ptr<MediaSource>, std::unique_ptr<MediaSource>) override
        {
            return nullptr;
        }
        std::unique_ptr<SinkWriter> createWriter (const juce::File&) override { return nullptr; }
        std::atomic<int> asked { 0 };
    };
    auto backend = std::make_shared<CountingBackend>();
    const ScopedBackend scoped (backend);

    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 0);
    EXPECT_EQ (backend->asked.load(), 0) << "an editor on another page asked for capture devices";
    w.editor->content->setPage (7);
    EXPECT_GT (backend->asked.load(), 0);
    const auto lists = pcRecLists (*w.editor->content->pages[7]);
    ASSERT_EQ (lists.size(), 2u);
    EXPECT_EQ (lists[0]->getItemText (1), "Cam");
    EXPECT_EQ (lists[1]->getItemText (2), "Mic");
    const int afterShow = backend->asked.load();
    w.editor->content->setPage (0);
    w.editor->content->setPage (7);
    EXPECT_EQ (backend->asked.load(), afterShow) << "showing the page again keeps the lists it read";
}

TEST_F (AtemPageTest, PcRecRecordsTheChosenDevicesAndShowsItsClock)
{
    using namespace zuno::capture;
    auto backend = std::make_shared<FfmpegBackend> (FfmpegLibraries::shared(), false);
    backend->addVirtualDevice (DeviceKind::video, "Blackmagic Design ATEM USB Video", "testsrc2=size=320x180:rate=25,realtime");
    backend->addVirtualDevice (DeviceKind::audio, "Blackmagic Design ATEM USB Audio", "sine=frequency=440:sample_rate=44100,arealtime");
    const ScopedBackend scoped (backend);

    ZunoVSTProcessor proc;
    ztest::PageWindow w (proc, 7);
    const auto lists = pcRecLists (*w.page);
    ASSERT_EQ (lists.size(), 2u);
    ASSERT_EQ (lists[0]->getNumItems(), 2);
    EXPECT_EQ (lists[0]->getItemText (1), "Blackmagic Design ATEM USB Video");
    EXPECT_EQ (lists[1]->getItemText (2), "Blackmagic Design ATEM USB Audio");
    lists[1]->setSelectedId (2); // "No audio"

    auto& pcRec = ztest::holdButton (*w.page, "PC REC");
    w.click (pcRec);
    auto& cap = proc.pcCapture;
    ASSERT_TRUE (eventually ([&] { return cap.getStatus().startsWith ("Recording") || ! cap.running; }, 10000)) << cap.getStatus();
    ASSERT_TRUE (eventually ([&] { return cap.seconds.load() >= 1.0 || ! cap.running; }, 10000));
    w.page->tick();
    EXPECT_TRUE (pcRec.lit);
    EXPECT_TRUE (pcRec.label.startsWith ("STOP PC REC  00:00:0")) << pcRec.label;
    EXPECT_NE (ztest::findIn<juce::Label> (*w.page, [] (juce::Label& l) {
                   return l.getText() == "Recording Blackmagic Design ATEM USB Video (no audio)";
               }),
               nullptr);
    w.screenshot ("atem-page-pc-rec-theme-1");

    w.click (pcRec); // stops and waits for the file
    EXPECT_FALSE (cap.isCapturing());
    w.page->tick();
    EXPECT_EQ (pcRec.label, "PC REC");
    EXPECT_FALSE (pcRec.lit);
    const auto file = [&] { const juce::ScopedLock sl (cap.lock); return cap.outFile; }();
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (file.getParentDirectory(), zuno::PcCapture::recordingsFolder());
    EXPECT_TRUE (cap.getStatus().startsWith ("Saved ")) << cap.getStatus();
    file.deleteFile();
}

TEST_F (AtemPageTest, ScreenshotsInEveryTheme)
{
    ZunoVSTProcessor proc;
    for (int t = 0; t < zui::numThemes; ++t)
    {
        ztest::PageWindow w (proc, 7, t);
        proc.atem.programInput = 1;
        proc.atem.previewInput = 2;
        w.page->tick();
        EXPECT_TRUE (w.screenshot ("atem-page-theme-" + juce::String (t)).existsAsFile());
    }
    proc.atem.programInput = -1;
    proc.atem.previewInput = -1;
}
