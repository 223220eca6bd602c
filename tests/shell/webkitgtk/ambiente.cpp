/*
 * Starts the programs a console test needs and gives them surroundings apart from the user's
 * desktop. Every child goes through one fork-and-exec helper, which hands it a merged environment
 * and a process group of its own. A Processo owns the resulting pid: waiting stores the exit
 * status, and the destructor kills and reaps a child whose status was not collected. Ambiente
 * brings up the X server, then the bus, learning the display and the address from a line each
 * writes to a pipe, and then makes the home folder that later calls use.
 */
#include "shell/webkitgtk/ambiente.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::prova {

namespace {

// Merging through a map leaves one entry per name. An empty string still sets the variable to
// nothing, whereas nullopt drops it.
std::vector<std::string>
ambiente_figlio(const std::map<std::string, std::optional<std::string>>& cambi) {
    std::map<std::string, std::string> tutto;
    for (char** e = environ; *e; ++e) {
        std::string voce(*e);
        // The first '=' is the divider, since a value may hold more of them: `A=b=c` gives name
        // `A` and value `b=c`.
        const auto uguale = voce.find('=');
        if (uguale != std::string::npos)
            tutto[voce.substr(0, uguale)] = voce.substr(uguale + 1);
    }
    for (const auto& [nome, valore] : cambi) {
        if (valore)
            tutto[nome] = *valore;
        else
            tutto.erase(nome);
    }
    std::vector<std::string> risultato;
    for (const auto& [nome, valore] : tutto)
        risultato.push_back(nome + "=" + valore);
    return risultato;
}

// The pointers lead into the strings of `testi`, which must outlive them and stay unchanged; exec
// needs the closing null.
std::vector<char*> puntatori(std::vector<std::string>& testi) {
    std::vector<char*> p;
    for (auto& t : testi)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Forks and execs; in the child, `prima` runs just before exec.
template <class Prima>
pid_t lancia(std::vector<std::string> argomenti, std::vector<std::string> ambiente, Prima prima) {
    auto argv = puntatori(argomenti);
    auto envp = puntatori(ambiente);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Children die with the test, even when a time limit kills it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        // What `prima` does to the descriptors carries over into the new program. Each exec call
        // returns only on failure: the first takes argv[0] as a path, the second looks a bare name
        // such as `openbox` up in PATH.
        prima();
        ::execve(argv[0], argv.data(), envp.data());
        ::execvpe(argv[0], argv.data(), envp.data());
        // _Exit skips the exit handlers and stream buffers copied from the test, which would
        // otherwise run or be flushed a second time.
        std::_Exit(127);
    }
    return pid;
}

} // namespace

Processo::Processo(std::vector<std::string> argomenti,
                   const std::map<std::string, std::optional<std::string>>& ambiente,
                   const std::string& uscita) {
    pid_ = lancia(std::move(argomenti), ambiente_figlio(ambiente), [&] {
        if (!uscita.empty()) {
            const int fd = ::open(uscita.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // If the file can't be opened, the child keeps the test's own output and error.
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
                ::close(fd);
            }
        }
    });
}

Processo::~Processo() {
    // A stored status means the child was already reaped and its pid may have been reused, so
    // nothing is signalled. The second kill reaches a child that has not yet got to setpgid and so
    // has no group.
    if (!stato_ && pid_ > 0) {
        // The whole group: the console's web processes go with it.
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int s = 0;
        ::waitpid(pid_, &s, 0);
    }
}

std::optional<int> Processo::attendi(std::chrono::milliseconds limite) {
    const auto fine = std::chrono::steady_clock::now() + limite;
    while (!stato_) {
        int s = 0;
        const pid_t r = ::waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            // Exit code 3 is stored as 3, death by SIGKILL (9) as 137. It has to be kept, because
            // a reaped child can't be waited for again.
            stato_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            break;
        }
        // Tested after waitpid, so a limit of zero still looks at the child once; `vivo` depends
        // on this.
        if (std::chrono::steady_clock::now() >= fine)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return stato_;
}

bool Processo::vivo() {
    return !attendi(std::chrono::milliseconds(0));
}

