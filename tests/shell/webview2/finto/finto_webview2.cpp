// WebView2Loader.dll for the tests only (never installed, never shipped): it
// plays the engine's side of WebView2 for the console, which Wine cannot run.
// Its environment, controller and web view answer only what the console
// calls (E_NOTIMPL to the rest); every call is written to a log, and the
// engine's events come from a script. Completions reach the console later
// on its own thread, through its message loop, as the engine's do.
//
// ORVANE_FINTO_COPIONE names the script, one step a line, fields split by tabs:
//   attendi <call> <n>         until the console has made <call> n times in all
//   inizia <uri>               the top frame starts leaving (NavigationStarting),
//                              a new navigation id
//   carica <uri> [<id>]        the top frame commits <uri> (Source, SourceChanged,
//                              ContentLoading) for the last navigation started,
//                              or the one numbered <id>
//   completa                   the last navigation ends with no new document
//                              (NavigationCompleted, not a success)
//   stessa <uri>               the same document moves to <uri> (Source,
//                              SourceChanged, not a new document)
//   certificato                the service's certificate is refused
//                              (ServerCertificateErrorDetected; the action the
//                              console sets is logged)
//   guasto <kind>              a process of the engine fails (ProcessFailed,
//                              COREWEBVIEW2_PROCESS_FAILED_KIND as a number); once
//                              the browser process (0) is gone, the view and its
//                              controller answer nothing until the console makes
//                              new ones
//   guasti <kind> <n>          the same failure told n times in one turn
//   trattieni <call>           the next completion of <call> (one of
//                              CreateCoreWebView2EnvironmentWithOptions,
//                              CreateCoreWebView2Controller,
//                              ClearServerCertificateErrorActions,
//                              AddScriptToExecuteOnDocumentCreated) waits
//   rilascia <ok|errore> [<call>]
//                              every completion waiting (of <call> only, when
//                              named) is delivered now, as a success or as E_FAIL
//   ambiente_fallisce <n>      the next n environments fail to be made (their
//                              completion brings E_FAIL)
//   messaggio <source> <text> [<object>...]
//                              a string web message whose document is <source>,
//                              with the objects the page handed over beside it:
//                              "file:<path>" a file, "maniglia:<path>" a file
//                              system handle
//   finestra <uri> <1|0> [rotta]
//                              the page asks for a new window at <uri>, by the
//                              user's gesture (1) or not (0) (NewWindowRequested;
//                              Handled and NewWindow as the console sets them are
//                              logged with <uri>, and "NewWindowRequested.fine"
//                              once the handlers have returned); "rotta": its
//                              address cannot be read
//   pausa <ms>
//   chiudi                     WM_CLOSE to the console's window
// Each step done is logged ("passo"). Steps with no wait run in one turn of
// the console's thread. A wait longer than 30 s is logged as "scaduto" and
// ends the run.
// ORVANE_FINTO_REGISTRO names the log: a JSON array a line, the call first.
// ShellExecuteW is watched through the console's import table: each call is
// logged ("ShellExecuteW"), and nothing is started.
// ORVANE_FINTO_VERSIONE, when set, is the runtime version the loader reports
// (an old runtime, say) instead of a recent one.
// ORVANE_FINTO_AMBIENTE_FALLISCE, when set to n, makes the first n
// environments fail, from the start.
// Each environment has a browser process of its own: a child process that
// waits, ended when the browser process fails (`guasto 0`) or half a second
// after the console closed a controller of its environment.
// The process ending logs "uscita" with whether each browser process had
// ended by then.

#include "vuoti.hpp"

#include <windows.h>

#include <dwmapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

constexpr wchar_t versione_finta[] = L"124.0.2478.51";
constexpr DWORD attesa_massima_ms = 30000;

// ---- The log ---------------------------------------------------------------

std::string utf8(std::wstring_view testo) {
    if (testo.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string r(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), r.data(), n,
                        nullptr, nullptr);
    return r;
}

std::wstring utf16(std::string_view testo) {
    if (testo.empty())
        return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), nullptr, 0);
    std::wstring r(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, testo.data(), static_cast<int>(testo.size()), r.data(), n);
    return r;
}

std::string variabile(const wchar_t* nome) {
    wchar_t valore[4096];
    const DWORD n = GetEnvironmentVariableW(nome, valore, 4096);
    return n && n < 4096 ? utf8({valore, n}) : std::string();
}

