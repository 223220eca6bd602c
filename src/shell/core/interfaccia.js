// window.__ORVANE__, the script interface of the console page, the same on
// every engine. It runs before any script of the page. How a call leaves the
// page and how answers and events come back differ per engine: that is the
// engine's transport, handed in by the build as `trasporto`. The shell judges
// each call by the address the engine reports for it, never by anything
// written here.
//
// trasporto(consegna) wires the engine's channel to consegna.risposta (an
// answer: { id, ok, valore (JSON text), errore }) and consegna.evento (an
// event: { evento, payload }). It gives back how to send a call (a function
// of { id, nome, byte | json } that returns the refusal text of a call that
// cannot leave the page, or nothing), or null when this document has no
// channel to the shell at all.
function interfaccia(trasporto) {
    "use strict";
    if (Object.prototype.hasOwnProperty.call(window, "__ORVANE__"))
        return;
    // Taken before the page's scripts can replace them.
    const scrivi = JSON.stringify;
    const leggi = JSON.parse;
    const Promessa = Promise;
    const Mappa = Map;
    const eSpazioByte = (x) => x instanceof ArrayBuffer || ArrayBuffer.isView(x);

    const inAttesa = new Mappa();
    const ascoltatori = new Mappa();
    let ultimo = 0;

    const risposta = (r) => {
        const attesa = inAttesa.get(r.id);
        if (!attesa)
            return;
        inAttesa.delete(r.id);
        if (r.ok)
            attesa.risolvi(leggi(r.valore));
        else
            attesa.rifiuta(r.errore);
    };

    const evento = (notizia) => {
        for (const [id, ascoltatore] of ascoltatori) {
            if (ascoltatore.evento !== notizia.evento)
                continue;
            try {
                ascoltatore.gestore({ evento: notizia.evento, id, payload: notizia.payload });
            } catch (errore) {
                setTimeout(() => { throw errore; });
            }
        }
    };

    const spedisci = trasporto({ risposta, evento });

    const invoke = (nome, args) => new Promessa((risolvi, rifiuta) => {
        // Refused as the access rule refuses a document: no call can leave.
        if (spedisci === null) {
            rifiuta(`Command ${String(nome)} not allowed by ACL`);
            return;
        }
        const chiamata = { id: ++ultimo, nome: String(nome) };
        if (eSpazioByte(args))
            chiamata.byte = true;
        else
            chiamata.json = scrivi(args === undefined ? {} : args);
        // Waiting before it leaves: no answer can come before its entry.
        inAttesa.set(chiamata.id, { risolvi, rifiuta });
        const rifiuto = spedisci(chiamata);
        if (rifiuto !== undefined) {
            inAttesa.delete(chiamata.id);
            rifiuta(rifiuto);
        }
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
}
