#pragma once
// The outcome of an operation that can fail: its value, or one failure text
// meant for the console page. There are no error codes above the I/O layer.
// An outcome dropped unread is a failure nobody hears of, so the compiler
// warns about every one.

#include <string>
#include <utility>
#include <variant>

namespace orvane {

struct Fallimento {
    std::string testo;
};

inline Fallimento fallimento(std::string testo) {
    return Fallimento{std::move(testo)};
}

template <class T>
class [[nodiscard]] Esito {
public:
    Esito(T valore) : stato_(std::in_place_index<0>, std::move(valore)) {}
    Esito(Fallimento f) : stato_(std::in_place_index<1>, std::move(f)) {}

    bool ok() const { return stato_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& valore() & { return std::get<0>(stato_); }
    const T& valore() const& { return std::get<0>(stato_); }
    T&& valore() && { return std::get<0>(std::move(stato_)); }
    T* operator->() { return &valore(); }
    const T* operator->() const { return &valore(); }

    const std::string& errore() const { return std::get<1>(stato_).testo; }

    // The failure as it is, to pass up as the caller's own outcome, whatever
    // the caller's value type: `if (!x) return x.fallimento();`.
    Fallimento fallimento() const& { return std::get<1>(stato_); }
    Fallimento fallimento() && { return std::get<1>(std::move(stato_)); }

private:
    std::variant<T, Fallimento> stato_;
};

struct Niente {};
using EsitoVuoto = Esito<Niente>;
inline EsitoVuoto riuscito() {
    return Niente{};
}

} // namespace orvane
