#pragma once
// The sounds whose values were set by ear rather than designed from their names.
#include <utility>
#include <vector>

namespace zuno
{
struct HandPreset
{
    const char* name;
    const char* pattern; // 16 step tokens
    std::vector<std::pair<const char*, float>> params; // plain values, applied in order
};

// The 15 hand-written presets, in table order.
const std::vector<HandPreset>& handPresets();
} // namespace zuno
