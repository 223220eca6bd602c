#pragma once
// The one way back to the GTK main thread: command answers arrive on the run
// time's worker threads, and GTK and WebKit may only be touched from the
// thread that runs the main loop.

#include <functional>

namespace orvane::shell {

// Queues the work on the main loop; safe from any thread. Work queued after
// the loop has ended never runs.
void sul_filo_principale(std::function<void()> lavoro);

} // namespace orvane::shell
