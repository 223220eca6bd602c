/*
 * Answers a browser's proxy traffic from memory: one thread accepts connections on a local port
 * and hands them to threads of their own, where connessione() sorts them into tunnels, WebSockets
 * and plain requests. Tunnels end in the TLS server here, and page requests from either side meet
 * in rispondi(), which looks up the address or files a report. The test's thread shares maps and
 * counters with these threads under one mutex and waits on one condition variable. Pages can be
 * added while clients are connected. Destruction shuts the sockets down, then joins the threads.
 */
#include "shell/webkitgtk/servizio.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>

#include <set>
#include <stdexcept>
#include <sys/socket.h>

namespace orvane::prova {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct ServizioProva::Dentro {
    // Nothing runs this context: reads, writes and accepts are blocking calls on their own
    // threads. It comes first because the acceptor is built from it.
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor accettore{io};
    std::thread accoglienza;

    // Guards the data below it. The destructor reads fili without it, but after joining the
    // accepting thread, which is the one that adds to that vector.
    std::mutex m;
    // Signalled for a new report, a cut tunnel and a refused handshake. Request counts change
    // without a signal, so a test that waits on richieste() has to poll.
    std::condition_variable cambiato;
    std::map<std::string, std::string> pagine;
    std::map<std::string, std::vector<std::string>> rapporti;
    std::set<std::string> irraggiungibili;
    std::size_t tagliati = 0;
    std::size_t tls_rifiutati = 0;
    struct SenzaDocumento {
        unsigned stato = 204;
        std::map<std::string, std::string> intestazioni;
        std::size_t richieste = 0;
    };
    std::map<std::string, SenzaDocumento> senza_documento;
    std::set<std::string> conservabili;
    std::vector<int> descrittori; // open connections, shut down at the end
    std::vector<std::thread> fili;
    bool chiuso = false;

    using Richiesta = http::request<http::string_body>;

    http::response<http::string_body> rispondi(const Richiesta& richiesta,
                                               const std::string& origine) {
        const std::string destinazione(richiesta.target());
        http::response<http::string_body> risposta{http::status::ok, richiesta.version()};
        // The local page reports from another origin.
        risposta.set("Access-Control-Allow-Origin", "*");
        risposta.set(http::field::cache_control, "no-store");
        const auto domanda = destinazione.find('?');
        const std::string percorso = destinazione.substr(0, domanda);
        if (percorso == "/rapporto" && richiesta.method() == http::verb::post) {
            const std::string query =
                domanda == std::string::npos ? "" : destinazione.substr(domanda + 1);
            // For "/rapporto?nome=console" the key is "console". It is used as sent, without
            // percent-decoding, and leaves the origin out, so pages of different origins count
            // under the same name.
            const std::string nome = query.starts_with("nome=") ? query.substr(5) : query;
            {
                std::lock_guard lock(m);
                rapporti[nome].push_back(richiesta.body());
            }
            cambiato.notify_all();
            risposta.set(http::field::content_type, "text/plain");
            risposta.body() = "ok";
        } else {
            std::lock_guard lock(m);
            auto trovata = pagine.find(origine + percorso);
            auto nulla = senza_documento.find(origine + percorso);
            // Checked before the pages, so an address registered in both is answered without its
            // page. The headers given can replace the defaults above, no-store included.
            if (nulla != senza_documento.end()) {
                ++nulla->second.richieste;
                risposta.result(nulla->second.stato);
                for (const auto& [nome, valore] : nulla->second.intestazioni)
                    risposta.set(nome, valore);
            } else if (trovata == pagine.end()) {
                risposta.result(http::status::not_found);
                risposta.body() = "assente";
            } else {
                risposta.set(http::field::content_type, "text/html; charset=utf-8");
                risposta.body() = trovata->second;
                if (conservabili.contains(origine + percorso))
                    risposta.set(http::field::cache_control, "private, max-age=0");
            }
        }
        risposta.keep_alive(richiesta.keep_alive());
        risposta.prepare_payload();
        return risposta;
    }

