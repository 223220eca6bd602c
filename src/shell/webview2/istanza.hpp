#pragma once
// One console per Windows session: a mutex in the session's namespace decides
// who runs; a later start hands its command line and working folder to the
// running one through WM_COPYDATA to a message-only window of a class named
// after the application identifier, which also runs the tasks posted to the
// UI thread.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::shell {

struct Passaggio {
    std::vector<std::string> argomenti;
    std::string cartella;
};

std::wstring nome_mutex(std::string_view identificativo);
std::wstring classe_ricevitore(std::string_view identificativo);

// WM_COPYDATA's dwData for a hand-over ("ORVN"); other copies are ignored.
inline constexpr ULONG_PTR segno_passaggio = 0x4F52564E;

std::string scrivi_passaggio(const Passaggio& passaggio);
std::optional<Passaggio> leggi_passaggio(std::string_view testo);

// This start's command line and working folder.
Passaggio questo_avvio();

struct EsitoPassaggio {
    enum { preso, non_preso, estraneo } tipo;
    // For `estraneo`: the program holding the window, or its process and why
    // its program cannot be read.
    std::string programma;
};

// The full path of the program this process runs.
std::wstring programma_corrente();

// Hands `passaggio` to the running console, waiting a few seconds for its
// window to exist (it may be starting too): `preso` once it took it. Only a
// window of a process running `programma` (the same file, by the path the
// file system gives it, whatever name each start used) is handed anything;
// when only others held one: `estraneo`. The running console
// refuses a hand-over that comes within a second of the one before.
EsitoPassaggio passa_a_istanza(std::string_view identificativo, const Passaggio& passaggio,
                               std::wstring_view programma);

// Creates the message-only window on the calling thread, which becomes the
// UI thread; `a_passaggio` runs on it for each hand-over.
HWND crea_ricevitore(std::string_view identificativo, std::function<void(Passaggio)> a_passaggio);

// Runs `compito` on the UI thread, in its message loop; false (and `compito`
// dropped) when there is no UI thread any more.
bool sul_filo_ui(std::function<void()> compito);

// The console's window is going: what was queued for it is dropped unrun, and
// the window a second start is handed to goes too. A message loop that still
// runs afterwards (the failure dialog's) must find nothing of what is gone.
void chiudi_ricevitore();

// Whether the message being handled was sent by another thread or program:
// its lParam is then another's pointer (or Windows' copy of what another
// program gave), never one of this thread's.
bool da_fuori();

// Whether Windows only ever sends `messaggio`, with pointers for parameters:
// found posted, it came from another program, and its parameters point
// nowhere in this process.
bool solo_inviato(UINT messaggio);

} // namespace orvane::shell
