// The proxy's answer to CONNECT, as any program that took the proxy's place
// could write it: any bytes. Oracle: an accepted answer's status is the three
// digits of its status line, the tunnel opens on 2xx alone, and every
// challenge has a scheme of one token (RFC 9110's characters) in lower case.
#include "fuzz/comune.hpp"
#include "ponte/proxy.hpp"

#include <fmt/format.h>

#include <cctype>
#include <string>

using orvane::ponte::leggi_risposta_proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    const std::string_view testo(reinterpret_cast<const char*>(dati), n);
    const auto r = leggi_risposta_proxy(testo);
    if (!r)
        return 0;
    VERIFICA(testo.starts_with("HTTP/"));
    const auto spazio = testo.find(' ');
    VERIFICA(spazio != std::string_view::npos);
    VERIFICA(testo.substr(spazio + 1, 3) == fmt::format("{:03}", r->stato));
    VERIFICA(r->tunnel_aperto() == (r->stato / 100 == 2));
    for (const auto& s : r->sfide) {
        VERIFICA(!s.schema.empty());
        for (const char c : s.schema) {
            const auto u = static_cast<unsigned char>(c);
            VERIFICA(!std::isupper(u) &&
                     (std::isalnum(u) ||
                      std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos));
        }
    }
    return 0;
}
