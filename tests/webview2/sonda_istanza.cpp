// Plays a second start's hand-over against a running console, the way the
// console itself does it, and says whether the running console took it:
// exit status 0 when it did.

#include "main/configurazione.hpp"
#include "main/shell/webview2/istanza.hpp"

int main() {
    using namespace orvane;
    return shell::passa_a_istanza(configurazione().identificativo, shell::questo_avvio()) ? 0 : 1;
}
