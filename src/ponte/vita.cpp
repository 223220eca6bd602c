/*
 * Decides from clock values alone when a relay is due a ping and when it counts as gone. `decidi`
 * measures the end from `segno`, which `arrivato` and `riprendi_lettura` only move forward. Once
 * it asks for a ping, it asks for no other until `ping_concluso` is called.
 */
#include "ponte/vita.hpp"

#include <algorithm>

namespace orvane::ponte {

Vita inizio_vita(Orologio::duration ping, Orologio::duration silenzio,
                 Orologio::time_point adesso) {
    return Vita{.ping = ping, .silenzio = silenzio, .segno = adesso};
}

void arrivato(Vita& v, Orologio::time_point quando) {
    v.segno = std::max(v.segno, quando);
}

void sospendi_lettura(Vita& v) {
    v.lettura_sospesa = true;
}

void riprendi_lettura(Vita& v, Orologio::time_point adesso) {
    v.lettura_sospesa = false;
    v.segno = std::max(v.segno, adesso);
}

void ping_concluso(Vita& v) {
    v.ping_in_corso = false;
}

DecisioneVita decidi(Vita& v, Orologio::time_point adesso) {
    // The end is not judged while reading is paused; `riprendi_lettura` then restarts the silence
    // from the moment of resuming.
    if (v.lettura_sospesa)
        return {AzioneVita::nulla, adesso + v.ping};
    const auto morte = v.segno + v.silenzio;
    if (adesso >= morte)
        return {AzioneVita::fine, morte};
    // With a ping of 20 s, a sign at 0 and a ping at 20, the next falls due at 40, not at once.
    const auto ping_dovuto = std::max(v.segno, v.ultimo_ping) + v.ping;
    if (v.ping_in_corso)
        // A ping still queued behind a long frame: no second one on top of
        // it; the count towards the end goes on.
        return {AzioneVita::nulla, std::min(morte, std::max(ping_dovuto, adesso + v.ping / 4))};
    if (adesso >= ping_dovuto) {
        v.ultimo_ping = adesso;
        v.ping_in_corso = true;
        return {AzioneVita::ping, std::min(morte, adesso + v.ping)};
    }
    return {AzioneVita::nulla, std::min(morte, ping_dovuto)};
}

} // namespace orvane::ponte