    // Serves requests until the client closes, an error occurs or keep-alive ends. The buffer
    // outlives each round because a read may take in bytes of the next request.
    template <class Flusso>
    void servi_richieste(Flusso& flusso, beast::flat_buffer& buffer, const std::string& origine) {
        for (;;) {
            Richiesta richiesta;
            beast::error_code e;
            http::read(flusso, buffer, richiesta, e);
            if (e)
                return;
            auto risposta = rispondi(richiesta, origine);
            http::write(flusso, risposta, e);
            if (e || !risposta.keep_alive())
                return;
        }
    }

    // A stand-in relay for bridge starts: every channel is answered "ready"
    // and then held open until the console lets it go.
    void relay(tcp::socket& socket, Richiesta richiesta) {
        beast::websocket::stream<tcp::socket&> ws(socket);
        beast::error_code e;
        ws.accept(richiesta, e);
        if (e)
            return;
        beast::flat_buffer buffer;
        // The first message is waited for, but its content is not examined. Later ones are read
        // and dropped until a close, or the destructor's shutdown, makes the read fail.
        ws.read(buffer, e);
        if (e)
            return;
        ws.text(true);
        ws.write(asio::buffer(std::string(R"({"t":"ready"})")), e);
        while (!e) {
            buffer.clear();
            ws.read(buffer, e);
        }
    }

    void connessione(tcp::socket& socket) {
        beast::flat_buffer buffer;
        Richiesta richiesta;
        beast::error_code e;
        http::read(socket, buffer, richiesta, e);
        if (e)
            return;
        if (richiesta.method() == http::verb::connect) {
            // CONNECT host:port: the tunnel ends here, in our own TLS server.
            const std::string autorita(richiesta.target());
            const auto due_punti = autorita.rfind(':');
            const std::string host = autorita.substr(0, due_punti);
            const std::string porta = autorita.substr(due_punti + 1);
            {
                std::lock_guard lock(m);
                // Returning without an answer closes the socket when this thread ends. The lookup
                // uses host and port as sent, so blocking "h:443" leaves "h:8443" reachable.
                if (irraggiungibili.count(autorita)) {
                    ++tagliati;
                    cambiato.notify_all();
                    return;
                }
            }
            const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
            asio::write(socket, asio::buffer(ok), e);
            if (e)
                return;
            // The bridge follows the same proxy settings as the engine: a
            // tunnel whose first byte starts no TLS record is its plain
            // WebSocket to the stand-in relay.
            std::uint8_t primo = 0;
            // Peeking leaves the byte in the socket, where the TLS handshake or the HTTP read
            // below still needs it. The client waits for the 200 above before it sends, hence the
            // order.
            socket.receive(asio::buffer(&primo, 1), tcp::socket::message_peek, e);
            if (e)
                return;
            if (primo != 0x16) {
                Richiesta interna;
                http::read(socket, buffer, interna, e);
                if (!e && beast::websocket::is_upgrade(interna))
                    relay(socket, std::move(interna));
                return;
            }
            asio::ssl::stream<tcp::socket&> cifrato(socket, tls);
            cifrato.handshake(asio::ssl::stream_base::server, e);
            if (e) {
                std::lock_guard lock(m);
                ++tls_rifiutati;
                cambiato.notify_all();
                return;
            }
            beast::flat_buffer dentro;
            servi_richieste(cifrato, dentro,
                            "https://" + host + (porta == "443" ? "" : ":" + porta));
            return;
        }
        if (beast::websocket::is_upgrade(richiesta))
            return relay(socket, std::move(richiesta));
        // A plain request through the proxy carries the absolute address.
        const auto letto = boost::urls::parse_uri(richiesta.target());
        if (!letto)
            return;
        const std::string origine = "http://" + std::string(letto->encoded_host_and_port());
        richiesta.target(std::string(letto->encoded_resource()));
        auto risposta = rispondi(richiesta, origine);
        http::write(socket, risposta, e);
        if (!e && risposta.keep_alive())
            servi_richieste(socket, buffer, origine);
    }

