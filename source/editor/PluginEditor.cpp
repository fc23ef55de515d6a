#include "editor/PluginEditor.h"
#include "core/OutsideInput.h"
#include "core/PluginProcessor.h"
#include "media/Gift.h"

namespace
{
juce::File settingsFile()
{
    return ZunoVSTProcessor::getZunoFolder().getChildFile ("settings.xml");
}

// settings.xml; without one, the look a gift edition brings (its photo
// dimming, panel transparency and theme), which the first save then keeps.
std::unique_ptr<juce::XmlElement> readSettings()
{
    auto f = settingsFile();
    if (f.existsAsFile())
        return zuno::readOutsideXmlFile (f);
    const auto& gift = zuno::gift::get();
    if (! gift.valid || gift.settings == nullptr)
        return nullptr;
    auto xml = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
    for (auto* name : { "bgDim", "panelAlpha", "theme" })
        if (gift.settings->hasAttribute (name))
            xml->setAttribute (name, gift.settings->getStringAttribute (name));
    return xml;
}
} // namespace

ZunoContent::ZunoContent (ZunoVSTProcessor& p) : proc (p)
{
    setOpaque (false);
    int saved = 0;
    if (auto xml = readSettings())
        saved = xml->getIntAttribute ("page", 0);
    setPage (saved);
}

ZunoContent::~ZunoContent() = default;

void ZunoContent::setPage (int newPage)
{
    page = juce::jlimit (0, 9, newPage);
    repaint();
}

void ZunoContent::paint (juce::Graphics&) {}

ZunoVSTEditor::ZunoVSTEditor (ZunoVSTProcessor& p) : juce::AudioProcessorEditor (p), proc (p)
{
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
    auto xml = readSettings();
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> ("ZunoVSTSettings");
    xml->setAttribute ("scale", (double) getWidth() / 1480.0);
    if (content != nullptr)
        xml->setAttribute ("page", content->page);
    xml->writeTo (settingsFile());
    content.reset();
}

float ZunoVSTEditor::savedScale()
{
    auto xml = readSettings();
    if (xml == nullptr)
        return defaultScale;
    return juce::jlimit (0.5f, 2.0f, (float) xml->getDoubleAttribute ("scale", (double) defaultScale));
}

void ZunoVSTEditor::rebuild()
{
    int remembered = -1;
    if (content != nullptr)
    {
        remembered = content->page;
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
    g.fillAll (juce::Colour (0xff14161a));
}

void ZunoVSTEditor::resized()
{
    if (content != nullptr)
    {
        content->setTransform (juce::AffineTransform::scale ((float) getWidth() / (float) canvasWidth));
        content->setBounds (0, 0, canvasWidth, canvasHeight);
    }
}
