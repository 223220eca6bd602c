// POSIX side of the attach's system needs: where the development and test
// builds run. The elevation request itself is whatever "powershell" the PATH
// offers.
#include "attacca/sistema.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orvane::attacca::sistema {

namespace asio = boost::asio;
using boost::system::error_code;
using boost::system::result;

namespace {

error_code errore_di_sistema(int numero) {
    return error_code(numero, boost::system::system_category());
}

} // namespace

result<std::string> percorso_temporaneo(std::string_view nome) {
    const char* cartella = std::getenv("TMPDIR");
    std::string percorso = cartella && *cartella ? cartella : "/tmp";
    if (percorso.back() != '/')
        percorso += '/';
    percorso += nome;
    return percorso;
}

result<void> scrivi_file(const std::string& percorso, std::string_view byte) {
    // The folder is shared: a link planted under the script's name must not
    // make the console overwrite whatever it points to.
    const int fd =
        ::open(percorso.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return errore_di_sistema(errno);
    while (!byte.empty()) {
        const ssize_t n = ::write(fd, byte.data(), byte.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int numero = errno;
            ::close(fd);
            return errore_di_sistema(numero);
        }
        byte.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0)
        return errore_di_sistema(errno);
    return {};
}

struct Processo {
    pid_t pid = -1;
    bool raccolto = false;
    // A pidfd becomes readable when the process ends, which lets the run time
    // wait for it like for a socket, without SIGCHLD handlers.
    std::unique_ptr<asio::posix::stream_descriptor> fine;
    error_code errore_fine;
};

void LasciaProcesso::operator()(Processo* p) const noexcept {
    if (p && !p->raccolto && p->pid > 0) {
        int stato = 0;
        if (::waitpid(p->pid, &stato, WNOHANG) == 0) {
            // Still running: someone must reap it once it ends, but nobody
            // may wait here nor stop it.
            try {
                std::thread([pid = p->pid] {
                    int s = 0;
                    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
                    }
                }).detach();
            } catch (...) {
            }
        }
    }
    delete p;
}

result<ProcessoAvviato> avvia_powershell(asio::any_io_executor ex,
                                         const std::vector<std::string>& argomenti) {
    std::string nome("powershell");
    std::vector<char*> argv;
    argv.push_back(nome.data());
    std::vector<std::string> copie(argomenti);
    for (auto& a : copie)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // Descriptors are inherited here unless marked otherwise, and Asio does
    // not mark its sockets: without this the request and the helper it starts
    // would hold the command port, the bridge's sockets and the helper's own
    // connection open, so that no close by the console would ever be seen.
    posix_spawn_file_actions_t azioni;
    ::posix_spawn_file_actions_init(&azioni);
    ::posix_spawn_file_actions_addclosefrom_np(&azioni, 3);
    ProcessoAvviato p(new Processo);
    const int numero =
        ::posix_spawnp(&p->pid, nome.c_str(), &azioni, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&azioni);
    if (numero != 0) {
        p->pid = -1;
        return errore_di_sistema(numero);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, p->pid, 0));
    if (pidfd < 0)
        p->errore_fine = errore_di_sistema(errno);
    else
        p->fine = std::make_unique<asio::posix::stream_descriptor>(ex, pidfd);
    return p;
}

asio::awaitable<result<int>> aspetta_fine(Processo& p) {
    if (!p.fine)
        co_return p.errore_fine;
    auto [ec] = co_await p.fine->async_wait(asio::posix::stream_descriptor::wait_read,
                                            asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return ec;
    int stato = 0;
    pid_t r;
    while ((r = ::waitpid(p.pid, &stato, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0)
        co_return errore_di_sistema(errno);
    p.raccolto = true;
    if (WIFEXITED(stato))
        co_return WEXITSTATUS(stato);
    co_return 128 + WTERMSIG(stato);
}

} // namespace orvane::attacca::sistema
