#include "main/shell/webview2/istanza.hpp"

#include "main/shell/webview2/com.hpp"

#include <boost/json.hpp>

#include <shellapi.h>

#include <memory>

namespace orvane::shell {

namespace json = boost::json;

namespace {

constexpr UINT compito_ui = WM_APP + 1;
HWND ricevitore = nullptr;
std::function<void(Passaggio)> gestore_passaggio;

LRESULT CALLBACK procedura(HWND finestra, UINT messaggio, WPARAM w, LPARAM l) {
    if (messaggio == compito_ui) {
        std::unique_ptr<std::function<void()>> compito(reinterpret_cast<std::function<void()>*>(l));
        (*compito)();
        return 0;
    }
    if (messaggio == WM_COPYDATA) {
        const auto* dati = reinterpret_cast<const COPYDATASTRUCT*>(l);
        if (!dati || dati->dwData != segno_passaggio || !gestore_passaggio)
            return FALSE;
        auto passaggio = leggi_passaggio({static_cast<const char*>(dati->lpData), dati->cbData});
        if (!passaggio)
            return FALSE;
        gestore_passaggio(std::move(*passaggio));
        return TRUE;
    }
    return DefWindowProcW(finestra, messaggio, w, l);
}

} // namespace

std::wstring nome_mutex(std::string_view identificativo) {
    return L"Local\\" + com::in_utf16(identificativo) + L".istanza";
}

std::wstring classe_ricevitore(std::string_view identificativo) {
    return com::in_utf16(identificativo) + L".ricevitore";
}

std::string scrivi_passaggio(const Passaggio& p) {
    json::array argomenti;
    for (const auto& a : p.argomenti)
        argomenti.emplace_back(a);
    return json::serialize(
        json::object{{"argomenti", std::move(argomenti)}, {"cartella", p.cartella}});
}

std::optional<Passaggio> leggi_passaggio(std::string_view testo) {
    boost::system::error_code errore;
    const auto valore = json::parse(testo, errore);
    const auto* oggetto = errore ? nullptr : valore.if_object();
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
            p.argomenti.push_back(com::in_utf8(argv[i]));
        LocalFree(argv);
    }
    std::wstring cartella(MAX_PATH, L'\0');
    DWORD lunghezza = GetCurrentDirectoryW(static_cast<DWORD>(cartella.size()), cartella.data());
    if (lunghezza > cartella.size()) {
        cartella.resize(lunghezza);
        lunghezza = GetCurrentDirectoryW(lunghezza, cartella.data());
    }
    cartella.resize(lunghezza);
    p.cartella = com::in_utf8(cartella);
    return p;
}

bool passa_a_istanza(std::string_view identificativo, const Passaggio& passaggio) {
    const auto classe = classe_ricevitore(identificativo);
    const auto testo = scrivi_passaggio(passaggio);
    // The running console may hold the mutex a moment before its window exists.
    for (int tentativo = 0; tentativo < 100; ++tentativo) {
        if (HWND destinazione = FindWindowExW(HWND_MESSAGE, nullptr, classe.c_str(), nullptr)) {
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
                return risposta == TRUE;
        }
        Sleep(50);
    }
    return false;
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
    ricevitore = CreateWindowExW(0, classe.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 c.hInstance, nullptr);
    return ricevitore;
}

bool sul_filo_ui(std::function<void()> compito) {
    auto* copia = new std::function<void()>(std::move(compito));
    if (ricevitore && PostMessageW(ricevitore, compito_ui, 0, reinterpret_cast<LPARAM>(copia)))
        return true;
    delete copia;
    return false;
}

} // namespace orvane::shell
