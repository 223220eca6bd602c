/*
 * Lets a page load go on after a certificate error when one of the compiled-in roots vouches for
 * the server. The roots are parsed once, on first need; the handler checks the failed certificate
 * against them, records an exception for that host in the view's context and loads the address
 * again. Returning FALSE leaves the failure to WebKit.
 */
#include "shell/webkitgtk/tls.hpp"

#include "shell/webkitgtk/incorporati.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

namespace {

const std::vector<GTlsCertificate*>& radici() {
    static const std::vector<GTlsCertificate*> elenco = [] {
        std::vector<GTlsCertificate*> trovate;
        constexpr std::string_view inizio = "-----BEGIN CERTIFICATE-----";
        constexpr std::string_view fine = "-----END CERTIFICATE-----";
        std::string_view resto = radici_pagina;
        for (auto a = resto.find(inizio); a != std::string_view::npos; a = resto.find(inizio)) {
            const auto b = resto.find(fine, a);
            if (b == std::string_view::npos)
                break;
            // The cut includes the end marker, which is 25 characters long: with a = 10 and b =
            // 100 it takes 115 characters, and 125 are then dropped from the rest.
            const std::string pem(resto.substr(a, b + fine.size() - a));
            // A block that does not parse is skipped, and the ones after it still count.
            if (auto* c = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr))
                trovate.push_back(c);
            resto.remove_prefix(b + fine.size());
        }
        return trovate;
    }();
    return elenco;
}

} // namespace

gboolean fida_radici_extra(WebKitWebView* vista, gchar* indirizzo, GTlsCertificate* certificato,
                           GTlsCertificateFlags errori, gpointer) {
    // Only an unknown issuer may be overruled, and only by one of our roots:
    // a wrong name, an expired or revoked certificate stays an error.
    if (errori != G_TLS_CERTIFICATE_UNKNOWN_CA || radici().empty())
        return FALSE;
    GUri* uri = g_uri_parse(indirizzo, G_URI_FLAGS_NONE, nullptr);
    if (!uri)
        return FALSE;
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    g_uri_unref(uri);
    GSocketConnectable* identita = g_network_address_new(host.c_str(), 0);
    bool fidato = false;
    // Zero means no error at all, the host name included, as identita is passed along.
    for (auto* radice : radici())
        fidato = fidato || g_tls_certificate_verify(certificato, identita, radice) == 0;
    g_object_unref(identita);
    if (!fidato)
        return FALSE;
    // This must come before the reload, which would otherwise fail on the same certificate again.
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(vista),
                                                      certificato, host.c_str());
    webkit_web_view_load_uri(vista, indirizzo);
    return TRUE;
}

} // namespace orvane::shell
