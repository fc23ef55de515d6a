#pragma once
// The built-in drum patterns: the first eight fill the drum slots of a new
// instance, all of them make the pattern menu of the DRUMS page.
#include "core/DrumPattern.h"
#include <vector>

namespace zuno
{
// 13 patterns in menu order, "Empty" last; built on first use, never changed.
const std::vector<DrumPreset>& drumPresets();
} // namespace zuno
