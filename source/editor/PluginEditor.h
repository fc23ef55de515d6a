#pragma once
// The plug-in window and its one content: a fixed 1480 x 1092 canvas drawn
// under a scale transform, with the page tabs, the pages and the keyboard.
#include "editor/ContentMenus.h"
#include "editor/GraphicEQ.h"
#include "editor/LogReport.h"
#include "editor/LookAndFeel.h"
#include "editor/LufsView.h"
#include "editor/Meters.h"
#include "editor/MidiDragButton.h"
#include "editor/Module.h"
#include "editor/PageTabs.h"
#include "editor/StepColumn.h"
#include "editor/Visualizer.h"
#include "editor/Widgets.h"
#include "pages/PageKit.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class ZunoVSTProcessor;
namespace zuno
{
class OnlineJob;
}

// settings.xml in the product folder: the editor's photo, transparency, theme,
// page and window scale. Values are read defensively: text that is not a
// finite number, or a missing file, gives the default.
namespace zui::settings
{
juce::File file();
// The parsed root element, or none when the file is missing or unreadable.
std::unique_ptr<juce::XmlElement> read();
double realAttribute (const juce::XmlElement&, const juce::String& name, double fallback);
int intAttribute (const juce::XmlElement&, const juce::String& name, int fallback);
} // namespace zui::settings

namespace zui
{
// Shows the tip of the control the pointer rests on. The framework's window
// shows tips only while one of this process's own windows holds the keyboard
// focus, which a plug-in window embedded in a host's window on Linux usually
// does not; a pointer resting on the editor is reason enough here.
class TooltipWindow : public juce::TooltipWindow
{
public:
    using juce::TooltipWindow::TooltipWindow;
    juce::String getTipFor (juce::Component&) override;
};
} // namespace zui

class ZunoContent : public juce::Component, public juce::Timer
{
public:
    explicit ZunoContent (ZunoVSTProcessor&);
    ~ZunoContent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Makes a module, appends it to `modules` and shows it; returns it.
    zui::Module& module (const juce::String& title, juce::Colour colour, int columns, std::vector<float> rowWeights,
                         std::vector<float> columnWeights = {});

    // Shows one page (0..9, clamped): modules of pages 0 and 1, or one of the pages 2..9.
    void setPage (int page);
    // The page shown: the tab strip's selection.
    int page() const { return tabs.current; }
    // Refills the tab strip and lays the content out again.
    void updateTabs();

    // settings.xml: read at construction; written after a background or theme choice.
    void loadSettings();
    void saveSettings();

    // A colour scheme chosen from the menu: applies it to the palette, saves it,
    // and asks the window (after this call has returned) to rebuild the content.
    void chooseTheme (int index);

    // Background photo and the background menu (the content paints the photo,
    // the rails, the status line and the logo itself).
    void setBackground (const juce::File&);
    void setDefaultBackground();
    void showBackgroundMenu();
    void applyBackgroundChoice (int id);
    zui::BackgroundMenuState backgroundState() const;

    // Opens a popup menu at a control in the content's look (its submenus
    // follow); `done` gets the chosen id later, 0 when it was dismissed.
    void showMenu (juce::PopupMenu menu, juce::Component* target, std::function<void (int)> done);

    // The main menu behind MENU and what its items do.
    void showMainMenu();
    void applyMainMenuChoice (int id);

    // Sound quality and the reference track.
    void showQualityMenu();
    void applyQualityChoice (int id);
    void showReferenceMenu();
    void applyReferenceChoice (int id);
    void chooseReference();
    void referenceChosen (const juce::File&);

    // Every press in the editor passes here: left presses start an undo step,
    // right presses open the reference menu on REF or the MIDI learn menu.
    void mouseDown (const juce::MouseEvent&) override;
    // The pointer's moves over the editor, for the refresh timer's activity
    // test (asking the window system where the pointer is would cost a round
    // trip to it on every tick).
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void showLearnMenu (juce::Component* control, const juce::String& paramId);
    void applyLearnChoice (int id, const juce::String& paramId, const juce::String& name);

    // The log report, the manual and the product folder.
    zuno::LogStatus logStatus() const;
    void showLogs();
    void openManual (bool changes);

