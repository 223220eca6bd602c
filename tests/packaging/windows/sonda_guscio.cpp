// Plays the desktop's shell for the installer, which looks at the account
// its window belongs to (Wine runs no shell window of its own):
//   sonda_guscio leggibile S  the shell window for S seconds, its process and
//                             token open to this account, as a shell of the
//                             installer's own account is
//   sonda_guscio protetto S   the same, with a process and token nobody may
//                             open, as another account's shell is to the
//                             installer (Wine has a single account)
// It writes "pronto" once it is the shell; exit status 0, or 100 when it
// could not become the shell.

#include "supporto/accesso_negato.hpp"

#include <windows.h>

#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND);

int main(int argc, char** argv) {
    const std::string_view modo = argc > 1 ? argv[1] : "";
    const int secondi = argc > 2 ? std::atoi(argv[2]) : 10;
    HWND finestra = CreateWindowExW(0, L"STATIC", L"guscio", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!finestra || !SetShellWindow(finestra) || GetShellWindow() != finestra)
        return 100;
    if (modo == "protetto") {
        HANDLE gettone = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), WRITE_DAC, &gettone))
            return 100;
        const bool chiusi = orvane::prova::chiudi_a_tutti(gettone) &&
                            orvane::prova::chiudi_a_tutti(GetCurrentProcess());
        CloseHandle(gettone);
        if (!chiusi)
            return 100;
    }
    std::puts("pronto");
    std::fflush(stdout);
    SetTimer(nullptr, 0, static_cast<UINT>(secondi) * 1000, nullptr);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0 && !(m.message == WM_TIMER && !m.hwnd))
        DispatchMessageW(&m);
    return 0;
}
