#pragma once
// Makers of the editor pages, one per page file; only the page factory calls them.
#include "pages/PageKit.h"

namespace zui::pages
{
std::unique_ptr<PageBase> makeDrumPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeSongPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeMixerPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeFxPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeRecPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makePadsPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeAtemPage (ZunoVSTProcessor&);
std::unique_ptr<PageBase> makeStreamPage (ZunoVSTProcessor&);
} // namespace zui::pages
