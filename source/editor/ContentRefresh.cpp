// The content's 30 Hz refresh: while the editor is active it drives the
// analyser, the meters and the shown page; the top bar and the sequencer row
// follow the processor on every active tick and twice a second when idle.
#include "core/PluginProcessor.h"
#include "editor/PluginEditor.h"
#include "editor/Theme.h"
#include "media/RecordingControl.h"
#include "media/UpdateCheck.h"
#include <cmath>
#include <optional>

namespace
{
constexpr double idleAfterMs = 2000.0;
constexpr int idleRefreshEvery = 15;
const juce::Colour neutralFill (zui::Tone::buttonFace);

void paintButton (juce::TextButton& b, juce::Colour text, std::optional<juce::Colour> fill)
{
    b.setColour (juce::TextButton::textColourOffId, text);
    if (fill)
        b.setColour (juce::TextButton::buttonColourId, *fill);
}

void lightButton (juce::TextButton& b, bool lit, juce::Colour colour, float alpha)
{
    paintButton (b, lit ? colour : zui::Colours::text, lit ? colour.withAlpha (alpha) : neutralFill);
}
} // namespace

void ZunoContent::mouseMove (const juce::MouseEvent& e)
{
    pointerSeen = e.getScreenPosition();
    pointerOver (true);
}

void ZunoContent::mouseEnter (const juce::MouseEvent& e)
{
    pointerSeen = e.getScreenPosition();
    pointerOver (true);
}

void ZunoContent::mouseExit (const juce::MouseEvent& e)
{
    pointerSeen = e.getScreenPosition();
    // Leaving a control for its neighbour or the content is no exit from the editor.
    pointerOver (getScreenBounds().contains (pointerSeen));
}

void ZunoContent::mouseDrag (const juce::MouseEvent& e) { pointerSeen = e.getScreenPosition(); }

void ZunoContent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (tooltipWindow != nullptr)
        static_cast<juce::MouseListener&> (*tooltipWindow).mouseWheelMove (e, wheel);
    if (e.eventComponent == this)
        juce::Component::mouseWheelMove (e, wheel);
}

void ZunoContent::pointerOver (bool over)
{
    // The tip window goes on the next tick, never inside an event it may be part of.
    pointerInside = over;
    if (over && tooltipWindow == nullptr)
    {
        tooltipWindow = std::make_unique<zui::TooltipWindow> (this);
        // The content passes on what the desktop would: a listener there
        // would have the desktop ask the window system where the pointer is
        // on every mouse event and ten times a second.
        juce::Desktop::getInstance().removeGlobalMouseListener (tooltipWindow.get());
    }
}

