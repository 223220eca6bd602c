#include "supporto/processo.hpp"
#include "comune/riga_di_comando.hpp"
#include "comune/utf16.hpp"
#include "supporto/rete.hpp"

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/format.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace orvane::prova {

using namespace std::chrono_literals;
using Orologio = std::chrono::steady_clock;

// What each kind of child does; the buffer of output and the line splitting
// are shared.
struct Processo::Dentro {
    virtual ~Dentro() = default;
    virtual void scrivi(std::string_view dati) = 0;
    virtual void chiudi_ingresso() = 0;
    // Appends what arrives within `limite` to `buffer`; false at the end.
    virtual bool ricevi(std::string& buffer, std::chrono::milliseconds limite) = 0;
    virtual std::optional<int> fine(std::chrono::milliseconds limite) = 0;
    std::string buffer;
    bool finito = false;
};

namespace {

std::chrono::milliseconds resto_fino(Orologio::time_point scadenza) {
    return std::max(
        0ms, std::chrono::duration_cast<std::chrono::milliseconds>(scadenza - Orologio::now()));
}

#ifdef _WIN32

// A Windows program with pipes for its standard streams.
struct Windows final : Processo::Dentro {
    HANDLE processo = nullptr, ingresso = nullptr, uscita = nullptr;

    explicit Windows(const std::vector<std::string>& argv) {
        SECURITY_ATTRIBUTES eredita{sizeof(eredita), nullptr, TRUE};
        HANDLE ingresso_figlio, uscita_figlio;
        if (!::CreatePipe(&ingresso_figlio, &ingresso, &eredita, 0) ||
            !::CreatePipe(&uscita, &uscita_figlio, &eredita, 0))
            throw std::runtime_error("CreatePipe");
        ::SetHandleInformation(ingresso, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(uscita, HANDLE_FLAG_INHERIT, 0);

        // Only the child's two pipe ends are inherited, whatever else the
        // test holds open.
        HANDLE ereditate[] = {ingresso_figlio, uscita_figlio};
        SIZE_T dimensione = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &dimensione);
        std::vector<char> spazio(dimensione);
        auto* attributi = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(spazio.data());
        ::InitializeProcThreadAttributeList(attributi, 1, 0, &dimensione);
        ::UpdateProcThreadAttribute(attributi, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, ereditate,
                                    sizeof ereditate, nullptr, nullptr);
        STARTUPINFOEXW avvio{};
        avvio.StartupInfo.cb = sizeof(avvio);
        avvio.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        avvio.StartupInfo.hStdInput = ingresso_figlio;
        avvio.StartupInfo.hStdOutput = uscita_figlio;
        avvio.StartupInfo.hStdError = uscita_figlio;
        avvio.lpAttributeList = attributi;
        auto riga = in_utf16(riga_di_comando(argv));
        PROCESS_INFORMATION info{};
        const bool avviato = ::CreateProcessW(in_utf16(argv[0]).c_str(), riga.data(), nullptr,
                                              nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                              nullptr, &avvio.StartupInfo, &info);
        const DWORD errore = ::GetLastError();
        ::DeleteProcThreadAttributeList(attributi);
        ::CloseHandle(ingresso_figlio);
        ::CloseHandle(uscita_figlio);
        if (!avviato) {
            ::CloseHandle(ingresso);
            ::CloseHandle(uscita);
            throw std::runtime_error(fmt::format("cannot start {}: {}", argv[0],
                                                 std::system_category().message(errore)));
        }
        ::CloseHandle(info.hThread);
        processo = info.hProcess;
    }

    ~Windows() override {
        chiudi_ingresso();
        if (::WaitForSingleObject(processo, 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(processo, 1);
            ::WaitForSingleObject(processo, 10000);
        }
        ::CloseHandle(processo);
        ::CloseHandle(uscita);
    }

    void scrivi(std::string_view dati) override {
        while (!dati.empty()) {
            DWORD scritti = 0;
            if (!::WriteFile(ingresso, dati.data(), static_cast<DWORD>(dati.size()), &scritti,
                             nullptr))
                throw std::runtime_error("the program no longer reads its input");
            dati.remove_prefix(scritti);
        }
    }

    void chiudi_ingresso() override {
        if (ingresso)
            ::CloseHandle(std::exchange(ingresso, nullptr));
    }

    bool ricevi(std::string& b, std::chrono::milliseconds limite) override {
        // Anonymous pipes have no timed read: look, then read what is there.
        const auto scadenza = Orologio::now() + limite;
        for (;;) {
            DWORD disponibili = 0;
            if (!::PeekNamedPipe(uscita, nullptr, 0, nullptr, &disponibili, nullptr))
                return false; // every writer has gone
            if (disponibili > 0) {
                std::string pezzo(disponibili, '\0');
                DWORD letti = 0;
                if (!::ReadFile(uscita, pezzo.data(), disponibili, &letti, nullptr))
                    return false;
                b.append(pezzo, 0, letti);
                return true;
            }
            if (Orologio::now() >= scadenza)
                return true;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::optional<int> fine(std::chrono::milliseconds limite) override {
        if (::WaitForSingleObject(processo, static_cast<DWORD>(limite.count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD codice = 0;
        ::GetExitCodeProcess(processo, &codice);
        return static_cast<int>(codice);
    }
};

// A Linux program started by tools/lanciatore.py, which sends its output in
// records: one byte of kind ('o' output, 'x' exit status), four bytes of
// length (big-endian), the bytes.
struct Linux final : Processo::Dentro {
    Presa presa;
    std::string grezzo;
    std::optional<int> codice;

    explicit Linux(const std::vector<std::string>& argv) {
        const char* porta = std::getenv("ORVANE_LANCIATORE");
        if (!porta)
            throw std::runtime_error("ORVANE_LANCIATORE is not set: run the tests through wine.sh");
        presa = Presa::connetti(static_cast<std::uint16_t>(std::atoi(porta)));
        if (!presa.valida())
            throw std::runtime_error("cannot reach the launcher of Linux programs");
        boost::json::array a;
        for (const auto& x : argv)
            a.emplace_back(x);
        presa.invia(R"({"argv":)" + boost::json::serialize(a) + "}\n");
    }

    void scrivi(std::string_view) override {
        throw std::runtime_error("a Linux program's input cannot be written from Wine");
    }
    void chiudi_ingresso() override {}

    // Moves complete records from `grezzo` into the output or the status.
    void spacchetta(std::string& b) {
        while (grezzo.size() >= 5) {
            const std::size_t n = (std::size_t(std::uint8_t(grezzo[1])) << 24) |
                                  (std::size_t(std::uint8_t(grezzo[2])) << 16) |
                                  (std::size_t(std::uint8_t(grezzo[3])) << 8) |
                                  std::size_t(std::uint8_t(grezzo[4]));
            if (grezzo.size() < 5 + n)
                return;
            if (grezzo[0] == 'x')
                codice = std::stoi(grezzo.substr(5, n));
            else
                b.append(grezzo, 5, n);
            grezzo.erase(0, 5 + n);
        }
    }

    bool ricevi(std::string& b, std::chrono::milliseconds limite) override {
        if (!presa.pronta(limite))
            return true;
        char pezzo[65536];
        const auto n = presa.leggi(pezzo, sizeof pezzo);
        if (n <= 0)
            return false;
        grezzo.append(pezzo, static_cast<std::size_t>(n));
        spacchetta(b);
        return true;
    }

    std::optional<int> fine(std::chrono::milliseconds limite) override {
        const auto scadenza = Orologio::now() + limite;
        while (!codice && ricevi(buffer, resto_fino(scadenza)) && Orologio::now() < scadenza) {
        }
        return codice;
    }
};

#else

struct Posix final : Processo::Dentro {
    pid_t pid = -1;
    int ingresso = -1, uscita = -1;

    explicit Posix(const std::vector<std::string>& argomenti) {
        std::vector<char*> argv;
        for (const auto& a : argomenti)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int verso[2], da[2];
        if (::pipe2(verso, O_CLOEXEC) != 0 || ::pipe2(da, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t azioni;
        posix_spawn_file_actions_init(&azioni);
        posix_spawn_file_actions_adddup2(&azioni, verso[0], 0);
        posix_spawn_file_actions_adddup2(&azioni, da[1], 1);
        posix_spawn_file_actions_adddup2(&azioni, da[1], 2);
        const int esito = ::posix_spawn(&pid, argv[0], &azioni, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&azioni);
        ::close(verso[0]);
        ::close(da[1]);
        ingresso = verso[1];
        uscita = da[0];
        if (esito != 0) {
            ::close(ingresso);
            ::close(uscita);
            throw std::runtime_error(fmt::format("cannot start {}", argomenti[0]));
        }
    }

    ~Posix() override {
        chiudi_ingresso();
        if (pid > 0 && !fine(0ms)) {
            ::kill(pid, SIGTERM);
            if (!fine(5s)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
        ::close(uscita);
    }

    void scrivi(std::string_view dati) override {
        while (!dati.empty()) {
            const auto n = ::write(ingresso, dati.data(), dati.size());
            if (n <= 0)
                throw std::runtime_error("the program no longer reads its input");
            dati.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    void chiudi_ingresso() override {
        if (ingresso >= 0)
            ::close(std::exchange(ingresso, -1));
    }

    bool ricevi(std::string& b, std::chrono::milliseconds limite) override {
        pollfd p{uscita, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0)
            return true;
        char pezzo[65536];
        const auto n = ::read(uscita, pezzo, sizeof pezzo);
        if (n <= 0)
            return false;
        b.append(pezzo, static_cast<std::size_t>(n));
        return true;
    }

    std::optional<int> fine(std::chrono::milliseconds limite) override {
        if (codice)
            return codice;
        const auto scadenza = Orologio::now() + limite;
        for (;;) {
            int stato = 0;
            if (::waitpid(pid, &stato, WNOHANG) == pid) {
                pid = -1;
                codice = WIFEXITED(stato) ? WEXITSTATUS(stato) : -1;
                return codice;
            }
            if (Orologio::now() >= scadenza)
                return std::nullopt;
            std::this_thread::sleep_for(5ms);
        }
    }

    std::optional<int> codice;
};

#endif

std::unique_ptr<Processo::Dentro> avvia(const std::vector<std::string>& argv) {
    if (argv.empty())
        throw std::invalid_argument("no program");
#ifdef _WIN32
    if (argv[0].starts_with('/') && !argv[0].ends_with(".exe"))
        return std::make_unique<Linux>(argv);
    return std::make_unique<Windows>(argv);
#else
    return std::make_unique<Posix>(argv);
#endif
}

} // namespace

Processo::Processo(std::vector<std::string> argv) : d_(avvia(argv)) {}
Processo::~Processo() = default;
Processo::Processo(Processo&&) noexcept = default;

void Processo::scrivi(std::string_view dati) {
    d_->scrivi(dati);
}

void Processo::chiudi_ingresso() {
    d_->chiudi_ingresso();
}

std::optional<std::string> Processo::riga(std::chrono::milliseconds limite) {
    const auto scadenza = Orologio::now() + limite;
    for (;;) {
        if (auto a_capo = d_->buffer.find('\n'); a_capo != std::string::npos) {
            auto r = d_->buffer.substr(0, a_capo);
            d_->buffer.erase(0, a_capo + 1);
            return r;
        }
        if (d_->finito || Orologio::now() >= scadenza)
            return std::nullopt;
        d_->finito = !d_->ricevi(d_->buffer, resto_fino(scadenza));
    }
}

std::string Processo::resto(std::chrono::milliseconds limite) {
    const auto scadenza = Orologio::now() + limite;
    while (!d_->finito && Orologio::now() < scadenza)
        d_->finito = !d_->ricevi(d_->buffer, resto_fino(scadenza));
    return std::exchange(d_->buffer, {});
}

std::optional<int> Processo::fine(std::chrono::milliseconds limite) {
    return d_->fine(limite);
}

Uscita esegui_comando(const std::string& riga, std::chrono::milliseconds limite) {
    Uscita u;
    try {
        Processo p({"/bin/sh", "-c", riga});
        u.testo = p.resto(limite);
        u.codice = p.fine(1s).value_or(-1);
    } catch (const std::runtime_error& e) {
        u.testo = e.what();
    }
    return u;
}

bool amministratore_linux() {
    return esegui_comando("id -u").testo == "0\n";
}

} // namespace orvane::prova
