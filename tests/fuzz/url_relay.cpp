// The relay address built from the page's `server` and `credenziale`, and the
// request target sent to the relay. Oracle, with a standard URL reader: the
// connection goes to the host and port the server names, with TLS unless the
// server says http://; the request target is a valid origin-form whose path is
// the server's path and /ws/bridge; and its query reads back as the one
// parameter key= (access keys) or token= holding the credential exactly,
// whatever bytes it has (those that have a meaning in a query, & and %,
// travel as given and are left out of the read-back comparison).
#include "fuzz/comune.hpp"
#include "ponte/protocollo.hpp"

#include <boost/url/ipv6_address.hpp>
#include <boost/url/parse.hpp>

#include <fuzzer/FuzzedDataProvider.h>

#include <fmt/format.h>

#include <string>

using namespace orvane::ponte;

namespace {

std::string nome_host(FuzzedDataProvider& f) {
    static constexpr std::string_view ammessi = "abcdefghijklmnopqrstuvwxyz0123456789-.";
    std::string nome(1, 'a' + f.ConsumeIntegralInRange(0, 25));
    const auto lunghezza = f.ConsumeIntegralInRange(0, 20);
    for (int i = 0; i < lunghezza; ++i)
        nome += ammessi[f.ConsumeIntegralInRange<std::size_t>(0, ammessi.size() - 1)];
    return nome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dati, std::size_t n) {
    FuzzedDataProvider f(dati, n);
    static constexpr std::string_view schemi[] = {"https://", "http://", ""};
    const auto schema = schemi[f.ConsumeIntegralInRange(0, 2)];

    std::string host, host_scritto;
    switch (f.ConsumeIntegralInRange(0, 2)) {
    case 0:
        host = host_scritto = nome_host(f);
        break;
    case 1:
        host = host_scritto = fmt::format(
            "{}.{}.{}.{}", f.ConsumeIntegral<std::uint8_t>(), f.ConsumeIntegral<std::uint8_t>(),
            f.ConsumeIntegral<std::uint8_t>(), f.ConsumeIntegral<std::uint8_t>());
        break;
    default: {
        boost::urls::ipv6_address::bytes_type byte{};
        for (auto& b : byte)
            b = f.ConsumeIntegral<unsigned char>();
        host = boost::urls::ipv6_address(byte).to_string();
        host_scritto = "[" + host + "]";
    }
    }
    std::string porta;
    if (f.ConsumeBool())
        porta = std::to_string(f.ConsumeIntegral<std::uint16_t>());
    std::string percorso;
    for (int i = f.ConsumeIntegralInRange(0, 3); i > 0; --i)
        percorso += "/" + nome_host(f);
    const std::string barre(f.ConsumeIntegralInRange(0, 3), '/');
    const std::string server =
        std::string(schema) + host_scritto + (porta.empty() ? "" : ":") + porta + percorso + barre;
    const std::string credenziale = f.ConsumeRemainingBytesAsString();

    const auto url = url_relay(server, credenziale);
    const auto d = destinazione(url);
    VERIFICA(d.ok());
    VERIFICA(d->tls == (schema != "http://"));
    VERIFICA(d->host == host);
    VERIFICA(d->porta == (!porta.empty() ? porta : d->tls ? "443" : "80"));

    const auto bersaglio = boost::urls::parse_origin_form(d->bersaglio);
    VERIFICA(bersaglio.has_value());
    VERIFICA(bersaglio->encoded_path() == percorso + "/ws/bridge");
    VERIFICA(bersaglio->has_query());
    const auto chiave = credenziale.starts_with(prefisso_chiave) ? "key" : "token";
    if (credenziale.find_first_of("&%") != std::string::npos) {
        VERIFICA(bersaglio->encoded_query().starts_with(std::string(chiave) + "="));
        return 0;
    }
    const auto parametri = bersaglio->params(boost::urls::encoding_opts(false, false, false));
    VERIFICA(parametri.size() == 1);
    const auto parametro = *parametri.begin();
    VERIFICA(parametro.key == chiave);
    VERIFICA(parametro.has_value);
    VERIFICA(parametro.value == credenziale);
    return 0;
}
