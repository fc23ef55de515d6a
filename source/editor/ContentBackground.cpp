// The content's own painting (photo, rails, status line, logo), the
// background photo and the background menu.
#include "editor/PluginEditor.h"
#include "editor/ContentMenus.h"
#include "editor/Resources.h"
#include "editor/Theme.h"
#include "core/PluginProcessor.h"
#include "media/Gift.h"

namespace
{
constexpr int largestPhotoWidth = 2960; // the widest editor window

bool giftPhoto()
{
    const auto& g = zuno::gift::get();
    return g.valid && g.background.isValid();
}

// Spaced capitals, three spaces between words.
const char* const slogan = "G R O O V E   B O X   F O R   L I V E   S T R E A M S";
} // namespace

void ZunoContent::setBackground (const juce::File& file)
{
    juce::Image img;
    if (file.existsAsFile())
        img = juce::ImageFileFormat::loadFrom (file);
    if (! img.isValid())
    {
        setDefaultBackground();
        return;
    }
    // Scaled down once here, not at every paint.
    if (img.getWidth() > largestPhotoWidth)
    {
        const int h = juce::roundToInt ((double) img.getHeight() * largestPhotoWidth / img.getWidth());
        img = img.rescaled (largestPhotoWidth, juce::jmax (1, h), juce::Graphics::highResamplingQuality);
    }
    bgImage = img;
    bgFile = file;
    bgIsDefault = false;
    repaint();
}

void ZunoContent::setDefaultBackground()
{
    bgImage = zui::defaultBackground();
    bgIsDefault = true;
    bgFile = juce::File();
    repaint();
}

zui::BackgroundMenuState ZunoContent::backgroundState() const
{
    return { giftPhoto(), bgIsDefault, bgImage.isValid(), zui::panelAlpha, bgDim };
}

void ZunoContent::showBackgroundMenu()
{
    auto safe = juce::Component::SafePointer<ZunoContent> (this);
    showMenu (zui::backgroundMenu (backgroundState()), &menuButton, [safe] (int result) {
        if (safe != nullptr && result != 0)
            safe->applyBackgroundChoice (result);
    });
}

void ZunoContent::applyBackgroundChoice (int id)
{
    if (giftPhoto() && id >= zui::bgChoosePhoto && id <= zui::bgNoPhoto)
        return; // those items are disabled in a gift edition

    if (id == zui::bgChoosePhoto)
    {
        bgChooser = std::make_unique<juce::FileChooser> ("Choose a background photo",
                                                         juce::File::getSpecialLocation (juce::File::userPicturesDirectory),
                                                         "*.jpg;*.jpeg;*.png;*.gif");
        auto safe = juce::Component::SafePointer<ZunoContent> (this);
        bgChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [safe] (const juce::FileChooser& chooser) {
                                    const auto file = chooser.getResult();
                                    if (safe == nullptr || ! file.existsAsFile())
                                        return;
                                    safe->setBackground (file);
                                    safe->saveSettings();
                                    safe->repaint();
                                });
        return;
    }

    if (id == zui::bgDefaultPhoto)
        setDefaultBackground();
    else if (id == zui::bgNoPhoto)
    {
        bgImage = {};
        bgIsDefault = false;
        bgFile = juce::File();
    }
    else if (id >= zui::bgTransparencyBase && id < zui::bgTransparencyBase + (int) zui::transparencySteps.size())
        zui::panelAlpha = zui::transparencySteps[(size_t) (id - zui::bgTransparencyBase)].value;
    else if (id >= zui::bgBrightnessBase && id < zui::bgBrightnessBase + (int) zui::brightnessSteps.size())
    {
        if (! bgImage.isValid())
            return;
        bgDim = zui::brightnessSteps[(size_t) (id - zui::bgBrightnessBase)].value;
    }
    else
        return;

    saveSettings();
    repaint(); // the widgets read the transparency when they paint
}

