#pragma once
// A real squid for the bridge's proxy tests (tools/squid_prova.py), one
// instance per test on a port of its own; it ends with this object.

#include "supporto/ambiente.hpp"
#include "supporto/processo.hpp"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::prova {

struct OpzioniSquid {
    std::string basic;            // "user:password": CONNECT only with these
    bool ntlm = false;            // CONNECT only after an NTLM exchange (any user)
    std::uint16_t solo_porta = 0; // CONNECT only to this port; 403 for others
    bool negoziazione = false;    // with ntlm: Negotiate offered first, never accepted
};

class SquidProva {
public:
    explicit SquidProva(OpzioniSquid opzioni = {});
    ~SquidProva();
    SquidProva(const SquidProva&) = delete;
    SquidProva& operator=(const SquidProva&) = delete;

    std::uint16_t porta() const { return porta_; }
    // The address of its PAC file, served over plain HTTP.
    std::string indirizzo_pac() const;
    // squid's access log as it stands.
    std::string accessi() const;
    // How many tunnels to `destinazione` (host:port) for `utente` ("-": no
    // user) the access log lists. squid writes a tunnel's line when it ends.
    std::size_t tunnel(const std::string& destinazione, const std::string& utente = "-") const;
    // Polls the log until it lists at least `quanti` such tunnels or time
    // runs out; returns the last count either way.
    std::size_t aspetta_tunnel(const std::string& destinazione, const std::string& utente,
                               std::size_t quanti,
                               std::chrono::milliseconds limite = std::chrono::seconds(20)) const;

    // True where squid is installed for the tests to run.
    static bool disponibile();

private:
    std::optional<Processo> processo_;
    std::uint16_t porta_ = 0;
    std::uint16_t controllo_ = 0;
};

// The proxy variables of the environment for the length of a test: every
// one of them is taken away, the given ones set, and all put back at the end.
class VariabiliProxy {
public:
    explicit VariabiliProxy(std::initializer_list<std::pair<std::string, std::string>> valori);

private:
    AmbienteProvvisorio ambiente_;
};

} // namespace orvane::prova
