#pragma once
// The local front end as the view asks for it: each request under the
// shell's own origin is answered from the packed pages.

#include <WebView2.h>

namespace orvane::shell {

// Answers the request with its page, or "Not Found"; a request the view
// makes elsewhere, or with no environment to make the answer, is left to the
// engine.
void servi_pagina_locale(ICoreWebView2Environment* ambiente,
                         ICoreWebView2WebResourceRequestedEventArgs* argomenti);

} // namespace orvane::shell
