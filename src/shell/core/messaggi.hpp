#pragma once
// The messages between a page's script interface and the shell, for engines
// whose only channel is a text message each way (WebView2's web messages).
// The page's side never names its own address: the engine reports it.
//
//   page → shell   {"id":n,"nome":"…","json":"<arguments as JSON text>"}
//                  {"id":n,"nome":"…","byte":true}        (a byte payload)
//                  {"tipo":"trascina","fase":"entra"|"sopra"|"rilascia"|"esce",
//                   "x":n,"y":n}   files dragged over the view (physical pixels
//                                  from its corner); a drop's files travel
//                                  beside the text, as the engine's own objects
//   shell → page   {"tipo":"risposta","id":n,"ok":true,"valore":"<JSON text>"}
//                  {"tipo":"risposta","id":n,"ok":false,"errore":"<failure text>"}
//                  {"tipo":"evento","evento":"…","payload":<JSON>}

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"
#include "shell/core/trascinamento.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

struct Chiamata {
    std::uint64_t id = 0;
    std::string nome;
    Argomenti argomenti;
};

// A message that cannot be answered (not JSON, no usable id) or names nothing
// is a failure: it is dropped, there is no one to tell.
Esito<Chiamata> leggi_chiamata(std::string_view messaggio);

struct MessaggioTrascinamento {
    FaseTrascinamento fase = FaseTrascinamento::esce;
    PuntoTrascinamento punto;
};

// Empty for any other message, and for one that is not exactly a drag step
// with whole coordinates no farther than a view could be.
std::optional<MessaggioTrascinamento> leggi_trascinamento(std::string_view messaggio);

std::string testo_risposta(std::uint64_t id, const Esito<std::string>& esito);

// `payload_json` is JSON text already; invalid text travels as null.
std::string testo_evento(std::string_view evento, std::string_view payload_json);

} // namespace orvane::shell
