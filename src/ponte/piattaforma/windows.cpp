// Windows side of the route to the relay: the decision the web engine makes
// from the current user's Internet settings (WinHTTP), and the logged-on
// user's single sign-on towards a proxy (SSPI, Negotiate or NTLM).
#include "comune/testo.hpp"
#include "comune/utf16.hpp"
#include "ponte/proxy.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include <windows.h>

#include <winhttp.h>

#define SECURITY_WIN32
#include <security.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace orvane::ponte {

namespace {

// WinHTTP's texts may be absent: a null pointer reads as the empty text.
std::string stretto(const wchar_t* w) {
    return w ? in_utf8(w) : std::string();
}

// WinHTTP hands out texts that the caller frees with GlobalFree.
struct TestoGlobale {
    wchar_t* p = nullptr;
    ~TestoGlobale() {
        if (p)
            ::GlobalFree(p);
    }
};

struct ImpostazioniUtente {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    TestoGlobale pac, proxy, bypass;
    bool lette = false;

    ImpostazioniUtente(const ImpostazioniUtente&) = delete;
    ImpostazioniUtente& operator=(const ImpostazioniUtente&) = delete;
    ImpostazioniUtente() {
        lette = ::WinHttpGetIEProxyConfigForCurrentUser(&ie);
        if (lette) {
            pac.p = ie.lpszAutoConfigUrl;
            proxy.p = ie.lpszProxy;
            bypass.p = ie.lpszProxyBypass;
        }
    }
};

// The manual proxy, unless the bypass list leaves the relay's host out.
SceltaProxy manuale(const ImpostazioniUtente& u, const Destinazione& d) {
    if (!u.proxy.p || escluso_da_bypass(stretto(u.bypass.p), d.host))
        return {};
    return proxy_da_elenco(stretto(u.proxy.p), d.tls);
}

// One WinHTTP session for the whole process, opened on first use and never
// closed: WinHTTP keeps the autoproxy URL and script it found per session,
// so a second start asks the network again only when the machine's address
// has changed. Asynchronous, as the resolver requires; WinHttpGetProxyForUrl
// still blocks on it.
HINTERNET sessione() {
    static const HINTERNET h = [] {
        const auto s =
            ::WinHttpOpen(L"Orvane Console", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        // A PAC server that is slow to answer must not hold the bridge's
        // start for long where WinHTTP applies these.
        if (s)
            ::WinHttpSetTimeouts(s, 10000, 10000, 10000, 10000);
        return s;
    }();
    return h;
}

std::string con_porta(std::string host, INTERNET_PORT porta) {
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return host + ":" + std::to_string(porta);
}

// The resolver's entries, in the PAC's order: DIRECT once, HTTP proxies as
// ways to try, the others named among the ignored ones.
SceltaProxy da_voci(const WINHTTP_PROXY_RESULT& r) {
    SceltaProxy s;
    bool diretta = false;
    for (DWORD i = 0; i < r.cEntries; ++i) {
        const auto& v = r.pEntries[i];
        if (!v.fProxy || v.fBypass) {
            if (!std::exchange(diretta, true))
                s.vie.push_back({});
            continue;
        }
        auto host = stretto(v.pwszProxy);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        if (host.empty())
            continue;
        const INTERNET_PORT porta = v.ProxyPort ? v.ProxyPort : 80;
        if (v.ProxyScheme == INTERNET_SCHEME_HTTP)
            s.vie.push_back({Proxy{host, std::to_string(porta), {}, {}}});
        else
            s.ignorati.push_back((v.ProxyScheme == INTERNET_SCHEME_SOCKS ? "SOCKS " : "HTTPS ") +
                                 con_porta(host, porta));
    }
    return s;
}

// One WinHttpGetProxyForUrlEx call. It completes on a WinHTTP thread, which
// may come after the waiting side gave up: the last of the two to leave
// frees it.
struct Risoluzione {
    HANDLE fatto = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> presenti{2};
    DWORD errore = ERROR_SUCCESS;
    SceltaProxy scelta;

    ~Risoluzione() {
        if (fatto)
            ::CloseHandle(fatto);
    }
    void lascia() {
        if (--presenti == 0)
            delete this;
    }
};

void CALLBACK al_termine(HINTERNET risolutore, DWORD_PTR contesto, DWORD stato, void* info, DWORD) {
    auto* r = reinterpret_cast<Risoluzione*>(contesto);
    if (!r)
        return;
    if (stato == WINHTTP_CALLBACK_STATUS_GETPROXYFORURL_COMPLETE) {
        WINHTTP_PROXY_RESULT risultato{};
        r->errore = ::WinHttpGetProxyResult(risolutore, &risultato);
        if (r->errore == ERROR_SUCCESS) {
            r->scelta = da_voci(risultato);
            ::WinHttpFreeProxyResult(&risultato);
        }
    } else if (stato == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR) {
        r->errore = static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError;
    } else {
        return;
    }
    ::SetEvent(r->fatto);
    r->lascia();
}

// What automatic configuration says for the address; nothing when it cannot
// say (no WPAD, a PAC that cannot be fetched or run).
struct Responso {
    std::optional<SceltaProxy> scelta;
    DWORD errore = ERROR_SUCCESS;
    bool provato = false; // false: this way of asking is not available here
};

// Every entry of the PAC's answer (Windows 8 and later). Wine has the
// functions but its resolver cannot be created.
Responso con_risolutore(const std::wstring& indirizzo, WINHTTP_AUTOPROXY_OPTIONS& opzioni) {
    HINTERNET risolutore = nullptr;
    if (!sessione() || ::WinHttpCreateProxyResolver(sessione(), &risolutore) != ERROR_SUCCESS)
        return {};
    ::WinHttpSetStatusCallback(
        risolutore, al_termine,
        WINHTTP_CALLBACK_FLAG_GETPROXYFORURL_COMPLETE | WINHTTP_CALLBACK_FLAG_REQUEST_ERROR, 0);
    auto* r = new Risoluzione;
    const auto avvio = r->fatto ? ::WinHttpGetProxyForUrlEx(risolutore, indirizzo.c_str(), &opzioni,
                                                            reinterpret_cast<DWORD_PTR>(r))
                                : ERROR_NOT_ENOUGH_MEMORY;
    if (avvio != ERROR_IO_PENDING) {
        // Refused at once: no completion follows.
        ::WinHttpCloseHandle(risolutore);
        r->lascia();
        r->lascia();
        return {std::nullopt, avvio, false};
    }
    // Longer than WinHTTP's own limits allow for a download; past it the
    // resolution is cancelled by closing its handle, and its completion
    // still comes.
    const bool finita = ::WaitForSingleObject(r->fatto, 45000) == WAIT_OBJECT_0;
    ::WinHttpCloseHandle(risolutore);
    Responso e;
    e.provato = true;
    e.errore = finita ? r->errore : ERROR_WINHTTP_TIMEOUT;
    if (finita && r->errore == ERROR_SUCCESS)
        e.scelta = std::move(r->scelta);
    // The service that runs the resolver may be off or broken: the older call
    // runs the PAC in this process.
    if (e.errore == ERROR_WINHTTP_AUTO_PROXY_SERVICE_ERROR)
        e.provato = false;
    r->lascia();
    return e;
}

// Only the first entry under Wine; the entries WinHTTP gives as a list
// elsewhere.
Responso con_chiamata(const std::wstring& indirizzo, WINHTTP_AUTOPROXY_OPTIONS& opzioni, bool tls) {
    Responso e;
    e.provato = true;
    WINHTTP_PROXY_INFO info{};
    if (!sessione() || !::WinHttpGetProxyForUrl(sessione(), indirizzo.c_str(), &opzioni, &info)) {
        e.errore = sessione() ? ::GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
        return e;
    }
    TestoGlobale proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
    e.scelta = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY
                   ? proxy_da_elenco(stretto(proxy.p), tls)
                   : SceltaProxy{};
    return e;
}

Responso chiedi(const std::wstring& indirizzo, WINHTTP_AUTOPROXY_OPTIONS opzioni, bool tls) {
    auto e = con_risolutore(indirizzo, opzioni);
    if (!e.provato)
        e = con_chiamata(indirizzo, opzioni, tls);
    return e;
}

// WinHTTP's advice for the autoproxy cache: the user's domain credentials
// go to a PAC server only after it asked for them, through WinHTTP's own
// second attempt.
std::optional<SceltaProxy> configurazione_automatica(const std::wstring& indirizzo,
                                                     WINHTTP_AUTOPROXY_OPTIONS opzioni, bool tls) {
    opzioni.fAutoLogonIfChallenged = FALSE;
    auto e = chiedi(indirizzo, opzioni, tls);
    if (!e.scelta && e.errore == ERROR_WINHTTP_LOGIN_FAILURE) {
        opzioni.fAutoLogonIfChallenged = TRUE;
        e = chiedi(indirizzo, opzioni, tls);
    }
    return std::move(e.scelta);
}

} // namespace

SceltaProxy scegli_proxy(std::string_view url_relay) {
    const auto d = destinazione(url_relay);
    if (!d)
        return {};
    const ImpostazioniUtente u;
    if (!u.lette)
        return {};
    if (u.ie.fAutoDetect || u.pac.p) {
        // WinHTTP knows no ws:// or wss://: the PAC is asked about the
        // relay's host under http:// or https://. Without the path and query,
        // which hold the console's credential: a PAC script may send what it
        // is given out through name lookups.
        const auto indirizzo = in_utf16((d->tls ? "https://" : "http://") + d->host_http + "/");
        // Detection first, then the address, as the engine does; one call
        // each, since WinHTTP refuses both ways in one.
        if (u.ie.fAutoDetect) {
            WINHTTP_AUTOPROXY_OPTIONS rileva{};
            rileva.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
            rileva.dwAutoDetectFlags =
                WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
            if (auto s = configurazione_automatica(indirizzo, rileva, d->tls))
                return std::move(*s);
        }
        if (u.pac.p) {
            WINHTTP_AUTOPROXY_OPTIONS pac{};
            pac.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
            pac.lpszAutoConfigUrl = u.pac.p;
            if (auto s = configurazione_automatica(indirizzo, pac, d->tls))
                return std::move(*s);
        }
        // Automatic configuration that says nothing leaves the manual
        // settings in force, as it does for the engine.
    }
    return manuale(u, d.valore());
}

SceltaProxy scelta_senza_rete(std::string_view url_relay) {
    const auto d = destinazione(url_relay);
    if (!d)
        return {};
    const ImpostazioniUtente u;
    return u.lette ? manuale(u, d.valore()) : SceltaProxy{};
}

// --- Single sign-on ----------------------------------------------------------

namespace {

const Sfida* sfida_di(const RispostaProxy& r, std::string_view schema) {
    for (const auto& s : r.sfide)
        if (s.schema == schema)
            return &s;
    return nullptr;
}

std::vector<unsigned char> da_base64(std::string_view testo) {
    namespace base64 = boost::beast::detail::base64;
    std::vector<unsigned char> byte(base64::decoded_size(testo.size()));
    const auto [scritti, letti] = base64::decode(byte.data(), testo.data(), testo.size());
    // Decoding stops at the padding, which is all that may follow.
    if (testo.substr(letti).find_first_not_of('=') != std::string_view::npos)
        return {};
    byte.resize(scritti);
    return byte;
}

} // namespace

struct AccessoSistema::Stato {
    std::wstring destinatario; // the proxy's service name, HTTP/host
    bool offre_ntlm = false;   // the first 407 offered NTLM too
    std::string schema;        // "negotiate" or "ntlm" once chosen
    CredHandle credenziali{};
    CtxtHandle contesto{};
    bool con_credenziali = false;
    bool con_contesto = false;
    bool finito = false;

