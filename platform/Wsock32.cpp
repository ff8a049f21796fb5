// The built-in "wsock32.dll": Windows Sockets over BSD sockets.
#include "platform/Modules.h"

namespace tw {

const BuiltinModule& Wsock32Module() {
    static const BuiltinModule module{"wsock32.dll", {}};
    return module;
}

} // namespace tw
