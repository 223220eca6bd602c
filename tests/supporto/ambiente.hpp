#pragma once
// Environment variables changed for the length of a test: each one's value
// from before its first change is put back at the end, a variable that was
// absent is removed again.

#include <map>
#include <optional>
#include <string>

namespace orvane::prova {

class AmbienteProvvisorio {
public:
    AmbienteProvvisorio() = default;
    ~AmbienteProvvisorio() { ripristina(); }
    AmbienteProvvisorio(const AmbienteProvvisorio&) = delete;
    AmbienteProvvisorio& operator=(const AmbienteProvvisorio&) = delete;

    // Sets the variable, or with nullopt removes it. On Windows an empty
    // value removes it too: _putenv_s knows no other way.
    void imposta(const std::string& nome, const std::optional<std::string>& valore);
    void ripristina();

private:
    std::map<std::string, std::optional<std::string>> prima_;
};

} // namespace orvane::prova
