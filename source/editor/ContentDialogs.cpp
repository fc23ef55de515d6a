// The content's dialogs: sharing, browsing and downloading online presets,
// and the personal gift edition.
#include "editor/PluginEditor.h"
#include "core/OutsideInput.h"
#include "editor/ContentMenus.h"
#include "editor/OnlinePresetActions.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include "core/PluginProcessor.h"
#include "media/Gift.h"
#include "media/OnlinePresets.h"
#include "media/ShellOpener.h"

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> props)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : props)
        o->setProperty (k, v);
    return juce::var (o);
}

void warn (const juce::String& title, const juce::String& text)
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, text);
}
} // namespace

ZunoContent::DialogSlot::~DialogSlot()
{
    // A dialog outlives nothing it points at: its callback finds the content
    // gone and does nothing.
    delete window.getComponent();
}

juce::AlertWindow* ZunoContent::makeDialog (const juce::String& title, const juce::String& message)
{
    delete dialog.window.getComponent();
    auto* w = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon, this);
    w->setLookAndFeel (&lookAndFeel);
    dialog.window = w;
    return w;
}

void ZunoContent::shareOnlineDialog()
{
    if (onlineJob == nullptr)
        onlineJob = std::make_unique<zuno::OnlineJob>();
    if (onlineJob->isThreadRunning())
        return;

    auto* w = makeDialog ("Share this preset online",
                          "Your preset (sound, patterns and mixer) goes to the ZunoHub preset server.\n"
                          "Zuno checks it first; after that everybody with ZunoVST can load it.");
    w->addTextEditor ("name", proc.presetName, "Preset name");
    juce::String savedAuthor;
    zuno::readOutsideTextFile (zui::authorFile(), savedAuthor, 4096);
    w->addTextEditor ("author", savedAuthor.trim(), "Your (artist) name");
    juce::StringArray categories;
    for (const auto* c : zui::shareCategories)
        categories.add (c);
    w->addComboBox ("cat", categories, "Category");
    w->getComboBoxComponent ("cat")->setSelectedItemIndex (0, juce::dontSendNotification);
    w->addButton ("Share", 1, juce::KeyPress (juce::KeyPress::returnKey));
    w->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    auto window = juce::Component::SafePointer<juce::AlertWindow> (w);
    const auto author = zui::authorFile();
    w->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window, author] (int result) {
                            if (result != 1 || safe == nullptr || window == nullptr)
                                return;
                            safe->shareDialogClosed (window->getTextEditorContents ("name").trim(),
                                                     window->getTextEditorContents ("author").trim(),
                                                     window->getComboBoxComponent ("cat")->getText(), author);
                        }),
                        true);
}

void ZunoContent::shareDialogClosed (const juce::String& name, const juce::String& author, const juce::String& category,
                                     const juce::File& authorTxt)
{
    if (name.isEmpty() || author.isEmpty())
    {
        warn ("Share preset", "Fill in a preset name and your name.");
        return;
    }
    authorTxt.replaceWithText (author, false, false, nullptr);
    const auto xml = zui::sharedStateText (proc, name);
    auto* job = onlineJob.get();
    if (job == nullptr)
        return;
    job->start ([job, name, author, category, xml] {
                    juce::String error;
                    job->share (name, author, category, xml, error);
                    return juce::var (error);
                },
                [] (const juce::var& answer) {
                    const auto error = answer.toString();
                    if (error.isEmpty())
                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Share preset",
                                                                "Thank you! Your preset is sent. It appears in Online presets as soon as Zuno has approved it.");
                    else
                        warn ("Share preset", error);
                });
}

void ZunoContent::browseOnline()
{
    if (onlineJob == nullptr)
        onlineJob = std::make_unique<zuno::OnlineJob>();
    auto* job = onlineJob.get();
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    job->start ([job] {
                    juce::String error;
                    auto list = job->list (error);
                    return object ({ { "error", error }, { "list", list } });
                },
                [safe] (const juce::var& answer) {
                    if (safe != nullptr)
                        safe->showOnlineList (answer);
                });
}

