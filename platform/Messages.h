// Thread message queues, hidden windows and timers.
#pragma once

namespace tw {

// Dispatches everything pending for the calling thread's message queue.
void ProcessMessages();

} // namespace tw
