#include "editor/Theme.h"
#include "ZunoFonts.h"
#include <array>

namespace zui
{
namespace
{
// One column per theme: Classic, Orange, Solara (monochrome), Zuno Groen.
struct Palette
{
    juce::uint32 bg, panel, panel2, text, dimText, osc, filter, env, mod, fx, seq, voice, meter, live;
};

constexpr std::array<Palette, numThemes> palettes { {
    { 0xff0e0f12, 0xff23262c, 0xff1b1d22, 0xffd9dde3, 0xff7d838d, 0xffff8a3d, 0xffc6ff3d,
      0xffffd23d, 0xff3dd8ff, 0xffff3da8, 0xffffe14d, 0xffb48cff, 0xffc6ff3d, 0xffff3d3d },
    { 0xff120c08, 0xff2a1d14, 0xff170f0a, 0xfff6ebe0, 0xffb39a86, 0xffff8a3d, 0xffff9f1c,
      0xffffc04d, 0xffffb36b, 0xffff6a3d, 0xffffd166, 0xffff7b54, 0xffff9f1c, 0xffff3d3d },
    { 0xff000000, 0xff000000, 0xff000000, 0xffffffff, 0xffd0d0d0, 0xffc6ff3d, 0xffc6ff3d,
      0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffc6ff3d, 0xffff4040 },
    { 0xff0a0e0a, 0xff161c16, 0xff0f140f, 0xffe6f4e3, 0xff8da689, 0xff7dff5a, 0xff38fd14,
      0xffc4ff3d, 0xff2ee6a6, 0xff00e5ff, 0xffe1ff4d, 0xff5cffb0, 0xff38fd14, 0xffff3d3d },
} };

// The two embedded faces, made on first use and released with the GUI
// framework (never by a static destructor, after FreeType has gone).
struct Faces : juce::DeletedAtShutdown
{
    juce::Typeface::Ptr regular = juce::Typeface::createSystemTypefaceFor (
        ZunoFonts::RobotoCondensedRegular_ttf, (size_t) ZunoFonts::RobotoCondensedRegular_ttfSize);
    juce::Typeface::Ptr bold = juce::Typeface::createSystemTypefaceFor (
        ZunoFonts::RobotoCondensedBold_ttf, (size_t) ZunoFonts::RobotoCondensedBold_ttfSize);

    ~Faces() override { clearSingletonInstance(); }
    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (Faces)
};
JUCE_IMPLEMENT_SINGLETON (Faces)
} // namespace

namespace Colours
{
juce::Colour bg { palettes[0].bg }, panel { palettes[0].panel }, panel2 { palettes[0].panel2 },
    text { palettes[0].text }, dimText { palettes[0].dimText }, osc { palettes[0].osc },
    filter { palettes[0].filter }, env { palettes[0].env }, mod { palettes[0].mod }, fx { palettes[0].fx },
    seq { palettes[0].seq }, voice { palettes[0].voice }, meter { palettes[0].meter }, live { palettes[0].live };
} // namespace Colours

int theme = 1;
float panelAlpha = 0.35f;

void applyTheme (int index)
{
    theme = juce::jlimit (0, numThemes - 1, index);
    const auto& p = palettes[(size_t) theme];
    using namespace Colours;
    bg = juce::Colour (p.bg);
    panel = juce::Colour (p.panel);
    panel2 = juce::Colour (p.panel2);
    text = juce::Colour (p.text);
    dimText = juce::Colour (p.dimText);
    osc = juce::Colour (p.osc);
    filter = juce::Colour (p.filter);
    env = juce::Colour (p.env);
    mod = juce::Colour (p.mod);
    fx = juce::Colour (p.fx);
    seq = juce::Colour (p.seq);
    voice = juce::Colour (p.voice);
    meter = juce::Colour (p.meter);
    live = juce::Colour (p.live);
}

juce::String themeName (int index)
{
    switch (index)
    {
        case 1: return "Orange";
        case 2: return "Solara";
        case 3: return "Zuno Groen";
        default: return "Classic";
    }
}

juce::Colour fieldBg()
{
    if (theme == monochromeTheme)
        return juce::Colours::black.withAlpha (0.35f);
    const float a = panelAlpha >= 1.0f ? 1.0f : juce::jlimit (0.45f, 1.0f, panelAlpha + 0.3f);
    return juce::Colour (Tone::fieldBase).withAlpha (a);
}

juce::Colour outlineCol()
{
    if (theme == orangeTheme)
        return juce::Colour (Tone::outlineOrange);
    if (theme == monochromeTheme)
        return juce::Colours::white.withAlpha (0.8f);
    return juce::Colour (Tone::outline);
}

float moduleAlpha()
{
    return theme == monochromeTheme ? juce::jmin (0.15f, panelAlpha) : panelAlpha;
}

juce::Typeface::Ptr uiTypeface (bool bold)
{
    auto* faces = Faces::getInstance();
    return bold ? faces->bold : faces->regular;
}

juce::Font uiFont (float height, bool bold)
{
    return juce::Font (uiTypeface (bold)).withHeight (height);
}
} // namespace zui
