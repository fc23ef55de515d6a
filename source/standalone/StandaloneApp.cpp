// The stand-alone application: JUCE's plug-in window around one processor,
// with its audio-device settings kept in the product folder like every other
// file the instrument writes.
#include <cstdio>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "core/PluginProcessor.h"

namespace
{
class ZunoStandaloneApp : public juce::JUCEApplication
{
public:
    ZunoStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "ZunoVST-standalone";
        options.filenameSuffix = ".settings";
        options.folderName = ZunoVSTProcessor::getZunoFolder().getFullPathName();
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return "ZunoVST"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        // The window centres itself on the primary display; a display server
        // that has only just come up may not have announced its screens yet.
        // (The desktop hands out its list read-only; asking it again is safe.)
        auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());
        for (int tries = 0; displays.getPrimaryDisplay() == nullptr && tries < 40; ++tries)
        {
            juce::Thread::sleep (50);
            displays.refresh();
        }
        if (displays.getPrimaryDisplay() == nullptr)
        {
            std::fputs ("ZunoVST: the display reports no screen to open the window on\n", stderr);
            setApplicationReturnValue (1);
            quit();
            return;
        }
        window = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(), false);
        window->setVisible (true);
    }

    void shutdown() override
    {
        window = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (window != nullptr)
            window->pluginHolder->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
            quit();
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> window;
};
} // namespace

START_JUCE_APPLICATION (ZunoStandaloneApp)
