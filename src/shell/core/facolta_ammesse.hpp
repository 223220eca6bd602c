#pragma once
// Every shell facility the console page may reach, one name per operation,
// in one table with what answers it: the access rule admits these names, the
// router hands each call to its name's handler. The shell implements some of
// them only.

#include "shell/core/facolta.hpp"

#include <span>
#include <string_view>

namespace orvane::shell {

// The names, as the access rule reads them.
std::span<const std::string_view> nomi_facolta();

// What answers `nome`; none for a name that is no facility, or one admitted
// by the rule that the shell does not implement ("not found" for the page).
Gestore gestore_facolta(std::string_view nome);

} // namespace orvane::shell
