#pragma once
// The messages between a page's script interface and the shell, the same
// text on every engine: WebView2 carries them as web messages each way;
// WebKitGTK's private world writes the call, reads the answer its call's
// reply brings, and hands events on. The page's side never names its own
// address: the engine reports it.
//
//   page → shell   {"id":n,"nome":"…","json":"<arguments as JSON text>","documento":"…"}
//                  {"id":n,"nome":"…","byte":true,"documento":"…"}   (a byte payload)
//                  {"tipo":"trascina","fase":"entra"|"sopra"|"rilascia"|"esce",
//                   "x":n,"y":n,"documento":"…"}   files dragged over the view
//                                  (physical pixels from its corner); a drop's
//                                  files travel beside the text, as the
//                                  engine's own objects
//   shell → page   {"tipo":"risposta","id":n,"ok":true,"valore":"<JSON text>","documento":"…"}
//                  {"tipo":"risposta","id":n,"ok":false,"errore":"<failure text>","documento":"…"}
//                  {"tipo":"evento","evento":"…","payload":<JSON>}
// "documento" is the token the interface script drew for its document (see
// `DocumentiVisti`); an answer carries the asking document's, and a page
// takes only answers that carry its own.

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
    std::string documento; // empty when the message named none, or no usable one
};

// A message that cannot be answered (not JSON, no usable id) or names nothing
// is a failure: it is dropped, there is no one to tell.
Esito<Chiamata> leggi_chiamata(std::string_view messaggio);

struct MessaggioTrascinamento {
    FaseTrascinamento fase = FaseTrascinamento::esce;
    PuntoTrascinamento punto;
    std::string documento;
};

// Empty for any other message, and for one that is not exactly a drag step
// with whole coordinates no farther than a view could be.
std::optional<MessaggioTrascinamento> leggi_trascinamento(std::string_view messaggio);

std::string testo_risposta(std::uint64_t id, const Esito<std::string>& esito,
                           std::string_view documento = {});

// `payload_json` is JSON text already; invalid text travels as null.
std::string testo_evento(std::string_view evento, std::string_view payload_json);

} // namespace orvane::shell
