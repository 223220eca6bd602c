#pragma once
// Reading a call's arguments, for the native commands and the shell
// facilities alike: one key at a time, in the caller's order, each failure
// told in the one frame the console page knows.

#include "comandi/comandi.hpp"
#include "comune/esito.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class LettoreArgomenti {
public:
    // Arguments that are not a JSON object hold no keys.
    LettoreArgomenti(std::string_view comando, const Argomenti& argomenti);

    Esito<std::string> stringa(std::string_view chiave) const;
    Esito<std::uint16_t> porta(std::string_view chiave) const;
    // Absent or null: the value is empty.
    Esito<std::optional<std::string>> stringa_facoltativa(std::string_view chiave) const;
    Esito<std::optional<std::uint16_t>> porta_facoltativa(std::string_view chiave) const;
    Esito<std::vector<std::string>> stringhe(std::string_view chiave) const;
    Esito<double> numero(std::string_view chiave) const;
    // A number within [minimo, massimo], its fraction dropped; anything else
    // (out of range, not finite) is refused before it reaches an integer.
    Esito<std::int64_t> intero(std::string_view chiave, std::int64_t minimo,
                               std::int64_t massimo) const;

    // The value under the key, of any type; a failure when it is absent or the
    // call used a byte payload; nullptr when absent (or null) and `facoltativa`.
    Esito<const boost::json::value*> valore(std::string_view chiave,
                                            bool facoltativa = false) const;

private:
    Fallimento sbagliato(std::string_view chiave, std::string_view causa) const;
    template <class T>
    Esito<T> richiesto(std::string_view chiave, std::string_view atteso,
                       Esito<std::optional<T>> letto) const;

    std::string comando_;
    bool payload_byte_;
    boost::json::object oggetto_;
};

} // namespace orvane
