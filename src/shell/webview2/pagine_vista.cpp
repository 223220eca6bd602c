/*
 * Answers a request of the view from the packed pages. The address is cut down to a path, the page
 * is looked up, and a 200 or 404 response is set on the event; an early return sets none.
 */
#include "shell/webview2/pagine_vista.hpp"

#include "shell/webview2/com.hpp"
#include "shell/webview2/pagine.hpp"

#include <shlwapi.h>

#include <string>

namespace orvane::shell {

void servi_pagina_locale(ICoreWebView2Environment* ambiente,
                         ICoreWebView2WebResourceRequestedEventArgs* a) {
    com::Ptr<ICoreWebView2WebResourceRequest> richiesta;
    com::TestoCom uri;
    if (FAILED(a->get_Request(richiesta.uscita())) || !richiesta ||
        FAILED(richiesta->get_Uri(uri.uscita())) || !ambiente)
        return;
    auto resto = uri.vista();
    if (!resto.starts_with(origine_locale))
        return;
    resto.remove_prefix(origine_locale.size());
    // Without ? or # the search gives npos and the whole rest is kept; "index.html?v=1" becomes
    // "index.html".
    resto = resto.substr(0, resto.find_first_of(L"?#"));
    std::string percorso = "/";
    percorso += in_utf8(resto);
    const auto pagina = pagina_locale(percorso);
    com::Ptr<IStream> corpo;
    // SHCreateMemStream copies the bytes, so the stream does not depend on pagina's lifetime.
    if (pagina)
        corpo = com::Ptr<IStream>::adotta(SHCreateMemStream(
            reinterpret_cast<const BYTE*>(pagina->data()), static_cast<UINT>(pagina->size())));
    com::Ptr<ICoreWebView2WebResourceResponse> risposta;
    const bool html = resto.ends_with(L".html");
    ambiente->CreateWebResourceResponse(
        corpo.get(), pagina ? 200 : 404, pagina ? L"OK" : L"Not Found",
        html ? L"Content-Type: text/html; charset=utf-8" : L"", risposta.uscita());
    if (risposta)
        a->put_Response(risposta.get());
}

} // namespace orvane::shell
