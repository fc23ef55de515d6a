#pragma once
// The analyser strip: a 3D history (spectrum or waveform), a stereo view
// (vector scope with correlation, or a pitch-synchronised oscilloscope) and a
// 2D spectrum with the reference track's curve. It pulls the processor's two
// scope FIFOs on the message thread; it is their only reader.
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>
#include "editor/LineCanvas.h"
#include <array>
#include <vector>

class ZunoVSTProcessor;

namespace zui
{
class Visualizer : public juce::Component
{
public:
    static constexpr int numBands = 160;
    static constexpr int numRows = 40;
    static constexpr int fftOrder = 11;
    static constexpr int fftSize = 1 << fftOrder; // 2048
    static constexpr int historySize = 8192;
    static constexpr int readSize = 32768;
    static constexpr int vectorSize = 1024;
    static constexpr int traceSize = 512;

    explicit Visualizer (ZunoVSTProcessor&);
    ~Visualizer() override;

    // Pulls what arrived in both FIFOs, recomputes every display value and repaints.
    void update();

    // The long-term spectrum of a whole stereo track as 160 display values
    // (zeros for fewer than 2048 samples); at most 600 FFT frames, spread from
    // the start to the end of the track.
    static std::vector<float> averageSpectrum (const juce::AudioBuffer<float>& buffer, double sampleRate);

    // Band k's centre frequency: 20 Hz to 20 kHz on a log scale.
    static double bandFrequency (int k) noexcept;
    // Maps the magnitudes of a 2048-point transform (at least 1024 bins) to
    // display values 0..1: +4.5 dB per octave around 1 kHz, an 84 dB window.
    static void displaySpectrum (const float* magnitudes, double sampleRate, float* out) noexcept;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // Texts and colours the panels show for a state.
    static float panelFillAlpha (int theme, float panelAlpha);
    static juce::String correlationVerdict (float correlation);
    static juce::Colour correlationColour (float correlation);
    static juce::String loudnessText (float shortTermLufs);
    juce::String leftTitle() const;
    juce::String middleTitle() const;

    // What a panel painter draws: the parts that stay until the size, the
    // theme or the middle panel's view change (frames, grids, fixed labels),
    // the parts that follow the sound, or both in their order.
    enum class Layer { frames, live, both };

    void panelBg (juce::Graphics&, juce::Rectangle<float> area, const juce::String& title, juce::Colour accent,
                  Layer layer = Layer::both);
    void paint3D (juce::Graphics&, juce::Rectangle<float> area, Layer layer = Layer::both);
    void paintVector (juce::Graphics&, juce::Rectangle<float> area, Layer layer = Layer::both);
    void paintScope (juce::Graphics&, juce::Rectangle<float> area, Layer layer = Layer::both);
    void paintSpectrum (juce::Graphics&, juce::Rectangle<float> area, Layer layer = Layer::both);

    // The frames layer of all three panels, for a parent that keeps it in its
    // own background (in this component's coordinates).
    void paintFrames (juce::Graphics&);
    // The three panels' areas for the current size: left, middle, right.
    std::array<juce::Rectangle<float>, 3> panelAreas() const;
    // What a change of the sound redraws: the plots and the figures beside the titles.
    juce::RectangleList<int> liveAreas() const;
    void paintPanels (juce::Graphics&, const std::array<juce::Rectangle<float>, 3>& areas, Layer layer);
    // Set by a parent that paints the frames layer under this component itself.
    bool parentPaintsFrames = false;

    ZunoVSTProcessor& proc;
    std::vector<float> history;
    std::vector<float> monoRead;
    int historyPos = 0;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> fftData;
    std::vector<float> window;
    float spectrum[numBands] {};
    float spectrumRows[numRows][numBands] {};
    float waveRows[numRows][numBands] {};
    float scopeTrace[traceSize] {};
    int rowIndex = 0;
    bool showSpectrum3D = false;
    bool showVector = false;
    juce::Rectangle<float> panel3DArea;
    juce::Rectangle<float> middleArea;
    std::vector<std::array<float, 2>> stereoRead;
    std::vector<float> vectorL;
    std::vector<float> vectorR;
    int vectorPos = 0;
    float correlation = 1.0f;

    // Everything the live layer shows, in the order it is drawn, as of the
    // last repaint: a tick that would draw the same picture repaints nothing.
    std::vector<float> shown;

private:
    // The pixels of the context being painted: a local point p lies at
    // p x scale + offset, with the offset inside the first pixel.
    struct PixelGrid
    {
        float scale = 1.0f;
        juce::Point<float> offset;
        juce::Point<float> operator() (float x, float y) const noexcept { return { x * scale + offset.x, y * scale + offset.y }; }
    };
    // Readies the line canvas for the context's pixels, drawing only inside `clip` (local).
    PixelGrid beginLines (juce::Graphics&, juce::Rectangle<float> clip);
    // Lays what was drawn on the line canvas onto the context, pixel for pixel.
    void layLines (juce::Graphics&, const PixelGrid&);

    // The history rows and the scope trace are drawn here and laid on in one go.
    LineCanvas lines;

    void collectShown (std::vector<float>& out) const;
    void paintTitle (juce::Graphics&, juce::Rectangle<float> area, const juce::String& title);
    static std::vector<float> hannWindow();
    void pullStereo();
    void pullMono();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
};
} // namespace zui
