// Windows side of the attach's system needs: the user's temporary folder, the
// start of the non-elevated Windows PowerShell that shows the consent dialog,
// and the wait for its end.
#include "attacca/sistema.hpp"
#include "comune/riga_di_comando.hpp"
#include "comune/utf16.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <windows.h>

namespace orvane::attacca::sistema {

namespace asio = boost::asio;
using boost::system::error_code;
using boost::system::result;

namespace {

error_code ultimo_errore() {
    return error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

// Windows PowerShell in the system folder: the only one ever started.
result<std::wstring> percorso_powershell() {
    std::wstring cartella(MAX_PATH, L'\0');
    for (;;) {
        const UINT n = ::GetSystemDirectoryW(cartella.data(), static_cast<UINT>(cartella.size()));
        if (n == 0)
            return ultimo_errore();
        if (n < cartella.size()) {
            cartella.resize(n);
            break;
        }
        cartella.resize(n + 1);
    }
    return cartella + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
}

} // namespace

result<std::string> percorso_temporaneo(std::string_view nome) {
    // The first call tells the size, the second fills; the folder can change
    // in between, hence the loop.
    std::wstring cartella;
    DWORD n = 0;
    for (;;) {
        n = ::GetTempPathW(static_cast<DWORD>(cartella.size()), cartella.data());
        if (n == 0)
            return ultimo_errore();
        if (n < cartella.size())
            break;
        cartella.resize(n + 1);
    }
    auto percorso = in_utf8(std::wstring_view(cartella.data(), n)); // ends with a backslash
    percorso += nome;
    return percorso;
}

result<void> scrivi_file(const std::string& percorso, std::string_view byte) {
    HANDLE file = ::CreateFileW(in_utf16(percorso).c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return ultimo_errore();
    while (!byte.empty()) {
        DWORD scritti = 0;
        if (!::WriteFile(file, byte.data(), static_cast<DWORD>(byte.size()), &scritti, nullptr)) {
            const error_code ec = ultimo_errore();
            ::CloseHandle(file);
            return ec;
        }
        byte.remove_prefix(scritti);
    }
    if (!::CloseHandle(file))
        return ultimo_errore();
    return {};
}

struct Processo {
    // Owns the process handle; closing it lets go of the process without
    // ending it.
    std::unique_ptr<asio::windows::object_handle> maniglia;
};

void LasciaProcesso::operator()(Processo* p) const noexcept {
    delete p;
}

result<ProcessoAvviato> avvia_powershell(asio::any_io_executor ex,
                                         const std::vector<std::string>& argomenti) {
    auto trovato = percorso_powershell();
    if (!trovato)
        return trovato.error();
    const std::wstring& programma = *trovato;
    std::vector<std::string> tutti{in_utf8(programma)};
    tutti.insert(tutti.end(), argomenti.begin(), argomenti.end());
    auto riga = in_utf16(riga_di_comando(tutti));

    STARTUPINFOW avvio{};
    avvio.cb = sizeof(avvio);
    PROCESS_INFORMATION info{};
    // The application name given in full: nothing is searched. No handle is
    // inherited, so the request holds none of the console's sockets. The
    // console has no console window, and PowerShell must not open one: only
    // its consent dialog is shown.
    if (!::CreateProcessW(programma.c_str(), riga.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &avvio, &info))
        return ultimo_errore();
    ::CloseHandle(info.hThread);
    ProcessoAvviato p(new Processo);
    p->maniglia = std::make_unique<asio::windows::object_handle>(ex, info.hProcess);
    return p;
}

asio::awaitable<result<int>> aspetta_fine(Processo& p) {
    auto [ec] = co_await p.maniglia->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return ec;
    DWORD codice = 0;
    if (!::GetExitCodeProcess(p.maniglia->native_handle(), &codice))
        co_return ultimo_errore();
    co_return static_cast<int>(codice);
}

} // namespace orvane::attacca::sistema
