#include "editor/PluginEditor.h"
#include "core/MidiExport.h"
#include "core/OutsideInput.h"
#include "core/PluginProcessor.h"
#include "editor/ContentParts.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include "media/Gift.h"
#include "media/OnlinePresets.h"
#include "media/UpdateCheck.h"
#include <cmath>
#include <cstdlib>

//==============================================================================
namespace zui::settings
{
namespace
{
// Damaged text ("abc", "nan", "1e999", "") never becomes a value.
bool parseNumber (const juce::String& text, double& out)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const double v = std::strtod (utf8.c_str(), &end);
    if (end == utf8.c_str() || *end != 0 || ! std::isfinite (v))
        return false;
    out = v;
    return true;
}
} // namespace

juce::File file() { return ZunoVSTProcessor::getZunoFolder().getChildFile ("settings.xml"); }

std::unique_ptr<juce::XmlElement> read()
{
    const auto f = file();
    if (! f.existsAsFile())
        return nullptr;
    return zuno::readOutsideXmlFile (f);
}

double realAttribute (const juce::XmlElement& xml, const juce::String& name, double fallback)
{
    double v = 0.0;
    return xml.hasAttribute (name) && parseNumber (xml.getStringAttribute (name), v) ? v : fallback;
}

int intAttribute (const juce::XmlElement& xml, const juce::String& name, int fallback)
{
    double v = 0.0;
    if (! xml.hasAttribute (name) || ! parseNumber (xml.getStringAttribute (name), v))
        return fallback;
    return (int) juce::jlimit (-1.0e6, 1.0e6, std::trunc (v));
}
} // namespace zui::settings

namespace
{
// The settings element a gift edition carries, used when there is no settings.xml.
const juce::XmlElement* giftSettings()
{
    const auto& gift = zuno::gift::get();
    return gift.valid ? gift.settings.get() : nullptr;
}

// Layout: slices cut from a free span, with fixed sizes and gaps.
int slice (int wanted, int free) { return juce::jmin (wanted, juce::jmax (free, 0)); }
} // namespace

juce::String zui::TooltipWindow::getTipFor (juce::Component& c)
{
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || c.isCurrentlyBlockedByAnotherModalComponent())
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        return client->getTooltip();
    return {};
}

//==============================================================================
ZunoContent::ZunoContent (ZunoVSTProcessor& p)
    : proc (p), keyboard (p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    for (int i = 0; i < (int) patternButtons.size(); ++i)
        patternButtons[(size_t) i] = std::make_unique<juce::TextButton> ("PAT " + juce::String (i + 1));

    setLookAndFeel (&lookAndFeel);
    zui::useUiTypefaceEverywhere();

    // The SYNTH page's sound modules come first, then the two sequencer modules
    // (shown on SYNTH and MASTER), then the MASTER modules.
    zui::buildSynthModules (*this);
    zui::buildMasterModules (*this);

    for (int page = 2; page < numPages; ++page)
    {
        pages[(size_t) page] = zui::createPage (page, proc);
        if (pages[(size_t) page] != nullptr)
        {
            for (auto& m : pages[(size_t) page]->modules)
                m->parentPaintsPanel = true;
            addChildComponent (*pages[(size_t) page]);
        }
    }

    analyser = std::make_unique<zui::Visualizer> (proc);
    analyser->parentPaintsFrames = true;
    addAndMakeVisible (*analyser);

    tabs.onSelect = [this] (int page) { setPage (page); };
    addAndMakeVisible (tabs);
    zui::buildTopBar (*this);

    midiButton.setTooltip ("Drag into FL Studio (piano roll or playlist) to get this pattern as MIDI. Click to save the .mid file.");
    installActions();
    loadFavourites();
    refreshPresetList();

    addMouseListener (this, true);
    zuno::updateInfo().start();

    zui::setUpKeyboard (*this);
    addAndMakeVisible (keyboard);

    loadSettings();
    updateTabs();
    setSize (canvasWidth, canvasHeight);

    int savedPage = 0;
    if (auto xml = zui::settings::read())
        savedPage = zui::settings::intAttribute (*xml, "page", 0);
    setPage (savedPage);

    startTimerHz (30);
}

ZunoContent::~ZunoContent()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

zui::Module& ZunoContent::module (const juce::String& title, juce::Colour colour, int columns, std::vector<float> rowWeights,
                                  std::vector<float> columnWeights)
{
    modules.push_back (std::make_unique<zui::Module> (title, colour, columns, std::move (rowWeights), std::move (columnWeights)));
    modules.back()->parentPaintsPanel = true;
    addAndMakeVisible (*modules.back());
    return *modules.back();
}

void ZunoContent::setPage (int newPage)
{
    const int p = newPage < 1 ? 0 : juce::jmin (newPage, numPages - 1);
    tabs.current = p;
    tabs.repaint();

    for (int i = 0; i < (int) modules.size(); ++i)
    {
        const bool visible = i < seqModulesBegin ? p == 0 : i < masterModulesBegin ? (p == 0 || p == 1) : p == 1;
        modules[(size_t) i]->setVisible (visible);
    }
    for (int i = 2; i < numPages; ++i)
        if (auto* pg = pages[(size_t) i].get())
            pg->setVisible (i == p);
    repaint();
}

