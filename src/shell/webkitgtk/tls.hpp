#pragma once
// Trust for the console page beyond the system's store: the extra roots that
// a test or demo build compiles in (none in the product).

#include <webkit2/webkit2.h>

namespace orvane::shell {

// Handler of WebKitWebView::load-failed-with-tls-errors.
gboolean fida_radici_extra(WebKitWebView* vista, gchar* indirizzo, GTlsCertificate* certificato,
                           GTlsCertificateFlags errori, gpointer);

} // namespace orvane::shell
