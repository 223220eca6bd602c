// What the router asks of the engine on Win32: its version, the standard
// folders, and the window and web-view reads. Positions and sizes are
// physical pixels, as the page's reads expect.

#include "shell/core/facolta.hpp"
#include "shell/webview2/cartelle.hpp"
#include "shell/webview2/finestra.hpp"

#include <boost/json/value.hpp>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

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

// What every read looks at, taken once per call.
struct Vista {
    const LettoreArgomenti& parametri;
    HWND hwnd;
    ICoreWebView2* web;
    RECT interno, esterno;
    POINT origine;
    LONG_PTR stile, stile_esteso;
    bool tema_scuro;
};

using Risultato = Esito<std::string>;

Risultato vero(bool b) {
    return in_json(json::value(b));
}

Risultato posizione_vista(const Vista&) {
    return risultato(punto(0, 0));
}

Risultato dimensione_interna(const Vista& v) {
    return risultato(misura(v.interno.right, v.interno.bottom));
}

Risultato strumenti_sviluppo(const Vista& v) {
    // The engine opens its tools in a window of their own and closes them
    // there; asking again brings that window forward.
    if (v.web)
        v.web->OpenDevToolsWindow();
    return risultato(nullptr);
}

Risultato fattore_scala(const Vista& v) {
    return risultato(static_cast<double>(GetDpiForWindow(v.hwnd)) / USER_DEFAULT_SCREEN_DPI);
}

Risultato posizione_interna(const Vista& v) {
    return risultato(punto(v.origine.x, v.origine.y));
}

Risultato posizione_esterna(const Vista& v) {
    return risultato(punto(v.esterno.left, v.esterno.top));
}

Risultato dimensione_esterna(const Vista& v) {
    return risultato(misura(v.esterno.right - v.esterno.left, v.esterno.bottom - v.esterno.top));
}

Risultato titolo(const Vista& v) {
    std::wstring testo(static_cast<std::size_t>(GetWindowTextLengthW(v.hwnd)) + 1, L'\0');
    testo.resize(static_cast<std::size_t>(
        GetWindowTextW(v.hwnd, testo.data(), static_cast<int>(testo.size()))));
    return risultato(json::value(in_utf8(testo)));
}

Risultato tema(const Vista& v) {
    return risultato(json::value(v.tema_scuro ? "scuro" : "chiaro"));
}

Risultato posizione_cursore(const Vista&) {
    POINT cursore{};
    GetCursorPos(&cursore);
    return risultato(punto(cursore.x, cursore.y));
}

Risultato monitor_corrente(const Vista& v) {
    return risultato(monitor(MonitorFromWindow(v.hwnd, MONITOR_DEFAULTTONEAREST)));
}

