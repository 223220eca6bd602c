// Windows side of the attach's system needs: the user's temporary folder, the
// start of the non-elevated Windows PowerShell that shows the consent dialog,
// and the wait for its end.
#include "attacca/sistema.hpp"
#include "comune/riga_di_comando.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include <windows.h>

namespace orvane::attacca::sistema {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

error_code ultimo_errore() {
    return error_code(static_cast<int>(::GetLastError()), boost::system::system_category());
}

std::wstring largo(std::string_view t) {
    if (t.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, t.data(), static_cast<int>(t.size()), w.data(), n);
    return w;
}

std::string stretto(std::wstring_view w) {
    if (w.empty())
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr,
                                        0, nullptr, nullptr);
    std::string t(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), t.data(), n, nullptr,
                          nullptr);
    return t;
}

// Windows PowerShell in the system folder: the only one ever started.
error_code percorso_powershell(std::wstring& percorso) {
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
    percorso = cartella + L"\\WindowsPowerShell\\v1.0\\powershell.exe";
    return {};
}

} // namespace

error_code percorso_temporaneo(std::string_view nome, std::string& percorso) {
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
    percorso = stretto(std::wstring_view(cartella.data(), n)); // ends with a backslash
    percorso += nome;
    return {};
}

error_code scrivi_file(const std::string& percorso, std::string_view byte) {
    HANDLE file = ::CreateFileW(largo(percorso).c_str(), GENERIC_WRITE,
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

ProcessoAvviato avvia_powershell(asio::any_io_executor ex,
                                 const std::vector<std::string>& argomenti, error_code& ec) {
    std::wstring programma;
    if ((ec = percorso_powershell(programma)))
        return nullptr;
    std::vector<std::string> tutti{stretto(programma)};
    tutti.insert(tutti.end(), argomenti.begin(), argomenti.end());
    auto riga = largo(riga_di_comando(tutti));

    STARTUPINFOW avvio{};
    avvio.cb = sizeof(avvio);
    PROCESS_INFORMATION info{};
    // The application name given in full: nothing is searched. No handle is
    // inherited, so the request holds none of the console's sockets. The
    // console has no console window, and PowerShell must not open one: only
    // its consent dialog is shown.
    if (!::CreateProcessW(programma.c_str(), riga.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &avvio, &info)) {
        ec = ultimo_errore();
        return nullptr;
    }
    ::CloseHandle(info.hThread);
    ProcessoAvviato p(new Processo);
    p->maniglia = std::make_unique<asio::windows::object_handle>(ex, info.hProcess);
    ec = {};
    return p;
}

asio::awaitable<Uscita> aspetta_fine(Processo& p) {
    auto [ec] = co_await p.maniglia->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec)
        co_return Uscita{ec};
    DWORD codice = 0;
    if (!::GetExitCodeProcess(p.maniglia->native_handle(), &codice))
        co_return Uscita{ultimo_errore()};
    co_return Uscita{{}, static_cast<int>(codice)};
}

} // namespace orvane::attacca::sistema
