// The shell facilities of the main window on Win32. Positions and sizes are
// physical pixels, as the page's reads expect.

#include "shell/core/facolta.hpp"
#include "shell/webview2/cartelle.hpp"
#include "shell/webview2/finestra.hpp"

#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <filesystem>
#include <limits>
#include <vector>

namespace orvane::shell {

namespace json = boost::json;

namespace {

json::object punto(long x, long y) {
    return {{"x", x}, {"y", y}};
}

json::object misura(long larghezza, long altezza) {
    return {{"larghezza", larghezza}, {"altezza", altezza}};
}

Esito<std::string> risultato(json::value v) {
    return in_json(v);
}

json::value monitor(HMONITOR m) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!m || !GetMonitorInfoW(m, &info))
        return nullptr;
    UINT dpi = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
    GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dpi, &dpi_y);
    const auto& r = info.rcMonitor;
    return json::object{{"nome", in_utf8(info.szDevice)},
                        {"posizione", punto(r.left, r.top)},
                        {"dimensione", misura(r.right - r.left, r.bottom - r.top)},
                        {"fattore_scala", static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI}};
}

BOOL CALLBACK aggiungi_monitor(HMONITOR m, HDC, LPRECT, LPARAM elenco) {
    reinterpret_cast<json::array*>(elenco)->push_back(monitor(m));
    return TRUE;
}

} // namespace

std::optional<Esito<std::string>> FinestraWin::facolta(std::string_view nome,
                                                       const Argomenti& argomenti) {
    if (auto esito = facolta_eventi(nome, argomenti, documento_, etichetta(),
                                    [this](std::string_view evento, std::string payload) {
                                        consegna(evento, std::move(payload));
                                    }))
        return esito;
    com::TestoCom versione;
    if (ambiente_)
        ambiente_->get_BrowserVersionString(versione.uscita());
    const Piattaforma piattaforma{"WebView2 " + in_utf8(versione.vista()), cartella_di_lavoro()};
    if (auto esito = facolta_comune(nome, argomenti, configurazione_, piattaforma))
        return esito;
    if (nome == "percorsi.cartella_base") {
        auto cartella = LettoreArgomenti(nome, argomenti).stringa("cartella");
        if (!cartella)
            return Esito<std::string>(cartella.fallimento());
        return cartella_base(cartella.valore(), configurazione_.identificativo);
    }
    return facolta_finestra(nome, argomenti);
}

std::optional<Esito<std::string>> FinestraWin::facolta_finestra(std::string_view nome,
                                                                const Argomenti& argomenti) {
    if (!nome.starts_with("finestre.") && !nome.starts_with("viste."))
        return std::nullopt;
    if (auto comune = facolta_finestra_comune(nome, argomenti, etichetta()))
        return comune;
    LettoreArgomenti p(nome, argomenti);

    RECT interno{}, esterno{};
    GetClientRect(hwnd_, &interno);
    GetWindowRect(hwnd_, &esterno);
    POINT origine{0, 0};
    ClientToScreen(hwnd_, &origine);
    const LONG_PTR s = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    const LONG_PTR sx = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    const auto vero = [](bool b) { return Esito<std::string>(in_json(json::value(b))); };

    if (nome == "viste.posizione")
        return risultato(punto(0, 0));
    if (nome == "viste.dimensione" || nome == "finestre.dimensione_interna")
        return risultato(misura(interno.right, interno.bottom));
    if (nome == "viste.strumenti_sviluppo") {
        // The engine opens its tools in a window of their own and closes them
        // there; asking again brings that window forward.
        if (vista_)
            vista_->OpenDevToolsWindow();
        return risultato(nullptr);
    }
    if (nome == "finestre.fattore_scala")
        return risultato(static_cast<double>(GetDpiForWindow(hwnd_)) / USER_DEFAULT_SCREEN_DPI);
    if (nome == "finestre.posizione_interna")
        return risultato(punto(origine.x, origine.y));
    if (nome == "finestre.posizione_esterna")
        return risultato(punto(esterno.left, esterno.top));
    if (nome == "finestre.dimensione_esterna")
        return risultato(misura(esterno.right - esterno.left, esterno.bottom - esterno.top));
    if (nome == "finestre.titolo") {
        std::wstring titolo(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
        titolo.resize(static_cast<std::size_t>(
            GetWindowTextW(hwnd_, titolo.data(), static_cast<int>(titolo.size()))));
        return risultato(json::value(in_utf8(titolo)));
    }
    if (nome == "finestre.tema")
        return risultato(json::value(configurazione_.finestra.tema_scuro ? "scuro" : "chiaro"));
    if (nome == "finestre.posizione_cursore") {
        POINT cursore{};
        GetCursorPos(&cursore);
        return risultato(punto(cursore.x, cursore.y));
    }
    if (nome == "finestre.monitor_corrente")
        return risultato(monitor(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)));
    if (nome == "finestre.monitor_principale")
        return risultato(monitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    if (nome == "finestre.monitor_disponibili") {
        json::array tutti;
        EnumDisplayMonitors(nullptr, nullptr, aggiungi_monitor, reinterpret_cast<LPARAM>(&tutti));
        return risultato(std::move(tutti));
    }
    if (nome == "finestre.monitor_in_punto") {
        // Physical pixels from the page: anything a LONG cannot hold is refused.
        constexpr std::int64_t minimo = std::numeric_limits<LONG>::min(),
                               massimo = std::numeric_limits<LONG>::max();
        auto x = p.intero("x", minimo, massimo);
        if (!x)
            return Esito<std::string>(x.fallimento());
        auto y = p.intero("y", minimo, massimo);
        if (!y)
            return Esito<std::string>(y.fallimento());
        const POINT punto_schermo{static_cast<LONG>(x.valore()), static_cast<LONG>(y.valore())};
        return risultato(monitor(MonitorFromPoint(punto_schermo, MONITOR_DEFAULTTONULL)));
    }
    if (nome == "finestre.visibile")
        return vero(IsWindowVisible(hwnd_));
    if (nome == "finestre.con_focus")
        return vero(GetForegroundWindow() == hwnd_);
    if (nome == "finestre.abilitata")
        return vero(IsWindowEnabled(hwnd_));
    if (nome == "finestre.decorata")
        return vero((s & WS_CAPTION) == WS_CAPTION);
    if (nome == "finestre.ridimensionabile")
        return vero(s & WS_THICKFRAME);
    if (nome == "finestre.massimizzabile")
        return vero(s & WS_MAXIMIZEBOX);
    if (nome == "finestre.minimizzabile")
        return vero(s & WS_MINIMIZEBOX);
    if (nome == "finestre.chiudibile")
        return vero(s & WS_SYSMENU);
    if (nome == "finestre.massimizzata")
        return vero(IsZoomed(hwnd_));
    if (nome == "finestre.minimizzata")
        return vero(IsIconic(hwnd_));
    if (nome == "finestre.schermo_intero")
        return vero(false); // the program never makes it so
    if (nome == "finestre.sempre_in_primo_piano")
        return vero(sx & WS_EX_TOPMOST);
    if (nome == "finestre.nome_attivita" || nome == "finestre.nome_scena")
        return Esito<std::string>(
            fallimento(fmt::format("{} esiste solo sui sistemi mobili", nome)));
    if (nome == "finestre.alterna_massimizza") {
        if (s & WS_MAXIMIZEBOX)
            ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
        return risultato(nullptr);
    }
    return std::nullopt;
}

} // namespace orvane::shell
