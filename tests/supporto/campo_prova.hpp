#pragma once
// The peers of the bridge's field tests, over minutes against real programs:
// a middlebox in front of a port (tools/intermediario.py), one libiscsi
// session driven line by line (tools/sessione_iscsi.cpp), and a process
// frozen as a host gone from the network.

#include "supporto/processo.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::prova {

// Seconds since `inizio`, for the bounds and the records of long waits.
double secondi_da(std::chrono::steady_clock::time_point inizio);

struct OpzioniIntermediario {
    int inattivita = 25; // seconds without a byte either way that end a connection
    long banda = 0;      // bytes a second each way, as a slow link; 0: no limit
};

// tools/intermediario.py in front of `verso` on 127.0.0.1, as a load
// balancer or firewall: it ends idle connections, and says so on its output
// ("tagliata <k>").
class Intermediario {
public:
    Intermediario(std::uint16_t verso, OpzioniIntermediario opzioni = {});
    std::uint16_t porta() const { return porta_; }
    std::optional<std::string> riga(std::chrono::milliseconds limite) { return p_.riga(limite); }

private:
    Processo p_;
    std::uint16_t porta_ = 0;
};

// One libiscsi session (tools/sessione_iscsi.cpp) on `lun`; it never logs on
// again by itself, so a session that needed a new logon shows as an error.
class SessioneIscsi {
public:
    // False where the build had no libiscsi headers to make the program.
    static bool disponibile();

    // It answers "pronta" once logged on.
    explicit SessioneIscsi(const std::string& lun);
    // The next line, or "(no answer)" after the limit.
    std::string riga(std::chrono::milliseconds limite);
    // Reads the first block; the answer: "letto" or "errore: ...".
    std::string leggi(std::chrono::milliseconds limite);
    // NOP-Outs every 2 s from now on, answered or not, as Windows' initiator
    // sends on an idle session. The answer: "insisto" once the first is
    // answered; the next line, when the connection fails: "errore dopo <n>
    // invii e <m> risposte: ...".
    std::string insisti(std::chrono::milliseconds limite);

private:
    Processo p_;
};

// Runs a process stopped with `congela` again when it goes.
class Disgelo {
public:
    explicit Disgelo(long pid) : pid_(pid) {}
    ~Disgelo();
    Disgelo(const Disgelo&) = delete;
    Disgelo& operator=(const Disgelo&) = delete;

private:
    long pid_;
};

// Stops `pid` (SIGSTOP) without ending its connections, as a host gone from
// the network; it runs again however the test ends. Nothing when it could
// not be stopped.
std::optional<Disgelo> congela(long pid);

} // namespace orvane::prova