std::string testo(std::string_view s) {
    std::string r = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += static_cast<char>(c);
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            r += u;
        } else {
            r += static_cast<char>(c);
        }
    }
    r += '"';
    return r;
}

std::string testo(const wchar_t* s) {
    return s ? testo(utf8(s)) : "null";
}
std::string numero(long long n) {
    return std::to_string(n);
}
std::string finestra(HWND h) {
    return numero(static_cast<long long>(reinterpret_cast<INT_PTR>(h)));
}

std::mutex registro_mutex;
std::map<std::string, int, std::less<>> conteggi;

void annota(std::string_view chiamata, std::initializer_list<std::string> valori = {}) {
    static std::ofstream registro(variabile(L"ORVANE_FINTO_REGISTRO"), std::ios::binary);
    std::string riga = "[";
    riga += testo(chiamata);
    for (const auto& v : valori) {
        riga += ',';
        riga += v;
    }
    std::scoped_lock blocco(registro_mutex);
    registro << riga << "]\n" << std::flush;
    ++conteggi[std::string(chiamata)];
}

int conteggio(std::string_view chiamata) {
    std::scoped_lock blocco(registro_mutex);
    const auto i = conteggi.find(chiamata);
    return i == conteggi.end() ? 0 : i->second;
}

LPWSTR copia_com(std::wstring_view s) {
    auto* r = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
    if (r) {
        std::memcpy(r, s.data(), s.size() * sizeof(wchar_t));
        r[s.size()] = L'\0';
    }
    return r;
}

// ---- COM objects -------------------------------------------------------------

template <class Vuoto, const IID&... iid>
class Oggetto : public Vuoto {
public:
    virtual ~Oggetto() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID richiesta, void** uscita) override {
        if (!uscita)
            return E_POINTER;
        if (IsEqualIID(richiesta, IID_IUnknown) || (IsEqualIID(richiesta, iid) || ...)) {
            *uscita = static_cast<Vuoto*>(this);
            this->AddRef();
            return S_OK;
        }
        *uscita = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++riferimenti_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG restano = --riferimenti_;
        if (!restano)
            delete this;
        return restano;
    }

private:
    std::atomic<ULONG> riferimenti_{1};
};

// What the console handed over (handlers, the options) is held for the life
// of the process, as the engine would hold it for the web view's.
template <class I>
I* tieni(I* p) {
    if (p)
        p->AddRef();
    return p;
}

// What a page hands over beside a message, as the engine passes it on: files
// (a drop's) and file system handles, each with its path.
class File final : public Oggetto<Vuoto_ICoreWebView2File, IID_ICoreWebView2File> {
public:
    explicit File(std::wstring percorso) : percorso_(std::move(percorso)) {}
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override {
        *v = copia_com(percorso_);
        return S_OK;
    }

private:
    std::wstring percorso_;
};

class Maniglia final
    : public Oggetto<Vuoto_ICoreWebView2FileSystemHandle, IID_ICoreWebView2FileSystemHandle> {
public:
    explicit Maniglia(std::wstring percorso) : percorso_(std::move(percorso)) {}
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_FILE_SYSTEM_HANDLE_KIND* v) override {
        *v = COREWEBVIEW2_FILE_SYSTEM_HANDLE_KIND_FILE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* v) override {
        *v = copia_com(percorso_);
        return S_OK;
    }

private:
    std::wstring percorso_;
};

