#pragma once
// What a console under test runs in: its own X server (Xvfb), its own session
// bus, and the console program as a child process of the test.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvane::prova {

class Processo {
public:
    // `ambiente` changes the test's environment: a value replaces or adds a
    // variable, nullopt removes it. The child's standard output and error go
    // to `uscita` (a file) when given.
    Processo(std::vector<std::string> argomenti,
             const std::map<std::string, std::optional<std::string>>& ambiente = {},
             const std::string& uscita = "");
    explicit Processo(pid_t adottato) : pid_(adottato) {}
    ~Processo(); // kills the child if it still runs
    Processo(const Processo&) = delete;
    Processo& operator=(const Processo&) = delete;

    // The exit status (a signal counts as 128 + its number), or nullopt when
    // the child is still running at the end of the wait.
    std::optional<int> attendi(std::chrono::milliseconds limite);
    bool vivo();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> stato_;
};

// A child that writes one line to descriptor 3 (Xvfb's display number, the
// bus's address): starts it and reads that line.
std::unique_ptr<Processo> figlio_con_riga(std::vector<std::string> argomenti, std::string& riga);

class Ambiente {
public:
    Ambiente(); // starts Xvfb and a session bus; makes a private home
    ~Ambiente();
    Ambiente(const Ambiente&) = delete;
    Ambiente& operator=(const Ambiente&) = delete;

    const std::string& display() const { return display_; }
    const std::string& casa() const { return casa_; }

    // Starts a window manager on this display (minimizing needs one) and
    // waits until it manages the screen.
    void gestore_finestre();
    // Runs an X client on this display to its end; its exit status.
    int esegui(std::vector<std::string> argomenti) const;
    // The same, for its output.
    std::string uscita_di(std::vector<std::string> argomenti) const;

    // The environment of a console: display, bus, proxy, private folders.
    std::map<std::string, std::optional<std::string>> per_console(unsigned short proxy) const;

    // The whole screen as RGB rows (width * height * 3 bytes).
    struct Schermata {
        int larghezza = 0, altezza = 0;
        std::vector<unsigned char> rgb;
    };
    Schermata fotografa() const;

private:
    std::unique_ptr<Processo> xvfb_;
    std::unique_ptr<Processo> bus_;
    std::unique_ptr<Processo> gestore_;
    std::string display_;
    std::string indirizzo_bus_;
    std::string casa_;
};

std::string leggi_file(const std::string& percorso);

} // namespace orvane::prova
