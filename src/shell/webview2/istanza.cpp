#include "shell/webview2/istanza.hpp"

#include "comune/json.hpp"
#include "shell/webview2/com.hpp"

#include <boost/json.hpp>
#include <boost/system/error_code.hpp>

#include <shellapi.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

namespace orvane::shell {

namespace json = boost::json;

namespace {

// Wakes the UI thread to run the queued tasks. Any program on the desktop
// can post it too, so it carries nothing: the tasks never leave the process.
constexpr UINT sveglia_ui = WM_APP + 1;
std::function<void(Passaggio)> gestore_passaggio;
ULONGLONG ultimo_passaggio = 0; // when the last hand-over was taken
// A command line holds at most 32767 UTF-16 units; the folder, a long path.
constexpr DWORD passaggio_massimo = 256 * 1024;

std::mutex mutex_coda;
HWND ricevitore = nullptr;              // under mutex_coda
std::deque<std::function<void()>> coda; // under mutex_coda

void esegui_coda() {
    std::deque<std::function<void()>> da_eseguire;
    {
        std::lock_guard blocco(mutex_coda);
        da_eseguire.swap(coda);
    }
    for (auto& compito : da_eseguire)
        compito();
}

LRESULT CALLBACK procedura(HWND finestra, UINT messaggio, WPARAM w, LPARAM l) {
    if (messaggio == sveglia_ui) {
        esegui_coda();
        return 0;
    }
    if (messaggio == WM_COPYDATA) {
        // Windows copied the data into this process, at most cbData bytes,
        // for a send from another program only: one that reached this
        // thread any other way (posted, through a dialog's loop) holds
        // nothing of ours.
        const auto* dati = reinterpret_cast<const COPYDATASTRUCT*>(l);
        if (!da_fuori() || !dati || dati->dwData != segno_passaggio ||
            dati->cbData > passaggio_massimo || !gestore_passaggio)
            return FALSE;
        // Each hand-over reloads the page: a program repeating them must not
        // keep the console from ever finishing a load.
        const ULONGLONG adesso = GetTickCount64();
        if (ultimo_passaggio && adesso - ultimo_passaggio < 1000)
            return FALSE;
        auto passaggio = leggi_passaggio({static_cast<const char*>(dati->lpData), dati->cbData});
        if (!passaggio)
            return FALSE;
        ultimo_passaggio = adesso;
        gestore_passaggio(std::move(*passaggio));
        return TRUE;
    }
    return DefWindowProcW(finestra, messaggio, w, l);
}

} // namespace

std::wstring nome_mutex(std::string_view identificativo) {
    return L"Local\\" + in_utf16(identificativo) + L".istanza";
}

std::wstring classe_ricevitore(std::string_view identificativo) {
    return in_utf16(identificativo) + L".ricevitore";
}

std::string scrivi_passaggio(const Passaggio& p) {
    json::array argomenti;
    for (const auto& a : p.argomenti)
        argomenti.emplace_back(a);
    return json::serialize(
        json::object{{"argomenti", std::move(argomenti)}, {"cartella", p.cartella}});
}

std::optional<Passaggio> leggi_passaggio(std::string_view testo) {
    const auto oggetto = oggetto_json(testo);
    if (!oggetto)
        return std::nullopt;
    const auto* argomenti = oggetto->if_contains("argomenti");
    const auto* cartella = oggetto->if_contains("cartella");
    if (!argomenti || !argomenti->is_array() || !cartella || !cartella->is_string())
        return std::nullopt;
    Passaggio p{{}, std::string(cartella->get_string())};
    for (const auto& a : argomenti->get_array()) {
        if (!a.is_string())
            return std::nullopt;
        p.argomenti.emplace_back(a.get_string());
    }
    return p;
}

Passaggio questo_avvio() {
    Passaggio p;
    int n = 0;
    if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 0; i < n; ++i)
            p.argomenti.push_back(in_utf8(argv[i]));
        LocalFree(argv);
    }
    std::wstring cartella(MAX_PATH, L'\0');
    DWORD lunghezza = GetCurrentDirectoryW(static_cast<DWORD>(cartella.size()), cartella.data());
    if (lunghezza > cartella.size()) {
        cartella.resize(lunghezza);
        lunghezza = GetCurrentDirectoryW(lunghezza, cartella.data());
    }
    cartella.resize(lunghezza);
    p.cartella = in_utf8(cartella);
    return p;
}

