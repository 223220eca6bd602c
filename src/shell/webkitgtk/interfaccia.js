// window.__ORVANE__, the script interface of the console page. It runs in the
// page's own script world before any script of the page, in every frame. It
// holds no channel to native code: it hands each call to the shell's private
// world of the same frame through a DOM event on the frame's own document, and
// that world, which the page cannot reach, stamps the call with the frame's
// address. A frame of another origin cannot touch this frame's document, so
// its calls always carry its own address.
(() => {
    "use strict";
    if (Object.prototype.hasOwnProperty.call(window, "__ORVANE__"))
        return;
    // Taken before the page's scripts can replace them.
    const documento = document;
    const spedisci = EventTarget.prototype.dispatchEvent;
    const ascoltaDom = EventTarget.prototype.addEventListener;
    const Evento = CustomEvent;
    const scrivi = JSON.stringify;
    const leggi = JSON.parse;
    const Promessa = Promise;
    const Mappa = Map;
    const eSpazioByte = (x) => x instanceof ArrayBuffer || ArrayBuffer.isView(x);

    const inAttesa = new Mappa();
    const ascoltatori = new Mappa();
    let ultimo = 0;

    ascoltaDom.call(documento, "orvane:risposta", (evento) => {
        if (typeof evento.detail !== "string")
            return;
        const risposta = leggi(evento.detail);
        const attesa = inAttesa.get(risposta.id);
        if (!attesa)
            return;
        inAttesa.delete(risposta.id);
        if (risposta.ok)
            attesa.risolvi(leggi(risposta.valore));
        else
            attesa.rifiuta(risposta.errore);
    });

    ascoltaDom.call(documento, "orvane:evento", (evento) => {
        if (typeof evento.detail !== "string")
            return;
        const notizia = leggi(evento.detail);
        for (const [id, ascoltatore] of ascoltatori) {
            if (ascoltatore.evento !== notizia.evento)
                continue;
            try {
                ascoltatore.gestore({ evento: notizia.evento, id, payload: notizia.payload });
            } catch (errore) {
                setTimeout(() => { throw errore; });
            }
        }
    });

    const invoke = (nome, args) => new Promessa((risolvi, rifiuta) => {
        const chiamata = { id: ++ultimo, nome: String(nome) };
        if (eSpazioByte(args))
            chiamata.byte = true;
        else
            chiamata.json = scrivi(args === undefined ? {} : args);
        inAttesa.set(chiamata.id, { risolvi, rifiuta });
        spedisci.call(documento, new Evento("orvane:chiamata", { detail: scrivi(chiamata) }));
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
