// The video switcher's remote control: address and connection, the eight
// inputs, the switcher's recording, streaming and logo, the beat-synced
// automatic camera switch, and the recording of its USB output on this PC.
#include "pages/AtemPage.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "media/PcCapture.h"
#include "media/ShellOpener.h"
#include "pages/Pages.h"
#include <array>
#include <cmath>
#include <functional>

namespace zui
{
namespace
{
const juce::Colour programColour (0xffff3030), previewColour (0xff30d050), connectedDot (0xff30d050);

zatem::AtemSettings copySettings (zatem::AtemClient& c)
{
    const juce::ScopedLock sl (c.settingsLock);
    return c.settings;
}

int beatIndex (int beats)
{
    const auto& choices = zatem::AtemSettings::beatChoices();
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == beats)
            return (int) i;
    return -1;
}

int beatAt (int index)
{
    const auto& choices = zatem::AtemSettings::beatChoices();
    return index >= 0 && index < (int) choices.size() ? choices[(size_t) index] : 0;
}

juce::String clock (int s)
{
    return juce::String::formatted ("%02d:%02d:%02d", s / 3600, s / 60 - (s / 3600) * 60, s % 60);
}
} // namespace

AtemStatus::AtemStatus (ZunoVSTProcessor& p) : proc (p) { setInterceptsMouseClicks (false, false); }

void AtemStatus::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds();
    g.setColour (proc.atem.connected.load() ? connectedDot : Colours::dimText);
    g.fillEllipse ((float) b.getX() + 4.0f, (float) b.getY() + (float) b.getHeight() / 2.0f - 6.0f, 12.0f, 12.0f);
    g.setColour (Colours::text);
    g.setFont (uiFont (13.0f, false));
    g.drawFittedText (proc.atem.getStatusText(), b.getX() + 24, b.getY(), juce::jmax (b.getWidth() - 24, 0), b.getHeight(),
                      juce::Justification::centredLeft, 2);
}

InputButton::InputButton (ZunoVSTProcessor& p, int n) : proc (p), input (n) {}

juce::Colour InputButton::stateColour() const
{
    if (proc.atem.programInput.load() == input)
        return programColour;
    if (proc.atem.previewInput.load() == input)
        return previewColour;
    return fieldBg();
}

void InputButton::paint (juce::Graphics& g)
{
    const auto r = juce::Rectangle<float> (3.0f, 3.0f, juce::jmax ((float) getWidth() - 6.0f, 0.0f),
                                           juce::jmax ((float) getHeight() - 6.0f, 0.0f));
    const bool onAir = proc.atem.programInput.load() == input || proc.atem.previewInput.load() == input;
    const auto c = stateColour();
    g.setColour (onAir ? c.withAlpha (0.85f) : c);
    g.fillRoundedRectangle (r, 6.0f);
    g.setColour (onAir ? c : outlineCol());
    g.drawRoundedRectangle (r, 6.0f, 1.3f);
    const auto textColour = onAir ? juce::Colour (0xff101114) : Colours::text;
    g.setColour (textColour);
    g.setFont (uiFont (20.0f, true));
    g.drawText (juce::String (input), r.withHeight (0.55f * r.getHeight()), juce::Justification::centredBottom, true);
    g.setFont (uiFont (11.0f, false));
    g.drawFittedText (proc.atem.getInputName (input),
                      juce::Rectangle<float> (r.getX(), r.getY() + 0.55f * r.getHeight(), r.getWidth(), 0.45f * r.getHeight())
                          .toNearestInt(),
                      juce::Justification::centredTop, 1, 0.7f);
}

void InputButton::mouseDown (const juce::MouseEvent&) { proc.atem.cutTo (input); }

BeatView::BeatView (ZunoVSTProcessor& p) : proc (p) { setInterceptsMouseClicks (false, false); }

int BeatView::litBeat() const
{
    const auto beat = (long long) std::floor (proc.atem.beatNow.load());
    const auto b = (int) (beat % 4);
    return b >= 0 ? b : -1;
}

juce::String BeatView::text() const
{
    const int n = proc.atem.getNextCutIn();
    if (n < 0)
        return "AUTO SWITCH OFF";
    const auto s = copySettings (proc.atem);
    const double bpm = s.clock == 1 ? (double) s.bpm : proc.currentBpm.load();
    return "NEXT CUT IN " + juce::String (n) + (n == 1 ? " BEAT" : " BEATS") + "   -   " + juce::String (bpm, 1) + " BPM"
         + (s.clock == 1 ? "  (own clock)" : "  (DAW clock)");
}