    void accogli() {
        for (;;) {
            beast::error_code e;
            tcp::socket socket(io);
            accettore.accept(socket, e);
            if (e)
                return;
            std::lock_guard lock(m);
            // A connection accepted while the destructor runs is dropped: its descriptor would
            // have missed the shutdown loop, and its thread could block the final join.
            if (chiuso)
                return;
            // Recorded before the move empties `socket` and before the thread exists, so a short
            // connection cannot try to erase its number before it was added.
            descrittori.push_back(socket.native_handle());
            fili.emplace_back([this, s = std::move(socket)]() mutable {
                connessione(s);
                // Forgotten before it is closed, so that the number is never
                // shut down again once the system gives it to something else.
                std::lock_guard fine(m);
                std::erase(descrittori, s.native_handle());
            });
        }
    }
};

ServizioProva::ServizioProva(const std::string& certificato, const std::string& chiave)
    : d_(std::make_unique<Dentro>()) {
    d_->tls.use_certificate_chain(asio::buffer(certificato));
    d_->tls.use_private_key(asio::buffer(chiave), asio::ssl::context::pem);
    // Port 0 lets the system pick a free one, which porta() reads back. The accepting thread
    // starts last, once the certificate is loaded and the socket listens.
    const tcp::endpoint locale(asio::ip::make_address("127.0.0.1"), 0);
    d_->accettore.open(locale.protocol());
    d_->accettore.bind(locale);
    d_->accettore.listen();
    d_->accoglienza = std::thread([this] { d_->accogli(); });
}

ServizioProva::~ServizioProva() {
    {
        std::lock_guard lock(d_->m);
        d_->chiuso = true;
        // Only the descriptors are touched from here: each connection's
        // thread sees its blocking read fail and ends.
        for (int fd : d_->descrittori)
            ::shutdown(fd, SHUT_RDWR);
    }
    ::shutdown(d_->accettore.native_handle(), SHUT_RDWR);
    // Joined outside the lock, which the threads need in order to finish. The accepting thread
    // goes first, so that fili no longer grows while it is walked.
    d_->accoglienza.join();
    for (auto& filo : d_->fili)
        filo.join();
}

unsigned short ServizioProva::porta() const {
    return d_->accettore.local_endpoint().port();
}

void ServizioProva::pagina(const std::string& indirizzo, std::string html) {
    std::lock_guard lock(d_->m);
    d_->pagine[indirizzo] = std::move(html);
}

std::string ServizioProva::rapporto(const std::string& nome, std::size_t n,
                                    std::chrono::seconds limite) {
    std::unique_lock lock(d_->m);
    // The wait releases the mutex so that rispondi() can store the report. Reports that came
    // earlier count too, and n = 1 means element 0.
    if (!d_->cambiato.wait_for(lock, limite, [&] { return d_->rapporti[nome].size() >= n; }))
        throw std::runtime_error("no report '" + nome + "' #" + std::to_string(n) + " in time");
    return d_->rapporti[nome][n - 1];
}

std::size_t ServizioProva::quanti_rapporti(const std::string& nome) {
    std::lock_guard lock(d_->m);
    return d_->rapporti[nome].size();
}

void ServizioProva::irraggiungibile(const std::string& autorita, bool si) {
    std::lock_guard lock(d_->m);
    if (si)
        d_->irraggiungibili.insert(autorita);
    else
        d_->irraggiungibili.erase(autorita);
}

void ServizioProva::conservabile(const std::string& indirizzo) {
    std::lock_guard lock(d_->m);
    d_->conservabili.insert(indirizzo);
}

void ServizioProva::senza_documento(const std::string& indirizzo, unsigned stato,
                                    std::map<std::string, std::string> intestazioni) {
    std::lock_guard lock(d_->m);
    // Registering an address again starts its count from 0.
    d_->senza_documento[indirizzo] = {stato, std::move(intestazioni), 0};
}

std::size_t ServizioProva::richieste(const std::string& indirizzo) {
    std::lock_guard lock(d_->m);
    return d_->senza_documento[indirizzo].richieste;
}

void ServizioProva::aspetta_tls_rifiutati(std::size_t n, std::chrono::seconds limite) {
    std::unique_lock lock(d_->m);
    if (!d_->cambiato.wait_for(lock, limite, [&] { return d_->tls_rifiutati >= n; }))
        throw std::runtime_error("no refused TLS handshake #" + std::to_string(n) + " in time");
}

void ServizioProva::aspetta_tagliati(std::size_t n, std::chrono::seconds limite) {
    std::unique_lock lock(d_->m);
    if (!d_->cambiato.wait_for(lock, limite, [&] { return d_->tagliati >= n; }))
        throw std::runtime_error("no cut tunnel #" + std::to_string(n) + " in time");
}

} // namespace orvane::prova