bool ZunoContent::BackdropKey::operator== (const BackdropKey& o) const
{
    return scale == o.scale && bounds == o.bounds && logo == o.logo && theme == o.theme && panelAlpha == o.panelAlpha
        && dim == o.dim && photo == o.photo && rails == o.rails && bg == o.bg && text == o.text && filter == o.filter
        && rows == o.rows && slogan == o.slogan && analyser == o.analyser && analyserVector == o.analyserVector
        && panels == o.panels;
}

ZunoContent::BackdropKey ZunoContent::backdropKey (float scale) const
{
    BackdropKey k;
    k.scale = scale;
    k.bounds = getLocalBounds();
    k.logo = logoArea;
    k.theme = zui::theme;
    k.panelAlpha = zui::panelAlpha;
    k.dim = bgDim;
    k.photo = bgImage.isValid() ? (const void*) bgImage.getPixelData() : nullptr;
    const int pg = page();
    k.rails = zui::theme != zui::monochromeTheme && (pg == 0 || pg == 1);
    if (k.rails)
        k.rows = moduleRows;
    k.bg = zui::Colours::bg.getARGB();
    k.text = zui::Colours::text.getARGB();
    k.filter = zui::Colours::filter.getARGB();
    if (analyser != nullptr && analyser->parentPaintsFrames && analyser->isVisible())
    {
        k.analyser = analyser->getBounds();
        k.analyserVector = analyser->showVector;
    }
    k.slogan = slogan;
    const auto& gift = zuno::gift::get();
    if (gift.valid && gift.to.isNotEmpty())
        k.slogan << "   -   for " << gift.to;

    auto addPanels = [&] (const std::vector<std::unique_ptr<zui::Module>>& list) {
        for (const auto& m : list)
            if (m->parentPaintsPanel && m->isVisible())
                k.panels.emplace_back (m.get(), getLocalArea (m.get(), m->getLocalBounds()));
    };
    addPanels (modules);
    if (auto* shown = pages[(size_t) juce::jlimit (0, numPages - 1, pg)].get(); shown != nullptr && shown->isVisible())
        addPanels (shown->modules);
    return k;
}

ZunoContent::StatusLine ZunoContent::statusLine() const
{
    if (proc.learnArmed.load() >= 0)
        return { "MIDI LEARN " + learnName + ": move a knob on your controller", zui::Colours::live, true };
    if (proc.referenceOn.load())
        return { "REF: " + proc.referenceName, zui::Colours::live, true };
    return { "CPU " + juce::String (juce::roundToInt (cpuLoad * 100.0f)) + "%",
             cpuLoad > 0.7f ? zui::Colours::live : zui::Colours::dimText, false };
}

void ZunoContent::refreshStatusLine()
{
    const auto now = statusLine();
    if (now != shownStatus)
    {
        shownStatus = now;
        repaint (cpuArea);
    }
}

void ZunoContent::refreshBackdrop (float scale)
{
    auto key = backdropKey (scale);
    const int w = juce::jmax (1, (int) std::ceil ((float) getWidth() * scale)), h = juce::jmax (1, (int) std::ceil ((float) getHeight() * scale));
    if (backdrop.isValid() && backdrop.getWidth() == w && backdrop.getHeight() == h && key == backdropShows)
        return;
    // What the photo layer depends on: the size, the scale, the photo, its veil and the theme's ground.
    BackdropKey photoKey;
    photoKey.scale = key.scale;
    photoKey.bounds = key.bounds;
    photoKey.photo = key.photo;
    photoKey.dim = key.dim;
    photoKey.bg = key.bg;
    if (! photoLayer.isValid() || photoLayer.getWidth() != w || photoLayer.getHeight() != h || ! (photoKey == photoShows))
    {
        photoLayer = juce::Image (juce::Image::RGB, w, h, false);
        juce::Graphics pg (photoLayer);
        pg.addTransform (juce::AffineTransform::scale (scale));
        paintPhoto (pg);
        photoShows = std::move (photoKey);
    }
    // Opaque throughout: laid on the window as a plain copy, without blending.
    backdrop = photoLayer.createCopy();
    juce::Graphics bg (backdrop);
    bg.addTransform (juce::AffineTransform::scale (scale));
    paintBackdrop (bg, key);
    backdropShows = std::move (key);
}

