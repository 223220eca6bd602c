// window.__ORVANE__, the script interface of the console page, put into every
// document before the page's own scripts. Calls and answers travel as web
// messages of the top document; the shell judges each call by the address
// the engine reports for it, never by anything written here.
(() => {
    "use strict";
    if (Object.prototype.hasOwnProperty.call(window, "__ORVANE__"))
        return;
    // Taken before the page's scripts can replace them.
    const canale = window.chrome && window.chrome.webview;
    const invia = canale ? canale.postMessage.bind(canale) : null;
    const scrivi = JSON.stringify;
    const Promessa = Promise;
    const Mappa = Map;
    const eSpazioByte = (x) => x instanceof ArrayBuffer || ArrayBuffer.isView(x);
    // Frames have no channel of their own to the shell.
    const principale = window === window.top && invia !== null;

    const inAttesa = new Mappa();
    const ascoltatori = new Mappa();
    let ultimo = 0;

    if (principale) {
        canale.addEventListener("message", (evento) => {
            const m = evento.data;
            if (!m || typeof m !== "object")
                return;
            if (m.tipo === "risposta") {
                const attesa = inAttesa.get(m.id);
                if (!attesa)
                    return;
                inAttesa.delete(m.id);
                if (m.ok)
                    attesa.risolvi(JSON.parse(m.valore));
                else
                    attesa.rifiuta(m.errore);
            } else if (m.tipo === "evento") {
                for (const [id, ascoltatore] of ascoltatori) {
                    if (ascoltatore.evento !== m.evento)
                        continue;
                    try {
                        ascoltatore.gestore({ evento: m.evento, id, payload: m.payload });
                    } catch (errore) {
                        setTimeout(() => { throw errore; });
                    }
                }
            }
        });
    }

    const invoke = (nome, args) => new Promessa((risolvi, rifiuta) => {
        if (!principale) {
            rifiuta(`Command ${String(nome)} not allowed by ACL`);
            return;
        }
        const chiamata = { id: ++ultimo, nome: String(nome) };
        if (eSpazioByte(args))
            chiamata.byte = true;
        else
            chiamata.json = scrivi(args === undefined ? {} : args);
        inAttesa.set(chiamata.id, { risolvi, rifiuta });
        invia(scrivi(chiamata));
    });

    const listen = (evento, gestore) =>
        invoke("eventi.ascolta", { evento: String(evento) }).then((id) => {
            ascoltatori.set(id, { evento: String(evento), gestore });
            return () => {
                ascoltatori.delete(id);
                return invoke("eventi.smetti", { evento: String(evento), id });
            };
        });

    const emit = (evento, payload) =>
        invoke("eventi.emetti", { evento: String(evento), payload: payload === undefined ? null : payload });

    const emitTo = (destinazione, evento, payload) =>
        invoke("eventi.emetti_a", {
            destinazione: String(destinazione),
            evento: String(evento),
            payload: payload === undefined ? null : payload,
        });

    Object.defineProperty(window, "__ORVANE__", {
        value: Object.freeze({ invoke, listen, emit, emitTo }),
        enumerable: false,
        configurable: false,
        writable: false,
    });
})();
