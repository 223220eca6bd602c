/*
 * Finds a packed page by name and unpacks it in memory. The lookup wants a leading slash, drops it
 * and compares the rest exactly. The gzip header is then walked to where the compressed data
 * begins, and that data is inflated in one call. An unknown name and a failed unpacking both give
 * an empty result.
 */
#include "shell/webview2/pagine.hpp"

#include <boost/beast/zlib/inflate_stream.hpp>

#include <cstdint>

namespace orvane::shell {

namespace {

// The header of RFC 1952: fixed part, then the optional fields its flags name.
std::optional<std::size_t> salta_intestazione(std::string_view g) {
    // 18 is the 10-byte fixed header plus the 8-byte trailer, so decomprimi_gzip can also read the
    // last four bytes.
    if (g.size() < 18 || static_cast<unsigned char>(g[0]) != 0x1f ||
        static_cast<unsigned char>(g[1]) != 0x8b || g[2] != 8)
        return std::nullopt;
    const auto flag = static_cast<unsigned char>(g[3]);
    std::size_t i = 10;
    if (flag & 4) {
        if (i + 2 > g.size())
            return std::nullopt;
        // Length bytes 05 00 move i from 10 to 17.
        i += 2 + (static_cast<unsigned char>(g[i]) | static_cast<unsigned char>(g[i + 1]) << 8);
    }
    for (const unsigned char testo : {8, 16})
        if (flag & testo) {
            const auto fine = g.find('\0', i);
            if (fine == std::string_view::npos)
                return std::nullopt;
            i = fine + 1;
        }
    if (flag & 2)
        i += 2;
    // Optional fields may have moved i too far; stopping here keeps the caller's subtraction of
    // start and trailer from wrapping around.
    if (i + 8 > g.size())
        return std::nullopt;
    return i;
}

} // namespace

std::optional<std::string> decomprimi_gzip(std::string_view gzip) {
    const auto inizio = salta_intestazione(gzip);
    if (!inizio)
        return std::nullopt;
    const auto coda = gzip.substr(gzip.size() - 4);
    // Little-endian: 10 27 00 00 in hex gives 10000.
    const std::uint32_t lunghezza =
        static_cast<unsigned char>(coda[0]) | static_cast<unsigned char>(coda[1]) << 8 |
        static_cast<unsigned char>(coda[2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(coda[3])) << 24;
    std::string testo(lunghezza, '\0');
    boost::beast::zlib::inflate_stream flusso;
    boost::beast::zlib::z_params p;
    p.next_in = gzip.data() + *inizio;
    p.avail_in = gzip.size() - *inizio - 8;
    p.next_out = testo.data();
    p.avail_out = testo.size();
    boost::system::error_code errore;
    flusso.write(p, boost::beast::zlib::Flush::finish, errore);
    if (errore != boost::beast::zlib::error::end_of_stream || p.total_out != lunghezza)
        return std::nullopt;
    return testo;
}

std::optional<std::string> pagina_locale(std::string_view percorso) {
    if (!percorso.starts_with('/'))
        return std::nullopt;
    percorso.remove_prefix(1);
    for (const auto& pagina : pagine_locali)
        if (pagina.nome == percorso)
            return decomprimi_gzip(pagina.gzip);
    return std::nullopt;
}

} // namespace orvane::shell
