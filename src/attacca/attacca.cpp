// Attach and detach: the console's side of the helper's command line.
#include "attacca/attacca.hpp"
#include "attacca/elevazione.hpp"
#include "attacca/riga.hpp"
#include "attacca/sistema.hpp"
#include "comune/ascolto_locale.hpp"
#include "comune/testo.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <optional>

namespace orvane::attacca {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;
// Errors come back as values instead of exceptions. The `||` races below count a throwing side as
// failed and go on waiting for the other, so with this token a failed accept ends its race at
// once.
constexpr auto come_tupla = asio::as_tuple(asio::use_awaitable);

struct Connessione {
    tcp::socket presa;
};

// Defined here because deleting needs the complete Connessione, which the header only declares.
void ChiudiConnessione::operator()(Connessione* c) const noexcept {
    delete c; // closing the socket is the helper's order to detach
}

namespace {

// A line within `limite`; past it the read fails with the time-out's own text.
asio::awaitable<Riga> riga_entro(tcp::socket& presa, Ingresso& letti,
                                 std::chrono::milliseconds limite) {
    // The timer takes the socket's own executor, so both halves of the race share the strand the
    // socket was made on.
    asio::steady_timer orologio(presa.get_executor(), limite);
    // The side that loses is cancelled and has finished before this line resumes, so nothing still
    // refers to `letti` or to the timer when the frame ends.
    auto arrivo = co_await (leggi_riga(presa, letti) || orologio.async_wait(come_tupla));
    if (arrivo.index() == 1)
        co_return Riga{asio::error::timed_out, {}};
    co_return std::get<0>(std::move(arrivo));
}

// The working values of one attach all live in this frame and go when it ends,
// the listener included: a helper that comes too late meets a closed port.
asio::awaitable<std::optional<Esito<DiscoAttaccato>>>
attacca_qui(std::uint16_t porta_ponte, std::string iqn, std::chrono::milliseconds attesa,
            std::chrono::milliseconds presentazione) {
    auto ex = co_await asio::this_coro::executor;
    using Risultato = std::optional<Esito<DiscoAttaccato>>;
    // Every early exit goes through here with a filled optional. The optional itself is there for
    // co_spawn, which needs a default-constructible result to hand over beside an exception.
    const auto esce = [](std::string testo) { return Risultato(fallimento(std::move(testo))); };

    auto percorso = sistema::percorso_temporaneo(nome_aiutante);
    // A missing path passes its error into `scritto`, so the single check below covers both steps
    // and `*percorso` is valid after it.
    auto scritto = percorso ? sistema::scrivi_file(*percorso, script_aiutante)
                            : boost::system::result<void>(percorso.error());
    if (!scritto)
        co_return esce(
            fmt::format("non riesco a preparare l'aiutante: {}", scritto.error().message()));

    tcp::acceptor presa(ex);
    error_code ec;
    // The port must be listening before the request starts, since its number travels in the
    // helper's parameters. Port 0 lets the system pick a free one, read back through
    // local_endpoint.
    if ((ec = ascolta_in_locale(presa, 0)))
        co_return esce(fmt::format("non riesco ad aprire la porta dei comandi: {}", ec.message()));
    const auto indirizzo = presa.local_endpoint(ec);
    if (ec)
        co_return esce(ec.message());

    auto segreto = nuovo_segreto();
    if (!segreto)
        co_return esce(
            fmt::format("non riesco a chiedere i poteri a Windows: {}", segreto.errore()));

    // The hash is taken from the same constant that was written to disk. On a mismatch the
    // elevated PowerShell exits with 3, but the request does not wait for it, so here it shows up
    // as nobody connecting within `attesa`.
    Elevazione elevazione{
        *percorso,        porta_ponte,           indirizzo.port(),
        segreto.valore(), senza_virgolette(iqn), impronta_sha256(script_aiutante)};
    auto richiesta = sistema::avvia_powershell(ex, argomenti_elevazione(elevazione));
    if (!richiesta)
        co_return esce(fmt::format("non riesco a chiedere i poteri a Windows: {}",
                                   richiesta.error().message()));
    // This waits for the non-elevated request, not for the helper, and has no limit of its own.
    // The `attesa` timer is created only afterwards, so time spent on the consent dialog does not
    // count against it.
    const auto uscita = co_await sistema::aspetta_fine(**richiesta);
    if (!uscita)
        co_return esce(
            fmt::format("la richiesta dei poteri e' andata storta: {}", uscita.error().message()));
    // Any non-zero code is taken as a refusal. On POSIX that includes a request killed by a
    // signal: signal 9 arrives as 128 + 9 = 137.
    if (*uscita != 0)
        co_return esce("Windows non ha concesso i pieni poteri: hai premuto No nella finestra "
                       "blu, oppure questo utente non puo' darli.");

    asio::steady_timer orologio(ex, attesa);
    auto arrivo = co_await (presa.async_accept(come_tupla) || orologio.async_wait(come_tupla));
    if (arrivo.index() == 1)
        co_return esce("nessuna risposta dopo la richiesta dei poteri: quasi sempre la finestra "
                       "blu di Windows e' stata annullata, o e' rimasta nascosta dietro le altre.");
    auto [ec_accetta, connessa] = std::get<0>(std::move(arrivo));
    if (ec_accetta)
        co_return esce(fmt::format("l'aiutante non si e' fatto vivo: {}", ec_accetta.message()));

    // One Ingresso serves both reads: a fresh one for the answer would lose any bytes the first
    // read had taken in beyond the secret's line.
    Ingresso letti;
    const auto saluto = co_await riga_entro(connessa, letti, presentazione);
    if (saluto.ec)
        co_return esce(fmt::format("l'aiutante non si e' presentato: {}", saluto.ec.message()));
    // Checked before the answer is read, so nothing else the peer sends is used until it has
    // proved itself. A mismatch ends the attach; there is no second accept.
    if (!segreto_giusto(saluto.testo, segreto.valore()))
        co_return esce(
            "si e' presentato qualcun altro al posto dell'aiutante: non attacco niente.");

    const auto risposta = co_await leggi_riga(connessa, letti);
    if (risposta.ec)
        co_return esce(
            fmt::format("l'aiutante non ha detto com'e' andata: {}", risposta.ec.message()));
    auto letta = leggi_risposta(risposta.testo);
    if (!letta)
        co_return esce(
            fmt::format("l'aiutante ha risposto storto ({}): {}", letta.errore(), risposta.testo));
    // A well-formed refusal: the helper's own text becomes the failure, and leaving the frame
    // closes the connection.
    if (!letta->ok)
        co_return esce(std::move(letta->errore));

    DiscoAttaccato disco;
    // From here the socket outlives this frame and belongs to the record. It keeps the attach's
    // strand as its executor, which `stacca` relies on later.
    disco.connessione.reset(new Connessione{std::move(connessa)});
    // May be -1, target connected but no disk seen, and that still counts as a successful attach.
    disco.disco = letta->disco;
    disco.nome = std::move(letta->nome);
    disco.byte = letta->byte;
    co_return Risultato(std::move(disco));
}

// Takes the record by value, so the frame owns the socket and closes it on ending, whether or not
// the helper replied. `connessione` must not be null; `stacca` checks that first.
asio::awaitable<void> stacca_qui(DiscoAttaccato d, std::chrono::milliseconds attesa) {
    auto& presa = d.connessione->presa;
    static constexpr std::string_view ordine = "stacca\n";
    co_await asio::async_write(presa, asio::buffer(ordine), come_tupla);
    // The helper's last line is not examined: it only tells that the clean-up
    // is over, and waiting for it keeps the bridge up while the logoff travels.
    Ingresso letti;
    co_await riga_entro(presa, letti, attesa);
}

} // namespace

asio::awaitable<Esito<DiscoAttaccato>> attacca(std::uint16_t porta_ponte, std::string iqn,
                                               std::chrono::milliseconds attesa,
                                               std::chrono::milliseconds presentazione) {
    // One strand per attach: the races between a wait and its time limit then
    // never run their halves on two threads at once.
    auto filo = asio::make_strand(co_await asio::this_coro::executor);
    auto esito = co_await asio::co_spawn(
        filo, attacca_qui(porta_ponte, std::move(iqn), attesa, presentazione), asio::use_awaitable);
    // The dereference holds because each co_return in `attacca_qui` fills the optional; an
    // exception would already have been rethrown by the co_await above.
    co_return std::move(*esito);
}

bool vivo(DiscoAttaccato& d) {
    if (!d.connessione)
        return false;
    auto& presa = d.connessione->presa;
    error_code ec;
    // Without this the read would block for as long as a healthy helper stays silent.
    presa.non_blocking(true, ec);
    if (ec)
        return false;
    char byte = 0;
    presa.read_some(asio::buffer(&byte, 1), ec);
    // Only "would block" means open: there is nothing to read and no end. It must be saved before
    // the next call overwrites `ec`.
    const bool aperta = ec == asio::error::would_block;
    presa.non_blocking(false, ec);
    return aperta;
}

asio::awaitable<void> stacca(DiscoAttaccato d, std::chrono::milliseconds attesa) {
    if (!d.connessione)
        co_return;
    // Fetched before `d` is moved into the new coroutine, which leaves `d.connessione` null.
    // Spawning on this strand keeps the read and its time limit from running on two threads at
    // once.
    auto ex = d.connessione->presa.get_executor();
    co_await asio::co_spawn(ex, stacca_qui(std::move(d), attesa), asio::use_awaitable);
}

} // namespace orvane::attacca