std::unique_ptr<Processo> figlio_con_riga(std::vector<std::string> argomenti, std::string& riga) {
    int tubo[2];
    if (::pipe2(tubo, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int scrittura = tubo[1];
    const std::string nome = argomenti[0];
    // The copy dup2 makes on descriptor 3 has no close-on-exec flag, so it stays open in the
    // program while the pipe's own ends close.
    auto figlio =
        std::make_unique<Processo>(lancia(std::move(argomenti), ambiente_figlio({}), [scrittura] {
            ::dup2(scrittura, 3);
            const int nulla = ::open("/dev/null", O_WRONLY);
            ::dup2(nulla, 1);
            ::dup2(nulla, 2);
        }));
    ::close(tubo[1]);
    // The test's write end is closed by now, so a child that exits without writing ends the loop
    // instead of leaving it blocked.
    riga.clear();
    char c;
    while (::read(tubo[0], &c, 1) == 1 && c != '\n')
        riga += c;
    ::close(tubo[0]);
    if (riga.empty())
        throw std::runtime_error("no line from " + nome);
    return figlio;
}

Ambiente::Ambiente() {
    std::string numero;
    // With -displayfd the server picks a free display itself and writes its number: `99` becomes
    // `:99`.
    xvfb_ = figlio_con_riga({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1200x24", "-br",
                             "-nolisten", "tcp", "-noreset"},
                            numero);
    display_ = ":" + numero;
    bus_ =
        figlio_con_riga({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=3"},
                        indirizzo_bus_);
    // A writable array, because mkdtemp replaces the X's in place.
    char modello[] = "/tmp/orvane-shell-XXXXXX";
    if (!::mkdtemp(modello))
        throw std::runtime_error("mkdtemp failed");
    casa_ = modello;
}

// Clients go before the X server, and the folder last, once these processes no longer write in it.
// The error_code overload keeps a failed removal from throwing out of the destructor.
Ambiente::~Ambiente() {
    gestore_.reset();
    bus_.reset();
    xvfb_.reset();
    std::error_code e;
    std::filesystem::remove_all(casa_, e);
}

void Ambiente::gestore_finestre() {
    gestore_ = std::make_unique<Processo>(
        std::vector<std::string>{"openbox"},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display_}, {"HOME", casa_}},
        casa_ + "/openbox.txt");
    // 200 tries 50 ms apart: at least ten seconds before giving up.
    for (int i = 0; i < 200; ++i) {
        if (esegui({"xdotool", "get_desktop"}) == 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the window manager did not start");
}

// Gives -1 after 30 seconds, and `p` then kills the client as it goes out of scope.
int Ambiente::esegui(std::vector<std::string> argomenti) const {
    Processo p(std::move(argomenti), {{"DISPLAY", display_}}, casa_ + "/client.txt");
    return p.attendi(std::chrono::seconds(30)).value_or(-1);
}

// The exit status is ignored, and the text holds standard error as well.
std::string Ambiente::uscita_di(std::vector<std::string> argomenti) const {
    esegui(std::move(argomenti));
    return leggi_file(casa_ + "/client.txt");
}

std::map<std::string, std::optional<std::string>>
Ambiente::per_console(unsigned short proxy) const {
    const std::string indirizzo_proxy = "http://127.0.0.1:" + std::to_string(proxy);
    std::map<std::string, std::optional<std::string>> ambiente{
        {"DISPLAY", display_},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"DBUS_SESSION_BUS_ADDRESS", indirizzo_bus_},
        {"HOME", casa_},
        {"XDG_DATA_HOME", casa_ + "/dati"},
        {"XDG_CACHE_HOME", casa_ + "/cache"},
        {"XDG_CONFIG_HOME", casa_ + "/config"},
        {"XDG_RUNTIME_DIR", casa_},
        // The system's proxy settings, as a desktop without GNOME gives them.
        {"http_proxy", indirizzo_proxy},
        {"https_proxy", indirizzo_proxy},
        {"no_proxy", std::nullopt},
        {"GIO_USE_PROXY_RESOLVER", "libproxy"},
        {"GSETTINGS_BACKEND", "memory"},
        {"NO_AT_BRIDGE", "1"},
    };
    // Under the thread sanitizer the console (not the web engine's own
    // processes) is instrumented: it is told which libraries to leave alone.
    if (const char* tsan = std::getenv("TSAN_OPTIONS"))
        ambiente["TSAN_OPTIONS"] = std::string(tsan) + " suppressions=" ORVANE_SOPPRESSIONI_TSAN;
    return ambiente;
}

Ambiente::Schermata Ambiente::fotografa() const {
    const std::string file = casa_ + "/schermo.ppm";
    Processo import(
        {"import", "-display", display_, "-window", "root", "-depth", "8", "ppm:" + file});
    if (import.attendi(std::chrono::seconds(30)) != 0)
        throw std::runtime_error("import failed");
    std::ifstream in(file, std::ios::binary);
    std::string magia;
    int massimo = 0;
    Schermata s;
    in >> magia >> s.larghezza >> s.altezza >> massimo;
    // Takes the single whitespace byte that ends the header; skipping more could swallow pixel
    // bytes that look like spaces.
    in.get();
    if (magia != "P6" || massimo != 255)
        throw std::runtime_error("unexpected screenshot format");
    // Three bytes per pixel: 1920 x 1200 gives 6,912,000.
    s.rgb.resize(static_cast<std::size_t>(s.larghezza) * s.altezza * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    return s;
}

// A file that can't be opened reads as an empty string.
std::string leggi_file(const std::string& percorso) {
    std::ifstream in(percorso, std::ios::binary);
    std::ostringstream tutto;
    tutto << in.rdbuf();
    return tutto.str();
}

} // namespace orvane::prova
