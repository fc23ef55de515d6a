/*
 * Turns numbers and stored texts into values a parameter can hold, and writes them to live
 * parameters or into a saved tree. The path for a stored value ends in the numeric overload of
 * checkedPlainValue, which deals with non-finite numbers first, then the range, then the step.
 * checkStateTree belongs before a tree is applied; settleSteppedParameters works afterwards, on
 * the positions the parameters then hold.
 */
#include "core/OutsideValues.h"
#include <cmath>
#include <cstdlib>

namespace zuno
{
namespace
{
bool isStepped (const juce::RangedAudioParameter& param) noexcept
{
    return param.getNormalisableRange().interval > 0.0f || param.isBoolean() || param.isDiscrete();
}

// JUCE keeps the default as a normalised position, so it is converted before use as a plain value.
float defaultPlain (const juce::RangedAudioParameter& param) noexcept
{
    return param.convertFrom0to1 (param.getDefaultValue());
}

// The whole text must be one number (surrounding blanks allowed).
bool parseNumber (const juce::String& text, double& out)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    // strtod also accepts "nan" and "inf" and turns an overflowing "1e999" into infinity; these
    // count as numbers here and become the default in the numeric overload.
    out = std::strtod (utf8.c_str(), &end);
    return end != nullptr && end != utf8.c_str() && *end == '\0';
}
} // namespace

float checkedPlainValue (const juce::RangedAudioParameter& param, double plain) noexcept
{
    if (! std::isfinite (plain))
        return defaultPlain (param);
    const auto& range = param.getNormalisableRange();
    const double clamped = juce::jlimit ((double) range.start, (double) range.end, plain);
    if (! isStepped (param))
        return (float) clamped;
    // Steps are counted from the range's start: for -12 to 12, -0.4 is 11.6 steps up, rounds to 12
    // and gives 0.
    const double step = range.interval > 0.0f ? (double) range.interval : 1.0;
    const double snapped = range.start + std::round ((clamped - range.start) / step) * step;
    // Rounding can pass the end when the range is not a whole number of steps long.
    return (float) juce::jlimit ((double) range.start, (double) range.end, snapped);
}

float checkedPlainValue (const juce::RangedAudioParameter& param, const juce::var& stored)
{
    double v = 0.0;
    if (stored.isString())
    {
        if (! parseNumber (stored.toString(), v))
            return defaultPlain (param);
    }
    else if (stored.isInt() || stored.isInt64() || stored.isDouble() || stored.isBool())
        v = (double) stored;
    else
        return defaultPlain (param);
    return checkedPlainValue (param, v);
}

void setOutsideValue (juce::RangedAudioParameter& param, double plain)
{
    const float target = param.convertTo0to1 (checkedPlainValue (param, plain));
    if (param.getValue() != target)
        param.setValueNotifyingHost (target);
}

void checkStateTree (const juce::AudioProcessorValueTreeState& state, juce::ValueTree& tree)
{
    static const juce::Identifier paramType ("PARAM"), idName ("id"), valueName ("value");
    for (auto child : tree)
    {
        if (! child.hasType (paramType))
            continue;
        auto* param = state.getParameter (child.getProperty (idName).toString());
        if (param == nullptr)
            continue;
        // A missing value property reads as void and so becomes the default.
        child.setProperty (valueName, checkedPlainValue (*param, child.getProperty (valueName)), nullptr);
    }
}

void settleSteppedParameters (juce::AudioProcessor& processor)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && isStepped (*ranged))
        {
            const float exact = ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue()));
            if (ranged->getValue() != exact)
                ranged->setValueNotifyingHost (exact);
        }
}
} // namespace zuno
