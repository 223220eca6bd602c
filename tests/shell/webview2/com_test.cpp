// The engine's callbacks into the console cross a COM boundary: an exception
// thrown by a handler must come back as a failure of that call, never unwind
// into the engine (which would end the process).

#include "shell/webview2/com.hpp"

#include <WebView2.h>

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace orvane::shell::com {
namespace {

TEST(RichiamoCom, UnEccezioneNelGestoreDiventaUnErrore) {
    int chiamate = 0;
    const auto lancia = [&chiamate](auto eccezione) {
        return richiamo<ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler>(
            IID_ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler,
            [&chiamate, eccezione](HRESULT) -> HRESULT {
                ++chiamate;
                throw eccezione;
            });
    };
    EXPECT_EQ(lancia(std::runtime_error("x"))->Invoke(S_OK), E_UNEXPECTED);
    EXPECT_EQ(lancia(std::bad_alloc())->Invoke(S_OK), E_UNEXPECTED);
    EXPECT_EQ(lancia(42)->Invoke(S_OK), E_UNEXPECTED);
    EXPECT_EQ(chiamate, 3);

    auto normale = richiamo<ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler>(
        IID_ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler,
        [](HRESULT esito) { return esito; });
    EXPECT_EQ(normale->Invoke(E_ABORT), E_ABORT);
}

} // namespace
} // namespace orvane::shell::com
