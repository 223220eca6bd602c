#pragma once
// Reading a JSON text that must be one object, where how it fails does not
// matter to the reader: a message, a hand-over, a call's arguments.

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/system/error_code.hpp>

#include <optional>
#include <string_view>
#include <utility>

namespace orvane {

// Empty unless `testo` is exactly one JSON object.
inline std::optional<boost::json::object> oggetto_json(std::string_view testo) {
    boost::system::error_code errore;
    auto valore = boost::json::parse(testo, errore);
    if (errore || !valore.is_object())
        return std::nullopt;
    return std::move(valore.get_object());
}

} // namespace orvane