void ZunoContent::showOnlineList (const juce::var& answer)
{
    const auto error = answer.getProperty ("error", juce::var()).toString();
    if (error.isNotEmpty())
    {
        warn ("Online presets", error);
        return;
    }
    auto entries = std::make_shared<zui::OnlineEntries>();
    auto menu = zui::onlinePresetMenu (answer.getProperty ("list", juce::var()), *entries);
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (std::move (menu), &menuButton, [safe, entries] (int result) {
        if (safe != nullptr)
            safe->applyOnlineChoice (result, *entries);
    });
}

void ZunoContent::applyOnlineChoice (int result, const zui::OnlineEntries& entries)
{
    if (result >= 1 && result <= (int) entries.size())
        downloadOnline (entries[(size_t) result - 1].first, entries[(size_t) result - 1].second);
}

void ZunoContent::downloadOnline (juce::String id, juce::String name)
{
    auto* job = onlineJob.get();
    if (job == nullptr)
        return;
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    job->start ([job, id] {
                    juce::String error;
                    auto xml = job->get (id, error);
                    return object ({ { "error", error }, { "xml", xml } });
                },
                [safe, name] (const juce::var& answer) {
                    if (safe == nullptr)
                        return;
                    const auto error = zui::applyDownloadedPreset (safe->proc, answer, name);
                    if (error.isNotEmpty())
                        warn ("Online presets", error);
                    else
                        safe->refreshPresetList();
                });
}

void ZunoContent::showCompileForDialog()
{
    auto* w = makeDialog ("Compile for...",
                          "Make a personal ZunoVST edition as a gift.\n"
                          "Your current sound, drums, mixer, colours and transparency are packed in, together with a personal background photo that always stays.\n"
                          "The zip lands in "
                              + ZunoVSTProcessor::getZunoFolder().getChildFile ("Gifts").getFullPathName() + ".");
    w->addTextEditor ("to", {}, "For (name)");
    w->addTextEditor ("from", {}, "From");
    w->addTextEditor ("msg", {}, "Message (optional)");
    w->addButton ("Choose photo + make", 1, juce::KeyPress (juce::KeyPress::returnKey));
    w->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    auto window = juce::Component::SafePointer<juce::AlertWindow> (w);
    w->enterModalState (true, juce::ModalCallbackFunction::create ([safe, window] (int result) {
                            if (result != 1 || safe == nullptr || window == nullptr)
                                return;
                            safe->chooseGiftPhoto (window->getTextEditorContents ("to"), window->getTextEditorContents ("from"),
                                                   window->getTextEditorContents ("msg"));
                        }),
                        true);
}

void ZunoContent::chooseGiftPhoto (const juce::String& to, const juce::String& from, const juce::String& message)
{
    bgChooser = std::make_unique<juce::FileChooser> ("Personal background photo for " + to,
                                                     juce::File::getSpecialLocation (juce::File::userPicturesDirectory),
                                                     "*.jpg;*.jpeg;*.png", true);
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    bgChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                            [safe, to, from, message] (const juce::FileChooser& chooser) {
                                const auto photo = chooser.getResult();
                                if (safe != nullptr && photo.existsAsFile())
                                    safe->buildGift (to, from, message, photo);
                            });
}

void ZunoContent::buildGift (const juce::String& to, const juce::String& from, const juce::String& message, const juce::File& photo)
{
    zuno::gift::Request request;
    request.to = to;
    request.from = from;
    request.message = message;
    request.photo = photo;
    request.settings = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
    request.settings->setAttribute ("bgDim", (double) bgDim);
    request.settings->setAttribute ("panelAlpha", (double) zui::panelAlpha);
    request.settings->setAttribute ("theme", zui::theme);
    request.settings->setAttribute ("scale", (double) ZunoVSTEditor::savedScale());
    request.state = proc.createStateXml();

    juce::File zip;
    const auto result = zuno::gift::build (request, zuno::gift::installedModuleFiles(), manualFile (false), zip);
    if (result.failed())
    {
        warn ("Compile for...", result.getErrorMessage());
        return;
    }
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Gift ready",
                                            "Made: " + zip.getFileName() + "\nin " + zip.getParentDirectory().getFullPathName()
                                                + "\n\nThe photo of " + to + " always stays in this edition.");
    zuno::shellOpener().open (zip.getParentDirectory().getFullPathName());
}
