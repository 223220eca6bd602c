#include "main/shell/webkitgtk/filo.hpp"

#include <glib.h>

#include <utility>

namespace orvane::shell {

void sul_filo_principale(std::function<void()> lavoro) {
    auto* preso = new std::function<void()>(std::move(lavoro));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer dati) -> gboolean {
            (*static_cast<std::function<void()>*>(dati))();
            return G_SOURCE_REMOVE;
        },
        preso, [](gpointer dati) { delete static_cast<std::function<void()>*>(dati); });
}

} // namespace orvane::shell
