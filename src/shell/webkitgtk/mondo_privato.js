// The shell's half of the script interface, in a script world of its own that
// the page's scripts cannot see. It is the only holder of the channel to
// native code, and it names the calling frame by that frame's own address and
// tells whether the frame runs in an opaque (sandboxed) origin. Answers and
// events go to this document only, never to one that replaced it.
(() => {
    "use strict";
    const canale = window.webkit.messageHandlers.orvane;
    const documento = document;
    // This document's own token: the shell tells a page that replaced this
    // one at the same address (a reload) from this one by it. Shown again
    // from the back/forward cache, the document is a new one to the shell,
    // and draws a new token.
    const nuovoGettone = () => {
        const cifre = new Uint32Array(2);
        crypto.getRandomValues(cifre);
        return Array.from(cifre, (n) => n.toString(16).padStart(8, "0")).join("");
    };
    let gettone = nuovoGettone();
    window.addEventListener("pageshow", (evento) => {
        if (evento.persisted)
            gettone = nuovoGettone();
    }, true);
    const avvisa = (tipo, dati) => {
        if (window.document !== documento)
            return;
        documento.dispatchEvent(new CustomEvent(tipo, { detail: JSON.stringify(dati) }));
    };

    documento.addEventListener("orvane:chiamata", (evento) => {
        if (typeof evento.detail !== "string")
            return;
        let chiamata;
        try {
            chiamata = JSON.parse(evento.detail);
        } catch {
            return;
        }
        // The call as the page's side writes it on every engine; the reply
        // handle is this call's own, so the id is not needed to tell answers
        // apart.
        const messaggio = {
            indirizzo: window.location.href,
            opaca: window.origin === "null",
            testo: JSON.stringify({
                id: 0,
                nome: String(chiamata.nome),
                byte: chiamata.byte === true,
                json: typeof chiamata.json === "string" ? chiamata.json : "{}",
                documento: gettone,
            }),
        };
        // The shell's answer text: { ok, valore | errore }.
        canale.postMessage(messaggio).then(
            (testo) => {
                const r = JSON.parse(testo);
                avvisa("orvane:risposta", r.ok
                    ? { id: chiamata.id, ok: true, valore: r.valore }
                    : { id: chiamata.id, ok: false, errore: r.errore });
            },
            (errore) => avvisa("orvane:risposta", {
                id: chiamata.id,
                ok: false,
                errore: errore instanceof Error ? errore.message : String(errore),
            }));
    });

    // Events from native code reach the page the same way answers do, and
    // only a document of the origin that the shell judged.
    Object.defineProperty(window, "__orvane_consegna", {
        value: (testo, giudicato) => {
            let origine = null;
            try {
                origine = new URL(giudicato).origin;
            } catch {
                return;
            }
            if (window.origin === origine)
                avvisa("orvane:evento", JSON.parse(testo));
        },
    });
})();