namespace {

// The full Win32 path of the program `processo` runs; empty when it cannot
// be read (the process ended, or it is not ours to look at).
std::wstring programma_di(HANDLE processo) {
    std::wstring percorso(32768, L'\0');
    DWORD lunghezza = static_cast<DWORD>(percorso.size());
    if (!QueryFullProcessImageNameW(processo, 0, percorso.data(), &lunghezza))
        return {};
    percorso.resize(lunghezza);
    return percorso;
}

// The full path of the program holding `finestra`; empty when it cannot be
// read, and then `illeggibile` tells the user which process it is and why
// (nothing when the window is gone meanwhile).
std::wstring programma_della_finestra(HWND finestra, std::wstring& illeggibile) {
    DWORD id = 0;
    GetWindowThreadProcessId(finestra, &id);
    HANDLE processo = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    auto percorso = processo ? programma_di(processo) : std::wstring();
    const DWORD errore = GetLastError();
    if (processo)
        CloseHandle(processo);
    if (percorso.empty() && id && IsWindow(finestra))
        illeggibile = L"processo " + std::to_wstring(id) + L": " +
                      in_utf16(boost::system::error_code(static_cast<int>(errore),
                                                         boost::system::system_category())
                                   .message());
    return percorso;
}

bool stessi_caratteri(std::wstring_view a, std::wstring_view b) {
    return !a.empty() && CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The path the file system gives for the file itself, after short names,
// drive substitutions and links; empty when the file cannot be opened.
std::wstring percorso_finale(const std::wstring& percorso) {
    // Opened for no access at all, sharing everything: a program running
    // (or a folder) is no obstacle.
    HANDLE file =
        CreateFileW(percorso.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::wstring finale(MAX_PATH, L'\0');
    DWORD lunghezza =
        GetFinalPathNameByHandleW(file, finale.data(), static_cast<DWORD>(finale.size()), 0);
    if (lunghezza >= finale.size()) {
        finale.resize(lunghezza);
        lunghezza =
            GetFinalPathNameByHandleW(file, finale.data(), static_cast<DWORD>(finale.size()), 0);
    }
    CloseHandle(file);
    finale.resize(lunghezza < finale.size() ? lunghezza : 0);
    return finale;
}

// The same program file, however each start named it: an 8.3 name or a
// substituted drive is still this program.
bool stesso_programma(const std::wstring& a, std::wstring_view b) {
    if (a.empty())
        return false;
    const auto finale_a = percorso_finale(a);
    const auto finale_b = percorso_finale(std::wstring(b));
    if (!finale_a.empty() && !finale_b.empty())
        return stessi_caratteri(finale_a, finale_b);
    return stessi_caratteri(a, b);
}

} // namespace

std::wstring programma_corrente() {
    return programma_di(GetCurrentProcess());
}

EsitoPassaggio passa_a_istanza(std::string_view identificativo, const Passaggio& passaggio,
                               std::wstring_view programma) {
    const auto classe = classe_ricevitore(identificativo);
    const auto testo = scrivi_passaggio(passaggio);
    std::wstring estraneo;
    // The running console may hold the mutex a moment before its window
    // exists; a stranger's window is no reason to stop waiting for it.
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        // Any program can make a window of this class: only one running this
        // very program is handed the start.
        HWND destinazione = nullptr;
        while (
            (destinazione = FindWindowExW(HWND_MESSAGE, destinazione, classe.c_str(), nullptr))) {
            std::wstring illeggibile;
            auto suo = programma_della_finestra(destinazione, illeggibile);
            if (stesso_programma(suo, programma))
                break;
            // Another account's program, or one that closed its process to
            // everyone, is no console of this program either, and keeps the
            // start from it as much.
            if (!suo.empty() || !illeggibile.empty())
                estraneo = suo.empty() ? std::move(illeggibile) : std::move(suo);
        }
        if (destinazione) {
            // This start came from the user, so it may bring a window to the
            // front; the running console may do so only if told it can.
            DWORD processo = 0;
            GetWindowThreadProcessId(destinazione, &processo);
            AllowSetForegroundWindow(processo);
            COPYDATASTRUCT dati{segno_passaggio, static_cast<DWORD>(testo.size()),
                                const_cast<char*>(testo.data())};
            DWORD_PTR risposta = FALSE;
            if (SendMessageTimeoutW(destinazione, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&dati),
                                    SMTO_ABORTIFHUNG, 10000, &risposta))
                return {risposta == TRUE ? EsitoPassaggio::preso : EsitoPassaggio::non_preso, {}};
        }
        Sleep(50);
    }
    if (!estraneo.empty())
        return {EsitoPassaggio::estraneo, in_utf8(estraneo)};
    return {EsitoPassaggio::non_preso, {}};
}