void BeatView::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const int lit = litBeat();
    const float d = juce::jmin (26.0f, b.getHeight()), p = d + 8.0f;
    for (int k = 0; k < 4; ++k)
    {
        g.setColour (k == lit ? Colours::filter : fieldBg());
        g.fillEllipse (b.getX() + (float) k * p, b.getY() + b.getHeight() / 2.0f - d / 2.0f, d, d);
    }
    const float tx = b.getX() + 4.0f * p + 10.0f;
    g.setColour (Colours::text);
    g.setFont (uiFont (14.0f, true));
    g.drawText (text(), juce::Rectangle<float> (tx, b.getY(), juce::jmax (b.getRight() - tx, 0.0f), b.getHeight()),
                juce::Justification::centredLeft, true);
}

namespace pages
{
namespace
{
class AtemPage : public PageBase
{
public:
    explicit AtemPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        setName ("ATEM");
        setInterceptsMouseClicks (false, true);
        auto& atem = proc.atem;
        const auto s = copySettings (atem);

        // Connection.
        auto& conn = addModule ("ATEM Connection", Colours::osc, 2, { 0.6f, 0.5f, 0.6f });
        address.setText (s.ip, false);
        address.setFont (uiFont (16.0f, false));
        address.setJustification (juce::Justification::centred);
        conn.add (address, 0, 0, 2, 1);
        connectButton.onClick = [this] { proc.atem.connectTo (address.getText()); };
        disconnectButton.onClick = [this] { proc.atem.disconnect(); };
        conn.add (connectButton, 0, 1, 1, 1);
        conn.add (disconnectButton, 1, 1, 1, 1);
        conn.add (make<AtemStatus> (proc), 0, 2, 2, 1);

        // Inputs.
        auto& program = addModule ("Program  (click = switch now)", Colours::osc, 8, { 1.0f });
        for (int n = 1; n <= 8; ++n)
        {
            auto& b = make<InputButton> (proc, n);
            inputs[(size_t) n - 1] = &b;
            program.add (b, n - 1, 0, 1, 1);
        }

        // The switcher's own recording, streaming and logo.
        auto& rsl = addModule ("Record / Stream / Logo", Colours::osc, 3, { 1.0f });
        recButton = &make<HoldButton> ("REC\n(ATEM USB disk)", Colours::live);
        recButton->onPress = [this] { proc.atem.setRecording (! proc.atem.recording.load()); };
        streamButton = &make<HoldButton> ("STREAM", Colours::mod);
        streamButton->onPress = [this] { proc.atem.setStreaming (! proc.atem.streaming.load()); };
        logoButton = &make<HoldButton> ("LOGO\n(DSK 1)", Colours::seq);
        logoButton->onPress = [this] { proc.atem.setLogo (! proc.atem.logoOn.load()); };
        rsl.add (*recButton, 0, 0, 1, 1);
        rsl.add (*streamButton, 1, 0, 1, 1);
        rsl.add (*logoButton, 2, 0, 1, 1);

        buildAutoSwitch (s);

        // PC capture of the switcher's USB output.
        auto& pc = addModule ("PC REC  -  record the ATEM on this PC (USB)", Colours::live, 2,
                              { 0.55f, 0.55f, 0.55f, 0.9f, 0.6f, 0.5f });
        pc.add (label ("VIDEO (ATEM USB WEBCAM)"), 0, 0, 2, 1);
        // The device lists are read when the page is first shown: asking the
        // capture layer loads FFmpeg and its sound and camera clients, which
        // a session that never opens this page should not pay for.
        fillFixedItems();
        pc.add (videoList, 0, 1, 2, 1);
        pc.add (audioList, 0, 2, 2, 1);
        pcRecButton = &make<HoldButton> ("PC REC", Colours::live);
        pcRecButton->onPress = [this] { pcRecPressed(); };
        pc.add (*pcRecButton, 0, 3, 2, 1);
        pcStatus = &make<juce::Label>();
        pcStatus->setFont (uiFont (12.0f, false));
        pcStatus->setColour (juce::Label::textColourId, Colours::text);
        pc.add (*pcStatus, 0, 4, 2, 1);
        refreshButton.onClick = [this] { refreshDevices(); };
        openFolderButton.onClick = [] { zuno::shellOpener().open (zuno::PcCapture::recordingsFolder().getFullPathName()); };
        pc.add (refreshButton, 0, 5, 1, 1);
        pc.add (openFolderButton, 1, 5, 1, 1);
    }

    ~AtemPage() override = default;

    void visibilityChanged() override
    {
        if (isVisible() && ! devicesListed)
            refreshDevices();
    }

    void resized() override
    {
        layoutRows (getLocalBounds(), { { 230, { 330, 760, 370 } }, { 0, { 900, 560 } } });
        if (camBox != nullptr && ! cams.empty())
        {
            const int a = camBox->getWidth() / 8;
            for (size_t i = 0; i < cams.size(); ++i)
                cams[i]->setBounds ((int) i * a, 0, a - 4, camBox->getHeight());
        }
    }

