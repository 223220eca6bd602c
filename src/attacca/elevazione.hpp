#pragma once
// Internal to the attach: the run secret, the helper resource and the
// elevation request's arguments.

#include "comune/esito.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::attacca {

// The helper script, byte for byte as it is written and as its hash is checked.
extern const std::string_view script_aiutante;
inline constexpr std::string_view nome_aiutante = "orvane-attacca-disco.ps1";

// 128 bits from the operating system's cryptographic source, lowercase hex.
// Only the helper started for this attach learns it, through its parameters.
Esito<std::string> nuovo_segreto();

// Byte-for-byte equality that takes the same time wherever the texts differ.
bool segreto_giusto(std::string_view riga, std::string_view segreto);

// The IQN without the characters PowerShell reads as single quotation marks
// (U+0027, U+2018..U+201B); nothing else changes.
std::string senza_virgolette(std::string_view iqn);

struct Elevazione {
    std::string percorso; // the script's full path, UTF-8
    std::uint16_t porta_ponte = 0;
    std::uint16_t porta_comandi = 0;
    std::string segreto;
    std::string iqn;      // already without quotation marks
    std::string impronta; // SHA-256 of the script the elevated side must find
};

// The arguments for "powershell": the non-elevated PowerShell that shows the
// consent dialog and starts the elevated one. The elevated command travels
// base64-encoded, so no value can split an argument or change the command;
// inside it every text is a single-quoted literal with its quotes doubled.
std::vector<std::string> argomenti_elevazione(const Elevazione& e);

} // namespace orvane::attacca
