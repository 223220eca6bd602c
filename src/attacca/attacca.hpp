#pragma once
// The disk attach: the elevated helper that logs the Windows iSCSI initiator on
// to the bridged target, and the console's side of its private command line.
// While a DiscoAttaccato exists the disk stays attached; dropping it closes the
// helper connection, which the helper takes as the order to detach.

#include "comune/esito.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::attacca {

// The helper's answer to an attach.
struct RispostaAttacco {
    bool ok = false;
    std::string errore;
    std::int32_t disco = 0; // -1: target connected, but no new disk seen in time
    std::string nome;
    std::uint64_t byte = 0;
};

// Reads one answer line strictly: `ok` required, every field of its own type
// and range, no key twice, nothing after the value; the array form (fields in
// order, trailing ones optional) is accepted and unknown keys are ignored. The
// failure text is the reader's description of the fault.
Esito<RispostaAttacco> leggi_risposta(std::string_view riga);

// The open connection to the helper (defined where the I/O lives).
struct Connessione;
struct ChiudiConnessione {
    void operator()(Connessione* c) const noexcept;
};

struct DiscoAttaccato {
    std::unique_ptr<Connessione, ChiudiConnessione> connessione;
    std::int32_t disco = 0;
    std::string nome;
    std::uint64_t byte = 0;
};

// {"disco":..,"nome":..,"byte":..}, compact, in that order.
std::string json_disco(const DiscoAttaccato& d);

inline constexpr std::chrono::seconds attesa_aiutante{120}, attesa_stacco{30};
// The real helper writes its secret as soon as it is connected; any local
// program can connect first, and the attach holds the disk slot meanwhile.
inline constexpr std::chrono::seconds attesa_presentazione{10};

// Writes the helper to the temporary folder, asks Windows to start it elevated
// and waits for it to connect (at most `attesa` after the request ended), to
// present itself (at most `presentazione` after connecting) and to report.
// Must be awaited from a task of the run time's pool.
boost::asio::awaitable<Esito<DiscoAttaccato>>
attacca(std::uint16_t porta_ponte, std::string iqn,
        std::chrono::milliseconds attesa = attesa_aiutante,
        std::chrono::milliseconds presentazione = attesa_presentazione);

// Whether the helper connection is still open: one read of at most one byte
// that never waits. Anything readable (a byte, the end, an error) means gone.
bool vivo(DiscoAttaccato& d);

// Orders the detach and waits at most `attesa` for the helper's last line,
// then drops the record. Never fails.
boost::asio::awaitable<void> stacca(DiscoAttaccato d,
                                    std::chrono::milliseconds attesa = attesa_stacco);

} // namespace orvane::attacca