    bool showsRunningWork() const override { return proc.atem.connected.load() || proc.pcCapture.isCapturing(); }

    void tick() override
    {
        for (auto* b : inputs)
            b->repaint();
        auto& atem = proc.atem;
        light (*recButton, atem.recording.load());
        light (*streamButton, atem.streaming.load());
        light (*logoButton, atem.logoOn.load());
        light (*autoOn, atem.autoSwitch.load());
        light (*autoOff, ! atem.autoSwitch.load());

        auto& cap = proc.pcCapture;
        const bool capturing = cap.isCapturing();
        pcRecButton->label = capturing ? "STOP PC REC  " + clock ((int) cap.seconds.load()) : juce::String ("PC REC");
        pcRecButton->lit = capturing;
        pcRecButton->repaint();
        pcStatus->setText (cap.getStatus(), juce::dontSendNotification);

        if (++ticks % 10 == 0)
            for (auto& m : modules)
                if (m->title.startsWith ("Auto"))
                    m->repaint();
    }

private:
    static void light (HoldButton& b, bool on)
    {
        if (b.lit != on)
        {
            b.lit = on;
            b.repaint();
        }
    }

    juce::Label& label (const juce::String& text)
    {
        auto& l = make<juce::Label>();
        l.setText (text, juce::dontSendNotification);
        l.setFont (uiFont (11.5f, true));
        l.setColour (juce::Label::textColourId, Colours::dimText.brighter (0.4f));
        return l;
    }

    // Copies the client's settings, changes one field and hands them back
    // (which also writes atem.xml).
    void edit (const std::function<void (zatem::AtemSettings&)>& change)
    {
        auto s = copySettings (proc.atem);
        change (s);
        proc.atem.setSettings (s);
    }

    SimpleSeg& seg (juce::StringArray items, int selected, std::function<void (int)> onChange)
    {
        auto& sg = make<SimpleSeg> (std::move (items), Colours::filter);
        sg.selected = selected;
        sg.onChange = std::move (onChange);
        segs.push_back (&sg);
        return sg;
    }

    void buildAutoSwitch (const zatem::AtemSettings& s)
    {
        const auto c = Colours::filter;
        auto& m = addModule ("Auto Switch  -  Beat Synced Camera Cuts", c, 6,
                             { 1.0f, 0.5f, 0.55f, 0.5f, 0.55f, 0.5f, 0.55f, 0.5f, 0.6f });
        autoOn = &make<HoldButton> ("AUTO SWITCH ON", c);
        autoOn->onPress = [this] { proc.atem.setAutoSwitch (true); };
        autoOff = &make<HoldButton> ("AUTO SWITCH OFF", Colours::live);
        autoOff->onPress = [this] { proc.atem.setAutoSwitch (false); };
        m.add (*autoOn, 0, 0, 3, 1);
        m.add (*autoOff, 3, 0, 3, 1);
        m.add (make<BeatView> (proc), 0, 1, 6, 1);

        juce::StringArray beats;
        for (int b : zatem::AtemSettings::beatChoices())
            beats.add (juce::String (b));
        m.add (label ("SWITCH EVERY (BEATS)"), 0, 2, 2, 1);
        m.add (seg (beats, beatIndex (s.beats), [this] (int i) { edit ([i] (auto& st) { st.beats = beatAt (i); }); }), 2, 2, 4, 1);

        random = &make<juce::ToggleButton> ("RANDOM INTERVAL");
        random->setColour (juce::ToggleButton::tickColourId, c);
        random->setToggleState (s.rnd, juce::dontSendNotification);
        random->onClick = [this] { edit ([on = random->getToggleState()] (auto& st) { st.rnd = on; }); };
        m.add (*random, 0, 3, 2, 1);
        m.add (label ("MIN"), 2, 3, 1, 1);
        m.add (label ("MAX"), 4, 3, 1, 1);
        m.add (seg (beats, beatIndex (s.rmin), [this] (int i) { edit ([i] (auto& st) { st.rmin = beatAt (i); }); }), 0, 4, 3, 1);
        m.add (seg (beats, beatIndex (s.rmax), [this] (int i) { edit ([i] (auto& st) { st.rmax = beatAt (i); }); }), 3, 4, 3, 1);

        m.add (label ("CAMERA ORDER"), 0, 5, 1, 1);
        m.add (seg ({ "IN ORDER", "RANDOM" }, s.mode, [this] (int i) { edit ([i] (auto& st) { st.mode = i; }); }), 1, 5, 2, 1);
        m.add (label ("TRANSITION"), 3, 5, 1, 1);
        m.add (seg ({ "CUT", "MIX" }, s.trans,
                    [this] (int i) {
                        edit ([i] (auto& st) { st.trans = i; });
                        proc.atem.setTransitionStyle (0);
                    }),
               4, 5, 2, 1);

        m.add (label ("CAMERAS IN THE AUTO SWITCH"), 0, 6, 6, 1);
        camBox = &make<juce::Component>();
        for (int n = 1; n <= 8; ++n)
        {
            auto& t = make<juce::ToggleButton> ("CAM " + juce::String (n));
            t.setColour (juce::ToggleButton::tickColourId, c);
            t.setToggleState ((s.mask >> (n - 1)) & 1, juce::dontSendNotification);
            t.onClick = [this, n, &t] {
                edit ([n, on = t.getToggleState()] (auto& st) {
                    st.mask = on ? (st.mask | (1 << (n - 1))) : (st.mask & ~(1 << (n - 1)));
                });
            };
            camBox->addAndMakeVisible (t);
            cams.push_back (&t);
        }
        m.add (*camBox, 0, 7, 6, 1);

        m.add (label ("BEAT CLOCK"), 0, 8, 1, 1);
        m.add (seg ({ "OWN BPM", "FOLLOW DAW" }, s.clock == 1 ? 0 : 1,
                    [this] (int i) { edit ([i] (auto& st) { st.clock = i == 0 ? 1 : 0; }); }),
               1, 8, 3, 1);
        tempo = &make<juce::Slider> (juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft);
        tempo->setRange (40.0, 250.0, 0.5);
        tempo->setTextBoxStyle (juce::Slider::TextBoxLeft, false, 60, 26);
        tempo->setIncDecButtonsMode (juce::Slider::incDecButtonsDraggable_Vertical);
        tempo->setColour (juce::Slider::textBoxTextColourId, Colours::text);
        tempo->setColour (juce::Slider::textBoxBackgroundColourId, fieldBg());
        tempo->setValue (s.bpm, juce::dontSendNotification);
        tempo->onValueChange = [this] { edit ([v = (float) tempo->getValue()] (auto& st) { st.bpm = v; }); };
        m.add (*tempo, 4, 8, 2, 1);
    }