void ZunoContent::updateTabs()
{
    tabs.tabs.clear();
    using namespace zui;
    tabs.tabs.push_back ({ "SYNTH", 0, Colours::osc });
    tabs.tabs.push_back ({ "DRUMS", 2, Colours::seq });
    tabs.tabs.push_back ({ "FX", 5, Colours::fx });
    tabs.tabs.push_back ({ "PADS", 3, Colours::seq });
    tabs.tabs.push_back ({ "MIXER", 4, Colours::mod });
    tabs.tabs.push_back ({ "SONG", 9, Colours::voice });
    tabs.divider = (int) tabs.tabs.size();
    tabs.tabs.push_back ({ "MASTER", 1, Colours::filter });
    tabs.tabs.push_back ({ "ATEM", 7, Colours::osc });
    tabs.tabs.push_back ({ "STREAM", 8, Colours::mod });
    tabs.repaint();
    resized();
}

void ZunoContent::loadSettings()
{
    bgDim = 0.3f;
    zui::panelAlpha = 0.35f;
    bgImage = {};
    bgFile = juce::File();
    bgIsDefault = true;

    const auto& gift = zuno::gift::get();
    std::unique_ptr<juce::XmlElement> xml = zui::settings::read();
    if (xml == nullptr)
        if (const auto* g = giftSettings())
            xml = std::make_unique<juce::XmlElement> (*g);

    if (xml != nullptr)
    {
        bgDim = (float) juce::jlimit (0.0, 1.0, zui::settings::realAttribute (*xml, "bgDim", 0.3));
        zui::panelAlpha = (float) juce::jlimit (0.0, 1.0, zui::settings::realAttribute (*xml, "panelAlpha", 0.35));
        const auto path = xml->getStringAttribute ("bgPath");
        // A gift edition always shows its own photo, never a stored path; a
        // photo that is gone or does not decode gives the default one.
        if (! gift.valid && path.isNotEmpty() && juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
            setBackground (juce::File (path));
    }
    if (gift.valid && gift.background.isValid())
    {
        bgImage = gift.background;
        bgIsDefault = false;
    }
    else if (! bgImage.isValid())
    {
        bgImage = zui::defaultBackground();
        bgIsDefault = true;
    }
}

void ZunoContent::saveSettings()
{
    juce::XmlElement xml ("ZunoVSTSettings");
    xml.setAttribute ("bgPath", bgIsDefault || ! bgImage.isValid() ? juce::String() : bgFile.getFullPathName());
    xml.setAttribute ("bgDim", (double) bgDim);
    xml.setAttribute ("panelAlpha", (double) zui::panelAlpha);
    xml.setAttribute ("theme", zui::theme);
    xml.setAttribute ("page", page());
    double scale = (double) ZunoVSTEditor::savedScale();
    for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
        if (auto* ed = dynamic_cast<ZunoVSTEditor*> (c))
        {
            scale = (double) ed->getWidth() / 1480.0;
            break;
        }
    xml.setAttribute ("scale", scale);
    xml.writeTo (zui::settings::file());
}

void ZunoContent::chooseTheme (int index)
{
    zui::applyTheme (index);
    // The all see-through scheme wants the panels almost invisible; leaving it
    // keeps whatever transparency there is.
    if (zui::theme == zui::monochromeTheme && zui::panelAlpha > 0.3f)
        zui::panelAlpha = zui::transparencySteps[5].value;
    saveSettings();
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ZunoContent> (this)] {
        if (safe == nullptr)
            return;
        // The window deletes this content while rebuilding: call a copy.
        auto request = safe->onRebuild;
        if (request)
            request();
    });
}

