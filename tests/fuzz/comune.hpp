#pragma once
// What every fuzz target shares: the oracle check, which stops the run like a
// crash so that libFuzzer keeps the input, and a UTF-8 reference written from
// the Unicode standard's table of well-formed byte sequences, independent of
// the product's own check.

#include <cstddef>
#include <cstdio>
#include <string_view>

#define VERIFICA(condizione)                                                                       \
    do {                                                                                           \
        if (!(condizione)) {                                                                       \
            std::fprintf(stderr, "oracolo violato: %s (%s:%d)\n", #condizione, __FILE__,           \
                         __LINE__);                                                                \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)

namespace orvane::fuzz {

// Unicode 15, table 3-7: the ranges of each byte of a well-formed sequence.
inline bool utf8_secondo_tabella(std::string_view t) {
    const auto in = [](unsigned char c, unsigned a, unsigned b) { return c >= a && c <= b; };
    for (std::size_t i = 0; i < t.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[i + k]); };
        const std::size_t resto = t.size() - i;
        const unsigned char c = b(0);
        if (c <= 0x7f) {
            i += 1;
        } else if (in(c, 0xc2, 0xdf) && resto >= 2 && in(b(1), 0x80, 0xbf)) {
            i += 2;
        } else if (resto >= 3 && in(b(2), 0x80, 0xbf) &&
                   ((c == 0xe0 && in(b(1), 0xa0, 0xbf)) ||
                    ((in(c, 0xe1, 0xec) || in(c, 0xee, 0xef)) && in(b(1), 0x80, 0xbf)) ||
                    (c == 0xed && in(b(1), 0x80, 0x9f)))) {
            i += 3;
        } else if (resto >= 4 && in(b(2), 0x80, 0xbf) && in(b(3), 0x80, 0xbf) &&
                   ((c == 0xf0 && in(b(1), 0x90, 0xbf)) ||
                    (in(c, 0xf1, 0xf3) && in(b(1), 0x80, 0xbf)) ||
                    (c == 0xf4 && in(b(1), 0x80, 0x8f)))) {
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace orvane::fuzz
