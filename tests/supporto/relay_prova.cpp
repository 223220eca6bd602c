#include "supporto/relay_prova.hpp"
#include "supporto/rete.hpp"

#include <boost/json/parse.hpp>

#include <fmt/format.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::prova {

namespace json = boost::json;

namespace {

std::string leggi_riga(int fd, std::chrono::milliseconds limite) {
    std::string riga;
    const auto fine = std::chrono::steady_clock::now() + limite;
    while (riga.empty() || riga.back() != '\n') {
        const auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(
            fine - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (resto.count() <= 0 || ::poll(&p, 1, static_cast<int>(resto.count())) <= 0)
            throw std::runtime_error("the test relay did not report its port");
        char c;
        if (::read(fd, &c, 1) != 1)
            throw std::runtime_error("the test relay ended before listening");
        riga.push_back(c);
    }
    return riga;
}

} // namespace

RelayProva::RelayProva(OpzioniRelay o) {
    std::vector<std::string> argomenti{"/usr/bin/python3", ORVANE_SORGENTI "/tools/" + o.programma,
                                       "--credenziale", o.credenziale};
    if (!o.certificato.empty()) {
        argomenti.insert(argomenti.end(), {"--certificato", o.certificato, "--chiave", o.chiave});
    }
    std::vector<char*> argv;
    for (auto& a : argomenti)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int verso_relay[2], dal_relay[2];
    if (::pipe2(verso_relay, O_CLOEXEC) != 0 || ::pipe2(dal_relay, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_adddup2(&azioni, verso_relay[0], 0);
    posix_spawn_file_actions_adddup2(&azioni, dal_relay[1], 1);
    const int esito = ::posix_spawn(&pid_, argv[0], &azioni, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&azioni);
    ::close(verso_relay[0]);
    ::close(dal_relay[1]);
    ingresso_ = verso_relay[1];
    if (esito != 0) {
        ::close(dal_relay[0]);
        throw std::runtime_error("cannot start /usr/bin/python3");
    }
    try {
        const auto riga = leggi_riga(dal_relay[0], std::chrono::seconds(20));
        porta_ = static_cast<std::uint16_t>(std::stoi(riga.substr(riga.find(' ') + 1)));
    } catch (...) {
        ::close(dal_relay[0]);
        termina();
        throw;
    }
    ::close(dal_relay[0]);
}

RelayProva::~RelayProva() {
    termina();
}

void RelayProva::termina() {
    if (ingresso_ >= 0)
        ::close(std::exchange(ingresso_, -1));
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(std::exchange(pid_, -1), nullptr, 0);
    }
}

std::string RelayProva::server(std::string host) const {
    return fmt::format("http://{}:{}", host, porta_);
}

std::string RelayProva::chiedi(const std::string& percorso) const {
    return richiesta_http(porta_, percorso);
}

json::array RelayProva::connessioni() const {
    return json::parse(chiedi("/controllo/connessioni")).as_array();
}

json::array RelayProva::connessioni_di(const std::string& id) const {
    json::array scelte;
    for (auto& c : connessioni()) {
        const auto& attacco = c.as_object().at("attacco");
        if (attacco.is_string() &&
            json::parse(attacco.as_string()).as_object().at("id").as_string() == id)
            scelte.push_back(c);
    }
    return scelte;
}

json::array RelayProva::aspetta(const std::string& id,
                                const std::function<bool(const json::array&)>& condizione,
                                std::chrono::milliseconds limite) const {
    const auto fine = std::chrono::steady_clock::now() + limite;
    for (;;) {
        auto c = connessioni_di(id);
        if (condizione(c) || std::chrono::steady_clock::now() > fine)
            return c;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RelayProva::cambia_credenziale(const std::string& nuova) const {
    chiedi("/controllo/credenziale?v=" + nuova);
}

} // namespace orvane::prova
