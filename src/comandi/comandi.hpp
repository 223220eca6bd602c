#pragma once
// The native command dispatcher: the four commands of the console page, each
// run as its own task on the run time.

#include "comune/esito.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

struct Stato;

// A call's arguments as the page sent them: a JSON object's text, or a raw
// byte payload (which no command accepts).
struct Argomenti {
    bool payload_byte = false;
    std::string json = "{}";
};

// The answer: the result as compact JSON text, or the failure text. Called
// exactly once, from a worker thread of the run time.
using Rispondi = std::function<void(Esito<std::string>)>;

// Starts the named command and returns at once; false when the name is none
// of the four (the caller then answers "Command {} not found").
bool smista(const boost::asio::any_io_executor& esecutore, Stato& stato, std::string_view nome,
            Argomenti argomenti, Rispondi rispondi);

// The four names, in the one table `smista` reads: the access rule judges by
// these too.
std::span<const std::string_view> nomi_comandi();

std::string testo_non_trovato(std::string_view nome); // "Command {} not found"

} // namespace orvane
