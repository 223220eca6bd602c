// The run secret, text helpers and the elevation request's arguments.
#include "attacca/elevazione.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <array>

namespace orvane::attacca {

namespace {

std::string esadecimale(const unsigned char* dati, std::size_t n) {
    static constexpr char cifre[] = "0123456789abcdef";
    std::string testo;
    testo.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        testo += cifre[dati[i] >> 4];
        testo += cifre[dati[i] & 0x0f];
    }
    return testo;
}

// Length of the UTF-8 sequence at `i` and its code point, or 0 when the bytes
// there are not a well-formed sequence (overlong forms and surrogates included).
std::size_t sequenza(std::string_view t, std::size_t i, char32_t& punto) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
    const unsigned char c = b(0);
    std::size_t n = 0;
    char32_t minimo = 0;
    if (c < 0x80) {
        punto = c;
        return 1;
    } else if ((c & 0xe0) == 0xc0) {
        n = 2, punto = c & 0x1f, minimo = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
        n = 3, punto = c & 0x0f, minimo = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
        n = 4, punto = c & 0x07, minimo = 0x10000;
    } else {
        return 0;
    }
    if (i + n > t.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(k) & 0xc0) != 0x80)
            return 0;
        punto = (punto << 6) | (b(k) & 0x3f);
    }
    if (punto < minimo || punto > 0x10ffff || (punto >= 0xd800 && punto <= 0xdfff))
        return 0;
    return n;
}

bool virgoletta(char32_t c) {
    return c == U'\'' || (c >= U'\u2018' && c <= U'\u201b');
}

// PowerShell's -EncodedCommand takes base64 of UTF-16LE. Ill-formed input
// bytes become U+FFFD rather than vanish, so nothing can merge into a token.
std::string utf16le(std::string_view t) {
    std::string uscita;
    uscita.reserve(2 * t.size());
    const auto unita = [&](char32_t u) {
        uscita += static_cast<char>(u & 0xff);
        uscita += static_cast<char>((u >> 8) & 0xff);
    };
    for (std::size_t i = 0; i < t.size();) {
        char32_t punto = 0;
        std::size_t n = sequenza(t, i, punto);
        if (n == 0) {
            punto = U'\ufffd';
            n = 1;
        }
        i += n;
        if (punto >= 0x10000) {
            punto -= 0x10000;
            unita(0xd800 + (punto >> 10));
            unita(0xdc00 + (punto & 0x3ff));
        } else {
            unita(punto);
        }
    }
    return uscita;
}

std::string base64(std::string_view dati) {
    std::string uscita(4 * ((dati.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(uscita.data()),
                                  reinterpret_cast<const unsigned char*>(dati.data()),
                                  static_cast<int>(dati.size()));
    uscita.resize(static_cast<std::size_t>(n));
    return uscita;
}

// A single-quoted PowerShell literal. Inside one, PowerShell ends the text at
// any of its five single quotation marks unless another follows, and then
// keeps the second; doubling each of them keeps the text exactly.
std::string letterale(std::string_view t) {
    std::string uscita = "'";
    for (std::size_t i = 0; i < t.size();) {
        char32_t punto = 0;
        const std::size_t n = sequenza(t, i, punto);
        if (n == 0) {
            uscita += t[i++];
            continue;
        }
        const auto pezzo = t.substr(i, n);
        uscita += pezzo;
        if (virgoletta(punto))
            uscita += pezzo;
        i += n;
    }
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
    for (std::size_t i = 0; i < iqn.size();) {
        char32_t punto = 0;
        const std::size_t n = sequenza(iqn, i, punto);
        if (n == 0) {
            pulito += iqn[i++];
            continue;
        }
        if (!virgoletta(punto))
            pulito += iqn.substr(i, n);
        i += n;
    }
    return pulito;
}

std::string impronta_sha256(std::string_view byte) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> md{};
    unsigned int n = 0;
    EVP_Digest(byte.data(), byte.size(), md.data(), &n, EVP_sha256(), nullptr);
    return esadecimale(md.data(), n);
}

std::string_view spuntata(std::string_view riga) {
    constexpr std::string_view bianchi = " \t\n\v\f\r";
    const auto inizio = riga.find_first_not_of(bianchi);
    if (inizio == std::string_view::npos)
        return {};
    return riga.substr(inizio, riga.find_last_not_of(bianchi) - inizio + 1);
}

bool utf8_valido(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = sequenza(testo, i, punto);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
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
    std::string richiesta = std::string(solo_moduli_di_sistema) +
                            "; Microsoft.PowerShell.Management\\Start-Process "
                            "([System.IO.Path]::Combine($PSHOME, 'powershell.exe')) -Verb "
                            "RunAs -WindowStyle Hidden "
                            "-ArgumentList '-NoProfile','-ExecutionPolicy','Bypass',"
                            "'-EncodedCommand','" +
                            base64(utf16le(elevato)) + "'";
    return {"-NoProfile", "-WindowStyle", "Hidden", "-Command", std::move(richiesta)};
}

} // namespace orvane::attacca
