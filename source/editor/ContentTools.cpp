// The content's menus and tools: the main menu and its colour schemes, sound
// quality, the reference track, MIDI learn on a right click, the log report,
// the manual and the product folder.
#include "editor/PluginEditor.h"
#include "editor/ContentMenus.h"
#include "editor/LogReport.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include "editor/Visualizer.h"
#include "core/PluginProcessor.h"
#include "media/ShellOpener.h"

void ZunoContent::showMenu (juce::PopupMenu menu, juce::Component* target, std::function<void (int)> done)
{
    // A menu is a window of its own: without this it would take the
    // framework's default look rather than the one the content's children inherit.
    menu.setLookAndFeel (&lookAndFeel);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (target), std::move (done));
}

void ZunoContent::showMainMenu()
{
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (zui::mainMenu (zui::theme), &menuButton, [safe] (int result) {
        if (safe != nullptr && result != 0)
            safe->applyMainMenuChoice (result);
    });
}

void ZunoContent::applyMainMenuChoice (int id)
{
    switch (id)
    {
        case zui::menuCompileGift: showCompileForDialog(); break;
        case zui::menuManual: openManual (false); break;
        case zui::menuChanges: openManual (true); break;
        case zui::menuOpenFolder: zuno::shellOpener().open (ZunoVSTProcessor::getZunoFolder().getFullPathName()); break;
        case zui::menuBackground: showBackgroundMenu(); break;
        case zui::menuRecorder: setPage (recPage); break;
        case zui::menuLogs: showLogs(); break;
        case zui::menuQuality: showQualityMenu(); break;
        case zui::menuReference: showReferenceMenu(); break;
        case zui::menuShareOnline: shareOnlineDialog(); break;
        case zui::menuBrowseOnline: browseOnline(); break;
        default:
            if (id >= zui::menuThemeBase && id < zui::menuThemeBase + zui::numThemes)
                chooseTheme (id - zui::menuThemeBase);
            break;
    }
}

void ZunoContent::showQualityMenu()
{
    auto* quality = proc.apvts.getParameter ("os_quality");
    if (quality == nullptr)
        return;
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (zui::qualityMenu (quality->getValue()), &menuButton, [safe] (int result) {
        if (safe != nullptr && result != 0)
            safe->applyQualityChoice (result);
    });
}

void ZunoContent::applyQualityChoice (int id)
{
    if (auto* quality = proc.apvts.getParameter ("os_quality"); quality != nullptr && (id == 1 || id == 2))
    {
        quality->beginChangeGesture();
        quality->setValueNotifyingHost (id == 2 ? 1.0f : 0.0f);
        quality->endChangeGesture();
    }
}

void ZunoContent::showReferenceMenu()
{
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (zui::referenceMenu (proc.referenceLoaded.load(), proc.referenceOn.load(), proc.referenceName), &refButton,
              [safe] (int result) {
                  if (safe != nullptr && result != 0)
                      safe->applyReferenceChoice (result);
              });
}

void ZunoContent::applyReferenceChoice (int id)
{
    const bool loaded = proc.referenceLoaded.load();
    if (id == 1)
        chooseReference();
    else if (id == 2 && loaded)
        proc.setReferenceOn (! proc.referenceOn.load());
    else if (id == 3 && loaded)
        proc.clearReference();
    repaint (cpuArea);
}

void ZunoContent::chooseReference()
{
    refChooser = std::make_unique<juce::FileChooser> ("Choose a reference track",
                                                      juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                      "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3");
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    refChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                             [safe] (const juce::FileChooser& chooser) {
                                 const auto file = chooser.getResult();
                                 if (safe != nullptr && file.existsAsFile())
                                     safe->referenceChosen (file);
                             });
}

void ZunoContent::referenceChosen (const juce::File& file)
{
    const auto error = proc.loadReference (file);
    if (error.isNotEmpty())
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Reference track", error);
        return;
    }
    {
        // The audio thread only try-locks: it plays the mix while this runs.
        const juce::SpinLock::ScopedLockType lock (proc.referenceLock);
        proc.referenceSpectrum = zui::Visualizer::averageSpectrum (proc.referenceBuffer, proc.referenceRate);
    }
    proc.setReferenceOn (true);
    repaint();
}

void ZunoContent::mouseDown (const juce::MouseEvent& e)
{
    // A press dismisses the tip that shows.
    if (tooltipWindow != nullptr)
        static_cast<juce::MouseListener&> (*tooltipWindow).mouseDown (e);
    if (! e.mods.isRightButtonDown())
    {
        // Every gesture starts its own undo step, so one knob drag undoes at once.
        proc.undoManager.beginNewTransaction();
        return;
    }
    if (e.originalComponent == &refButton)
    {
        showReferenceMenu();
        return;
    }
    for (auto* c = e.originalComponent; c != nullptr && c != this; c = c->getParentComponent())
    {
        const auto id = c->getProperties()["paramId"].toString();
        if (id.isNotEmpty())
        {
            showLearnMenu (c, id);
            return;
        }
    }
}

void ZunoContent::showLearnMenu (juce::Component* control, const juce::String& paramId)
{
    auto* param = proc.apvts.getParameter (paramId);
    if (param == nullptr)
        return;
    const auto name = param->getName (1000);
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (zui::learnMenu (name, proc.ccForParam (paramId)), control, [safe, paramId, name] (int result) {
        if (safe != nullptr)
            safe->applyLearnChoice (result, paramId, name);
    });
}

void ZunoContent::applyLearnChoice (int id, const juce::String& paramId, const juce::String& name)
{
    if (id == 1)
    {
        learnName = name;
        proc.startLearn (paramId);
    }
    else if (id == 2)
        proc.forgetLearn (paramId);
    else if (id == 3)
        proc.forgetAllLearn();
    repaint (cpuArea);
}

zuno::LogStatus ZunoContent::logStatus() const
{
    zuno::LogStatus s;
    s.atem = proc.atem.getStatusText();
    s.autoSwitch = proc.atem.autoSwitch.load();
    s.restream = proc.restreamer.getStatus();
    {
        const juce::ScopedLock sl (proc.pcCapture.lock);
        s.pcCapture = proc.pcCapture.status;
    }
    if (proc.recorder.activeWriter.load() != nullptr)
        s.recording = proc.recorder.file;
    auto* relay = &proc.restreamer;
    s.mask = [relay] (const juce::String& text) { return relay->maskSecrets (text, true); };
    return s;
}

void ZunoContent::showLogs()
{
    const auto report = zuno::writeLogReport (logStatus(), ZunoVSTProcessor::getZunoFolder());
    zuno::shellOpener().open (report.getFullPathName());
}

void ZunoContent::openManual (bool changes)
{
    zuno::shellOpener().open (manualUrl (changes).toString (true));
}
