#pragma once
// Where a component's origin falls within a pixel of the context it is drawn
// into, for pictures kept at the window's own pixels and laid on again as
// plain copies.
#include <juce_gui_basics/juce_gui_basics.h>
#include <cmath>

namespace zui
{
// The fraction of a pixel by which the component's origin lies past a pixel
// corner, at `scale` pixels per unit of the component. The context's scale
// is its own; the place follows from the component's position in its window,
// whose corner lies on a pixel corner of whatever the window is drawn into.
inline juce::Point<float> pixelPhase (const juce::Component& c, float scale)
{
    const auto* top = c.getTopLevelComponent();
    const auto origin = top->getLocalPoint (&c, juce::Point<float>());
    const float toTop = top->getLocalPoint (&c, juce::Point<float> (1.0f, 0.0f)).getDistanceFrom (origin);
    const auto at = origin * (toTop > 0.0f ? scale / toTop : scale);
    const juce::Point<float> phase { at.x - std::floor (at.x), at.y - std::floor (at.y) };
    return std::isfinite (phase.x) && std::isfinite (phase.y) ? phase : juce::Point<float>();
}
} // namespace zui
