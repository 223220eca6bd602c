#pragma once
// Plain blocking sockets for the test peers: the customer's far end behind
// the relay and the local client of the bridge. Every wait has a limit, so a
// fault makes a test fail instead of hanging.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::prova {

// A connected TCP socket, closed when dropped.
class Presa {
public:
    Presa() = default;
    explicit Presa(std::intptr_t fd) : fd_(fd) {}
    Presa(Presa&& o) noexcept : fd_(std::exchange(o.fd_, -1)), errore_(o.errore_) {}
    Presa& operator=(Presa&& o) noexcept;
    ~Presa() { chiudi(); }

    // Connects to 127.0.0.1:porta; an invalid Presa (errore() set) on failure.
    static Presa connetti(std::uint16_t porta);

    bool valida() const { return fd_ >= 0; }
    std::intptr_t fd() const { return fd_; } // a SOCKET on Windows
    int errore() const { return errore_; }   // errno, or WSAGetLastError() on Windows
    bool rifiutata() const;                  // the connection was refused

    void invia(std::string_view dati);      // all of it, or throws
    std::string ricevi(std::size_t quanti); // exactly that many, or throws
    // Everything until end of stream; throws on a timeout or an error.
    std::string ricevi_fino_alla_fine(std::chrono::milliseconds limite = std::chrono::seconds(10));
    // Reads once: 0 bytes means end of stream, -1 an error (errno kept).
    long leggi(char* dove, std::size_t quanti);
    // True once there is something to read (or the end), within `limite`.
    bool pronta(std::chrono::milliseconds limite) const;
    void chiudi_invio();
    void chiudi();
    void limite_attesa(std::chrono::milliseconds limite);

private:
    std::intptr_t fd_ = -1;
    int errore_ = 0;
};

// A TCP server on 127.0.0.1 with a port chosen by the system: each accepted
// connection is handed to `servizio` in a thread of its own.
class ServerTcp {
public:
    explicit ServerTcp(std::function<void(Presa)> servizio);
    ~ServerTcp();
    ServerTcp(const ServerTcp&) = delete;
    ServerTcp& operator=(const ServerTcp&) = delete;

    std::uint16_t porta() const { return porta_; }
    int accettate() const { return accettate_; }

private:
    std::function<void(Presa)> servizio_; // outlives every connection's thread
    std::intptr_t ascolto_ = -1;
    std::uint16_t porta_ = 0;
    std::atomic<int> accettate_{0};
    std::mutex m_;
    std::vector<std::thread> fili_;
    std::thread accetta_;
};

// A far end for ServerTcp: echoes every byte until end of stream.
void eco(Presa p);

// A listening socket on 127.0.0.1 that never accepts; holds its port.
struct PortaOccupata {
    PortaOccupata();
    ~PortaOccupata();
    std::intptr_t fd = -1;
    std::uint16_t porta = 0;
};

// True when the tests run as Windows programs under Wine, which differs from
// Windows in a few things a test sees (listed in the README).
bool sotto_wine();

// A port on 127.0.0.1 on which nothing listens (very likely: it was free a
// moment ago).
std::uint16_t porta_libera();

// True once connecting to 127.0.0.1:porta is refused, polling until `limite`.
bool rifiutata_entro(std::uint16_t porta, std::chrono::milliseconds limite);

// GET of `percorso` over plain HTTP/1.1 on 127.0.0.1:porta; returns the body.
std::string richiesta_http(std::uint16_t porta, const std::string& percorso);

// Deterministic pseudo-random bytes and a SHA-256 over a stream of pieces.
class Sorgente {
public:
    explicit Sorgente(std::uint64_t seme) : stato_(seme) {}
    void riempi(char* dove, std::size_t quanti);

private:
    std::uint64_t stato_;
};

class Impronta {
public:
    Impronta();
    ~Impronta();
    Impronta(const Impronta&) = delete;
    Impronta& operator=(const Impronta&) = delete;
    void aggiungi(const char* dati, std::size_t quanti);
    std::string esadecimale(); // ends the digest

private:
    void* ctx_;
};

} // namespace orvane::prova
