#pragma once
// Child processes of the tests: the test peers (relay, tgtd, libiscsi's
// tools) and the programs under test. Every wait has a limit.
//
// When the tests run as Windows programs under Wine, a Linux program (a path
// beginning with '/' that does not end in ".exe") is started through
// tools/lanciatore.py, because Wine
// cannot keep hold of one; its standard input then cannot be written.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::prova {

class Processo {
public:
    // argv[0] is the program's full path. Standard output and error arrive
    // together on one pipe; standard input is a pipe.
    explicit Processo(std::vector<std::string> argv);
    ~Processo(); // ends the program if it still runs, and waits for it
    Processo(Processo&&) noexcept;
    Processo& operator=(Processo&&) = delete;

    void scrivi(std::string_view dati);
    void chiudi_ingresso();
    // The next line of output without its newline; nothing once the output
    // has ended or the limit has passed.
    std::optional<std::string> riga(std::chrono::milliseconds limite);
    // The rest of the output, until its end (or the limit).
    std::string resto(std::chrono::milliseconds limite);
    // The exit status once the program has ended by itself; nothing after
    // the limit.
    std::optional<int> fine(std::chrono::milliseconds limite);

    struct Dentro;

private:
    std::unique_ptr<Dentro> d_;
};

struct Uscita {
    int codice = -1;   // -1: did not end in time, or could not start
    std::string testo; // standard output and error together
};

// Runs a Linux command line through /bin/sh and waits for its end.
Uscita esegui_comando(const std::string& riga,
                      std::chrono::milliseconds limite = std::chrono::seconds(30));

// True when the tests run as root on the Linux side (the one that runs tgtd).
bool amministratore_linux();

} // namespace orvane::prova
