#pragma once
// Every shell facility the console page may reach, one name per operation,
// in one table with the part of the shell that answers it: the access rule
// admits these names, the router sends each to its part. The shell
// implements some of them only.

#include <span>
#include <string_view>

namespace orvane::shell {

enum class Servizio {
    applicazione, // the application's identity and the path operations
    eventi,       // listening for the shell's events, and emitting them
    cartelle,     // the user's standard folders, from the engine's platform
    finestra,     // the window and web-view reads
    nessuno,      // admitted by the rule, not implemented: "not found"
};

// The names, as the access rule reads them.
std::span<const std::string_view> nomi_facolta();

// Servizio::nessuno for a name that is no facility.
Servizio servizio_facolta(std::string_view nome);

} // namespace orvane::shell
