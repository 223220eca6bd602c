// What the router asks of the engine on Win32: its version, the standard
// folders, and the window and web-view reads. Positions and sizes are
// physical pixels, as the page's reads expect.

#include "shell/core/facolta.hpp"
#include "shell/webview2/cartelle.hpp"
#include "shell/webview2/finestra.hpp"

#include <boost/json/value.hpp>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <optional>
#include <vector>

// A read the enumeration gains and this switch lacks must not build.
#pragma GCC diagnostic error "-Wswitch"

namespace orvane::shell {

namespace json = boost::json;

namespace {

// Gives nothing for a null handle or a monitor that can no longer be read, so callers may pass on
// what Windows returned unchecked.
std::optional<Monitor> monitor(HMONITOR m) {
    MONITORINFOEXW info{};
    // The size tells Windows this is the extended structure, the one with room for szDevice.
    info.cbSize = sizeof info;
    if (!m || !GetMonitorInfoW(m, &info))
        return std::nullopt;
    // 96 DPI is scale 1.0, the value kept if the call below writes none; 144 DPI gives 144 / 96 =
    // 1.5.
    UINT dpi = USER_DEFAULT_SCREEN_DPI, dpi_y = USER_DEFAULT_SCREEN_DPI;
    GetDpiForMonitor(m, MDT_EFFECTIVE_DPI, &dpi, &dpi_y);
    // The whole monitor, task bar included, in virtual-screen coordinates: one placed left of the
    // primary has a negative x.
    const auto& r = info.rcMonitor;
    return Monitor{.nome = in_utf8(info.szDevice),
                   .posizione = {r.left, r.top},
                   .dimensione = {r.right - r.left, r.bottom - r.top},
                   .fattore_scala = static_cast<double>(dpi) / USER_DEFAULT_SCREEN_DPI};
}

// Called once for each monitor; elenco carries the address of the caller's vector. A monitor that
// cannot be read still adds an empty entry, and TRUE keeps the enumeration going.
BOOL CALLBACK aggiungi_monitor(HMONITOR m, HDC, LPRECT, LPARAM elenco) {
    reinterpret_cast<std::vector<std::optional<Monitor>>*>(elenco)->push_back(monitor(m));
    return TRUE;
}

// The bool parameter turns a BOOL or a masked style bit into true or false before it becomes JSON;
// passed straight on, it would be written as a number.
std::string vero(bool b) {
    return in_json(json::value(b));
}

std::string titolo(HWND hwnd) {
    // One unit more for the terminator. The length asked for first may exceed the real one, so the
    // count GetWindowTextW returns sets the final size; an empty title ends at 0.
    std::wstring testo(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    testo.resize(static_cast<std::size_t>(
        GetWindowTextW(hwnd, testo.data(), static_cast<int>(testo.size()))));
    return in_utf8(testo);
}

} // namespace

std::string FinestraWin::versione_shell() {
    // With no environment the version stays empty, and the answer is just the "WebView2 " prefix.
    com::TestoCom versione;
    if (ambiente_)
        ambiente_->get_BrowserVersionString(versione.uscita());
    return "WebView2 " + in_utf8(versione.vista());
}

Esito<std::string> FinestraWin::cartella_base(std::string_view cartella) {
    // The qualifier is needed: unqualified, the name would find this member and not the free
    // function.
    return shell::cartella_base(cartella, configurazione_.identificativo);
}

// Rectangles, client origin and style are read once, before the switch, and the cases pick from
// them. Two cases act instead of reading, the developer tools and the maximize toggle, and both
// answer null.
Esito<std::string> FinestraWin::facolta_finestra(LetturaFinestra lettura,
                                                 const LettoreArgomenti& argomenti) {
    RECT interno{}, esterno{};
    GetClientRect(hwnd_, &interno);
    GetWindowRect(hwnd_, &esterno);
    // The client area's own corner, converted to screen coordinates: it differs from esterno's
    // corner by the frame and title bar.
    POINT origine{0, 0};
    ClientToScreen(hwnd_, &origine);
    const auto stile = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    using L = LetturaFinestra;
    // There is no default label, since one would silence -Wswitch for a missing case.
    switch (lettura) {
    case L::posizione_vista:
        return in_json(Punto{0, 0}); // the view fills the client area
    case L::dimensione_vista:
    case L::dimensione_interna:
        // A client rectangle starts at 0,0, so right and bottom are already its width and height.
        return in_json(Misura{interno.right, interno.bottom});
    case L::strumenti_sviluppo:
        // The engine opens its tools in a window of their own and closes them
        // there; asking again brings that window forward.
        if (vista_)
            vista_->OpenDevToolsWindow();
        return in_json(nullptr);
    case L::fattore_scala:
        return in_json(
            json::value(static_cast<double>(GetDpiForWindow(hwnd_)) / USER_DEFAULT_SCREEN_DPI));
    case L::posizione_interna:
        return in_json(Punto{origine.x, origine.y});
    case L::posizione_esterna:
        return in_json(Punto{esterno.left, esterno.top});
    case L::dimensione_esterna:
        // Window edges are screen coordinates, so the size is a difference: left 100 and right 900
        // make 800.
        return in_json(Misura{esterno.right - esterno.left, esterno.bottom - esterno.top});
    case L::titolo:
        return in_json(json::value(titolo(hwnd_)));
    case L::tema:
        // The configured theme, not the one Windows is set to.
        return in_json(json::value(configurazione_.finestra.tema_scuro ? "scuro" : "chiaro"));
    case L::posizione_cursore: {
        POINT cursore{};
        GetCursorPos(&cursore);
        return in_json(Punto{cursore.x, cursore.y});
    }
    case L::monitor_corrente:
        // The nearest monitor is taken when the window lies outside them all.
        return monitor_in_json(monitor(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST)));
    case L::monitor_principale:
        // The point 0,0 always belongs to the primary monitor.
        return monitor_in_json(monitor(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY)));
    case L::monitor_disponibili: {
        std::vector<std::optional<Monitor>> tutti;
        // The enumeration ends before the call returns, so a pointer to the local vector is
        // enough.
        EnumDisplayMonitors(nullptr, nullptr, aggiungi_monitor, reinterpret_cast<LPARAM>(&tutti));
        return monitor_in_json(tutti);
    }
    case L::monitor_in_punto: {
        auto chiesto = punto_chiesto(argomenti);
        if (!chiesto)
            return chiesto.fallimento();
        const POINT punto{static_cast<LONG>(chiesto->x), static_cast<LONG>(chiesto->y)};
        // A point on no monitor gives a null handle, which monitor turns into an empty result and
        // not the nearest screen.
        return monitor_in_json(monitor(MonitorFromPoint(punto, MONITOR_DEFAULTTONULL)));
    }
    case L::visibile:
        return vero(IsWindowVisible(hwnd_));
    case L::con_focus:
        return vero(GetForegroundWindow() == hwnd_);
    case L::abilitata:
        return vero(IsWindowEnabled(hwnd_));
    case L::decorata:
        // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME: a plain non-zero test would take a
        // window with only a border for a decorated one.
        return vero((stile & WS_CAPTION) == WS_CAPTION);
    case L::ridimensionabile:
        return vero(stile & WS_THICKFRAME);
    case L::massimizzabile:
        return vero(stile & WS_MAXIMIZEBOX);
    case L::minimizzabile:
        return vero(stile & WS_MINIMIZEBOX);
    case L::chiudibile:
        return vero(stile & WS_SYSMENU);
    case L::massimizzata:
        return vero(IsZoomed(hwnd_));
    case L::minimizzata:
        return vero(IsIconic(hwnd_));
    case L::schermo_intero:
        return vero(false); // the program never makes it so
    case L::sempre_in_primo_piano:
        // Topmost is an extended style, which stile does not hold.
        return vero(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) & WS_EX_TOPMOST);
    case L::alterna_massimizza:
        // A window without the maximize box is left as it is, and the answer is the same null.
        if (stile & WS_MAXIMIZEBOX)
            ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
        return in_json(nullptr);
    }
    return fallimento("lettura della finestra sconosciuta"); // no value of the enumeration
}

} // namespace orvane::shell