class Oggetti final : public Oggetto<Vuoto_ICoreWebView2ObjectCollectionView,
                                     IID_ICoreWebView2ObjectCollectionView> {
public:
    explicit Oggetti(std::vector<std::string> descritti) : descritti_(std::move(descritti)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* v) override {
        *v = static_cast<UINT32>(descritti_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 i, IUnknown** v) override {
        if (i >= descritti_.size())
            return E_INVALIDARG;
        const std::string_view d = descritti_[i];
        const auto due_punti = d.find(':');
        const auto percorso = utf16(d.substr(due_punti + 1));
        if (d.substr(0, due_punti) == "file")
            *v = new File(percorso);
        else
            *v = new Maniglia(percorso);
        return S_OK;
    }

private:
    std::vector<std::string> descritti_;
};

class ArgomentiMessaggio final : public Oggetto<Vuoto_ICoreWebView2WebMessageReceivedEventArgs2,
                                                IID_ICoreWebView2WebMessageReceivedEventArgs,
                                                IID_ICoreWebView2WebMessageReceivedEventArgs2> {
public:
    ArgomentiMessaggio(std::wstring fonte, std::wstring messaggio, std::vector<std::string> oggetti)
        : fonte_(std::move(fonte)), messaggio_(std::move(messaggio)), oggetti_(std::move(oggetti)) {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        annota("WebMessageReceivedEventArgs.get_Source");
        *v = copia_com(fonte_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
        annota("WebMessageReceivedEventArgs.TryGetWebMessageAsString");
        *v = copia_com(messaggio_);
        return S_OK;
    }
    // A message posted with no objects has an empty collection.
    HRESULT STDMETHODCALLTYPE
    get_AdditionalObjects(ICoreWebView2ObjectCollectionView** v) override {
        annota("WebMessageReceivedEventArgs.get_AdditionalObjects", {testo(utf8(messaggio_))});
        *v = new Oggetti(oggetti_);
        return S_OK;
    }

private:
    std::wstring fonte_, messaggio_;
    std::vector<std::string> oggetti_;
};

class ArgomentiInizio final : public Oggetto<Vuoto_ICoreWebView2NavigationStartingEventArgs,
                                             IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    explicit ArgomentiInizio(std::wstring uri) : uri_(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        *v = copia_com(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = id_;
        return S_OK;
    }
    UINT64 id_ = 0;

private:
    std::wstring uri_;
};

class ArgomentiCompletamento final : public Oggetto<Vuoto_ICoreWebView2NavigationCompletedEventArgs,
                                                    IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    explicit ArgomentiCompletamento(UINT64 id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
        *v = COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = id_;
        return S_OK;
    }

private:
    UINT64 id_;
};

class ArgomentiFonte final : public Oggetto<Vuoto_ICoreWebView2SourceChangedEventArgs,
                                            IID_ICoreWebView2SourceChangedEventArgs> {
public:
    explicit ArgomentiFonte(BOOL nuovo) : nuovo_(nuovo) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override {
        *v = nuovo_;
        return S_OK;
    }

private:
    BOOL nuovo_;
};

class ArgomentiGuasto final : public Oggetto<Vuoto_ICoreWebView2ProcessFailedEventArgs,
                                             IID_ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ArgomentiGuasto(COREWEBVIEW2_PROCESS_FAILED_KIND tipo) : tipo_(tipo) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
        *v = tipo_;
        return S_OK;
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND tipo_;
};

class ArgomentiCertificato final
    : public Oggetto<Vuoto_ICoreWebView2ServerCertificateErrorDetectedEventArgs,
                     IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION v) override {
        annota("ServerCertificateErrorDetectedEventArgs.put_Action", {numero(v)});
        return S_OK;
    }
};