void ZunoContent::layBackdrop (juce::Graphics& g)
{
    // Only a content at the window's origin shares the window's pixel grid.
    if (getWidth() <= 0 || getHeight() <= 0 || getPosition() != juce::Point<int>())
        return;
    const float windowScale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // As the content's own context would measure it.
    const float scale = std::sqrt (std::abs (getTransform().followedBy (juce::AffineTransform::scale (windowScale)).getDeterminant()));
    if (! (scale > 0.0f) || ! (windowScale > 0.0f))
        return;
    refreshBackdrop (scale);
    // The content's clip in window pixels, as the framework gives it to the content.
    const auto area = (getBounds().toFloat().transformedBy (getTransform()) * windowScale).getSmallestIntegerContainer();
    const auto pixels = (g.getClipBounds().toFloat() * windowScale).getSmallestIntegerContainer().getIntersection (area).getIntersection (backdrop.getBounds());
    if (pixels.isEmpty())
        return;
    // Band by band, the runs of tiles that reach the region being redrawn:
    // the renderer would otherwise cut an image the size of the region's
    // bounds down to its rectangles on every frame.
    constexpr int tileWidth = 64, tileHeight = 32;
    auto lay = [&] (juce::Rectangle<int> run) {
        g.drawImageTransformed (backdrop.getClippedImage (run),
                                juce::AffineTransform::translation ((float) run.getX(), (float) run.getY()).scaled (1.0f / windowScale));
    };
    for (int y = pixels.getY(); y < pixels.getBottom(); y += tileHeight)
    {
        const int h = juce::jmin (tileHeight, pixels.getBottom() - y);
        int runStart = -1;
        for (int x = pixels.getX(); x < pixels.getRight(); x += tileWidth)
        {
            const juce::Rectangle<int> tile (x, y, juce::jmin (tileWidth, pixels.getRight() - x), h);
            const bool reached = g.clipRegionIntersects ((tile.toFloat() / windowScale).getSmallestIntegerContainer());
            if (reached && runStart < 0)
                runStart = x;
            else if (! reached && runStart >= 0)
            {
                lay ({ runStart, y, x - runStart, h });
                runStart = -1;
            }
        }
        if (runStart >= 0)
            lay ({ runStart, y, pixels.getRight() - runStart, h });
    }
    backdropLaid = true;
}

void ZunoContent::paint (juce::Graphics& g)
{
    // The photo under the widgets would otherwise be scaled again for every
    // meter and analyser frame; the backdrop is drawn once per pixel size.
    // The window lays it where it sees the exact region being redrawn.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (backdropLaid)
        backdropLaid = false;
    else if (scale > 0.0f && getWidth() > 0 && getHeight() > 0)
    {
        refreshBackdrop (scale);
        // Only the part being redrawn: the renderer would otherwise cut the
        // whole image down to the area, row by row, on every frame.
        const auto pixels = (g.getClipBounds().toFloat() * scale).getSmallestIntegerContainer().getIntersection (backdrop.getBounds());
        if (! pixels.isEmpty())
            g.drawImageTransformed (backdrop.getClippedImage (pixels),
                                    juce::AffineTransform::translation ((float) pixels.getX(), (float) pixels.getY()).scaled (1.0f / scale));
    }

    if (cpuArea.getWidth() > 0 && cpuArea.getHeight() > 0)
    {
        const auto status = statusLine();
        shownStatus = status;
        g.setFont (zui::uiFont (11.5f, false));
        g.setColour (status.colour);
        if (status.fitted)
            g.drawFittedText (status.text, cpuArea, juce::Justification::centredLeft, 2);
        else
            g.drawText (status.text, cpuArea, juce::Justification::centredLeft, true);
    }
}