    // Online presets: share, browse and download.
    void shareOnlineDialog();
    void shareDialogClosed (const juce::String& name, const juce::String& author, const juce::String& category,
                            const juce::File& authorTxt);
    void browseOnline();
    void showOnlineList (const juce::var& answer);
    void applyOnlineChoice (int result, const zui::OnlineEntries& entries);
    void downloadOnline (juce::String id, juce::String name);

    // The personal gift edition: dialog, photo chooser, build.
    void showCompileForDialog();
    void chooseGiftPhoto (const juce::String& to, const juce::String& from, const juce::String& message);
    void buildGift (const juce::String& to, const juce::String& from, const juce::String& message, const juce::File& photo);

    // The preset box and what sits beside it: favourites (favourites.txt),
    // loading by item id, stepping, the find dialog and its results, saving.
    void loadFavourites();
    void saveFavourites();
    void toggleFavourite();
    void refreshPresetList();
    void loadPresetFromBox();
    void loadPresetId (int id);
    void stepPreset (int direction);
    void findPresetDialog();
    void showFindResults (const juce::String& query);
    juce::PopupMenu findResultsMenu (const juce::String& query) const;
    void savePresetDialog();

    // REC: stops whatever records, or starts the WAV recording (and the
    // switcher's own while it answers).
    void toggleRec();
    // Installs the handlers of the top bar, the sequencer row and the tabs.
    void installActions();

    std::function<void()> onRebuild;

    juce::TextButton undoButton { "UNDO" }, redoButton { "REDO" }, aButton { "A" }, bButton { "B" },
        copyButton { "COPY" }, favButton { "FAV" }, findButton { "FIND" }, updateButton { "UPDATE" }, refButton { "REF" };
    std::unique_ptr<juce::FileChooser> refChooser;
    std::unique_ptr<zuno::OnlineJob> onlineJob;
    juce::Rectangle<int> toolArea, cpuArea;
    juce::StringArray favourites;
    std::vector<int> favouriteIds;
    juce::String learnName;
    float cpuLoad = 0.0f;
    double lastActivityMs = 0.0;
    juce::Point<int> lastMousePos;
    juce::Point<int> pointerSeen; // screen position of the last mouse event over the editor
    int idleTicks = 0;
    bool idle = false;

    ZunoVSTProcessor& proc;
    zui::LookAndFeel lookAndFeel;
    std::vector<std::unique_ptr<zui::Module>> modules;
    std::vector<std::unique_ptr<juce::Component>> widgets;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> attachments;
    juce::ComboBox presetBox;
    juce::TextButton presetPrevButton { "<" }, presetNextButton { ">" }, saveButton { "SAVE" }, menuButton { "MENU" },
        playButton { "PLAY" }, panicButton { "PANIC" };
    juce::Slider tempoSlider;
    std::unique_ptr<zui::Segmented> playModeSel;
    std::unique_ptr<zui::Knob> masterKnob;
    juce::Array<juce::File> userPresetFiles;
    bool presetBoxUpdating = false;
    juce::TextButton liveAutoButton { "LIVE AUTO" }, vizorButton { "VIZOR" }, streamButton { "STREAM" },
        logoButton { "LOGO" }, recButton { "REC" }, randomButton { "RANDOM" }, mutateButton { "MUTATE" },
        clearButton { "CLEAR" };
    std::array<std::unique_ptr<juce::TextButton>, 8> patternButtons;
    juce::TextButton seqPrevButton { "<" }, seqNextButton { ">" };
    MidiDragButton midiButton { "MIDI" };
    std::vector<std::unique_ptr<zui::StepColumn>> steps;
    zui::Module* seqModule = nullptr;
    juce::Random random;
    std::unique_ptr<zui::Meters> meters;
    std::unique_ptr<zui::GraphicEQ> graphicEq;
    std::unique_ptr<zui::Visualizer> analyser;
    std::unique_ptr<zui::LufsView> lufsView;
    juce::TextButton resetButton { "RESET" };
    // Entries 2..9 hold the pages; 0 and 1 are module sets of the content itself.
    std::array<std::unique_ptr<zui::PageBase>, 10> pages;
    juce::Image bgImage;
    float bgDim = 0.3f;
    bool bgIsDefault = true;
    std::unique_ptr<juce::FileChooser> bgChooser;
    juce::File bgFile;
    juce::TextButton flatButton { "FLAT" };
    zui::PageTabs tabs;
    int masterModulesBegin = 0, seqModulesBegin = 0;
    juce::MidiKeyboardComponent keyboard;
    juce::Rectangle<int> logoArea, tabArea, pageArea;
    std::vector<juce::Rectangle<int>> moduleRows;
    juce::String shownPresetName;
    // Shows the tip of the control under a resting pointer. A child of the
    // content, so it is drawn by the content's look and scales with the window.
    // It exists while the pointer is over the editor: elsewhere its timer and
    // the desktop's pointer polling would run for nothing. The content hands it
    // the presses and wheel turns that dismiss a tip.
    std::unique_ptr<zui::TooltipWindow> tooltipWindow;
    bool pointerInside = false;
    void pointerOver (bool over);
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    // The status line under the tools: the CPU figure, or the MIDI learn hint
    // or reference track name that take its place.
    struct StatusLine
    {
        juce::String text;
        juce::Colour colour;
        bool fitted = false; // wrapped over two lines rather than cut off
        bool operator== (const StatusLine& o) const { return text == o.text && colour == o.colour && fitted == o.fitted; }
        bool operator!= (const StatusLine& o) const { return ! (*this == o); }
    };
    StatusLine statusLine() const;
    // What the status line showed when it was last painted or asked for.
    StatusLine shownStatus;
    // Repaints the status line when its text or colour has changed.
    void refreshStatusLine();