class ArgomentiFinestraNuova final : public Oggetto<Vuoto_ICoreWebView2NewWindowRequestedEventArgs,
                                                    IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    ArgomentiFinestraNuova(std::wstring uri, BOOL dall_utente, bool rotta)
        : uri_(std::move(uri)), dall_utente_(dall_utente), rotta_(rotta) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override {
        if (rotta_)
            return E_OUTOFMEMORY;
        *v = copia_com(uri_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
        *v = dall_utente_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
        annota("NewWindowRequestedEventArgs.put_Handled", {testo(uri_.c_str()), numero(v)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* v) override {
        annota("NewWindowRequestedEventArgs.put_NewWindow",
               {testo(uri_.c_str()), v ? "\"vista\"" : "null"});
        return S_OK;
    }

private:
    std::wstring uri_;
    BOOL dall_utente_;
    bool rotta_;
};

class ArgomentiCaricamento final : public Oggetto<Vuoto_ICoreWebView2ContentLoadingEventArgs,
                                                  IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ArgomentiCaricamento(UINT64 id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override {
        *v = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
        *v = id_;
        return S_OK;
    }

private:
    UINT64 id_;
};

class Impostazioni final : public Oggetto<Vuoto_ICoreWebView2Settings, IID_ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override {
        annota("Settings.put_IsScriptEnabled", {numero(v)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
        annota("Settings.put_IsWebMessageEnabled", {numero(v)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override {
        annota("Settings.put_IsZoomControlEnabled", {numero(v)});
        return S_OK;
    }
};

class Vista final
    : public Oggetto<Vuoto_ICoreWebView2_14, IID_ICoreWebView2, IID_ICoreWebView2_2,
                     IID_ICoreWebView2_3, IID_ICoreWebView2_4, IID_ICoreWebView2_5,
                     IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8,
                     IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
                     IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14> {
public:
    std::vector<ICoreWebView2NavigationStartingEventHandler*> inizio;
    std::vector<ICoreWebView2ContentLoadingEventHandler*> caricamento;
    std::vector<ICoreWebView2NavigationCompletedEventHandler*> completamento;
    std::vector<ICoreWebView2SourceChangedEventHandler*> cambio_fonte;
    std::vector<ICoreWebView2ProcessFailedEventHandler*> guasti;
    std::vector<ICoreWebView2ServerCertificateErrorDetectedEventHandler*> certificati;
    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> messaggi;
    std::vector<ICoreWebView2NewWindowRequestedEventHandler*> finestre_nuove;
    std::wstring fonte;
    UINT64 navigazione = 0;
    long long ordine = 0; // which view, in the order they were made
    DWORD browser = 0;    // its environment's browser process

    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** v) override {
        annota("get_Settings");
        *v = new Impostazioni;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override {
        annota("get_Source", {testo(fonte.c_str())});
        *v = copia_com(fonte);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        annota("Navigate", {testo(uri), numero(ordine)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override {
        annota("get_BrowserProcessId");
        *v = browser;
        return browser ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        annota("Reload");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                     EventRegistrationToken* t) override {
        annota("add_NavigationStarting");
        inizio.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                                 EventRegistrationToken* t) override {
        annota("add_ContentLoading");
        caricamento.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
        ICoreWebView2NavigationCompletedEventHandler* h, EventRegistrationToken* t) override {
        annota("add_NavigationCompleted");
        completamento.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                                EventRegistrationToken* t) override {
        annota("add_SourceChanged");
        cambio_fonte.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                                EventRegistrationToken* t) override {
        annota("add_ProcessFailed");
        guasti.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE
    add_ServerCertificateErrorDetected(ICoreWebView2ServerCertificateErrorDetectedEventHandler* h,
                                       EventRegistrationToken* t) override {
        annota("add_ServerCertificateErrorDetected");
        certificati.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(
        ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* fatto) override;
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        annota("add_WebMessageReceived");
        messaggi.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
        annota("add_NewWindowRequested");
        finestre_nuove.push_back(tieni(h));
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
        ICoreWebView2WebResourceRequestedEventHandler*, EventRegistrationToken* t) override {
        annota("add_WebResourceRequested");
        return gettone(t);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT contesto) override {
        annota("AddWebResourceRequestedFilter", {testo(uri), numero(contesto)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* fatto) override;
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
        // With the top document it reaches, as the engine delivers it.
        annota("PostWebMessageAsJson", {testo(json), testo(fonte.c_str())});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler*) override {
        annota("ExecuteScript", {testo(script)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
        annota("OpenDevToolsWindow");
        return S_OK;
    }

private:
    HRESULT gettone(EventRegistrationToken* t) {
        t->value = ++ultimo_gettone_;
        return S_OK;
    }
    long long ultimo_gettone_ = 0;
};

class Controllore final
    : public Oggetto<Vuoto_ICoreWebView2Controller4, IID_ICoreWebView2Controller,
                     IID_ICoreWebView2Controller2, IID_ICoreWebView2Controller3,
                     IID_ICoreWebView2Controller4> {
public:
    explicit Controllore(Vista* vista) : vista_(vista) {}
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
        annota("get_CoreWebView2");
        *v = tieni(vista_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
        annota("put_DefaultBackgroundColor", {numero(c.A), numero(c.R), numero(c.G), numero(c.B)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override {
        annota("put_AllowExternalDrop", {numero(v)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
        annota("put_Bounds", {numero(r.left), numero(r.top), numero(r.right), numero(r.bottom)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
        annota("put_IsVisible", {numero(v)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON motivo) override {
        annota("MoveFocus", {numero(motivo)});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        annota("NotifyParentWindowPositionChanged");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override;

private:
    Vista* vista_;
};

class Ambiente final
    : public Oggetto<Vuoto_ICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    DWORD browser = 0;
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND genitore, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* fatto) override;
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
        *v = copia_com(versione_finta);
        return S_OK;
    }
};

// ---- Browser processes -----------------------------------------------------

struct Browser {
    HANDLE processo = nullptr;
    HANDLE ingresso = nullptr; // what it waits to read, forever
};
std::map<DWORD, Browser> browser;

// A child that waits until it is ended: a command interpreter reading from a
// pipe nobody writes to.
DWORD avvia_browser() {
    SECURITY_ATTRIBUTES ereditabile{sizeof ereditabile, nullptr, TRUE};
    HANDLE lettura = nullptr, scrittura = nullptr;
    if (!CreatePipe(&lettura, &scrittura, &ereditabile, 0))
        return 0;
    SetHandleInformation(scrittura, HANDLE_FLAG_INHERIT, 0);
    wchar_t sistema[MAX_PATH];
    GetSystemDirectoryW(sistema, MAX_PATH);
    std::wstring riga = L"\"" + std::wstring(sistema) + L"\\cmd.exe\" /q /k";
    STARTUPINFOW avvio{};
    avvio.cb = sizeof avvio;
    avvio.dwFlags = STARTF_USESTDHANDLES;
    avvio.hStdInput = lettura;
    avvio.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    avvio.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL fatto = CreateProcessW(nullptr, riga.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &avvio, &pi);
    CloseHandle(lettura);
    if (!fatto) {
        annota("browser_non_avviato", {numero(static_cast<long long>(GetLastError()))});
        CloseHandle(scrittura);
        return 0;
    }
    CloseHandle(pi.hThread);
    browser[pi.dwProcessId] = {pi.hProcess, scrittura};
    return pi.dwProcessId;
}

void termina_browser(DWORD id) {
    if (const auto b = browser.find(id); b != browser.end())
        TerminateProcess(b->second.processo, 0);
}

// Ended a little after the console let it go, as the engine's ends once its
// last view is closed: a console that does not wait for it ends before it.
void termina_browser_tra_poco(DWORD id) {
    const auto b = browser.find(id);
    if (b == browser.end())
        return;
    HANDLE copia = nullptr;
    DuplicateHandle(GetCurrentProcess(), b->second.processo, GetCurrentProcess(), &copia, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    CloseHandle(CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            Sleep(500);
            TerminateProcess(static_cast<HANDLE>(p), 0);
            CloseHandle(static_cast<HANDLE>(p));
            return 0;
        },
        copia, 0, nullptr));
}

// ---- The engine's turns on the console's thread -------------------------------

HWND finestra_console = nullptr;
Vista* vista = nullptr;
long long viste = 0;
std::deque<std::function<void()>> da_fare;
std::vector<std::vector<std::string>> copione;
std::size_t passo = 0;
DWORD inizio_passo = 0;
bool in_corso = false;
int ambienti_da_fallire = 0;

// Completions the script holds back, and which call's next one it will.
std::vector<std::string> da_trattenere;
std::vector<std::pair<std::string, std::function<void(HRESULT)>>> trattenuti;

// A completion reaches the console on a later turn, or when the script lets
// it go.
void completa_poi(std::string_view chiamata, std::function<void(HRESULT)> completamento) {
    for (auto i = da_trattenere.begin(); i != da_trattenere.end(); ++i) {
        if (*i != chiamata)
            continue;
        da_trattenere.erase(i);
        annota("trattenuto", {testo(chiamata)});
        trattenuti.emplace_back(chiamata, std::move(completamento));
        return;
    }
    da_fare.push_back([c = std::move(completamento)] { c(S_OK); });
}

HRESULT Controllore::Close() {
    annota("Controller.Close", {numero(vista_->ordine)});
    termina_browser_tra_poco(vista_->browser);
    return S_OK;
}

HRESULT Vista::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* fatto) {
    annota("AddScriptToExecuteOnDocumentCreated", {testo(script), numero(ordine)});
    completa_poi("AddScriptToExecuteOnDocumentCreated", [fatto = tieni(fatto)](HRESULT e) {
        annota("AddScriptToExecuteOnDocumentCreated.completato", {numero(e)});
        fatto->Invoke(e, SUCCEEDED(e) ? L"1" : nullptr);
        fatto->Release();
    });
    return S_OK;
}

HRESULT Vista::ClearServerCertificateErrorActions(
    ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* fatto) {
    annota("ClearServerCertificateErrorActions", {numero(ordine)});
    completa_poi("ClearServerCertificateErrorActions", [fatto = tieni(fatto)](HRESULT e) {
        annota("ClearServerCertificateErrorActions.completato", {numero(e)});
        fatto->Invoke(e);
        fatto->Release();
    });
    return S_OK;
}

HRESULT Ambiente::CreateCoreWebView2Controller(
    HWND genitore, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* fatto) {
    wchar_t titolo[256] = L"";
    GetWindowTextW(genitore, titolo, 256);
    annota("CreateCoreWebView2Controller", {finestra(genitore), testo(titolo)});
    finestra_console = genitore;
    completa_poi("CreateCoreWebView2Controller",
                 [fatto = tieni(fatto), processo = browser](HRESULT e) {
                     if (FAILED(e)) {
                         fatto->Invoke(e, nullptr);
                         fatto->Release();
                         return;
                     }
                     auto* nuova = new Vista;
                     nuova->ordine = ++viste;
                     nuova->browser = processo;
                     vista = nuova;
                     auto* controllore = new Controllore(nuova);
                     fatto->Invoke(S_OK, controllore);
                     controllore->Release();
                     fatto->Release();
                 });
    return S_OK;
}

template <class H, class A>
void solleva(const std::vector<H*>& gestori, A* argomenti) {
    for (auto* g : gestori)
        g->Invoke(vista, argomenti);
    argomenti->Release();
}

void chiudi() {
    if (finestra_console)
        PostMessageW(finestra_console, WM_CLOSE, 0, 0);
}

// Whether the step is done; a wait that is not over yet leaves it current.
bool esegui(const std::vector<std::string>& p) {
    const auto& cosa = p[0];
    if (cosa == "attendi")
        return conteggio(p.at(1)) >= std::stoi(p.at(2));
    if (cosa == "pausa")
        return GetTickCount() - inizio_passo >= static_cast<DWORD>(std::stoul(p.at(1)));
    if (cosa == "trattieni") {
        da_trattenere.push_back(p.at(1));
        return true;
    }
    if (cosa == "rilascia") {
        const HRESULT esito = p.at(1) == "ok" ? S_OK : E_FAIL;
        for (auto i = trattenuti.begin(); i != trattenuti.end();) {
            if (p.size() > 2 && i->first != p[2]) {
                ++i;
                continue;
            }
            da_fare.push_back([c = std::move(i->second), esito] { c(esito); });
            i = trattenuti.erase(i);
        }
        return true;
    }
    if (cosa == "ambiente_fallisce") {
        ambienti_da_fallire += std::stoi(p.at(1));
        return true;
    }
    if (!vista) // every event needs the web view
        return false;
    if (cosa == "inizia") {
        auto* argomenti = new ArgomentiInizio(utf16(p.at(1)));
        argomenti->id_ = ++vista->navigazione;
        solleva(vista->inizio, argomenti);
    } else if (cosa == "carica") {
        vista->fonte = utf16(p.at(1));
        solleva(vista->cambio_fonte, new ArgomentiFonte(TRUE));
        // The navigation that commits: the last one started, or the one named.
        solleva(vista->caricamento,
                new ArgomentiCaricamento(p.size() > 2 ? std::stoull(p[2]) : vista->navigazione));
    } else if (cosa == "completa") {
        solleva(vista->completamento, new ArgomentiCompletamento(vista->navigazione));
    } else if (cosa == "stessa") {
        vista->fonte = utf16(p.at(1));
        solleva(vista->cambio_fonte, new ArgomentiFonte(FALSE));
    } else if (cosa == "certificato") {
        solleva(vista->certificati, new ArgomentiCertificato);
    } else if (cosa == "guasto" || cosa == "guasti") {
        const auto tipo = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(std::stoi(p.at(1)));
        const int volte = cosa == "guasti" ? std::stoi(p.at(2)) : 1;
        auto* colpita = vista;
        if (tipo == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            termina_browser(colpita->browser);
            vista = nullptr; // the next steps wait for the console's new view
        }
        for (int i = 0; i < volte; ++i)
            for (auto* g : colpita->guasti) {
                auto* argomenti = new ArgomentiGuasto(tipo);
                g->Invoke(colpita, argomenti);
                argomenti->Release();
            }
    } else if (cosa == "messaggio") {
        solleva(vista->messaggi,
                new ArgomentiMessaggio(utf16(p.at(1)), utf16(p.at(2)), {p.begin() + 3, p.end()}));
    } else if (cosa == "finestra") {
        solleva(vista->finestre_nuove,
                new ArgomentiFinestraNuova(utf16(p.at(1)), p.at(2) == "1" ? TRUE : FALSE,
                                           p.size() > 3 && p[3] == "rotta"));
        // The console's handlers have all returned.
        annota("NewWindowRequested.fine", {testo(p.at(1))});
    } else if (cosa == "chiudi") {
        chiudi();
    } else {
        annota("passo_sconosciuto", {testo(cosa)});
        chiudi();
    }
    return true;
}

void recita() {
    while (passo < copione.size()) {
        const auto& p = copione[passo];
        if (!esegui(p)) {
            if (GetTickCount() - inizio_passo > attesa_massima_ms) {
                annota("scaduto", {numero(static_cast<long long>(passo))});
                chiudi();
                passo = copione.size();
            }
            return;
        }
        annota("passo", {numero(static_cast<long long>(passo)), testo(p[0])});
        ++passo;
        inizio_passo = GetTickCount();
    }
}

void CALLBACK turno(HWND, UINT, UINT_PTR, DWORD) {
    if (in_corso) // a handler that pumps messages must not re-enter the engine
        return;
    in_corso = true;
    while (!da_fare.empty()) {
        auto compito = std::move(da_fare.front());
        da_fare.pop_front();
        compito();
    }
    recita();
    in_corso = false;
}

void leggi_copione() {
    std::ifstream f(variabile(L"ORVANE_FINTO_COPIONE"), std::ios::binary);
    for (std::string riga; std::getline(f, riga);) {
        if (!riga.empty() && riga.back() == '\r')
            riga.pop_back();
        if (riga.empty())
            continue;
        std::vector<std::string> campi;
        for (std::size_t da = 0;;) {
            const auto a = riga.find('\t', da);
            campi.push_back(riga.substr(da, a - da));
            if (a == std::string::npos)
                break;
            da = a + 1;
        }
        copione.push_back(std::move(campi));
    }
    inizio_passo = GetTickCount();
}

// ---- What the console asks of Windows, watched through its import table -------

decltype(&DwmSetWindowAttribute) dwm_vero = nullptr;

HRESULT WINAPI dwm_finto(HWND h, DWORD attributo, LPCVOID valore, DWORD dimensione) {
    const bool booleano = valore && dimensione == sizeof(BOOL);
    annota("DwmSetWindowAttribute",
           {finestra(h), numero(attributo),
            booleano ? numero(*static_cast<const BOOL*>(valore)) : std::string("null")});
    return dwm_vero(h, attributo, valore, dimensione);
}

// Only logged: no browser is started from a test.
HINSTANCE WINAPI shell_finto(HWND h, LPCWSTR verbo, LPCWSTR file, LPCWSTR parametri,
                             LPCWSTR cartella, INT mostra) {
    annota("ShellExecuteW", {finestra(h), testo(verbo), testo(file), testo(parametri),
                             testo(cartella), numero(mostra)});
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42)); // above 32: a success
}

template <class T>
T* a(BYTE* base, DWORD rva) {
    return reinterpret_cast<T*>(base + rva);
}

// Points the console's imports of `funzione` from `dll` at `sostituta`;
// `vera` gets what they pointed at. How many were changed.
template <class F>
int aggancia(const char* dll, const char* funzione, F sostituta, F* vera) {
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* nt = a<IMAGE_NT_HEADERS>(base, reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const auto& importazioni = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int agganciati = 0;
    for (auto* d = a<IMAGE_IMPORT_DESCRIPTOR>(base, importazioni.VirtualAddress); d->Name; ++d) {
        if (lstrcmpiA(a<char>(base, d->Name), dll) != 0)
            continue;
        auto* indirizzo = a<IMAGE_THUNK_DATA>(base, d->FirstThunk);
        auto* nome = a<IMAGE_THUNK_DATA>(base, d->OriginalFirstThunk);
        for (; indirizzo->u1.Function; ++indirizzo, ++nome) {
            if (IMAGE_SNAP_BY_ORDINAL(nome->u1.Ordinal) ||
                lstrcmpA(
                    a<IMAGE_IMPORT_BY_NAME>(base, static_cast<DWORD>(nome->u1.AddressOfData))->Name,
                    funzione) != 0)
                continue;
            DWORD prima = 0;
            VirtualProtect(&indirizzo->u1.Function, sizeof(ULONG_PTR), PAGE_READWRITE, &prima);
            if (vera)
                *vera = reinterpret_cast<F>(indirizzo->u1.Function);
            indirizzo->u1.Function = reinterpret_cast<ULONG_PTR>(sostituta);
            VirtualProtect(&indirizzo->u1.Function, sizeof(ULONG_PTR), prima, &prima);
            ++agganciati;
        }
    }
    return agganciati;
}

std::string dati_locali() {
    PWSTR percorso = nullptr;
    std::string r;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &percorso)))
        r = utf8(percorso);
    CoTaskMemFree(percorso);
    return r;
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD motivo, LPVOID) {
    // Before the console makes its window: the loader is its first step.
    if (motivo == DLL_PROCESS_ATTACH) {
        annota("aggancio_dwm",
               {numero(aggancia("dwmapi.dll", "DwmSetWindowAttribute", &dwm_finto, &dwm_vero))});
        annota("aggancio_shell", {numero(aggancia<decltype(&ShellExecuteW)>(
                                     "shell32.dll", "ShellExecuteW", &shell_finto, nullptr))});
    }
    if (motivo == DLL_PROCESS_DETACH) {
        // Whether each browser process had ended when the console did; none
        // outlives the run.
        std::string finiti = "[";
        for (const auto& [id, b] : browser) {
            if (finiti.size() > 1)
                finiti += ',';
            finiti += WaitForSingleObject(b.processo, 0) == WAIT_OBJECT_0 ? "true" : "false";
            TerminateProcess(b.processo, 0);
        }
        annota("uscita", {finiti + "]"});
    }
    return TRUE;
}

STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR cartella, LPWSTR* versione) {
    annota("GetAvailableCoreWebView2BrowserVersionString", {testo(cartella)});
    if (!versione)
        return E_POINTER;
    const auto scelta = variabile(L"ORVANE_FINTO_VERSIONE");
    *versione = copia_com(scelta.empty() ? std::wstring(versione_finta) : utf16(scelta));
    return S_OK;
}

STDAPI CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR cartella, PCWSTR dati_utente, ICoreWebView2EnvironmentOptions* opzioni,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* fatto) {
    std::string argomenti = "null";
    if (LPWSTR v = nullptr; opzioni && SUCCEEDED(opzioni->get_AdditionalBrowserArguments(&v))) {
        argomenti = testo(v);
        CoTaskMemFree(v);
    }
    annota("CreateCoreWebView2EnvironmentWithOptions",
           {testo(cartella), testo(dati_utente), argomenti, testo(dati_locali())});
    // Made again after the browser process is gone: the script goes on.
    static bool in_scena = false;
    if (!in_scena) {
        in_scena = true;
        leggi_copione();
        if (const auto n = variabile(L"ORVANE_FINTO_AMBIENTE_FALLISCE"); !n.empty())
            ambienti_da_fallire = std::stoi(n);
        SetTimer(nullptr, 0, 10, turno);
    }
    completa_poi("CreateCoreWebView2EnvironmentWithOptions", [fatto = tieni(fatto)](HRESULT e) {
        if (SUCCEEDED(e) && ambienti_da_fallire > 0) {
            --ambienti_da_fallire;
            e = E_FAIL;
        }
        if (FAILED(e)) {
            annota("CreateCoreWebView2EnvironmentWithOptions.fallito");
            fatto->Invoke(e, nullptr);
            fatto->Release();
            return;
        }
        auto* ambiente = new Ambiente;
        ambiente->browser = avvia_browser();
        fatto->Invoke(S_OK, ambiente);
        ambiente->Release();
        fatto->Release();
    });
    return S_OK;
}
