/*
 * Looks a command up by name in `tabella`, runs its coroutine on the shared `Stato` and hands the
 * outcome to the caller's callback. The commands meet in two guarded slots, `stato.disco` for the
 * attached disk and `stato.ponte` for the running bridge. disco_attacca takes the bridge's guard
 * while it holds the disk's; no command does the reverse, and keeping that order prevents a
 * deadlock. Starting and stopping the bridge both go through passo_di_stop, so an attached disk is
 * let go before its bridge.
 */
#include "comandi/comandi.hpp"
#include "comandi/argomenti.hpp"
#include "comandi/stato.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

namespace orvane {

namespace asio = boost::asio;
namespace json = boost::json;
using Risultato = Esito<std::string>;

namespace {

// Detaches an attached disk first, while the bridge still carries the
// helper's logoff, then stops the bridge. Never fails.
asio::awaitable<void> passo_di_stop(Stato& stato) {
    {
        auto disco = co_await stato.disco.blocca();
        // The slot is emptied before the detach begins, but its guard is held until the detach
        // ends, so a new attach or a status call waits for it.
        auto record = std::exchange(*disco, std::nullopt);
        if (record)
            co_await attacca::stacca(std::move(*record));
    }
    auto ponte = co_await stato.ponte.blocca();
    ponte->reset();
}

asio::awaitable<Risultato> ponte_avvia(Stato& stato, Argomenti argomenti) {
    // Every argument is read before anything is stopped: a call with a bad key leaves the running
    // bridge and the disk as they were. The first failure in this order is the one told.
    LettoreArgomenti leggi("ponte_avvia", argomenti);
    auto server = leggi.stringa("server");
    if (!server)
        co_return server.fallimento();
    auto credenziale = leggi.stringa("credenziale");
    if (!credenziale)
        co_return credenziale.fallimento();
    auto id = leggi.stringa("id");
    if (!id)
        co_return id.fallimento();
    auto porta_remota = leggi.porta("portaRemota");
    if (!porta_remota)
        co_return porta_remota.fallimento();
    auto porta_locale = leggi.porta_facoltativa("portaLocale");
    if (!porta_locale)
        co_return porta_locale.fallimento();

    co_await passo_di_stop(stato);
    // The bridge slot is not held during the start, so ponte_stato can still answer and a second
    // ponte_avvia can run alongside.
    auto nuovo = co_await ponte::avvia(std::move(server).valore(), std::move(credenziale).valore(),
                                       std::move(id).valore(), porta_remota.valore(),
                                       porta_locale->value_or(ponte::porta_predefinita));
    if (!nuovo)
        co_return nuovo.fallimento();

    auto slot = co_await stato.ponte.blocca();
    // A start that finished meanwhile is discarded here, which stops it.
    slot->reset();
    slot->emplace(std::move(nuovo).valore());
    json::object acceso;
    acceso["porta"] = (*slot)->porta;
    acceso["id"] = (*slot)->id;
    co_return json::serialize(acceso);
}

asio::awaitable<Risultato> ponte_stato(Stato& stato, Argomenti) {
    json::object risposta;
    {
        // The two guards are taken one after the other, never together, so the bridge and disk
        // parts of the answer can belong to slightly different moments. Without a bridge, `porta`
        // is 0 and `id` is empty.
        auto slot = co_await stato.ponte.blocca();
        risposta["ponte"] = slot->has_value();
        risposta["porta"] = slot->has_value() ? (*slot)->porta : 0;
        risposta["id"] = slot->has_value() ? (*slot)->id : std::string();
    }
    {
        auto slot = co_await stato.disco.blocca();
        // A status call also tidies up: a record whose disk is no longer alive is dropped before
        // `disco` is reported.
        if (*slot && !attacca::vivo(**slot))
            slot->reset();
        risposta["disco"] = slot->has_value();
    }
    risposta["installata"] = true;
    co_return json::serialize(risposta);
}

asio::awaitable<Risultato> ponte_ferma(Stato& stato, Argomenti) {
    co_await passo_di_stop(stato);
    // The answer must be JSON text, so "no value" is the word null and not an empty string.
    co_return std::string("null");
}

asio::awaitable<Risultato> disco_attacca(Stato& stato, Argomenti argomenti) {
    LettoreArgomenti leggi("disco_attacca", argomenti);
    auto iqn = leggi.stringa_facoltativa("iqn");
    if (!iqn)
        co_return iqn.fallimento();

    // Held to the end of the command, across the attach itself: otherwise two calls could both
    // find the slot free and both attach a disk.
    auto disco = co_await stato.disco.blocca();
    if (*disco && attacca::vivo(**disco))
        co_return fallimento(
            "c'e' gia' un disco attaccato: staccalo prima di attaccarne un altro.");
    disco->reset();

    std::uint16_t porta = 0;
    std::optional<std::string> errore_canali;
    {
        auto ponte = co_await stato.ponte.blocca();
        if (!*ponte)
            co_return fallimento("il ponte non e' acceso: prima condividi un disco dalla console, "
                                 "poi attaccalo.");
        // The port is copied so that the bridge's guard can be released before the attach, which
        // may take long.
        porta = (*ponte)->porta;
        errore_canali = (*ponte)->ultimo_errore->copia();
    }

    auto attaccato = co_await attacca::attacca(porta, iqn->value_or(std::string()));
    if (!attaccato) {
        if (!errore_canali || errore_canali->empty())
            co_return attaccato.fallimento();
        co_return fallimento(fmt::format("{}\n\nMa il motivo vero e' un altro: {}",
                                         attaccato.errore(), *errore_canali));
    }
    // The text is made first, because the next line moves the value away.
    auto risposta = attacca::json_disco(attaccato.valore());
    disco->emplace(std::move(attaccato).valore());
    co_return risposta;
}

struct Comando {
    std::string_view nome;
    // Arguments go by value, so the coroutine owns them after the caller has returned. `Stato`
    // goes by reference and must outlive every running command.
    asio::awaitable<Risultato> (*esegui)(Stato&, Argomenti);
};

// The size must match the entries: a larger one would leave an entry with an empty name and a null
// function.
constexpr std::array<Comando, 4> tabella{{
    {"disco_attacca", disco_attacca},
    {"ponte_avvia", ponte_avvia},
    {"ponte_ferma", ponte_ferma},
    {"ponte_stato", ponte_stato},
}};

// Built from `tabella` at compile time, so the two cannot drift apart. Its static storage keeps
// the span from nomi_comandi valid for the whole run.
constexpr auto nomi = [] {
    std::array<std::string_view, tabella.size()> elenco;
    for (std::size_t i = 0; i < tabella.size(); ++i)
        elenco[i] = tabella[i].nome;
    return elenco;
}();

// The match is exact, case included. The pointer leads into the static table, so a running task
// may keep it.
const Comando* trova(std::string_view nome) {
    const auto voce = std::ranges::find(tabella, nome, &Comando::nome);
    return voce == tabella.end() ? nullptr : &*voce;
}

asio::awaitable<void> esegui(const Comando& comando, Stato& stato, Argomenti argomenti,
                             std::shared_ptr<Rispondi> risposta) {
    auto risultato = co_await comando.esegui(stato, std::move(argomenti));
    (*risposta)(std::move(risultato));
}

} // namespace

std::string testo_non_trovato(std::string_view nome) {
    return fmt::format("Command {} not found", nome);
}

std::span<const std::string_view> nomi_comandi() {
    return nomi;
}

bool smista(const asio::any_io_executor& esecutore, Stato& stato, std::string_view nome,
            Argomenti argomenti, Rispondi rispondi) {
    // An unknown name returns before any task exists, and `rispondi` is not called.
    const Comando* comando = trova(nome);
    if (!comando)
        return false;
    // Shared because both the task and its completion handler may need the callback: the first to
    // give the result, the second when an exception ended the task.
    auto risposta = std::make_shared<Rispondi>(std::move(rispondi));
    asio::co_spawn(esecutore, esegui(*comando, stato, std::move(argomenti), risposta),
                   [risposta](std::exception_ptr e) {
                       // Only resource exhaustion throws here; the page still
                       // gets its one answer.
                       if (e)
                           (*risposta)(fallimento("errore interno della console"));
                   });
    return true;
}

} // namespace orvane