    // Everything the content paints below the status line (photo, veil, rails
    // and logo) in one image at the pixel size it was last painted at, drawn
    // again only when the size, the scale, the theme, the transparency, the
    // photo or the layout change.
    struct BackdropKey
    {
        float scale = 0.0f;
        juce::Rectangle<int> bounds, logo;
        int theme = -1;
        float panelAlpha = 0.0f, dim = 0.0f;
        const void* photo = nullptr;
        bool rails = false;
        juce::uint32 bg = 0, text = 0, filter = 0;
        std::vector<juce::Rectangle<int>> rows;
        juce::String slogan;
        juce::Rectangle<int> analyser; // empty when the analyser paints its frames itself
        bool analyserVector = false;
        // The panels shown (content modules and those of the page), where they lie.
        std::vector<std::pair<zui::Module*, juce::Rectangle<int>>> panels;
        bool operator== (const BackdropKey&) const;
    };
    BackdropKey backdropKey (float scale) const;
    // Draws the backdrop again when what it shows or its pixel size changed.
    void refreshBackdrop (float scale);
    // Lays the backdrop from the window's own paint, in the window's context,
    // where the clip is the exact region being redrawn (in the content's
    // scaled context it is known only by its bounds); the content's paint
    // that follows then lays nothing (until the window's frame ends, even when
    // opaque children leave the content's own paint out).
    void layBackdrop (juce::Graphics& windowContext);
    bool backdropLaid = false;
    void paintPhoto (juce::Graphics&);
    void paintBackdrop (juce::Graphics&, const BackdropKey&);
    juce::Image backdrop;
    BackdropKey backdropShows;
    // The photo and its veil alone, kept apart so that a change of page that
    // shows other panels does not scale the photo again.
    juce::Image photoLayer;
    BackdropKey photoShows;

    // The dialog the content has open, closed with the content: its callback
    // then finds the content gone and does nothing.
    struct DialogSlot
    {
        ~DialogSlot();
        juce::Component::SafePointer<juce::AlertWindow> window;
    };
    DialogSlot dialog;
    juce::AlertWindow* makeDialog (const juce::String& title, const juce::String& message);

    static constexpr int canvasWidth = 1480, canvasHeight = 1092;
    static constexpr int numPages = 10;
    static constexpr int recPage = 6;

    void timerCallback() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunoContent)
};

class ZunoVSTEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int canvasWidth = 1480;
    static constexpr int canvasHeight = 1092;
    static constexpr double aspectRatio = 1.3553113553113554; // 1480 / 1092
    static constexpr float defaultScale = 0.86f;

    explicit ZunoVSTEditor (ZunoVSTProcessor&);
    ~ZunoVSTEditor() override;

    void paint (juce::Graphics&) override;
    // Ends the frame in which the window laid the content's backdrop.
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    // The scale saved in settings.xml, clamped to 0.5 .. 2, or 0.86.
    static float savedScale();
    // Replaces the content by a new one, keeping the page shown.
    void rebuild();

    ZunoVSTProcessor& proc;
    std::unique_ptr<ZunoContent> content;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZunoVSTEditor)
};
