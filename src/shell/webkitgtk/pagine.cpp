/*
 * Answers page requests for the local scheme out of a resource bundle held in memory, with no file
 * or network access. Registration ties servi to the scheme in one web context; each request's path
 * then becomes a key into the bundle, and the request ends with the bytes found or with an error.
 * The bundle is opened by the first request, not at registration.
 */
#include "shell/webkitgtk/pagine.hpp"

#include "shell/webkitgtk/incorporati.hpp"

#include <gio/gio.h>

#include <string>

namespace orvane::shell {

namespace {

constexpr const char* radice_risorse = "/orvane/ui";

// Null when the data cannot be read as a bundle; that result is kept too, so every later request
// ends as not found.
GResource* risorse() {
    // Made once and kept for the life of the process, like the data it reads.
    static GResource* pacchetto = [] {
        GBytes* dati = g_bytes_new_static(pagine_locali.data(), pagine_locali.size());
        GResource* r = g_resource_new_from_data(dati, nullptr);
        g_bytes_unref(dati);
        return r;
    }();
    return pacchetto;
}

const char* tipo_contenuto(const std::string& percorso) {
    // The match is case-sensitive: "/app.js" gives text/javascript, while "/APP.JS" or "/logo.svg"
    // falls through to the generic type.
    if (percorso.ends_with(".html"))
        return "text/html";
    if (percorso.ends_with(".js"))
        return "text/javascript";
    if (percorso.ends_with(".css"))
        return "text/css";
    return "application/octet-stream";
}

void servi(WebKitURISchemeRequest* richiesta, gpointer) {
    const std::string percorso = webkit_uri_scheme_request_get_path(richiesta);
    // The path brings its own leading slash: "/index.html" becomes "/orvane/ui/index.html".
    const std::string chiave = radice_risorse + percorso;
    GError* errore = nullptr;
    GBytes* contenuto = risorse() ? g_resource_lookup_data(risorse(), chiave.c_str(),
                                                           G_RESOURCE_LOOKUP_FLAGS_NONE, &errore)
                                  : nullptr;
    if (!contenuto) {
        GError* assente =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", percorso.c_str());
        webkit_uri_scheme_request_finish_error(richiesta, assente);
        g_error_free(assente);
        // Still null when there was no bundle to search, since the lookup was then skipped.
        if (errore)
            g_error_free(errore);
        return;
    }
    GInputStream* flusso = g_memory_input_stream_new_from_bytes(contenuto);
    webkit_uri_scheme_request_finish(richiesta, flusso,
                                     static_cast<gint64>(g_bytes_get_size(contenuto)),
                                     tipo_contenuto(percorso));
    // The request holds its own reference to the stream, and the stream to the bytes, so both
    // local ones can go.
    g_object_unref(flusso);
    g_bytes_unref(contenuto);
}

} // namespace

void registra_pagine_locali(WebKitWebContext* contesto) {
    webkit_web_context_register_uri_scheme(contesto, schema_locale, servi, nullptr, nullptr);
    WebKitSecurityManager* sicurezza = webkit_web_context_get_security_manager(contesto);
    webkit_security_manager_register_uri_scheme_as_secure(sicurezza, schema_locale);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sicurezza, schema_locale);
}

} // namespace orvane::shell
