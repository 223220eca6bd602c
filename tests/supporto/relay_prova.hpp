#pragma once
// A Python relay for tests (tools/relay_prova.py, or the hand-written
// tools/relay_grezzo.py) as a child process: it lives as long as this object,
// which also reads what the relay recorded.

#include "supporto/processo.hpp"

#include <boost/json/array.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvane::prova {

struct OpzioniRelay {
    std::string credenziale = "segreto";
    std::string certificato; // empty: plain ws
    std::string chiave;
    std::string programma = "relay_prova.py"; // in tools/
};

class RelayProva {
public:
    explicit RelayProva(OpzioniRelay opzioni = {});
    ~RelayProva();
    RelayProva(const RelayProva&) = delete;
    RelayProva& operator=(const RelayProva&) = delete;

    std::uint16_t porta() const { return porta_; }
    // The `server` argument of a bridge start that leads to this relay.
    std::string server(std::string host = "127.0.0.1") const;

    // Every WebSocket connection the relay has seen, oldest first.
    boost::json::array connessioni() const;
    // The connections whose attach message names `id`.
    boost::json::array connessioni_di(const std::string& id) const;
    // Polls the relay's record until `condizione` holds or time runs out;
    // returns the last record either way.
    boost::json::array aspetta(const std::string& id,
                               const std::function<bool(const boost::json::array&)>& condizione,
                               std::chrono::milliseconds limite = std::chrono::seconds(10)) const;
    void cambia_credenziale(const std::string& nuova) const;
    // The relay's process id (relay_prova.py only), to freeze and thaw it.
    long pid() const;

private:
    std::string chiedi(const std::string& percorso) const;
    std::optional<Processo> processo_; // the relay ends when its input closes
    std::uint16_t porta_ = 0;
};

} // namespace orvane::prova
