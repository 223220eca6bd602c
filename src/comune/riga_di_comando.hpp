#pragma once
// A Windows program receives one command line, not a list of arguments; the
// C run time and CommandLineToArgvW split it again by fixed rules.

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

// The command line whose splitting gives back exactly `argomenti`: each one
// quoted when it holds blanks or quotes, or is empty, and its backslashes
// doubled only where they come before a quote.
std::string riga_di_comando(const std::vector<std::string>& argomenti);

} // namespace orvane
