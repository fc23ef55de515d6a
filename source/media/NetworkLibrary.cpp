#include "media/NetworkLibrary.h"
#include <dlfcn.h>
#include <initializer_list>

namespace zuno
{
bool openNetworkLibrary() noexcept
{
    // The names, in order, that the framework's own loader tries: it then
    // finds the same library already open. Never closed (nor unloaded when
    // the framework closes its handle at exit).
    static const bool opened = [] {
        for (const char* name : { "libcurl.so", "libcurl.so.4", "libcurl.so.3" })
            if (dlopen (name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) != nullptr)
                return true;
        return false;
    }();
    return opened;
}
} // namespace zuno
