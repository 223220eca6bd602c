// The proxy choice where the environment holds it, as curl reads it. There
// is no single sign-on towards a proxy here: Basic credentials come with the
// proxy's address.
#include "ponte/proxy.hpp"

#include <cstdlib>

namespace orvane::ponte {

struct AccessoSistema::Stato {};

AccessoSistema::AccessoSistema(const Proxy&, const std::string&) {}
AccessoSistema::~AccessoSistema() = default;

std::optional<std::string> AccessoSistema::risposta(const RispostaProxy&) {
    return std::nullopt;
}

SceltaProxy scegli_proxy(std::string_view url_relay) {
    const auto d = destinazione(url_relay);
    if (!d)
        return {};
    return proxy_da_variabili(d.valore(), [](const char* nome) -> std::optional<std::string> {
        if (const char* valore = std::getenv(nome))
            return std::string(valore);
        return std::nullopt;
    });
}

// Reading the environment needs no network: the full choice is already quick.
SceltaProxy scelta_senza_rete(std::string_view url_relay) {
    return scegli_proxy(url_relay);
}

} // namespace orvane::ponte
