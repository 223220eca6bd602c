#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/json/parse.hpp>

#include <fmt/format.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::prova {

namespace json = boost::json;

RelayProva::RelayProva(OpzioniRelay o) {
    std::vector<std::string> argomenti{"/usr/bin/python3", ORVANE_SORGENTI "/tools/" + o.programma,
                                       "--credenziale", o.credenziale};
    if (!o.certificato.empty()) {
        argomenti.insert(argomenti.end(), {"--certificato", o.certificato, "--chiave", o.chiave});
    }
    processo_.emplace(std::move(argomenti));
    const auto riga = processo_->riga(std::chrono::seconds(20));
    if (!riga || !riga->starts_with("PORTA "))
        throw std::runtime_error("the test relay did not report its port: " + riga.value_or("") +
                                 processo_->resto(std::chrono::seconds(1)));
    porta_ = static_cast<std::uint16_t>(std::stoi(riga->substr(6)));
}

RelayProva::~RelayProva() = default;

std::string RelayProva::server(std::string host) const {
    return fmt::format("http://{}:{}", host, porta_);
}

std::string RelayProva::chiedi(const std::string& percorso) const {
    return richiesta_http(porta_, percorso);
}

json::array RelayProva::connessioni() const {
    return json::parse(chiedi("/controllo/connessioni")).as_array();
}

json::array RelayProva::connessioni_di(const std::string& id) const {
    json::array scelte;
    for (auto& c : connessioni()) {
        const auto& attacco = c.as_object().at("attacco");
        if (attacco.is_string() &&
            json::parse(attacco.as_string()).as_object().at("id").as_string() == id)
            scelte.push_back(c);
    }
    return scelte;
}

json::array RelayProva::aspetta(const std::string& id,
                                const std::function<bool(const json::array&)>& condizione,
                                std::chrono::milliseconds limite) const {
    const auto fine = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto c = connessioni_di(id);
        if (condizione(c) || std::chrono::steady_clock::now() > fine)
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

long RelayProva::pid() const {
    return static_cast<long>(
        json::parse(chiedi("/controllo/pid")).as_object().at("pid").as_int64());
}

void RelayProva::cambia_credenziale(const std::string& nuova) const {
    chiedi("/controllo/credenziale?v=" + nuova);
}

} // namespace orvane::prova
