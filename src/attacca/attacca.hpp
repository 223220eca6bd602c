#pragma once
// The disk attach: the elevated helper, its command channel, and detaching.

#include "comune/esito.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvane::attacca {

struct RispostaAttacco {
    bool ok = false;
    std::string errore;
    std::int32_t disco = 0;
    std::string nome;
    std::uint64_t byte = 0;
};

Esito<RispostaAttacco> leggi_risposta(std::string_view riga);

struct Collegamento;

struct DiscoAttaccato {
    std::unique_ptr<Collegamento> collegamento;
    std::int32_t disco = 0;
    std::string nome;
    std::uint64_t byte = 0;
    DiscoAttaccato();
    DiscoAttaccato(DiscoAttaccato&&) noexcept;
    DiscoAttaccato& operator=(DiscoAttaccato&&) noexcept;
    ~DiscoAttaccato();
};

std::string json_disco(const DiscoAttaccato& d);

inline constexpr std::chrono::seconds attesa_aiutante{120};
inline constexpr std::chrono::seconds attesa_stacco{30};

boost::asio::awaitable<Esito<DiscoAttaccato>>
attacca(std::uint16_t porta_ponte, std::string iqn,
        std::chrono::milliseconds attesa = attesa_aiutante);

bool vivo(DiscoAttaccato& d);

boost::asio::awaitable<void> stacca(DiscoAttaccato d,
                                    std::chrono::milliseconds attesa = attesa_stacco);

} // namespace orvane::attacca
