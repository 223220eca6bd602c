// The run secret, the IQN's quotation marks and the elevation request's
// arguments.
#include "attacca/elevazione.hpp"
#include "comune/testo.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace orvane::attacca {

namespace {

bool virgoletta(char32_t c) {
    return c == U'\'' || (c >= U'\u2018' && c <= U'\u201b');
}

// A single-quoted PowerShell literal. Inside one, PowerShell ends the text at
// any of its five single quotation marks unless another follows, and then
// keeps the second; doubling each of them keeps the text exactly.
std::string letterale(std::string_view t) {
    std::string uscita = "'";
    per_ogni_sequenza(t, [&](std::string_view pezzo, std::optional<char32_t> punto) {
        uscita += pezzo;
        if (punto && virgoletta(*punto))
            uscita += pezzo;
    });
    uscita += '\'';
    return uscita;
}

// The first statement of every PowerShell we start: commands resolve only
// from the modules that came with PowerShell itself. A .NET call, so that
// nothing is looked up before it.
constexpr std::string_view solo_moduli_di_sistema =
    "$env:PSModulePath = [System.IO.Path]::Combine($PSHOME, 'Modules')";

} // namespace

Esito<std::string> nuovo_segreto() {
    std::array<unsigned char, 16> caso{};
    // OpenSSL seeds itself from the system and fails only when it cannot get
    // entropy at all; a predictable secret would be worse than no attach.
    if (RAND_bytes(caso.data(), static_cast<int>(caso.size())) != 1) {
        const char* motivo = ERR_reason_error_string(ERR_get_error());
        return fallimento(motivo ? motivo : "no random source");
    }
    return esadecimale(caso.data(), caso.size());
}

bool segreto_giusto(std::string_view riga, std::string_view segreto) {
    return !segreto.empty() && riga.size() == segreto.size() &&
           CRYPTO_memcmp(riga.data(), segreto.data(), segreto.size()) == 0;
}

std::string senza_virgolette(std::string_view iqn) {
    std::string pulito;
    pulito.reserve(iqn.size());
    per_ogni_sequenza(iqn, [&](std::string_view pezzo, std::optional<char32_t> punto) {
        if (!punto || !virgoletta(*punto))
            pulito += pezzo;
    });
    return pulito;
}

std::vector<std::string> argomenti_elevazione(const Elevazione& e) {
    // The elevated side reads the file once and runs the very bytes it
    // hashed: another program of the user could replace the file in the
    // temporary folder at any moment before or after the check. Before any
    // command is looked up, the module path is pinned to PowerShell's own
    // modules: the user's module folders, and a PSModulePath of the user's
    // choosing, would let any program of the user put its own commands in
    // place of the helper's. Up to the script, nothing but .NET is called.
    const std::string elevato =
        fmt::format("{}\n"
                    "$ErrorActionPreference = 'Stop'\n"
                    "$byte = [System.IO.File]::ReadAllBytes({})\n"
                    "$sha = [System.Security.Cryptography.SHA256]::Create()\n"
                    "$impronta = [System.BitConverter]::ToString($sha.ComputeHash($byte))."
                    "Replace('-', '').ToLowerInvariant()\n"
                    "if ($impronta -cne {}) {{ exit 3 }}\n"
                    "$aiutante = [scriptblock]::Create([System.Text.UTF8Encoding]::new($false)."
                    "GetString($byte))\n"
                    "& $aiutante -Porta {} -Comandi {} -Segreto {} -Iqn {}\n",
                    solo_moduli_di_sistema, letterale(e.percorso), letterale(e.impronta),
                    e.porta_ponte, e.porta_comandi, letterale(e.segreto), letterale(e.iqn));
    // Start-Process joins -ArgumentList with blanks and quotes nothing, so
    // every item here is a constant or base64, none with a blank or a quote.
    // The request pins its module path too: a planted Start-Process would
    // swap the elevated command under a genuine consent dialog. The elevated
    // PowerShell is the request's own program, by its full path: a
    // "powershell" looked up through PATH could be one the user planted.
    // -EncodedCommand takes base64 of UTF-16LE.
    std::string richiesta = std::string(solo_moduli_di_sistema) +
                            "; Microsoft.PowerShell.Management\\Start-Process "
                            "([System.IO.Path]::Combine($PSHOME, 'powershell.exe')) -Verb "
                            "RunAs -WindowStyle Hidden "
                            "-ArgumentList '-NoProfile','-ExecutionPolicy','Bypass',"
                            "'-EncodedCommand','" +
                            in_base64(utf16le(elevato)) + "'";
    return {"-NoProfile", "-WindowStyle", "Hidden", "-Command", std::move(richiesta)};
}

} // namespace orvane::attacca