    ~Stato() { chiudi(); }

    void chiudi() {
        if (con_contesto)
            ::DeleteSecurityContext(&contesto);
        if (con_credenziali)
            ::FreeCredentialsHandle(&credenziali);
        con_contesto = con_credenziali = false;
    }

    // One step of the system's exchange; `riuscito` false when SSPI failed.
    struct Passo {
        bool riuscito = false;
        std::optional<std::string> gettone;
    };

    Passo passo(std::vector<unsigned char> sfida) {
        SecBuffer ingresso{static_cast<unsigned long>(sfida.size()), SECBUFFER_TOKEN, sfida.data()};
        SecBufferDesc descrizione_ingresso{SECBUFFER_VERSION, 1, &ingresso};
        SecBuffer uscita{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc descrizione_uscita{SECBUFFER_VERSION, 1, &uscita};
        unsigned long attributi = 0;
        TimeStamp scadenza;
        const auto esito = ::InitializeSecurityContextW(
            &credenziali, con_contesto ? &contesto : nullptr, destinatario.data(),
            ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
            sfida.empty() ? nullptr : &descrizione_ingresso, 0, &contesto, &descrizione_uscita,
            &attributi, &scadenza);
        std::unique_ptr<void, decltype(&::FreeContextBuffer)> liberato(uscita.pvBuffer,
                                                                       &::FreeContextBuffer);
        if (esito != SEC_E_OK && esito != SEC_I_CONTINUE_NEEDED)
            return {};
        con_contesto = true;
        if (esito == SEC_E_OK)
            finito = true; // the last token: another 407 is a refusal
        if (uscita.cbBuffer == 0 || !uscita.pvBuffer)
            return {true, std::nullopt};
        return {true, std::string(schema == "negotiate" ? "Negotiate " : "NTLM ") +
                          in_base64(std::string_view(static_cast<const char*>(uscita.pvBuffer),
                                                     uscita.cbBuffer))};
    }

    // A new exchange with `nuovo`: the system's credentials and its first
    // token.
    Passo inizia(const char* nuovo) {
        chiudi();
        schema = nuovo;
        auto pacchetto = in_utf16(schema == "negotiate" ? "Negotiate" : "NTLM");
        TimeStamp scadenza;
        if (::AcquireCredentialsHandleW(nullptr, pacchetto.data(), SECPKG_CRED_OUTBOUND, nullptr,
                                        nullptr, nullptr, nullptr, &credenziali,
                                        &scadenza) != SEC_E_OK)
            return {};
        con_credenziali = true;
        return passo({});
    }

    // Negotiate failed inside the system (no Kerberos ticket and no NTLM
    // inside it, or a proxy that takes only Kerberos): NTLM when the proxy
    // offered it, as the engine falls back.
    bool ripiega_su_ntlm() const { return schema == "negotiate" && offre_ntlm; }
};

AccessoSistema::AccessoSistema(const Proxy& p, const std::string& nome_canonico)
    : s_(std::make_unique<Stato>()) {
    // Kerberos finds the proxy's service by the name the resolver gave it.
    s_->destinatario = L"HTTP/" + in_utf16(nome_canonico.empty() ? p.host : nome_canonico);
}

AccessoSistema::~AccessoSistema() = default;

std::optional<std::string> AccessoSistema::risposta(const RispostaProxy& r) {
    auto& s = *s_;
    if (s.finito)
        return std::nullopt;
    Stato::Passo esito;
    if (s.schema.empty()) {
        s.offre_ntlm = sfida_di(r, "ntlm") != nullptr;
        // Negotiate first, as the engine prefers it.
        if (sfida_di(r, "negotiate"))
            esito = s.inizia("negotiate");
        else if (s.offre_ntlm)
            esito = s.inizia("ntlm");
    } else {
        // The proxy's next step: a challenge for the chosen scheme. A bare
        // scheme after the exchange began is a refusal.
        const auto* seguito = sfida_di(r, s.schema);
        auto sfida = seguito ? da_base64(seguito->dati) : std::vector<unsigned char>();
        if (sfida.empty() || !s.con_contesto) {
            s.finito = true;
            return std::nullopt;
        }
        esito = s.passo(std::move(sfida));
    }
    if (!esito.riuscito && s.ripiega_su_ntlm())
        esito = s.inizia("ntlm");
    if (!esito.riuscito)
        s.finito = true;
    return esito.gettone;
}

} // namespace orvane::ponte
