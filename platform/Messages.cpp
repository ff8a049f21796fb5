#include "platform/Messages.h"

namespace tw {

void ProcessMessages() {}

} // namespace tw