    void fillFixedItems()
    {
        videoList.clear (juce::dontSendNotification);
        audioList.clear (juce::dontSendNotification);
        videoList.addItem (autoText, 1);
        audioList.addItem (autoText, 1);
        audioList.addItem (noAudioText, 2);
        videoList.setSelectedId (1, juce::dontSendNotification);
        audioList.setSelectedId (1, juce::dontSendNotification);
    }

    void refreshDevices()
    {
        devicesListed = true;
        fillFixedItems();
        int id = 2;
        for (const auto& name : zuno::PcCapture::listVideoDevices())
            videoList.addItem (name, id++);
        id = 3;
        for (const auto& name : zuno::PcCapture::listAudioDevices())
            audioList.addItem (name, id++);
        videoList.setSelectedId (1, juce::dontSendNotification);
        audioList.setSelectedId (1, juce::dontSendNotification);
    }

    void pcRecPressed()
    {
        auto& cap = proc.pcCapture;
        if (cap.isCapturing())
        {
            cap.stop();
            return;
        }
        const auto videoText = videoList.getText();
        const auto audioText = audioList.getText();
        const juce::String video = videoText == autoText ? juce::String() : videoText;
        juce::String audio;
        if (audioText == noAudioText)
            audio = zuno::PcCapture::noAudio;
        else if (audioText != autoText)
            audio = audioText;
        cap.start (video, audio, 16000);
    }

    const juce::String autoText { "Auto (Blackmagic / ATEM)" };
    const juce::String noAudioText { "No audio" };
    juce::TextEditor address;
    juce::TextButton connectButton { "CONNECT" }, disconnectButton { "DISCONNECT" }, refreshButton { "REFRESH DEVICES" },
        openFolderButton { "OPEN FOLDER" };
    juce::ComboBox videoList, audioList;
    std::array<InputButton*, 8> inputs {};
    std::vector<juce::ToggleButton*> cams;
    juce::Component* camBox = nullptr;
    HoldButton *recButton = nullptr, *streamButton = nullptr, *logoButton = nullptr, *autoOn = nullptr, *autoOff = nullptr,
               *pcRecButton = nullptr;
    std::vector<SimpleSeg*> segs;
    juce::ToggleButton* random = nullptr;
    juce::Slider* tempo = nullptr;
    juce::Label* pcStatus = nullptr;
    int ticks = 0;
    bool devicesListed = false;
};
} // namespace

std::unique_ptr<PageBase> makeAtemPage (ZunoVSTProcessor& p) { return std::make_unique<AtemPage> (p); }
} // namespace pages
} // namespace zui