HWND crea_ricevitore(std::string_view identificativo, std::function<void(Passaggio)> a_passaggio) {
    gestore_passaggio = std::move(a_passaggio);
    const auto classe = classe_ricevitore(identificativo);
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedura;
    c.hInstance = GetModuleHandleW(nullptr);
    c.lpszClassName = classe.c_str();
    if (!RegisterClassExW(&c))
        return nullptr;
    HWND creato = CreateWindowExW(0, classe.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  c.hInstance, nullptr);
    std::lock_guard blocco(mutex_coda);
    ricevitore = creato;
    return creato;
}

void chiudi_ricevitore() {
    HWND finestra = nullptr;
    std::deque<std::function<void()>> lasciati;
    {
        std::lock_guard blocco(mutex_coda);
        finestra = std::exchange(ricevitore, nullptr);
        lasciati.swap(coda);
    }
    gestore_passaggio = nullptr;
    if (finestra)
        DestroyWindow(finestra);
}

bool da_fuori() {
    return InSendMessageEx(nullptr) != ISMEX_NOSEND;
}

bool solo_inviato(UINT messaggio) {
    static constexpr UINT con_puntatori[] = {
        // A window's making, size and place.
        WM_CREATE, WM_NCCREATE, WM_NCCALCSIZE, WM_GETMINMAXINFO, WM_WINDOWPOSCHANGING,
        WM_WINDOWPOSCHANGED, WM_STYLECHANGING, WM_STYLECHANGED, WM_SIZING, WM_MOVING, WM_DPICHANGED,
        WM_GETDPISCALEDSIZE, WM_MDICREATE,
        // Texts and data.
        WM_SETTEXT, WM_GETTEXT, WM_COPYDATA, WM_SETTINGCHANGE, WM_DEVMODECHANGE, WM_HELP,
        // Controls' notices to their parent.
        WM_DRAWITEM, WM_MEASUREITEM, WM_DELETEITEM, WM_COMPAREITEM, WM_NOTIFY};
    return std::ranges::find(con_puntatori, messaggio) != std::end(con_puntatori);
}

bool sul_filo_ui(std::function<void()> compito) {
    std::lock_guard blocco(mutex_coda);
    if (!ricevitore)
        return false;
    // One wake-up per task keeps the rule simple; a wake-up that finds the
    // queue already emptied costs nothing.
    coda.push_back(std::move(compito));
    if (PostMessageW(ricevitore, sveglia_ui, 0, 0))
        return true;
    coda.pop_back();
    return false;
}

} // namespace orvane::shell
