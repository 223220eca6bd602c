#pragma once
// Whether a relay is alive, without I/O. A relay is alive only by what
// arrives from it: a write that the local kernel accepts proves nothing, as
// a frozen relay's kernel (or the host's, with the relay process stopped)
// takes in megabytes before it pushes back. The channel feeds the events in
// and carries out the decisions.

#include <chrono>

namespace orvane::ponte {

using Orologio = std::chrono::steady_clock;

enum class AzioneVita {
    nulla, // look again at `prossima`
    ping,  // send one ping now, then report ping_concluso
    fine,  // the relay is gone
};

struct DecisioneVita {
    AzioneVita azione = AzioneVita::nulla;
    Orologio::time_point prossima; // when to decide again
};

struct Vita {
    Orologio::duration ping;     // silence before a ping, and between pings
    Orologio::duration silenzio; // silence after which the relay is gone
    Orologio::time_point segno;  // the last sign of life (or the start)
    Orologio::time_point ultimo_ping = Orologio::time_point::min();
    bool ping_in_corso = false;   // sent to the stream, not yet written out
    bool lettura_sospesa = false; // the relay is not being read meanwhile
};

Vita inizio_vita(Orologio::duration ping, Orologio::duration silenzio, Orologio::time_point adesso);

// Bytes of the relay's frames came in (data, ping, pong, text, close).
void arrivato(Vita& v, Orologio::time_point quando);

// While a frame is being written to the local client the relay is not read:
// whatever it sends meanwhile is not seen, so that time is not silence.
void sospendi_lettura(Vita& v);
void riprendi_lettura(Vita& v, Orologio::time_point adesso);

// The ping asked for has been written (or failed): another may follow.
void ping_concluso(Vita& v);

DecisioneVita decidi(Vita& v, Orologio::time_point adesso);

} // namespace orvane::ponte
