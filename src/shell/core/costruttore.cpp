/*
 * Stores the program's start-up handlers through chained calls: each setter moves its argument in,
 * replacing an earlier one, and returns the same builder.
 */
#include "shell/shell.hpp"

#include <string>
#include <utility>

namespace orvane::shell {

std::string riga_avvio_fallito(std::string_view motivo) {
    // The view is copied first, as std::string's `+` took none before C++26.
    return "errore nell'avvio della console Orvane: " + std::string(motivo);
}

Costruttore& Costruttore::istanza_unica(SecondaIstanza gestore) {
    seconda_istanza_ = std::move(gestore);
    return *this;
}

Costruttore& Costruttore::comandi(Smistatore smistatore) {
    smistatore_ = std::move(smistatore);
    return *this;
}

Costruttore& Costruttore::all_avvio(PassoAvvio passo) {
    avvio_ = std::move(passo);
    return *this;
}

} // namespace orvane::shell
