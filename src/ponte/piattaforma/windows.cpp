// Windows side of the route to the relay: the decision the web engine makes
// from the current user's Internet settings (WinHTTP), and the logged-on
// user's single sign-on towards a proxy (SSPI, Negotiate or NTLM).
#include "comune/utf16.hpp"
#include "ponte/proxy.hpp"

#include <boost/beast/core/detail/base64.hpp>

#include <windows.h>

#include <winhttp.h>

#define SECURITY_WIN32
#include <security.h>

#include <memory>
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

struct Sessione {
    HINTERNET h = nullptr;
    ~Sessione() {
        if (h)
            ::WinHttpCloseHandle(h);
    }
};

// A PAC file or automatic detection: what they say for the address, as a
// WinHTTP proxy list; nothing when they cannot say (no WPAD, a PAC that
// cannot be fetched or run), and an empty list for DIRECT.
std::optional<std::string> da_configurazione_automatica(const std::wstring& indirizzo,
                                                        const wchar_t* pac, bool rileva) {
    Sessione s;
    s.h = ::WinHttpOpen(L"Orvane Console", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
    if (!s.h)
        return std::nullopt;
    // A PAC server that never answers must not hold the bridge's start.
    ::WinHttpSetTimeouts(s.h, 10000, 10000, 10000, 10000);
    WINHTTP_AUTOPROXY_OPTIONS opzioni{};
    // Both at once is refused: a PAC address, when there is one, is asked alone.
    if (pac) {
        opzioni.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opzioni.lpszAutoConfigUrl = pac;
    } else if (rileva) {
        opzioni.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        opzioni.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    opzioni.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(s.h, indirizzo.c_str(), &opzioni, &info))
        return std::nullopt;
    TestoGlobale proxy{info.lpszProxy}, bypass{info.lpszProxyBypass};
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        return std::string();
    return stretto(proxy.p);
}

} // namespace

SceltaProxy scegli_proxy(std::string_view url_relay) {
    const auto d = destinazione(url_relay);
    if (!d)
        return {};
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie))
        return {};
    TestoGlobale pac{ie.lpszAutoConfigUrl}, proxy{ie.lpszProxy}, bypass{ie.lpszProxyBypass};

    if (ie.fAutoDetect || pac.p) {
        // WinHTTP knows no ws:// or wss://: the PAC is asked about the
        // relay's host under http:// or https://. Without the path and query,
        // which hold the console's credential: a PAC script may send what it
        // is given out through name lookups.
        const auto indirizzo = in_utf16((d->tls ? "https://" : "http://") + d->host_http + "/");
        if (auto elenco = da_configurazione_automatica(indirizzo, pac.p, ie.fAutoDetect))
            return proxy_da_elenco(*elenco, d->tls);
        // Automatic configuration that says nothing leaves the manual
        // settings in force, as it does for the engine.
    }
    if (!proxy.p || escluso_da_bypass(stretto(bypass.p), d->host))
        return {};
    return proxy_da_elenco(stretto(proxy.p), d->tls);
}

// --- Single sign-on ----------------------------------------------------------

struct AccessoSistema::Stato {
    std::wstring destinatario; // the proxy's service name, HTTP/host
    std::string schema;        // "negotiate" or "ntlm" once chosen
    CredHandle credenziali{};
    CtxtHandle contesto{};
    bool con_credenziali = false;
    bool con_contesto = false;
    bool finito = false;

    ~Stato() {
        if (con_contesto)
            ::DeleteSecurityContext(&contesto);
        if (con_credenziali)
            ::FreeCredentialsHandle(&credenziali);
    }
};

AccessoSistema::AccessoSistema(const Proxy& p) : s_(std::make_unique<Stato>()) {
    s_->destinatario = L"HTTP/" + in_utf16(p.host);
}

AccessoSistema::~AccessoSistema() = default;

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

std::string in_base64(const void* dati, std::size_t n) {
    namespace base64 = boost::beast::detail::base64;
    std::string testo(base64::encoded_size(n), '\0');
    testo.resize(base64::encode(testo.data(), dati, n));
    return testo;
}

} // namespace

std::optional<std::string> AccessoSistema::risposta(const RispostaProxy& r) {
    auto& s = *s_;
    if (s.finito)
        return std::nullopt;
    std::vector<unsigned char> sfida;
    if (s.schema.empty()) {
        // Negotiate first, as the engine prefers it; it falls back to NTLM
        // by itself where Kerberos has no ticket for the proxy.
        for (const char* schema : {"negotiate", "ntlm"}) {
            if (!sfida_di(r, schema))
                continue;
            TimeStamp scadenza;
            auto pacchetto =
                in_utf16(schema == std::string_view("negotiate") ? "Negotiate" : "NTLM");
            if (::AcquireCredentialsHandleW(nullptr, pacchetto.data(), SECPKG_CRED_OUTBOUND,
                                            nullptr, nullptr, nullptr, nullptr, &s.credenziali,
                                            &scadenza) == SEC_E_OK) {
                s.schema = schema;
                s.con_credenziali = true;
                break;
            }
        }
        if (s.schema.empty()) {
            s.finito = true;
            return std::nullopt;
        }
    } else {
        // The proxy's next step: a challenge for the chosen scheme. A bare
        // scheme after the exchange began is a refusal.
        const auto* seguito = sfida_di(r, s.schema);
        if (!seguito || seguito->dati.empty() || !s.con_contesto) {
            s.finito = true;
            return std::nullopt;
        }
        sfida = da_base64(seguito->dati);
        if (sfida.empty()) {
            s.finito = true;
            return std::nullopt;
        }
    }

    SecBuffer ingresso{static_cast<unsigned long>(sfida.size()), SECBUFFER_TOKEN, sfida.data()};
    SecBufferDesc descrizione_ingresso{SECBUFFER_VERSION, 1, &ingresso};
    SecBuffer uscita{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc descrizione_uscita{SECBUFFER_VERSION, 1, &uscita};
    unsigned long attributi = 0;
    TimeStamp scadenza;
    const auto esito = ::InitializeSecurityContextW(
        &s.credenziali, s.con_contesto ? &s.contesto : nullptr, s.destinatario.data(),
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
        sfida.empty() ? nullptr : &descrizione_ingresso, 0, &s.contesto, &descrizione_uscita,
        &attributi, &scadenza);
    s.con_contesto = true;
    std::unique_ptr<void, decltype(&::FreeContextBuffer)> liberato(uscita.pvBuffer,
                                                                   &::FreeContextBuffer);
    if (esito != SEC_E_OK && esito != SEC_I_CONTINUE_NEEDED) {
        s.finito = true;
        return std::nullopt;
    }
    if (esito == SEC_E_OK)
        s.finito = true; // the last token: another 407 is a refusal
    if (uscita.cbBuffer == 0 || !uscita.pvBuffer)
        return std::nullopt;
    return std::string(s.schema == "negotiate" ? "Negotiate " : "NTLM ") +
           in_base64(uscita.pvBuffer, uscita.cbBuffer);
}

} // namespace orvane::ponte
