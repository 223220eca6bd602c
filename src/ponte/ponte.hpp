#pragma once
// The running disk bridge and its start. Dropping a Ponte is what stops its
// bridge: the listener, every channel and every buffer of it end.

#include "comune/esito.hpp"
#include "ponte/relay.hpp"
#include "ponte/segnale.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace orvane::ponte {

// The latest failure of a channel to open, as "canale {}: {}". Shared by the
// bridge, its listener and its channels; read only to explain a later failure.
class SlotErrore {
public:
    void sostituisci(std::string testo);
    std::optional<std::string> copia() const;

private:
    mutable std::mutex m_;
    std::optional<std::string> testo_;
};

struct Ponte {
    std::string id;
    std::uint16_t porta = 0;
    Fermo fermo;
    std::shared_ptr<SlotErrore> ultimo_errore;
};

inline constexpr std::uint16_t porta_predefinita = 3260;

// Probes the relay, then listens on 127.0.0.1:porta_locale (0: the system
// chooses). Must be awaited from a task of the run time: the bridge's
// listener stays on that task's thread and its channels take the run time's
// threads in turn. `tempi` serves the probe and every channel.
boost::asio::awaitable<Esito<Ponte>> avvia(std::string server, std::string credenziale,
                                           std::string id, std::uint16_t porta_remota,
                                           std::uint16_t porta_locale, Tempi tempi = {});

} // namespace orvane::ponte
