#pragma once
// orvane-comandi's input and output lines: one JSON call per line in, one
// JSON answer per line out.

#include "comandi/comandi.hpp"

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace orvane {

struct ChiamataRiga {
    boost::json::value id;
    std::string nome;
    Argomenti argomenti;
};

// Lines of nothing but blanks are skipped, not answered.
bool riga_vuota(std::string_view riga);

// A well-formed call; otherwise the text the answer with id null carries.
Esito<ChiamataRiga> leggi_chiamata_riga(std::string_view riga);

std::string risposta_ok(const boost::json::value& id, const std::string& risultato);
std::string risposta_errore(const boost::json::value& id, std::string_view testo);

} // namespace orvane
