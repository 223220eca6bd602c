#include "comune/testo.hpp"

#include <openssl/evp.h>

#include <array>

namespace orvane {

std::size_t sequenza_utf8(std::string_view t, std::size_t i, char32_t& punto) {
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

bool utf8_valido(std::string_view testo) {
    for (std::size_t i = 0; i < testo.size();) {
        char32_t punto = 0;
        const std::size_t n = sequenza_utf8(testo, i, punto);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string utf16le(std::string_view t) {
    std::string uscita;
    uscita.reserve(2 * t.size());
    const auto unita = [&](char32_t u) {
        uscita += static_cast<char>(u & 0xff);
        uscita += static_cast<char>((u >> 8) & 0xff);
    };
    per_ogni_sequenza(t, [&](std::string_view, std::optional<char32_t> letto) {
        char32_t punto = letto.value_or(U'\ufffd');
        if (punto >= 0x10000) {
            punto -= 0x10000;
            unita(0xd800 + (punto >> 10));
            unita(0xdc00 + (punto & 0x3ff));
        } else {
            unita(punto);
        }
    });
    return uscita;
}

std::string in_base64(std::string_view dati) {
    std::string uscita(4 * ((dati.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(uscita.data()),
                                  reinterpret_cast<const unsigned char*>(dati.data()),
                                  static_cast<int>(dati.size()));
    uscita.resize(static_cast<std::size_t>(n));
    return uscita;
}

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

} // namespace orvane
