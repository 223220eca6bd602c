#pragma once
// What the fault-injecting relay (relay_guasti.cpp) and the soak program
// (bench/resistenza.cpp) agree on: the plan a local client sends as the first
// bytes of its channel, and the byte streams both ends generate and check.

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvane::guasti {

// What the relay does to one channel. The relay carries no far end of its
// own: it checks the client's bytes and sends bytes of its own. After the
// faults that end a channel it answers nothing more and leaves TCP open
// (except after a reset): the bridge must end the channel by itself.
enum class Guasto : std::uint64_t {
    nessuno,  // every byte both ways, then a verdict and "chiuso"
    caduta,   // after `punto` bytes: TCP end without close frame
    reset,    // after `punto` bytes: TCP reset
    chiusura, // after `punto` bytes: a close frame, TCP left open
    chiuso,   // after `punto` bytes: the text "chiuso", TCP left open
    stallo,   // after `punto` bytes: neither reads nor sends for `attesa_ms`, then resumes
    sordo,    // stops reading at once; sends everything, holds `attesa_ms`, resets
    lento,    // as nessuno: the slow one is the local client
    enorme,   // after `punto` bytes: a frame larger than the console accepts
    rumore,   // as nessuno, with pings, empty frames, other texts and split messages
    muto,     // never reads after the plan and sends nothing: holds `attesa_ms`
    fiume,    // sends without end until the connection fails
    quanti,
};

inline constexpr std::array<std::string_view, static_cast<std::size_t>(Guasto::quanti)> nomi{
    "nessuno", "caduta", "reset",  "chiusura", "chiuso", "stallo",
    "sordo",   "lento",  "enorme", "rumore",   "muto",   "fiume"};

inline std::string_view nome(Guasto g) {
    return nomi[static_cast<std::size_t>(g)];
}

// Faults after which the channel must still carry every byte intact.
inline bool sopravvive(Guasto g) {
    return g == Guasto::nessuno || g == Guasto::stallo || g == Guasto::lento || g == Guasto::rumore;
}

inline constexpr std::uint64_t magia = 0x4f5256414e455247; // "ORVANERG"

struct Piano {
    std::uint64_t magia = guasti::magia;
    std::uint64_t numero = 0;
    Guasto guasto = Guasto::nessuno;
    std::uint64_t byte_su = 0;  // client to relay, after the plan
    std::uint64_t byte_giu = 0; // relay to client, before the verdict
    std::uint64_t seme = 0;     // of both streams
    std::uint64_t punto = 0;    // bytes sent by the relay before its fault
    std::uint64_t attesa_ms = 0;
};
static_assert(sizeof(Piano) == 64);

inline constexpr std::size_t dimensione_piano = sizeof(Piano);

// The relay's last frame on a channel that survives: 'V' and the count of
// client bytes that matched, or 'X' and the offset of the first mismatch.
inline constexpr std::size_t dimensione_verdetto = 9;

// A stream of pseudo-random bytes whose every byte depends only on the seed
// and its offset, so either end can check any piece of it however the bridge
// cut the stream into frames.
inline std::uint64_t mescola(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9;
    x = (x ^ (x >> 27)) * 0x94d049bb133111eb;
    return x ^ (x >> 31);
}

inline std::uint64_t parola(std::uint64_t seme, std::uint64_t indice) {
    return mescola(seme ^ indice * 0x2545f4914f6cdd1d);
}

// One word per eight bytes: the checks run over every byte of every channel.
template <class F>
void per_byte(std::uint64_t seme, std::uint64_t posizione, std::size_t quanti, F&& f) {
    std::uint64_t w = parola(seme, posizione >> 3);
    for (std::size_t i = 0; i < quanti; ++i) {
        const std::uint64_t p = posizione + i;
        if ((p & 7) == 0 && i != 0)
            w = parola(seme, p >> 3);
        if (!f(i, static_cast<unsigned char>(w >> (8 * (p & 7)))))
            return;
    }
}

inline void riempi(std::uint64_t seme, std::uint64_t posizione, unsigned char* dove,
                   std::size_t quanti) {
    per_byte(seme, posizione, quanti, [dove](std::size_t i, unsigned char b) {
        dove[i] = b;
        return true;
    });
}

// The offset of the first byte that differs, or `quanti` when all match.
inline std::size_t confronta(std::uint64_t seme, std::uint64_t posizione, const unsigned char* dati,
                             std::size_t quanti) {
    std::size_t diverso = quanti;
    per_byte(seme, posizione, quanti, [&](std::size_t i, unsigned char b) {
        if (dati[i] == b)
            return true;
        diverso = i;
        return false;
    });
    return diverso;
}

// The two streams of a channel differ.
inline std::uint64_t seme_su(const Piano& p) {
    return p.seme;
}
inline std::uint64_t seme_giu(const Piano& p) {
    return ~p.seme;
}

} // namespace orvane::guasti
