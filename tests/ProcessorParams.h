#pragma once
// A processor's parameters set by their plain values, as a host's automation
// would set them.
#include "core/PluginProcessor.h"

namespace ztest
{
inline void setPlain (ZunoVSTProcessor& p, const char* id, float v)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (v));
}
} // namespace ztest
