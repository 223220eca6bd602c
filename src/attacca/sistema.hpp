#pragma once
// What the attach needs from the operating system: the temporary folder, the
// start of a process and the wait for its end. One implementation file per
// platform, chosen by the build. Each answers its value or the system's error
// code, in one `result`.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::attacca::sistema {

// `nome` in the user's temporary folder as the system reports it (UTF-8).
boost::system::result<std::string> percorso_temporaneo(std::string_view nome);

// Creates or truncates the file (others may read, write and delete it
// meanwhile), writes `byte` and closes it.
boost::system::result<void> scrivi_file(const std::string& percorso, std::string_view byte);

// A started process. Letting go of it neither waits for it nor kills it.
struct Processo;
struct LasciaProcesso {
    void operator()(Processo* p) const noexcept;
};
using ProcessoAvviato = std::unique_ptr<Processo, LasciaProcesso>;

// Starts PowerShell with each of `argomenti` as one argument and the
// standard streams inherited, and nothing else. On Windows it is Windows
// PowerShell from the system folder, never one found through a search path
// that the user controls (the program's folder, the current one, PATH); on
// the Linux test bed it is `powershell` found on PATH.
boost::system::result<ProcessoAvviato> avvia_powershell(boost::asio::any_io_executor ex,
                                                        const std::vector<std::string>& argomenti);

// Waits for the end of the process without holding a thread; its exit code.
boost::asio::awaitable<boost::system::result<int>> aspetta_fine(Processo& p);

} // namespace orvane::attacca::sistema
