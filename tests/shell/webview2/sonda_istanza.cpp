// Plays, against a running console, what other programs on the desktop can do
// to its hand-over window:
//   sonda_istanza passa P     a second start's hand-over, the way the console
//                             running the program P (its Windows path) does
//                             it: exit status 0 when the console took it
//   sonda_istanza raffica P   two hand-overs at once: 0 when the first was
//                             taken and the second refused
//   sonda_istanza colpisci    posts the wake-up message with a bogus pointer
//                             to every window of the class: 0 once posted
//   sonda_istanza impostore S [chiuso]
//                             holds the single-instance mutex and a window of
//                             the class for S seconds, as another program;
//                             "chiuso": its process opens to nobody (as
//                             another account's does, or one that shut itself
//                             off); exit status: the hand-overs it was given
//   sonda_istanza finestra S  holds the mutex and a main window like the
//                             console's for S seconds: exit status 0, or 7
//                             when the window was closed before
//   sonda_istanza corto P     writes the 8.3 name of the path P (UTF-8)
//   sonda_istanza dialogo     writes the texts in every window titled
//                             "Error" (UTF-8, one a line): 0 when there was one

#include "supporto/accesso_negato.hpp"

#include "shell/core/configurazione.hpp"
#include "shell/webview2/istanza.hpp"

#include <aclapi.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace {

using namespace orvane;

int passaggi_ricevuti = 0;

LRESULT CALLBACK impostore(HWND finestra, UINT messaggio, WPARAM w, LPARAM l) {
    if (messaggio == WM_COPYDATA) {
        ++passaggi_ricevuti;
        return TRUE;
    }
    return DefWindowProcW(finestra, messaggio, w, l);
}

int fai_impostore(int secondi, bool chiuso) {
    if (chiuso && !prova::chiudi_a_tutti(GetCurrentProcess()))
        return 100;
    const auto identificativo = configurazione().identificativo;
    const auto mutex = shell::nome_mutex(identificativo);
    CreateMutexW(nullptr, FALSE, mutex.c_str());
    const auto classe = shell::classe_ricevitore(identificativo);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = impostore;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = classe.c_str();
    if (!RegisterClassExW(&c) || !CreateWindowExW(0, classe.c_str(), L"", 0, 0, 0, 0, 0,
                                                  HWND_MESSAGE, nullptr, c.hInstance, nullptr))
        return 100;
    std::puts("pronto");
    std::fflush(stdout);
    SetTimer(nullptr, 0, static_cast<UINT>(secondi) * 1000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER)
        DispatchMessageW(&m);
    return passaggi_ricevuti;
}

constexpr int chiusa = 7;

LRESULT CALLBACK principale(HWND finestra, UINT messaggio, WPARAM w, LPARAM l) {
    if (messaggio == WM_DESTROY) {
        PostQuitMessage(chiusa);
        return 0;
    }
    return DefWindowProcW(finestra, messaggio, w, l);
}

int fai_finestra(int secondi) {
    const auto mutex = shell::nome_mutex(configurazione().identificativo);
    CreateMutexW(nullptr, FALSE, mutex.c_str());
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = principale;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = L"OrvaneConsole";
    if (!RegisterClassExW(&c) ||
        !CreateWindowExW(0, c.lpszClassName, L"Orvane \u2014 Console", WS_OVERLAPPEDWINDOW, 0, 0,
                         200, 100, nullptr, nullptr, c.hInstance, nullptr))
        return 100;
    std::puts("pronto");
    std::fflush(stdout);
    SetTimer(nullptr, 0, static_cast<UINT>(secondi) * 1000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        if (m.message == WM_TIMER && !m.hwnd)
            return 0;
        DispatchMessageW(&m);
    }
    return m.message == WM_QUIT ? static_cast<int>(m.wParam) : 0;
}

int colpisci() {
    const auto classe = shell::classe_ricevitore(configurazione().identificativo);
    int colpite = 0;
    HWND finestra = nullptr;
    while ((finestra = FindWindowExW(HWND_MESSAGE, finestra, classe.c_str(), nullptr)))
        colpite += PostMessageW(finestra, WM_APP + 1, 0, static_cast<LPARAM>(0x4141414141)) ? 1 : 0;
    return colpite > 0 ? 0 : 1;
}

BOOL CALLBACK scrivi_testo(HWND controllo, LPARAM) {
    wchar_t testo[4096] = L"";
    DWORD_PTR lunghezza = 0;
    if (!SendMessageTimeoutW(controllo, WM_GETTEXT, std::size(testo),
                             reinterpret_cast<LPARAM>(testo), SMTO_ABORTIFHUNG, 5000, &lunghezza) ||
        lunghezza == 0)
        return TRUE;
    char utf8[4 * std::size(testo)];
    const int n = WideCharToMultiByte(CP_UTF8, 0, testo, static_cast<int>(lunghezza), utf8,
                                      static_cast<int>(sizeof utf8), nullptr, nullptr);
    std::fwrite(utf8, 1, static_cast<std::size_t>(n), stdout);
    std::fputc('\n', stdout);
    return TRUE;
}

int dialogo() {
    int trovati = 0;
    HWND finestra = nullptr;
    while ((finestra = FindWindowExW(nullptr, finestra, nullptr, L"Error"))) {
        ++trovati;
        EnumChildWindows(finestra, scrivi_testo, 0);
    }
    std::fflush(stdout);
    return trovati > 0 ? 0 : 1;
}

// The program named on the command line, read as UTF-16.
std::wstring programma_indicato() {
    int n = 0;
    LPWSTR* argomenti = CommandLineToArgvW(GetCommandLineW(), &n);
    std::wstring programma = argomenti && n > 2 ? argomenti[2] : L"";
    LocalFree(argomenti);
    return programma;
}

bool passa(const std::wstring& programma) {
    return shell::passa_a_istanza(configurazione().identificativo, shell::questo_avvio(), programma)
               .tipo == shell::EsitoPassaggio::preso;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view modo = argc > 1 ? argv[1] : "";
    if (modo == "colpisci")
        return colpisci();
    if (modo == "dialogo")
        return dialogo();
    if (modo == "finestra")
        return fai_finestra(argc > 2 ? std::atoi(argv[2]) : 10);
    if (modo == "impostore")
        return fai_impostore(argc > 2 ? std::atoi(argv[2]) : 10,
                             argc > 3 && std::string_view(argv[3]) == "chiuso");
    const auto programma = programma_indicato();
    if (modo == "corto") {
        std::wstring corto(32768, L'\0');
        const DWORD n =
            GetShortPathNameW(programma.c_str(), corto.data(), static_cast<DWORD>(corto.size()));
        if (n == 0 || n >= corto.size())
            return 1;
        std::string utf8(4 * n, '\0');
        utf8.resize(static_cast<std::size_t>(
            WideCharToMultiByte(CP_UTF8, 0, corto.data(), static_cast<int>(n), utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, nullptr)));
        std::puts(utf8.c_str());
        return 0;
    }
    if (modo == "raffica") {
        const bool prima = passa(programma);
        const bool seconda = passa(programma);
        return prima && !seconda ? 0 : 1;
    }
    return passa(programma) ? 0 : 1;
}
