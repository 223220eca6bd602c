#include "shell/webkitgtk/filo.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace orvane::shell {

namespace {

// The queue is guarded by a standard mutex rather than only by GLib's own
// locking: the hand-over of each piece of work from a worker thread to the
// main thread is then visible to the thread sanitizer too.
std::mutex guardia;
std::deque<std::function<void()>> coda;

gboolean svuota(gpointer) {
    std::deque<std::function<void()>> pronti;
    {
        std::lock_guard lock(guardia);
        pronti.swap(coda);
    }
    for (auto& lavoro : pronti)
        lavoro();
    return G_SOURCE_REMOVE;
}

} // namespace

void sul_filo_principale(std::function<void()> lavoro) {
    bool sveglia;
    {
        std::lock_guard lock(guardia);
        sveglia = coda.empty();
        coda.push_back(std::move(lavoro));
    }
    // One wake-up per batch: the main loop empties the whole queue at once.
    if (sveglia)
        g_idle_add_full(G_PRIORITY_DEFAULT, svuota, nullptr, nullptr);
}

} // namespace orvane::shell
