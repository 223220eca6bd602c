#include "supporto/rete.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orvane::prova {

namespace {

constexpr auto attesa_predefinita = std::chrono::seconds(10);

#ifdef _WIN32
using socklen_t = int;
constexpr int MSG_NOSIGNAL = 0;
constexpr int SHUT_WR = SD_SEND;
constexpr int SHUT_RDWR = SD_BOTH;

int ultimo_errore() {
    return ::WSAGetLastError();
}

void chiudi_presa(std::intptr_t fd) {
    ::closesocket(static_cast<SOCKET>(fd));
}

std::intptr_t nuova_presa() {
    static const bool avviato = [] {
        WSADATA dati;
        return ::WSAStartup(MAKEWORD(2, 2), &dati) == 0;
    }();
    if (!avviato)
        return -1;
    const SOCKET s =
        ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}

std::intptr_t accetta(std::intptr_t ascolto) {
    const SOCKET s = ::accept(static_cast<SOCKET>(ascolto), nullptr, nullptr);
    return s == INVALID_SOCKET ? -1 : static_cast<std::intptr_t>(s);
}

// Closing the socket is what wakes a blocked accept on Windows.
void sveglia_accetta(std::intptr_t ascolto) {
    chiudi_presa(ascolto);
}
#else
int ultimo_errore() {
    return errno;
}

void chiudi_presa(std::intptr_t fd) {
    ::close(static_cast<int>(fd));
}

std::intptr_t nuova_presa() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

std::intptr_t accetta(std::intptr_t ascolto) {
    return ::accept4(static_cast<int>(ascolto), nullptr, nullptr, SOCK_CLOEXEC);
}

void sveglia_accetta(std::intptr_t ascolto) {
    ::shutdown(static_cast<int>(ascolto), SHUT_RDWR);
}
#endif

// Winsock takes SOCKET, POSIX int: one cast for both.
auto nativa(std::intptr_t fd) {
#ifdef _WIN32
    return static_cast<SOCKET>(fd);
#else
    return static_cast<int>(fd);
#endif
}

std::string testo_errore(int codice) {
    return std::system_category().message(codice);
}

sockaddr_in indirizzo(std::uint16_t porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

std::uint16_t porta_di(std::intptr_t fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    ::getsockname(nativa(fd), reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

std::intptr_t ascolta_su_porta_libera(std::uint16_t& porta) {
    const auto fd = nuova_presa();
    auto a = indirizzo(0);
    if (fd < 0 || ::bind(nativa(fd), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(nativa(fd), 64) != 0)
        throw std::runtime_error(fmt::format("listen: {}", testo_errore(ultimo_errore())));
    porta = porta_di(fd);
    return fd;
}

} // namespace

Presa& Presa::operator=(Presa&& o) noexcept {
    if (this != &o) {
        chiudi();
        fd_ = std::exchange(o.fd_, -1);
        errore_ = o.errore_;
    }
    return *this;
}

Presa Presa::connetti(std::uint16_t porta) {
    Presa p(nuova_presa());
    auto a = indirizzo(porta);
    if (::connect(nativa(p.fd_), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        Presa fallita;
        fallita.errore_ = ultimo_errore();
        return fallita;
    }
    p.limite_attesa(attesa_predefinita);
    return p;
}

void Presa::limite_attesa(std::chrono::milliseconds limite) {
#ifdef _WIN32
    const DWORD t = static_cast<DWORD>(limite.count());
    const auto* v = reinterpret_cast<const char*>(&t);
#else
    timeval t{};
    t.tv_sec = limite.count() / 1000;
    t.tv_usec = (limite.count() % 1000) * 1000;
    const auto* v = &t;
#endif
    ::setsockopt(nativa(fd_), SOL_SOCKET, SO_RCVTIMEO, v, sizeof t);
    ::setsockopt(nativa(fd_), SOL_SOCKET, SO_SNDTIMEO, v, sizeof t);
}

bool Presa::pronta(std::chrono::milliseconds limite) const {
    fd_set leggibili;
    FD_ZERO(&leggibili);
    FD_SET(nativa(fd_), &leggibili);
    timeval t{};
    t.tv_sec = static_cast<long>(limite.count() / 1000);
    t.tv_usec = static_cast<long>((limite.count() % 1000) * 1000);
    return ::select(static_cast<int>(fd_ + 1), &leggibili, nullptr, nullptr, &t) > 0;
}

bool Presa::rifiutata() const {
#ifdef _WIN32
    return errore_ == WSAECONNREFUSED;
#else
    return errore_ == ECONNREFUSED;
#endif
}

void Presa::invia(std::string_view dati) {
    while (!dati.empty()) {
        const auto n =
            ::send(nativa(fd_), dati.data(), static_cast<int>(dati.size()), MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error(fmt::format("send: {}", testo_errore(ultimo_errore())));
        dati.remove_prefix(static_cast<std::size_t>(n));
    }
}

long Presa::leggi(char* dove, std::size_t quanti) {
    return ::recv(nativa(fd_), dove, static_cast<int>(quanti), 0);
}

std::string Presa::ricevi(std::size_t quanti) {
    std::string dati(quanti, '\0');
    std::size_t letti = 0;
    while (letti < quanti) {
        const auto n = leggi(dati.data() + letti, quanti - letti);
        if (n <= 0)
            throw std::runtime_error(n == 0
                                         ? "end of stream before all bytes arrived"
                                         : fmt::format("recv: {}", testo_errore(ultimo_errore())));
        letti += static_cast<std::size_t>(n);
    }
    return dati;
}

std::string Presa::ricevi_fino_alla_fine(std::chrono::milliseconds limite) {
    limite_attesa(limite);
    std::string dati;
    char pezzo[65536];
    for (;;) {
        const auto n = leggi(pezzo, sizeof pezzo);
        if (n == 0)
            return dati;
        if (n < 0)
            throw std::runtime_error(fmt::format("recv: {}", testo_errore(ultimo_errore())));
        dati.append(pezzo, static_cast<std::size_t>(n));
    }
}

void Presa::chiudi_invio() {
    ::shutdown(nativa(fd_), SHUT_WR);
}

void Presa::chiudi() {
    if (fd_ >= 0)
        chiudi_presa(std::exchange(fd_, -1));
}

ServerTcp::ServerTcp(std::function<void(Presa)> servizio) : servizio_(std::move(servizio)) {
    ascolto_ = ascolta_su_porta_libera(porta_);
    accetta_ = std::thread([this] {
        for (;;) {
            const auto fd = accetta(ascolto_);
            if (fd < 0)
                return; // shut down by the destructor
            ++accettate_;
            Presa p(fd);
            p.limite_attesa(attesa_predefinita);
            std::lock_guard lock(m_);
            fili_.emplace_back(
                [this](Presa presa) {
                    // A peer that fails just drops its connection; the test
                    // sees that on its own side.
                    try {
                        servizio_(std::move(presa));
                    } catch (const std::exception&) {
                    }
                },
                std::move(p));
        }
    });
}

ServerTcp::~ServerTcp() {
    sveglia_accetta(ascolto_);
    accetta_.join();
    chiudi_presa(ascolto_);
    for (auto& f : fili_)
        f.join();
}

PortaOccupata::PortaOccupata() {
    fd = ascolta_su_porta_libera(porta);
}

PortaOccupata::~PortaOccupata() {
    chiudi_presa(fd);
}

void eco(Presa p) {
    char pezzo[65536];
    for (;;) {
        const auto n = p.leggi(pezzo, sizeof pezzo);
        if (n <= 0)
            return;
        p.invia({pezzo, static_cast<std::size_t>(n)});
    }
}

bool sotto_wine() {
#ifdef _WIN32
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

std::uint16_t porta_libera() {
    std::uint16_t porta = 0;
    chiudi_presa(ascolta_su_porta_libera(porta));
    return porta;
}

bool rifiutata_entro(std::uint16_t porta, std::chrono::milliseconds limite) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto p = Presa::connetti(porta);
        if (!p.valida() && p.rifiutata())
            return true;
        if (std::chrono::steady_clock::now() > fine)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string richiesta_http(std::uint16_t porta, const std::string& percorso) {
    auto p = Presa::connetti(porta);
    if (!p.valida())
        throw std::runtime_error(fmt::format("connect: {}", testo_errore(p.errore())));
    p.invia(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                        percorso, porta));
    auto risposta = p.ricevi_fino_alla_fine();
    const auto corpo = risposta.find("\r\n\r\n");
    if (risposta.rfind("HTTP/1.1 200", 0) != 0 || corpo == std::string::npos)
        throw std::runtime_error("control request failed: " + risposta.substr(0, 80));
    return risposta.substr(corpo + 4);
}

void Sorgente::riempi(char* dove, std::size_t quanti) {
    // splitmix64: fast, and good enough that no pattern survives by chance.
    while (quanti > 0) {
        std::uint64_t z = (stato_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        const auto n = std::min<std::size_t>(quanti, sizeof z);
        std::memcpy(dove, &z, n);
        dove += n;
        quanti -= n;
    }
}

Impronta::Impronta() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Impronta::~Impronta() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Impronta::aggiungi(const char* dati, std::size_t quanti) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), dati, quanti);
}

std::string Impronta::esadecimale() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d, &n);
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += fmt::format("{:02x}", d[i]);
    return s;
}

} // namespace orvane::prova