void ZunoContent::paintPhoto (juce::Graphics& g)
{
    g.fillAll (zui::Colours::bg);
    if (bgImage.isValid())
    {
        g.drawImage (bgImage, getLocalBounds().toFloat(), juce::RectanglePlacement::fillDestination);
        g.fillAll (juce::Colours::black.withAlpha (juce::jlimit (0.0f, 1.0f, bgDim)));
    }
}

void ZunoContent::paintBackdrop (juce::Graphics& g, const BackdropKey& key)
{
    const auto bounds = getLocalBounds();
    const int pg = page();
    if (zui::theme != zui::monochromeTheme && (pg == 0 || pg == 1))
    {
        const float alpha = juce::jlimit (0.0f, 1.0f, zui::panelAlpha);
        const float left = (float) bounds.getX() + 4.0f, width = (float) bounds.getWidth() - 8.0f;
        auto rail = [&] (float top) {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff6b7079).withAlpha (alpha), 0.0f, top,
                                                     juce::Colour (0xff2c2f34).withAlpha (alpha), 0.0f, top + 6.0f, false));
            g.fillRect (left, top, width, 6.0f);
            g.setColour (juce::Colour (0xff121316).withAlpha (alpha));
            for (float x = (float) bounds.getX() + 14.0f; x < (float) bounds.getRight() - 10.0f; x += 25.4f)
                g.fillEllipse (x, top + 1.5f, 5.0f, 3.0f);
        };
        for (const auto& r : moduleRows)
        {
            rail ((float) r.getY() - 8.0f);
            rail ((float) r.getBottom() + 2.0f);
        }
    }

    const auto la = logoArea.toFloat();
    const float x = la.getX(), y = la.getY(), h = la.getHeight();
    const float wordH = juce::jmax (h - 18.0f, 0.0f);
    const auto logoFont = zui::uiFont (34.0f, true);
    g.setFont (logoFont);
    g.setColour (zui::Colours::text);
    g.drawText ("ZUNO", juce::Rectangle<float> (x, y, 300.0f, wordH), juce::Justification::centredLeft, false);
    const float vstX = x + logoFont.getStringWidthFloat ("ZUNO") + 4.0f;
    const float vstW = juce::jmax (x + 300.0f - vstX, 0.0f);
    g.setColour (zui::Colours::filter.withAlpha (0.25f));
    for (float dx : { -1.5f, 1.5f })
        g.drawText ("VST", juce::Rectangle<float> (vstX + dx, y, vstW, wordH), juce::Justification::centredLeft, false);
    g.setColour (zui::Colours::filter);
    g.drawText ("VST", juce::Rectangle<float> (vstX, y, vstW, wordH), juce::Justification::centredLeft, false);

    g.setFont (zui::uiFont (12.5f, true));
    g.setColour (zui::Colours::text.withAlpha (0.85f));
    juce::String line (slogan);
    const auto& gift = zuno::gift::get();
    if (gift.valid && gift.to.isNotEmpty())
        line << "   -   for " << gift.to;
    g.drawText (line, juce::Rectangle<float> (x, y + h - 20.0f, 420.0f, 20.0f), juce::Justification::centredLeft, true);

    // The analyser's panel frames, grids and fixed labels lie on this
    // background; only its curves and figures are drawn for each frame.
    if (analyser != nullptr && analyser->parentPaintsFrames && analyser->isVisible())
    {
        juce::Graphics::ScopedSaveState save (g);
        if (g.reduceClipRegion (analyser->getBounds()))
        {
            g.setOrigin (analyser->getPosition());
            analyser->paintFrames (g);
        }
    }

    // The panels of the shown page lie on it too, each under its own clip as
    // the window would draw it.
    for (const auto& [module, area] : key.panels)
    {
        juce::Graphics::ScopedSaveState save (g);
        if (g.reduceClipRegion (area))
        {
            g.setOrigin (area.getPosition());
            module->paintPanel (g);
        }
    }
}
