// The restream relay's front end: six platform slots (on, platform, stream
// key, server address), the stream server's installation, the switcher's
// streaming-settings file, the relay on and off and the switcher's own
// streaming, with the relay's status and the address the switcher sends to.
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "media/Restreamer.h"
#include "media/ShellOpener.h"
#include "pages/Pages.h"

namespace zui::pages
{
namespace
{
class StreamPage : public PageBase
{
public:
    explicit StreamPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        setName ("STREAM");
        setInterceptsMouseClicks (false, true);
        auto& rs = proc.restreamer;
        const auto mod = Colours::mod;

        for (int i = 0; i < zuno::Restreamer::numSlots; ++i)
        {
            zuno::Restreamer::Slot slot;
            {
                const juce::ScopedLock sl (rs.lock);
                slot = rs.slots[i];
            }
            auto& m = addModule ("Platform " + juce::String (i + 1), mod, 10, { 1.0f });
            auto& on = make<juce::ToggleButton> ("ON");
            on.setToggleState (slot.on, juce::dontSendNotification);
            on.setColour (juce::ToggleButton::tickColourId, mod);
            auto& platform = make<juce::ComboBox>();
            platform.addItemList (zuno::Restreamer::platformNames(), 1);
            platform.setSelectedItemIndex (slot.platform, juce::dontSendNotification);
            platform.setColour (juce::ComboBox::arrowColourId, mod);
            auto& key = make<juce::TextEditor>();
            key.setPasswordCharacter (juce::juce_wchar (0x2022));
            key.setText (slot.key, false);
            key.setTextToShowWhenEmpty ("stream key", Colours::dimText);
            auto& url = make<juce::TextEditor>();
            url.setText (slot.url, false);
            setUrlHint (url, slot.platform);

            auto changed = [this, i, &on, &platform, &key, &url] {
                const int row = juce::jmax (platform.getSelectedItemIndex(), 0);
                {
                    const juce::ScopedLock sl (proc.restreamer.lock);
                    proc.restreamer.slots[i] = { on.getToggleState(), row, key.getText(), url.getText() };
                }
                proc.restreamer.save();
                setUrlHint (url, row);
                url.repaint();
            };
            on.onClick = changed;
            platform.onChange = changed;
            key.onTextChange = changed;
            url.onTextChange = changed;

            m.add (on, 0, 0, 1, 1);
            m.add (platform, 1, 0, 2, 1);
            m.add (key, 3, 0, 3, 1);
            m.add (url, 6, 0, 4, 1);
        }

        auto& r = addModule ("Restream  -  ATEM > this PC > max 6 platforms", mod, 6, { 1.0f, 0.5f, 0.5f, 1.3f });
        restreamButton = &make<HoldButton> ("RESTREAM ON", mod);
        restreamButton->onPress = [this] {
            if (proc.restreamer.running.load())
                proc.restreamer.stop();
            else
                proc.restreamer.start();
        };
        installButton.onClick = [this] {
            // With a server at hand the button only looks again (it may have
            // been removed meanwhile); nothing is downloaded.
            lookUp();
            if (serverFound)
                return;
            installButton.setEnabled (false);
            juce::Component::SafePointer<StreamPage> self (this);
            proc.restreamer.installServer ([self] (bool, juce::String) {
                if (self == nullptr)
                    return;
                self->installButton.setEnabled (true);
                self->lookUp();
            });
        };
        // Shows the written file's folder in the file manager, through the opener
        // that hands the path over as one argument (no shell).
        atemXmlButton.onClick = [this] {
            const auto file = proc.restreamer.writeAtemXml();
            if (file.existsAsFile())
                zuno::shellOpener().open (file.getParentDirectory().getFullPathName());
        };
        atemStreamButton = &make<HoldButton> ("ATEM STREAM", Colours::live);
        atemStreamButton->onPress = [this] { proc.atem.setStreaming (! proc.atem.streaming.load()); };
        r.add (*restreamButton, 0, 0, 2, 1);
        r.add (installButton, 2, 0, 1, 1);
        r.add (atemXmlButton, 3, 0, 1, 1);
        r.add (*atemStreamButton, 4, 0, 2, 1);

