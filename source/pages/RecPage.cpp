// The WAV recorder's panel: REC and STOP, the running time and file, the bit
// depth, the recording chain (3-band compressor and limiter) and its
// gain-reduction meters.
#include "core/Parameters.h"
#include "core/PluginProcessor.h"
#include "editor/Theme.h"
#include "editor/Widgets.h"
#include "media/RecordingControl.h"
#include "media/ShellOpener.h"
#include "pages/Pages.h"
#include "pages/RecPage.h"
#include <array>
#include <cmath>

namespace zui::pages
{
namespace
{
// Where the takes go, as this system writes the path.
juce::String recordingsFolderText() { return ZunoVSTProcessor::getZunoFolder().getChildFile ("Recordings").getFullPathName(); }
} // namespace
} // namespace zui::pages

namespace zui
{
RecStatus::RecStatus (ZunoVSTProcessor& p) : proc (p), folderText (pages::recordingsFolderText())
{
    setInterceptsMouseClicks (false, false);
}
RecStatus::~RecStatus() = default;

juce::String RecStatus::clockText() const
{
    const double rate = proc.getSampleRate() > 0.0 ? proc.getSampleRate() : 44100.0;
    const auto seconds = (juce::int64) std::floor ((double) proc.recorder.samplesWritten.load() / rate);
    return juce::String::formatted ("%02d:%02d:%02d", (int) (seconds / 3600), (int) (seconds / 60 % 60),
                                    (int) (seconds % 60));
}

juce::String RecStatus::fileLine() const
{
    auto& rec = proc.recorder;
    if (rec.activeWriter.load() != nullptr)
        return "Recording to " + rec.file.getFileName();
    if (failure.isNotEmpty())
        return failure;
    if (const auto lost = zuno::saveFailureText (rec); lost.isNotEmpty())
        return lost;
    if (rec.file != juce::File())
        return "Last: " + rec.file.getFileName();
    return folderText;
}

void RecStatus::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float t = juce::jmin (b.getHeight(), 0.6f * b.getHeight());
    const bool recording = proc.recorder.activeWriter.load() != nullptr;
    g.setFont (uiFont (34.0f, true));
    g.setColour (recording ? Colours::live : Colours::dimText);
    g.drawText (clockText(), b.withHeight (t), juce::Justification::centred, true);
    g.setFont (uiFont (12.0f, false));
    const bool failed = failure.isNotEmpty() || proc.recorder.saveError.isNotEmpty();
    g.setColour (! recording && failed ? Colours::live : Colours::text);
    g.drawFittedText (fileLine(), b.withTrimmedTop (t).toNearestInt(), juce::Justification::centred, 2);
}

GrMeters::GrMeters (ZunoVSTProcessor& p) : proc (p) { setInterceptsMouseClicks (false, false); }
GrMeters::~GrMeters() = default;

void GrMeters::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth();
    const float bw = juce::jmax (w / 4.0f - 10.0f, 0.0f);
    const float H = juce::jmax (b.getHeight(), 0.0f);
    const float lh = juce::jmin (H, 16.0f), bh = H - lh;
    const char* names[] = { "LOW", "MID", "HIGH", "LIMIT" };
    for (int i = 0; i < 4; ++i)
    {
        const float bx = x + (float) i * w / 4.0f + 5.0f;
        g.setColour (fieldBg());
        g.fillRoundedRectangle (bx, y, bw, bh, 3.0f);
        g.setColour (i < 3 ? Colours::mod : Colours::fx);
        g.fillRoundedRectangle (bx, y, bw, juce::jlimit (0.0f, 1.0f, held[(size_t) i] / 12.0f) * bh, 3.0f);
        g.setFont (uiFont (11.0f, true));
        g.setColour (Colours::text);
        g.drawText (names[i], juce::Rectangle<float> (bx, y + H - lh, bw, lh), juce::Justification::centred);
        g.drawText (zuno::decimalText (held[(size_t) i], 1), juce::Rectangle<float> (bx, y + bh - 20.0f, bw, 18.0f),
                    juce::Justification::centred);
    }
}
} // namespace zui

