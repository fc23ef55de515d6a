#include "editor/GraphicEQ.h"
#include "editor/Theme.h"
#include <cmath>
#include <complex>

namespace zui
{
namespace
{
constexpr int hoverMs = 1200;
constexpr double drawRate = 48000.0;

juce::String bandId (int band) { return "geq_" + juce::String (band); }

// Peaking filter of one band for drawing, at a fixed rate (Q 2.1).
struct BandFilter
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    bool active = false;

    BandFilter (float freq, float gainDb)
    {
        active = gainDb != 0.0f;
        const double A = std::pow (10.0, (double) gainDb / 40.0);
        const double w = juce::MathConstants<double>::twoPi * juce::jmin ((double) freq, 21600.0) / drawRate;
        const double alpha = std::sin (w) / 4.2;
        const double n = 1.0 + alpha / A;
        b0 = (float) ((1.0 + alpha * A) / n);
        b1 = (float) (-2.0 * std::cos (w) / n);
        b2 = (float) ((1.0 - alpha * A) / n);
        a1 = b1;
        a2 = (float) ((1.0 - alpha / A) / n);
    }

    double magnitudeDb (double w) const
    {
        const std::complex<double> z1 = std::polar (1.0, -w), z2 = z1 * z1;
        const auto num = (double) b0 + (double) b1 * z1 + (double) b2 * z2;
        const auto den = 1.0 + (double) a1 * z1 + (double) a2 * z2;
        return 20.0 * std::log10 (std::abs (num / den));
    }
};
} // namespace

GraphicEQ::GraphicEQ (juce::AudioProcessorValueTreeState& t) : tree (t)
{
    for (int i = 0; i < numBands; ++i)
    {
        auto* s = sliders.add (new juce::Slider());
        s->setSliderStyle (juce::Slider::LinearVertical);
        s->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        s->setColour (juce::Slider::trackColourId, Colours::filter);
        s->setPopupDisplayEnabled (true, true, nullptr, hoverMs);
        s->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
        s->onValueChange = [this] { repaint (area); };
        addAndMakeVisible (s);
        if (tree.getParameter (bandId (i)) != nullptr)
            attachments.push_back (std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, bandId (i), *s));
    }
}

GraphicEQ::~GraphicEQ() { attachments.clear(); }

float GraphicEQ::bandFrequency (int band) { return 25.0f * std::pow (640.0f, (float) band / 19.0f); }

juce::String GraphicEQ::bandLabel (int band)
{
    const float f = bandFrequency (band);
    if (f < 1000.0f)
        return juce::String ((int) std::nearbyint (f));
    if (f < 10000.0f)
        return juce::String (f / 1000.0f, 1) + "k";
    return juce::String ((int) std::nearbyint (f / 1000.0f)) + "k";
}

std::array<float, GraphicEQ::numBands> GraphicEQ::gains() const
{
    std::array<float, numBands> g {};
    for (int i = 0; i < numBands; ++i)
        g[(size_t) i] = (float) sliders[i]->getValue();
    return g;
}

juce::Path GraphicEQ::responseCurve (juce::Rectangle<float> b, const std::array<float, numBands>& gainsDb)
{
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float stripH = juce::jmin (h, 16.0f);
    const float ch = h - stripH;
    const float midY = y + ch / 2.0f;
    const float colW = w / (float) numBands;

    std::vector<BandFilter> bands;
    bands.reserve (numBands);
    for (int i = 0; i < numBands; ++i)
        bands.emplace_back (bandFrequency (i), gainsDb[(size_t) i]);

    juce::Path curve;
    bool started = false;
    for (float px = x; px <= x + w; px += 2.0f)
    {
        const double freq = 25.0 * std::pow (640.0, (double) (px - x - colW / 2.0f) / (double) (w - colW));
        if (freq < 15.0 || freq > 22000.0)
            continue;
        const double wn = juce::MathConstants<double>::twoPi * freq / drawRate;
        double sum = 0.0;
        for (const auto& f : bands)
            if (f.active)
                sum += f.magnitudeDb (wn);
        const float py = midY - ((float) juce::jlimit (-15.0, 15.0, sum) / 15.0f) * (ch / 2.0f - 10.0f);
        if (! started)
            curve.startNewSubPath (px, py);
        else
            curve.lineTo (px, py);
        started = true;
    }
    return curve;
}

void GraphicEQ::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    const float stripH = juce::jmin (h, 16.0f);
    const float ch = h - stripH;
    const float midY = y + ch / 2.0f;
    const float colW = w / (float) numBands;

    g.setColour (fieldBg());
    g.fillRoundedRectangle ({ x, y, w, ch }, 5.0f);

    const auto curve = responseCurve (b, gains());
    auto fill = curve;
    if (! curve.isEmpty())
    {
        fill.lineTo (x + w, midY);
        fill.lineTo (x, midY);
        fill.closeSubPath();
    }

    g.setColour (juce::Colours::white.withAlpha (0.05f));
    g.drawHorizontalLine ((int) midY, x + 4.0f, x + w - 4.0f);
    g.setColour (Colours::filter.withAlpha (0.08f));
    g.fillPath (fill);
    g.setColour (Colours::filter.withAlpha (0.55f));
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    g.setColour (Colours::dimText);
    g.setFont (uiFont (10.5f, true));
    for (int i = 0; i < numBands; ++i)
        g.drawText (bandLabel (i), juce::Rectangle<float> (x + (float) i * colW, y + ch, colW, 16.0f), juce::Justification::centred, true);
}

void GraphicEQ::resized()
{
    area = getLocalBounds();
    const int stripH = juce::jmin (getHeight(), 16);
    const float colW = (float) getWidth() / (float) numBands;
    for (int i = 0; i < numBands; ++i)
        sliders[i]->setBounds (juce::roundToInt ((float) area.getX() + (float) i * colW), area.getY(), juce::roundToInt (colW),
                               getHeight() - stripH);
}

void GraphicEQ::flatten()
{
    for (int i = 0; i < numBands; ++i)
        if (auto* p = tree.getParameter (bandId (i)))
            p->setValueNotifyingHost (p->getDefaultValue());
}
} // namespace zui