        statusLabel = &lab ({});
        statusLabel->setFont (uiFont (13.0f, false));
        statusLabel->setColour (juce::Label::textColourId, Colours::text);
        r.add (*statusLabel, 0, 1, 6, 1);
        ingestLabel = &lab ({});
        ingestLabel->setFont (uiFont (14.0f, true));
        ingestLabel->setColour (juce::Label::textColourId, Colours::filter);
        r.add (*ingestLabel, 0, 2, 6, 1);
        auto& help = lab ("1. Click INSTALL SERVER once (downloads ffmpeg, about 100 MB).\n"
                          "2. Click ATEM XML and load that file in ATEM Software Control (Output > Live Stream > Load "
                          "streaming settings), choose service 'ZunoVST Restream'. Or fill in the URL + key above by hand.\n"
                          "3. Pick max 6 platforms, fill in their stream keys, click RESTREAM ON, then press STREAM on the ATEM.\n"
                          "Allow ffmpeg in the Windows firewall the first time. Upload needed: about the ATEM bitrate x the "
                          "number of platforms.");
        help.setFont (uiFont (12.0f, false));
        help.setJustificationType (juce::Justification::topLeft);
        r.add (help, 0, 3, 6, 1);
    }

    ~StreamPage() override = default;

    void visibilityChanged() override
    {
        if (isVisible())
            lookUp();
    }

    void resized() override
    {
        const int row = juce::jmin ((getHeight() - 280) / 6, 90);
        std::vector<Row> rows;
        for (int i = 0; i < 6; ++i)
            rows.push_back ({ row, { 1 } });
        rows.push_back ({ 0, { 1 } });
        layoutRows (getLocalBounds(), rows);
    }

    bool showsRunningWork() const override { return proc.restreamer.running.load(); }

    void tick() override
    {
        auto& rs = proc.restreamer;
        const bool running = rs.running.load();
        const juce::String label = ! running ? "RESTREAM ON" : (rs.live.load() ? "LIVE - STOP RESTREAM" : "RESTREAM OFF");
        if (restreamButton->label != label || restreamButton->lit != running)
        {
            restreamButton->label = label;
            restreamButton->lit = running;
            restreamButton->repaint();
        }
        const bool streaming = proc.atem.streaming.load();
        if (atemStreamButton->lit != streaming)
        {
            atemStreamButton->lit = streaming;
            atemStreamButton->repaint();
        }
        if (! lookedUp)
            lookUp();
        juce::String status;
        {
            const juce::ScopedLock sl (rs.lock);
            status = rs.status;
        }
        statusLabel->setText (status, juce::dontSendNotification);
    }

private:
    // Whether a stream server is at hand (the installed one or the system's)
    // and where the switcher sends to. Both look at the disk or the network
    // interfaces, so they are looked up when the page is shown and after an
    // installation, not at every tick.
    void lookUp()
    {
        auto& rs = proc.restreamer;
        serverFound = rs.serverProgram() != juce::File();
        installButton.setButtonText (serverFound ? "SERVER OK" : "INSTALL SERVER");
        ingestLabel->setText ("ATEM streams to:  " + rs.ingestUrl() + "     key:  " + rs.getLocalKey(),
                              juce::dontSendNotification);
        lookedUp = true;
    }

    juce::Label& lab (const juce::String& text)
    {
        auto& l = make<juce::Label>();
        l.setText (text, juce::dontSendNotification);
        l.setFont (uiFont (11.5f, true));
        l.setColour (juce::Label::textColourId, Colours::dimText.brighter (0.4f));
        return l;
    }

    static void setUrlHint (juce::TextEditor& url, int row)
    {
        // The custom row's address holds the stream key: it is shown as bullets too.
        const auto bullet = row == zuno::Restreamer::customRow ? (juce::juce_wchar) 0x2022 : (juce::juce_wchar) 0;
        if (url.getPasswordCharacter() != bullet)
            url.setPasswordCharacter (bullet);
        const auto def = zuno::Restreamer::defaultUrl (row);
        url.setTextToShowWhenEmpty (def.isNotEmpty() ? def + "   (empty = default)"
                                                     : juce::String ("paste the server URL from the platform here"),
                                    Colours::dimText);
    }

    HoldButton *restreamButton = nullptr, *atemStreamButton = nullptr;
    juce::Label *statusLabel = nullptr, *ingestLabel = nullptr;
    juce::TextButton installButton { "INSTALL SERVER" }, atemXmlButton { "ATEM XML" };
    bool serverFound = false, lookedUp = false;
};
} // namespace

std::unique_ptr<PageBase> makeStreamPage (ZunoVSTProcessor& p) { return std::make_unique<StreamPage> (p); }
} // namespace zui::pages
