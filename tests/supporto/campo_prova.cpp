#include "supporto/campo_prova.hpp"

#include <fmt/format.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace orvane::prova {

double secondi_da(std::chrono::steady_clock::time_point inizio) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - inizio).count();
}

Intermediario::Intermediario(std::uint16_t verso, OpzioniIntermediario o)
    : p_({"/usr/bin/python3", ORVANE_SORGENTI "/tools/intermediario.py", "--verso",
          std::to_string(verso), "--inattivita", std::to_string(o.inattivita), "--banda",
          std::to_string(o.banda)}) {
    const auto riga = p_.riga(std::chrono::seconds(20));
    if (!riga || !riga->starts_with("PORTA "))
        throw std::runtime_error("the middlebox did not report its port");
    porta_ = static_cast<std::uint16_t>(std::stoi(riga->substr(6)));
}

namespace {

// The program's path, where the build made it.
std::vector<std::string> comando_sessione(const std::string& lun) {
#ifdef ORVANE_SESSIONE_ISCSI
    return {ORVANE_SESSIONE_ISCSI, lun};
#else
    (void)lun;
    throw std::logic_error("no iSCSI session program in this build");
#endif
}

} // namespace

bool SessioneIscsi::disponibile() {
#ifdef ORVANE_SESSIONE_ISCSI
    return true;
#else
    return false;
#endif
}

SessioneIscsi::SessioneIscsi(const std::string& lun) : p_(comando_sessione(lun)) {}

std::string SessioneIscsi::riga(std::chrono::milliseconds limite) {
    return p_.riga(limite).value_or("(no answer)");
}

std::string SessioneIscsi::leggi(std::chrono::milliseconds limite) {
    p_.scrivi("leggi\n");
    return riga(limite);
}

std::string SessioneIscsi::insisti(std::chrono::milliseconds limite) {
    p_.scrivi("insisti\n");
    return riga(limite);
}

Disgelo::~Disgelo() {
    esegui_comando(fmt::format("kill -CONT {}", pid_));
}

std::optional<Disgelo> congela(long pid) {
    if (esegui_comando(fmt::format("kill -STOP {}", pid)).codice != 0)
        return std::nullopt;
    return std::optional<Disgelo>(std::in_place, pid);
}

} // namespace orvane::prova
