/*
 * Changes environment variables and undoes it from a map of earlier values, both through one
 * helper.
 */
#include "supporto/ambiente.hpp"

#include <cstdlib>

namespace orvane::prova {

namespace {

void cambia(const std::string& nome, const std::optional<std::string>& valore) {
#ifdef _WIN32
    // Also changes the process environment that GetTempPathW reads and that
    // child processes inherit.
    ::_putenv_s(nome.c_str(), valore.value_or("").c_str());
#else
    if (valore)
        ::setenv(nome.c_str(), valore->c_str(), 1);
    else
        ::unsetenv(nome.c_str());
#endif
}

} // namespace

void AmbienteProvvisorio::imposta(const std::string& nome,
                                  const std::optional<std::string>& valore) {
    // Only the first change records: after A, then B, then C, the map still holds A.
    if (!prima_.contains(nome)) {
        const char* v = std::getenv(nome.c_str());
        // Copied now, since the change below may invalidate the pointer from getenv.
        prima_[nome] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    cambia(nome, valore);
}

void AmbienteProvvisorio::ripristina() {
    for (const auto& [nome, valore] : prima_)
        cambia(nome, valore);
    // Emptied so that the destructor, after an explicit call, restores nothing twice.
    prima_.clear();
}

} // namespace orvane::prova
