#pragma once
// When the web engine is given up, and when a page it brings back is: the
// decisions read nothing but the readings of a monotonic clock (milliseconds)
// the backend hands them, so the engine's timers and messages never decide.

#include <cstddef>
#include <cstdint>
#include <deque>

namespace orvane::shell {

// The engine's processes are brought back after a few failures; one more
// within a minute and it will not stay up.
inline constexpr std::size_t guasti_tollerati = 3;
inline constexpr std::uint64_t periodo_guasti_ms = 60'000;

struct GuastiMotore {
    std::deque<std::uint64_t> quando; // the failures of the last minute, oldest first
};

// Counts a failure at `ora`; true when it is one too many. A failure exactly a
// minute after an earlier one still counts that one.
inline bool guasto_di_troppo(GuastiMotore& g, std::uint64_t ora) {
    while (!g.quando.empty() && ora - g.quando.front() > periodo_guasti_ms)
        g.quando.pop_front();
    g.quando.push_back(ora);
    // Failures older than the newest ones over the limit change no answer.
    if (g.quando.size() > guasti_tollerati + 1)
        g.quando.pop_front();
    return g.quando.size() > guasti_tollerati;
}

// A page brought back after its process failed whose navigation has not
// started by then is given up with its whole view.
inline constexpr std::uint64_t recupero_massimo_ms = 10'000;

struct Recupero {
    bool sorvegliato = false; // a page brought back is watched
    std::uint64_t scade = 0;  // until then
};

inline void inizia_recupero(Recupero& r, std::uint64_t ora) {
    r = {true, ora + recupero_massimo_ms};
}

// Its navigation started, or its view is gone.
inline void annulla_recupero(Recupero& r) {
    r = {};
}

struct VerificaRecupero {
    bool scaduto = false;     // the page is given up now, and no longer watched
    std::uint64_t attesa = 0; // else, how long it is still waited for (0: nothing is)
};

// What the clock says at `ora`, however early a reminder came.
inline VerificaRecupero verifica_recupero(Recupero& r, std::uint64_t ora) {
    if (!r.sorvegliato)
        return {};
    if (ora < r.scade)
        return {false, r.scade - ora};
    r = {};
    return {true, 0};
}

} // namespace orvane::shell
