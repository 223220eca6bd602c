#pragma once
// The window's own drop target. Files dragged in from outside are the
// page's news, which the engine would otherwise drop into the page itself:
// the engine is told to let them be, and the window takes them instead.

#include "main/shell/trascinamento.hpp"
#include "main/shell/webview2/com.hpp"

#include <ole2.h>

#include <functional>

namespace orvane::shell {

using ConsegnaTrascinamento = std::function<void(EventoTrascinamento)>;

// A target that takes files only (CF_HDROP), as copies; positions are told
// from the top left corner of `finestra`'s client area, where the view is.
com::Ptr<IDropTarget> bersaglio_trascinamento(HWND finestra, ConsegnaTrascinamento consegna);

} // namespace orvane::shell