Risultato monitor_principale(const Vista&) {
    return risultato(monitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
}

Risultato monitor_disponibili(const Vista&) {
    json::array tutti;
    EnumDisplayMonitors(nullptr, nullptr, aggiungi_monitor, reinterpret_cast<LPARAM>(&tutti));
    return risultato(std::move(tutti));
}

Risultato monitor_in_punto(const Vista& v) {
    // Physical pixels from the page: anything a LONG cannot hold is refused.
    constexpr std::int64_t minimo = std::numeric_limits<LONG>::min(),
                           massimo = std::numeric_limits<LONG>::max();
    auto x = v.parametri.intero("x", minimo, massimo);
    if (!x)
        return x.fallimento();
    auto y = v.parametri.intero("y", minimo, massimo);
    if (!y)
        return y.fallimento();
    const POINT punto_schermo{static_cast<LONG>(x.valore()), static_cast<LONG>(y.valore())};
    return risultato(monitor(MonitorFromPoint(punto_schermo, MONITOR_DEFAULTTONULL)));
}

Risultato visibile(const Vista& v) {
    return vero(IsWindowVisible(v.hwnd));
}

Risultato con_focus(const Vista& v) {
    return vero(GetForegroundWindow() == v.hwnd);
}

Risultato abilitata(const Vista& v) {
    return vero(IsWindowEnabled(v.hwnd));
}

Risultato decorata(const Vista& v) {
    return vero((v.stile & WS_CAPTION) == WS_CAPTION);
}

Risultato ridimensionabile(const Vista& v) {
    return vero(v.stile & WS_THICKFRAME);
}

Risultato massimizzabile(const Vista& v) {
    return vero(v.stile & WS_MAXIMIZEBOX);
}

Risultato minimizzabile(const Vista& v) {
    return vero(v.stile & WS_MINIMIZEBOX);
}

Risultato chiudibile(const Vista& v) {
    return vero(v.stile & WS_SYSMENU);
}

Risultato massimizzata(const Vista& v) {
    return vero(IsZoomed(v.hwnd));
}

Risultato minimizzata(const Vista& v) {
    return vero(IsIconic(v.hwnd));
}

Risultato schermo_intero(const Vista&) {
    return vero(false); // the program never makes it so
}

Risultato sempre_in_primo_piano(const Vista& v) {
    return vero(v.stile_esteso & WS_EX_TOPMOST);
}

Risultato alterna_massimizza(const Vista& v) {
    if (v.stile & WS_MAXIMIZEBOX)
        ShowWindow(v.hwnd, IsZoomed(v.hwnd) ? SW_RESTORE : SW_MAXIMIZE);
    return risultato(nullptr);
}

struct Lettura {
    std::string_view nome;
    Risultato (*leggi)(const Vista&);
};

constexpr std::array letture{
    Lettura{"viste.posizione", posizione_vista},
    Lettura{"viste.dimensione", dimensione_interna},
    Lettura{"viste.strumenti_sviluppo", strumenti_sviluppo},
    Lettura{"finestre.fattore_scala", fattore_scala},
    Lettura{"finestre.posizione_interna", posizione_interna},
    Lettura{"finestre.posizione_esterna", posizione_esterna},
    Lettura{"finestre.dimensione_esterna", dimensione_esterna},
    Lettura{"finestre.dimensione_interna", dimensione_interna},
    Lettura{"finestre.titolo", titolo},
    Lettura{"finestre.tema", tema},
    Lettura{"finestre.posizione_cursore", posizione_cursore},
    Lettura{"finestre.monitor_corrente", monitor_corrente},
    Lettura{"finestre.monitor_principale", monitor_principale},
    Lettura{"finestre.monitor_disponibili", monitor_disponibili},
    Lettura{"finestre.monitor_in_punto", monitor_in_punto},
    Lettura{"finestre.visibile", visibile},
    Lettura{"finestre.con_focus", con_focus},
    Lettura{"finestre.abilitata", abilitata},
    Lettura{"finestre.decorata", decorata},
    Lettura{"finestre.ridimensionabile", ridimensionabile},
    Lettura{"finestre.massimizzabile", massimizzabile},
    Lettura{"finestre.minimizzabile", minimizzabile},
    Lettura{"finestre.chiudibile", chiudibile},
    Lettura{"finestre.massimizzata", massimizzata},
    Lettura{"finestre.minimizzata", minimizzata},
    Lettura{"finestre.schermo_intero", schermo_intero},
    Lettura{"finestre.sempre_in_primo_piano", sempre_in_primo_piano},
    Lettura{"finestre.alterna_massimizza", alterna_massimizza},
};

} // namespace

std::string FinestraWin::versione_shell() {
    com::TestoCom versione;
    if (ambiente_)
        ambiente_->get_BrowserVersionString(versione.uscita());
    return "WebView2 " + in_utf8(versione.vista());
}

Esito<std::string> FinestraWin::cartella_base(std::string_view cartella) {
    return shell::cartella_base(cartella, configurazione_.identificativo);
}

std::optional<Esito<std::string>> FinestraWin::facolta_finestra(std::string_view nome,
                                                                const Argomenti& argomenti) {
    const auto lettura = std::ranges::find(letture, nome, &Lettura::nome);
    if (lettura == letture.end())
        return std::nullopt;
    const LettoreArgomenti p(nome, argomenti);
    Vista v{.parametri = p,
            .hwnd = hwnd_,
            .web = vista_.get(),
            .interno = {},
            .esterno = {},
            .origine = {0, 0},
            .stile = GetWindowLongPtrW(hwnd_, GWL_STYLE),
            .stile_esteso = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE),
            .tema_scuro = configurazione_.finestra.tema_scuro};
    GetClientRect(hwnd_, &v.interno);
    GetWindowRect(hwnd_, &v.esterno);
    ClientToScreen(hwnd_, &v.origine);
    return lettura->leggi(v);
}

} // namespace orvane::shell
