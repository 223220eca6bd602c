#pragma once
// Text helpers every part of the program may need: UTF-8 read one sequence
// at a time and checked, its UTF-16LE bytes, base64, hex and SHA-256, and
// white space trimmed.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Length of the UTF-8 sequence at `i` and its code point, or 0 when the bytes
// there are not a well-formed sequence (overlong forms, surrogates, code
// points past U+10FFFF and sequences cut short included).
std::size_t sequenza_utf8(std::string_view t, std::size_t i, char32_t& punto);

// Calls `fai(pezzo, punto)` for each sequence of `t` in order: a well-formed
// one with its bytes and code point, any other byte alone with no code point.
template <class Fai>
void per_ogni_sequenza(std::string_view t, Fai&& fai) {
    for (std::size_t i = 0; i < t.size();) {
        char32_t punto = 0;
        const std::size_t n = sequenza_utf8(t, i, punto);
        if (n == 0)
            fai(t.substr(i, 1), std::optional<char32_t>());
        else
            fai(t.substr(i, n), std::optional<char32_t>(punto));
        i += n == 0 ? 1 : n;
    }
}

// Whether the bytes are well-formed UTF-8.
bool utf8_valido(std::string_view testo);

// The UTF-16LE bytes of UTF-8 text. Ill-formed input bytes become U+FFFD
// rather than vanish, so nothing can merge into what follows.
std::string utf16le(std::string_view t);

// Base64 with padding, as RFC 4648 writes it.
std::string in_base64(std::string_view dati);

// Lowercase hex.
std::string esadecimale(const unsigned char* dati, std::size_t n);

// Lowercase hex SHA-256.
std::string impronta_sha256(std::string_view byte);

// Removes white space at both ends.
std::string_view spuntata(std::string_view riga);

} // namespace orvane
