/*
 * Turns the steps of files dragged over the view into the events the page hears. The state, owned
 * by the router, remembers whether an arrival was told and with which paths: moves and leaves give
 * an event only after one, a drop gives its own regardless. The router resets it when a navigation
 * starts, a document loads or the process is lost.
 */
#include "shell/core/trascinamento.hpp"

#include "shell/core/facolta.hpp"

#include <boost/json/value.hpp>

#include <utility>

namespace orvane::shell {

namespace json = boost::json;

namespace {

constexpr std::string_view entra = "orvane://trascina-entra";
constexpr std::string_view sopra = "orvane://trascina-sopra";
constexpr std::string_view rilascia = "orvane://trascina-rilascia";
constexpr std::string_view esce = "orvane://trascina-esce";

// One path at 10, 20 gives {"percorsi":["/a"],"posizione":{"x":10,"y":20}}; no paths give an empty
// array.
std::string carico(const std::vector<std::string>& percorsi, PuntoTrascinamento punto) {
    json::array elenco;
    for (const auto& p : percorsi)
        elenco.emplace_back(p);
    return in_json(json::object{{"percorsi", std::move(elenco)},
                                {"posizione", json::object{{"x", punto.x}, {"y", punto.y}}}});
}

} // namespace

EventoTrascinamento trascinamento_entra(Trascinamento& t, std::vector<std::string> percorsi,
                                        PuntoTrascinamento punto) {
    t.dentro = true;
    t.percorsi = std::move(percorsi);
    // Read from the state, since the parameter has been moved from by now. A second arrival
    // replaces the earlier paths.
    return {entra, carico(t.percorsi, punto)};
}

std::optional<EventoTrascinamento> trascinamento_sopra(const Trascinamento& t,
                                                       PuntoTrascinamento punto) {
    if (!t.dentro)
        return std::nullopt;
    return EventoTrascinamento{sopra, carico(t.percorsi, punto)};
}

EventoTrascinamento trascinamento_rilascia(Trascinamento& t, std::vector<std::string> percorsi,
                                           PuntoTrascinamento punto) {
    // A drop ends the drag even if its arrival was never told: the files
    // are the page's news all the same.
    t = Trascinamento();
    // The drop's own paths are sent, not those kept since the arrival, which the reset has just
    // cleared.
    return {rilascia, carico(percorsi, punto)};
}

std::optional<EventoTrascinamento> trascinamento_esce(Trascinamento& t) {
    // After a drop, or a leave already told, the page hears no second end.
    if (!t.dentro)
        return std::nullopt;
    t = Trascinamento();
    return EventoTrascinamento{esce, "null"};
}

std::optional<EventoTrascinamento> trascinamento_fase(Trascinamento& t, FaseTrascinamento fase,
                                                      std::vector<std::string> percorsi,
                                                      PuntoTrascinamento punto) {
    switch (fase) {
    case FaseTrascinamento::entra:
        return trascinamento_entra(t, std::move(percorsi), punto);
    case FaseTrascinamento::sopra:
        return trascinamento_sopra(t, punto);
    case FaseTrascinamento::rilascia:
        return trascinamento_rilascia(t, std::move(percorsi), punto);
    case FaseTrascinamento::esce:
        return trascinamento_esce(t);
    }
    return std::nullopt;
}

} // namespace orvane::shell
