#pragma once
// The application-wide shared state: the bridge slot and the attached-disk
// slot, each behind an asynchronous lock. Lock order everywhere: the disk
// slot, then the bridge slot, then the bridge's channel error slot.

#include "attacca/attacca.hpp"
#include "comune/mutex_asincrono.hpp"
#include "ponte/ponte.hpp"

#include <optional>

namespace orvane {

struct Stato {
    explicit Stato(boost::asio::any_io_executor esecutore)
        : ponte(esecutore), disco(std::move(esecutore)) {}
    Custodito<std::optional<ponte::Ponte>> ponte;
    Custodito<std::optional<attacca::DiscoAttaccato>> disco;
};

} // namespace orvane
