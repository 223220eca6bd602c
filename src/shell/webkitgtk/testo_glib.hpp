#pragma once
// A text GLib allocated, freed with it.

#include <memory>

#include <glib.h>

namespace orvane::shell {

struct LiberaGlib {
    void operator()(gchar* testo) const { g_free(testo); }
};
using Testo = std::unique_ptr<gchar, LiberaGlib>;

} // namespace orvane::shell
