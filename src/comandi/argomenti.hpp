#pragma once
// Reading a command's arguments: one key at a time, in the command's order,
// each failure told in the same frame the console page knows.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class LettoreArgomenti {
public:
    LettoreArgomenti(std::string_view comando, const Argomenti& argomenti);

    Esito<std::string> stringa(std::string_view chiave);
    Esito<std::uint16_t> porta(std::string_view chiave);
    // Absent or null: the value is empty.
    Esito<std::optional<std::string>> stringa_facoltativa(std::string_view chiave);
    Esito<std::optional<std::uint16_t>> porta_facoltativa(std::string_view chiave);

private:
    Fallimento sbagliato(std::string_view chiave, std::string_view causa) const;
    // The value under the key; a failure when it is absent or the call used a
    // byte payload; nullptr when absent (or null) and `facoltativa`.
    Esito<const boost::json::value*> valore(std::string_view chiave, bool facoltativa) const;

    std::string comando_;
    bool payload_byte_;
    boost::json::object oggetto_;
};

} // namespace orvane
