#include "pages/Pages.h"

namespace zui
{
namespace
{
// A page whose controls are not built yet: an empty area named after itself.
class EmptyPage : public PageBase
{
public:
    EmptyPage (ZunoVSTProcessor& p, const juce::String& name) : PageBase (p)
    {
        setName (name);
        setInterceptsMouseClicks (false, true);
    }
};
} // namespace

std::unique_ptr<PageBase> createPage (int index, ZunoVSTProcessor& proc)
{
    switch (index)
    {
        case 2: return pages::makeDrumPage (proc);
        case 3: return pages::makePadsPage (proc);
        case 4: return pages::makeMixerPage (proc);
        case 5: return pages::makeFxPage (proc);
        case 6: return pages::makeRecPage (proc);
        case 7: return pages::makeAtemPage (proc);
        case 8: return pages::makeStreamPage (proc);
        case 9: return pages::makeSongPage (proc);
        default: return nullptr;
    }
}
} // namespace zui
