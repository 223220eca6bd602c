#pragma once
// Files dragged onto a window from outside, as the page hears of them,
// whatever the engine: the backend reports what the platform tells it (the
// files arrive, move, drop, leave), and gets back the shell event to deliver,
// if any. Positions are physical pixels from the view's top left corner, as
// the window facilities give theirs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

struct Trascinamento {
    bool dentro = false;               // the page heard the files arrive, and nothing since
    std::vector<std::string> percorsi; // UTF-8 paths of the files dragged
};

struct PuntoTrascinamento {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

enum class FaseTrascinamento { entra, sopra, rilascia, esce };

struct EventoTrascinamento {
    std::string_view evento;
    std::string payload_json;
};

// Files (`percorsi`) reached the view at `punto`.
EventoTrascinamento trascinamento_entra(Trascinamento& t, std::vector<std::string> percorsi,
                                        PuntoTrascinamento punto);
// The files moved over the view; told only between their arrival and their end.
std::optional<EventoTrascinamento> trascinamento_sopra(const Trascinamento& t,
                                                       PuntoTrascinamento punto);
// The files were dropped; the drop carries the paths the platform gives with it.
EventoTrascinamento trascinamento_rilascia(Trascinamento& t, std::vector<std::string> percorsi,
                                           PuntoTrascinamento punto);
// The files left the view, or the drag was given up.
std::optional<EventoTrascinamento> trascinamento_esce(Trascinamento& t);

// Any of the four, for a backend told the step by name; `percorsi` count
// only where the step carries them (arrival, drop).
std::optional<EventoTrascinamento> trascinamento_fase(Trascinamento& t, FaseTrascinamento fase,
                                                      std::vector<std::string> percorsi,
                                                      PuntoTrascinamento punto);

} // namespace orvane::shell
