#include "core/ProductFolder.h"

namespace zuno
{
juce::File productFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("ZunoVST");
    dir.createDirectory();
    return dir;
}
} // namespace zuno
