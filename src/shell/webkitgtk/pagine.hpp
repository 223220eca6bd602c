#pragma once
// The shell's local origin, orvane://localhost/, serving the front-end files
// packed into the program.

#include <webkit2/webkit2.h>

namespace orvane::shell {

inline constexpr const char* schema_locale = "orvane";

void registra_pagine_locali(WebKitWebContext* contesto);

} // namespace orvane::shell