namespace zui::pages
{
namespace
{
class RecPage : public PageBase
{
public:
    explicit RecPage (ZunoVSTProcessor& p) : PageBase (p)
    {
        setName ("REC");
        setInterceptsMouseClicks (false, true);
        auto& tree = proc.apvts;

        const auto live = Colours::live;
        auto& recorder = addModule ("Audio Recorder", live, 2, { 1.4f, 1.0f, 0.5f, 0.5f, 0.5f });
        recButton = &make<HoldButton> ("REC", live);
        recButton->onPress = [this] { recPressed(); };
        recorder.add (*recButton, 0, 0, 2, 1);
        status = &make<RecStatus> (proc);
        recorder.add (*status, 0, 1, 2, 1);
        recorder.add (make<Choice> (tree, "rec_bits", juce::String(), live), 0, 2, 2, 1);
        recorder.add (make<Toggle> (tree, "rec_on_out", "Chain on output", live), 0, 3, 2, 1);
        openFolder.onClick = [] {
            zuno::shellOpener().open (zuno::AudioRecorder::recordingsFolder().getFullPathName());
        };
        recorder.add (openFolder, 0, 4, 2, 1);

        const auto mod = Colours::mod;
        auto& mb = addModule ("Multiband Compressor  (3 bands)", mod, 5, { 0.45f, 1.0f, 1.0f });
        mb.add (make<Toggle> (tree, "rec_mb_on", "On", mod), 0, 0, 1, 1);
        const std::pair<const char*, const char*> knobs[] = {
            { "rec_xlo", "X Low" }, { "rec_lo_thr", "Low Thr" }, { "rec_mid_thr", "Mid Thr" }, { "rec_hi_thr", "High Thr" },
            { "rec_xhi", "X High" }, { "rec_ratio", "Ratio" }, { "rec_att", "Attack" }, { "rec_rel", "Release" },
            { "rec_makeup", "Makeup" } };
        for (int i = 0; i < 9; ++i)
            mb.add (make<Knob> (tree, knobs[i].first, knobs[i].second, mod), i % 5, 1 + i / 5, 1, 1);

        const auto fx = Colours::fx;
        auto& lim = addModule ("Limiter", fx, 2, { 0.45f, 1.0f });
        lim.add (make<Toggle> (tree, "rec_lim_on", "On", fx), 0, 0, 2, 1);
        lim.add (make<Knob> (tree, "rec_lim_gain", "Gain", fx), 0, 1, 1, 1);
        lim.add (make<Knob> (tree, "rec_ceiling", "Ceiling", fx), 1, 1, 1, 1);

        auto& gr = addModule ("Gain Reduction", mod, 1, { 1.0f });
        meters = &make<GrMeters> (proc);
        gr.add (*meters, 0, 0, 1, 1);

        auto& help = addModule ("How it works", mod, 1, { 1.0f });
        auto& text = make<juce::Label>();
        text.setFont (uiFont (13.0f, false));
        text.setColour (juce::Label::textColourId, Colours::text);
        text.setJustificationType (juce::Justification::topLeft);
        text.setText ("The recorder takes the ZunoVST output after the master section, runs it through the 3-band "
                      "compressor and the limiter, and writes a WAV file to "
                          + recordingsFolderText()
                          + ". Files are never overwritten: every take gets its own name with date and time. 'Chain on "
                            "output' also puts the multiband + limiter on what you hear.",
                      juce::dontSendNotification);
        help.add (text, 0, 0, 1, 1);
    }

    ~RecPage() override = default;

    void resized() override
    {
        layoutRows (getLocalBounds(), { { 380, { 380, 760, 300 } }, { 0, { 700, 740 } } });
    }

    bool showsRunningWork() const override { return proc.recorder.isRecording(); }

    void tick() override
    {
        const bool recording = proc.recorder.activeWriter.load() != nullptr;
        recButton->label = recording ? "STOP" : "REC";
        if (recButton->lit != recording)
        {
            recButton->lit = recording;
            recButton->repaint();
        }
        status->repaint();
        for (size_t i = 0; i < 4; ++i)
            meters->held[i] = juce::jmax (meters->held[i] * 0.9f, proc.recChain.gainReduction[i].load());
        meters->repaint();
    }

private:
    void recPressed()
    {
        if (proc.recorder.activeWriter.load() != nullptr)
        {
            proc.stopAudioRecording();
            return;
        }
        status->failure = proc.startAudioRecording()
                              ? juce::String()
                              : "Could not start the recording: " + zuno::AudioRecorder::recordingsFolder().getFullPathName()
                                    + " cannot be written";
        status->repaint();
    }

    HoldButton* recButton = nullptr;
    RecStatus* status = nullptr;
    GrMeters* meters = nullptr;
    juce::TextButton openFolder { "OPEN RECORDINGS FOLDER" };
};
} // namespace

std::unique_ptr<PageBase> makeRecPage (ZunoVSTProcessor& p) { return std::make_unique<RecPage> (p); }
} // namespace zui::pages
