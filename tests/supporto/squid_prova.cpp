#include "supporto/squid_prova.hpp"
#include "supporto/rete.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvane::prova {

SquidProva::SquidProva(OpzioniSquid o) {
    std::vector<std::string> argomenti{"/usr/bin/python3", ORVANE_SORGENTI "/tools/squid_prova.py"};
    if (!o.basic.empty())
        argomenti.insert(argomenti.end(), {"--basic", o.basic});
    if (o.ntlm)
        argomenti.push_back("--ntlm");
    if (o.negoziazione)
        argomenti.push_back("--negoziazione");
    if (o.solo_porta)
        argomenti.insert(argomenti.end(), {"--solo-porta", std::to_string(o.solo_porta)});
    processo_.emplace(std::move(argomenti));
    // squid takes a few seconds to start on a busy machine.
    const auto riga = processo_->riga(std::chrono::seconds(60));
    unsigned porta = 0, controllo = 0;
    if (!riga || std::sscanf(riga->c_str(), "PORTA %u %u", &porta, &controllo) != 2)
        throw std::runtime_error("squid did not start: " + riga.value_or("") +
                                 processo_->resto(std::chrono::seconds(1)));
    porta_ = static_cast<std::uint16_t>(porta);
    controllo_ = static_cast<std::uint16_t>(controllo);
}

SquidProva::~SquidProva() = default;

std::string SquidProva::indirizzo_pac() const {
    return fmt::format("http://127.0.0.1:{}/proxy.pac", controllo_);
}

std::string SquidProva::accessi() const {
    return richiesta_http(controllo_, "/accessi");
}

std::size_t SquidProva::tunnel(const std::string& destinazione, const std::string& utente) const {
    std::istringstream righe(accessi());
    std::size_t n = 0;
    const auto richiesta = fmt::format(" CONNECT {} {} ", destinazione, utente);
    for (std::string riga; std::getline(righe, riga);)
        n += riga.find(" TCP_TUNNEL/200 ") != std::string::npos &&
             riga.find(richiesta) != std::string::npos;
    return n;
}

std::size_t SquidProva::aspetta_tunnel(const std::string& destinazione, const std::string& utente,
                                       std::size_t quanti, std::chrono::milliseconds limite) const {
    const auto fine = std::chrono::steady_clock::now() + limite;
    for (;;) {
        const auto n = tunnel(destinazione, utente);
        if (n >= quanti || std::chrono::steady_clock::now() > fine)
            return n;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool SquidProva::disponibile() {
    return esegui_comando("test -x /usr/sbin/squid && test -x /usr/bin/htpasswd").codice == 0;
}

VariabiliProxy::VariabiliProxy(std::initializer_list<std::pair<std::string, std::string>> valori) {
    for (const char* nome : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ambiente_.imposta(nome, std::nullopt);
    }
    for (const auto& [nome, valore] : valori)
        ambiente_.imposta(nome, valore);
}

} // namespace orvane::prova