void ZunoContent::timerCallback()
{
    using namespace zui;
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto pos = pointerSeen;

    // Sound is what the output meters see: the master's falling peak, the
    // channel peaks, or a reference track that plays. (The smoothed output
    // level keeps its last value through silence for the reference track's
    // level match, so it would never let the editor rest.)
    const auto& bus = proc.engine.master;
    const bool sounding = proc.transportPlaying.load() || proc.clockRunning.load() || proc.referenceOn.load()
                       || bus.peakL.load() > 1.0e-4f || bus.peakR.load() > 1.0e-4f
                       || proc.channelPeak[0].load() > 1.0e-4f || proc.channelPeak[1].load() > 1.0e-4f;
    const bool mouseMovedOver = pos != lastMousePos && getScreenBounds().contains (pos);
    auto* shownPage = pages[(size_t) juce::jlimit (0, numPages - 1, page())].get();
    const bool pageWorks = shownPage != nullptr && shownPage->isVisible() && shownPage->showsRunningWork();
    if (sounding || pageWorks || mouseMovedOver || mouse.isDragging() || lastActivityMs == 0.0)
    {
        lastActivityMs = now;
        idle = false;
    }
    lastMousePos = pos;
    if (! pointerInside && tooltipWindow != nullptr)
        tooltipWindow.reset();

    const bool master = page() == 1 && meters != nullptr;
    if (now - lastActivityMs > idleAfterMs)
    {
        if (! idle)
        {
            idle = true;
            if (analyser != nullptr)
                analyser->update();
        }
        if (++idleTicks % idleRefreshEvery != 0)
            return;
        if (master)
        {
            meters->update();
            if (lufsView != nullptr)
                lufsView->update();
        }
    }
    else
    {
        if (master)
        {
            meters->update();
            if (lufsView != nullptr)
                lufsView->update();
        }
        if (analyser != nullptr)
            analyser->update();
        if (shownPage != nullptr && shownPage->isVisible())
            shownPage->tick();
    }

    // Step lights.
    if (! steps.empty())
    {
        const int cur = proc.engine.seqStep.load();
        const int mode = (int) proc.apvts.getRawParameterValue ("play_mode")->load();
        const int len = (int) proc.apvts.getRawParameterValue ("seq_len")->load();
        for (int i = 0; i < (int) steps.size(); ++i)
        {
            auto& col = *steps[(size_t) i];
            const bool lit = i == cur, inLength = mode == 1 ? i < len : true;
            if (lit != col.lit || inLength != col.inLength)
            {
                col.lit = lit;
                col.inLength = inLength;
                col.repaint();
            }
            col.setAlpha (inLength ? 1.0f : 0.35f);
        }
    }

    undoButton.setEnabled (proc.undoManager.canUndo());
    redoButton.setEnabled (proc.undoManager.canRedo());
    lightButton (aButton, proc.abIndex == 0, Colours::filter, 0.3f);
    lightButton (bButton, proc.abIndex == 1, Colours::filter, 0.3f);
    if (proc.referenceOn.load())
        paintButton (refButton, Colours::live, Colours::live.withAlpha (0.3f));
    else
        paintButton (refButton, proc.referenceLoaded.load() ? Colours::text : Colours::dimText, neutralFill);

    const bool favourite = favourites.contains (proc.presetName);
    favButton.setButtonText (favourite ? "FAV *" : "FAV");
    paintButton (favButton, favourite ? Colours::seq : Colours::text, std::nullopt);

    cpuLoad += ((float) proc.loadMeasurer.getLoadAsProportion() - cpuLoad) * 0.2f;
    refreshStatusLine();

    if (! updateButton.isVisible())
    {
        auto& info = zuno::updateInfo();
        if (info.ready.load() && info.version.isNotEmpty() && zuno::UpdateInfo::newer (info.version, "2.9.1"))
        {
            updateButton.setButtonText ("v" + info.version);
            updateButton.setTooltip ("ZunoVST " + info.version + " is available. Click to download.");
            paintButton (updateButton, Colours::filter, std::nullopt);
            updateButton.setVisible (true);
        }
    }

    for (int i = 0; i < (int) patternButtons.size(); ++i)
        if (auto* b = patternButtons[(size_t) i].get())
        {
            if (i == proc.seqSlot)
                paintButton (*b, Colours::seq, Colours::seq.withAlpha (0.35f));
            else
                paintButton (*b, proc.seqSlots[(size_t) i].isNotEmpty() ? Colours::text : Colours::text.withAlpha (0.45f),
                             neutralFill);
        }

    if (proc.presetName != shownPresetName)
    {
        shownPresetName = proc.presetName;
        presetBoxUpdating = true;
        int match = 0;
        for (int i = 0; i < presetBox.getNumItems() && match == 0; ++i)
            if (presetBox.getItemText (i) == shownPresetName)
                match = presetBox.getItemId (i);
        if (match != 0)
            presetBox.setSelectedId (match, juce::dontSendNotification);
        else
            presetBox.setText (shownPresetName, juce::dontSendNotification);
        presetBoxUpdating = false;
    }

    playButton.setButtonText (proc.clockRunning.load() ? "STOP" : "PLAY");
    paintButton (playButton, proc.transportPlaying.load() ? Colours::filter : Colours::text, std::nullopt);

    tempoSlider.setEnabled (! proc.hostPlaying.load());
    if (tempoSlider.isEnabled() && std::abs (tempoSlider.getValue() - (double) proc.internalTempo.load()) > 0.01)
        tempoSlider.setValue ((double) proc.internalTempo.load(), juce::dontSendNotification);

    const auto ms = juce::Time::getMillisecondCounter();
    auto& atem = proc.atem;
    lightButton (liveAutoButton, atem.autoSwitch.load() && (ms / 450) % 2 == 0, Colours::filter, 0.35f);
    liveAutoButton.setButtonText (atem.connected.load() ? "LIVE AUTO" : "LIVE");
    lightButton (streamButton, atem.streaming.load(), Colours::mod, 0.35f);
    lightButton (logoButton, atem.logoOn.load(), Colours::seq, 0.35f);

    const bool audioRec = proc.recorder.isRecording();
    const bool recording = audioRec || atem.recording.load();
    lightButton (recButton, recording && (ms / 600) % 2 == 0, Colours::live, 0.35f);
    // The clock counts only what the writer took; " !" shows that blocks were dropped.
    recButton.setButtonText (zuno::recordButtonText (proc.recorder, proc.getSampleRate(), atem.recording.load()));
}
