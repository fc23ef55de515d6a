#pragma once
// The flat list of host parameters and the id helpers every subsystem uses.
#include <juce_audio_processors/juce_audio_processors.h>

namespace zuno
{
// Builds the 370 host parameters in their fixed order.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// "m" + slot + "_" + field, slot from 0 (fields "src", "dst", "amt").
juce::String modId (int i, const char* field);
// "s" + step + "_" + field, step from 0 (fields "note", "gate", "acc", "slide").
juce::String stepId (int i, const char* field);

// True for the master-section ids (low cut, EQs, compressor, saturation, width, limiter, loudness).
bool isMasterParam (const juce::String& id);
// False for the rack's ids (drums, mixer, sends, Out 2, effects, recording chain, oversampling quality).
bool isSynthParam (const juce::String& id);

// Choice texts shared by several parameters (item index = stored value).
// 14 note divisions "1/32" .. "4/1": l1_div, l2_div, dl_div, snd_b_div, fx_dl_div.
const juce::StringArray& divisionChoices();
// 5 step rates "1/8", "1/16", "1/32", "1/8T", "1/16T": seq_rate, dm_rate.
const juce::StringArray& rateChoices();
// 7 LFO shapes "Sine" .. "Smooth Rnd": l1_shape, l2_shape.
const juce::StringArray& lfoShapeChoices();
// 3 effect targets "Synth", "Drums", "Synth+Drums": the insert effects and the live effects.
const juce::StringArray& targetChoices();
// 16 modulation sources of the mod matrix ("---" first).
const juce::StringArray& modSourceChoices();
// 20 modulation destinations of the mod matrix ("---" first).
const juce::StringArray& modDestChoices();

// Centre frequency of graphic-EQ band 0..19: 25 x 640^(b / 19) Hz, in single precision.
float geqBandFrequency (int band);

// A value with a fixed number of decimals (none: the nearest whole number).
// A value that rounds to zero reads "0.0", never "-0.0".
juce::String decimalText (double value, int decimals);
} // namespace zuno