void ZunoContent::resized()
{
    const auto b = getLocalBounds();
    const int innerX = b.getX() + 12, innerW = b.getWidth() - 24;
    int y = b.getY() + 8;
    const int innerBottom = y + b.getHeight() - 16;
    auto rest = [&] { return innerBottom - y; };

    logoArea = { innerX, y, innerW, slice (60, rest()) };
    y += logoArea.getHeight();
    y += slice (6, rest());
    tabArea = { innerX, y, innerW, slice (34, rest()) };
    y += tabArea.getHeight();
    y += slice (8, rest());
    const juce::Rectangle<int> analyserArea (innerX, y, innerW, slice (140, rest()));
    y += analyserArea.getHeight();
    y += slice (12, rest());
    const int bottomH = slice (58, rest());
    const juce::Rectangle<int> bottom (innerX, innerBottom - bottomH, innerW, bottomH);
    const int pageH = juce::jmax (0, bottom.getY() - y);
    pageArea = { innerX, y, innerW, pageH - slice (10, pageH) };

    const int tabCount = (int) tabs.tabs.size();
    tabs.setBounds (tabArea.getX(), tabArea.getY(), juce::jmax (0, juce::jmin (98 * tabCount, innerW - 560)), tabArea.getHeight());

    if (analyser != nullptr)
        analyser->setBounds (analyserArea);

    toolArea = bottom.withLeft (bottom.getRight() - slice (360, innerW));
    const int keyW = juce::jmax (0, bottom.getWidth() - toolArea.getWidth());
    keyboard.setBounds (bottom.getX(), bottom.getY(), keyW - slice (8, keyW), bottom.getHeight());
    keyboard.setKeyWidth ((float) keyboard.getWidth() / 43.0f);
    // The status text: the second tool row between FAV, FIND, REF and a gap on
    // the left and the UPDATE slot at its right end.
    const int row1 = slice (27, toolArea.getHeight());
    const int row2Top = toolArea.getY() + row1 + slice (4, toolArea.getHeight() - row1);
    const int row2H = toolArea.getBottom() - row2Top;
    const int statusLeft = toolArea.getX() + 62 + 62 + 50 + 6;
    const int statusRight = toolArea.getRight() - 84;
    cpuArea = { statusLeft, row2Top, juce::jmax (0, statusRight - statusLeft), row2H };

    for (int i = 2; i < numPages; ++i)
        if (auto* pg = pages[(size_t) i].get())
            pg->setBounds (pageArea);

    moduleRows.clear();
    int ry = pageArea.getY();
    const int rowEnd = pageArea.getBottom();
    for (int h : { 272, 222, -1 })
    {
        const int free = rowEnd - ry;
        const int rh = h < 0 ? juce::jmax (0, free) : slice (h, free);
        moduleRows.push_back ({ pageArea.getX(), ry, pageArea.getWidth(), rh });
        ry += rh;
        ry += slice (12, rowEnd - ry);
    }
    zui::layoutContent (*this);
}


//==============================================================================
ZunoVSTEditor::ZunoVSTEditor (ZunoVSTProcessor& p) : juce::AudioProcessorEditor (p), proc (p)
{
    int theme = 1;
    if (auto xml = zui::settings::read())
        theme = zui::settings::intAttribute (*xml, "theme", 1);
    else if (const auto* g = giftSettings())
        theme = zui::settings::intAttribute (*g, "theme", 1);
    zui::applyTheme (theme);

    rebuild();
    setResizable (true, true);
    setResizeLimits (740, 546, 2960, 2184);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio (aspectRatio);
    const float s = savedScale();
    setSize ((int) ((float) canvasWidth * s), (int) ((float) canvasHeight * s));
}

ZunoVSTEditor::~ZunoVSTEditor()
{
    auto xml = zui::settings::read();
    if (xml == nullptr)
    {
        xml = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
        // A gift edition's look is kept by the first save; otherwise the next
        // opening would find a settings.xml without it and lose the gift's theme.
        if (const auto* g = giftSettings())
            for (auto* name : { "bgDim", "panelAlpha", "theme" })
                if (g->hasAttribute (name))
                    xml->setAttribute (name, g->getStringAttribute (name));
    }
    xml->setAttribute ("scale", (double) getWidth() / 1480.0);
    if (content != nullptr)
        xml->setAttribute ("page", content->page());
    xml->writeTo (zui::settings::file());
    content.reset();
}

float ZunoVSTEditor::savedScale()
{
    auto xml = zui::settings::read();
    if (xml == nullptr)
        return defaultScale;
    return (float) juce::jlimit (0.5, 2.0, zui::settings::realAttribute (*xml, "scale", (double) defaultScale));
}

void ZunoVSTEditor::rebuild()
{
    int remembered = -1;
    if (content != nullptr)
    {
        remembered = content->page();
        auto old = std::move (content);
        old.reset();
    }
    content = std::make_unique<ZunoContent> (proc);
    content->onRebuild = [safe = juce::Component::SafePointer<ZunoVSTEditor> (this)] {
        if (safe != nullptr)
            safe->rebuild();
    };
    addAndMakeVisible (*content);
    if (remembered >= 0)
        content->setPage (remembered);
    resized();
    repaint();
}

void ZunoVSTEditor::paint (juce::Graphics& g)
{
    // What the content covers, its backdrop covers opaquely.
    const bool covered = content != nullptr && content->isVisible();
    {
        juce::Graphics::ScopedSaveState state (g);
        if (covered)
        {
            const auto r = content->getBounds().toFloat().transformedBy (content->getTransform());
            g.excludeClipRegion (juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (r.getX()), (int) std::ceil (r.getY()),
                                                                         (int) std::floor (r.getRight()), (int) std::floor (r.getBottom())));
        }
        g.fillAll (zui::Colours::bg);
    }
    if (covered)
        content->layBackdrop (g);
}

void ZunoVSTEditor::paintOverChildren (juce::Graphics&)
{
    if (content != nullptr)
        content->backdropLaid = false;
}

void ZunoVSTEditor::resized()
{
    if (content != nullptr)
    {
        // Before the window has its first size the transform would be degenerate.
        if (getWidth() > 0)
            content->setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) canvasWidth));
        content->setBounds (0, 0, canvasWidth, canvasHeight);
    }
}
