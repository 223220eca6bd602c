// Plays another program on the desktop sending and posting, to every window
// of the running console (top-level, children, message-only), the messages
// whose parameters Windows gives as pointers, with pointers that are nothing
// in the console: a WM_NCCREATE whose creation parameter is junk (the window
// procedure once took it for its object), a WM_DPICHANGED and a
// WM_GETMINMAXINFO pointing nowhere, and the same posted; a WM_DPICHANGED
// whose rectangle is an address the console has too; a WM_GETMINMAXINFO
// whose answer comes back. Then it hands the console a start, as a second
// start does.
//   messaggi_estranei         exit status 0 when windows of the console were
//                             found, the console wrote into no size limits
//                             and took the hand-over after all that; what was
//                             done is written to stdout
//   messaggi_estranei postati the messages are only posted, and nothing is
//                             handed over (for a console showing a dialog,
//                             whose own loop takes what is posted); exit
//                             status 0 when windows of the console were found

#include "shell/core/configurazione.hpp"
#include "shell/webview2/istanza.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace orvane;

const auto spazzatura = static_cast<LPARAM>(0x4141414141414141);
constexpr UINT attesa_ms = 5000;

struct Ricerca {
    DWORD processo;
    std::vector<HWND> finestre;
};

BOOL CALLBACK raccogli(HWND finestra, LPARAM l) {
    auto& ricerca = *reinterpret_cast<Ricerca*>(l);
    DWORD suo = 0;
    GetWindowThreadProcessId(finestra, &suo);
    if (suo == ricerca.processo)
        ricerca.finestre.push_back(finestra);
    return TRUE;
}

std::vector<HWND> finestre_di(DWORD processo) {
    Ricerca ricerca{processo, {}};
    EnumWindows(raccogli, reinterpret_cast<LPARAM>(&ricerca));
    const auto principali = ricerca.finestre;
    for (HWND h : principali)
        EnumChildWindows(h, raccogli, reinterpret_cast<LPARAM>(&ricerca));
    HWND h = nullptr;
    while ((h = FindWindowExW(HWND_MESSAGE, h, nullptr, nullptr)))
        raccogli(h, reinterpret_cast<LPARAM>(&ricerca));
    return ricerca.finestre;
}

// A send bounded in time: false when it failed or timed out.
bool invia(HWND finestra, UINT messaggio, WPARAM w, LPARAM l) {
    DWORD_PTR risposta = 0;
    return SendMessageTimeoutW(finestra, messaggio, w, l, SMTO_ABORTIFHUNG, attesa_ms, &risposta) !=
           0;
}

} // namespace

int main(int argc, char** argv) {
    const bool solo_postati = argc > 1 && std::strcmp(argv[1], "postati") == 0;
    const auto identificativo = configurazione().identificativo;
    const auto classe = shell::classe_ricevitore(identificativo);
    HWND ricevitore = FindWindowExW(HWND_MESSAGE, nullptr, classe.c_str(), nullptr);
    if (!ricevitore) {
        std::puts("nessuna finestra di passaggio");
        return 2;
    }
    DWORD processo = 0;
    GetWindowThreadProcessId(ricevitore, &processo);
    const auto finestre = finestre_di(processo);

    // Windows copies the structure itself to the other program, creation
    // parameter included: that is the junk.
    CREATESTRUCTW creazione{};
    creazione.lpCreateParams = reinterpret_cast<LPVOID>(spazzatura);
    const auto creazione_l = reinterpret_cast<LPARAM>(&creazione);
    const WPARAM dpi = MAKEWPARAM(192, 192);
    struct Prova {
        const char* nome;
        UINT messaggio;
        LPARAM l;
        int inviati = 0, postati = 0;
    };
    // An address that is something in the console too: a system library's
    // header, loaded at the same place in every process. Read as a
    // rectangle it would move the console's window.
    const auto altrove = reinterpret_cast<LPARAM>(GetModuleHandleW(L"kernel32.dll"));
    Prova prove[] = {{"WM_NCCREATE", WM_NCCREATE, creazione_l},
                     {"WM_CREATE", WM_CREATE, creazione_l},
                     {"WM_DPICHANGED", WM_DPICHANGED, spazzatura},
                     {"WM_DPICHANGED altrove", WM_DPICHANGED, altrove},
                     {"WM_GETMINMAXINFO", WM_GETMINMAXINFO, spazzatura},
                     {"WM_COPYDATA", WM_COPYDATA, spazzatura},
                     {"WM_WINDOWPOSCHANGED", WM_WINDOWPOSCHANGED, spazzatura},
                     {"WM_SETTEXT", WM_SETTEXT, spazzatura}};
    for (HWND h : finestre)
        for (auto& p : prove) {
            // The last three carry nothing a window of the console reads:
            // they are only posted, to the loop.
            if (!solo_postati && p.messaggio != WM_COPYDATA && p.messaggio != WM_WINDOWPOSCHANGED &&
                p.messaggio != WM_SETTEXT)
                p.inviati += invia(h, p.messaggio, dpi, p.l);
            // A foreign object taken for the window's is used at its next
            // message: one plain message more makes sure there is one.
            invia(h, WM_NULL, 0, 0);
            // Windows refuses to post most of these; whatever it lets
            // through reaches the console's own loop.
            p.postati += PostMessageW(h, p.messaggio, dpi, spazzatura) ? 1 : 0;
        }
    // Windows hands the other program a copy of this one, and copies back
    // what it wrote there: the console writes nothing for a stranger.
    int scritte = 0;
    for (HWND h : solo_postati ? std::vector<HWND>{} : finestre) {
        MINMAXINFO limiti;
        std::memset(&limiti, 0x41, sizeof limiti);
        const auto prima = limiti;
        if (invia(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limiti)) &&
            std::memcmp(&limiti, &prima, sizeof limiti) != 0)
            ++scritte;
    }
    std::printf("finestre %zu, limiti scritti %d\n", finestre.size(), scritte);
    for (const auto& p : prove)
        std::printf("%s: inviati %d, postati %d\n", p.nome, p.inviati, p.postati);
    if (solo_postati) {
        std::fflush(stdout);
        return finestre.size() >= 2 ? 0 : 1;
    }

    // The console still takes a start handed over.
    const auto testo = shell::scrivi_passaggio(shell::questo_avvio());
    COPYDATASTRUCT dati{shell::segno_passaggio, static_cast<DWORD>(testo.size()),
                        const_cast<char*>(testo.data())};
    DWORD_PTR preso = FALSE;
    const bool risposto =
        SendMessageTimeoutW(ricevitore, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&dati),
                            SMTO_ABORTIFHUNG, attesa_ms * 2, &preso) != 0;
    std::printf("passaggio %s\n",
                risposto ? (preso == TRUE ? "preso" : "rifiutato") : "senza risposta");
    std::fflush(stdout);
    return finestre.size() >= 2 && scritte == 0 && risposto && preso == TRUE ? 0 : 1;
}
