#pragma once
// The web as the console under test sees it: one local HTTP proxy that the
// console reaches through the system proxy settings and that itself answers
// for every host, over plain HTTP and over HTTPS (CONNECT, then TLS with a
// certificate of the test CA). Pages are registered by address; a page tells
// the test what it saw by POSTing to /rapporto?nome=... on its own origin.

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::prova {

class ServizioProva {
public:
    // The certificate and key (PEM) that the HTTPS side presents.
    ServizioProva(const std::string& certificato, const std::string& chiave);
    ~ServizioProva();
    ServizioProva(const ServizioProva&) = delete;
    ServizioProva& operator=(const ServizioProva&) = delete;

    unsigned short porta() const;

    // `indirizzo` as the browser writes it, without query: "https://h/p",
    // "https://h:8443/p", "http://h/p".
    void pagina(const std::string& indirizzo, std::string html);
    // A page the engine may keep for its back/forward cache: served without
    // the "no-store" every other answer carries.
    void conservabile(const std::string& indirizzo);
    // An address answered with nothing to show: status `stato` (204, say),
    // and the headers given (a download's Content-Disposition). How many
    // times it was asked for.
    void senza_documento(const std::string& indirizzo, unsigned stato,
                         std::map<std::string, std::string> intestazioni = {});
    std::size_t richieste(const std::string& indirizzo);

    // Waits for the n-th report (from 1) under that name and returns its body;
    // throws when it does not come in time.
    std::string rapporto(const std::string& nome, std::size_t n = 1,
                         std::chrono::seconds limite = std::chrono::seconds(60));
    std::size_t quanti_rapporti(const std::string& nome);

    // While set, a tunnel to that origin ("host:port") is cut before it is
    // answered, so that the page's load fails as when the service is down.
    // Waits for the n-th tunnel cut so.
    void irraggiungibile(const std::string& autorita, bool si);
    void aspetta_tagliati(std::size_t n, std::chrono::seconds limite = std::chrono::seconds(60));
    // Waits for the n-th TLS handshake that the client broke off.
    void aspetta_tls_rifiutati(std::size_t n,
                               std::chrono::seconds limite = std::chrono::seconds(60));

private:
    struct Dentro;
    std::unique_ptr<Dentro> d_;
};

} // namespace orvane::prova
