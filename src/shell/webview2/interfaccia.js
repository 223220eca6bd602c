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
    // Runtimes before this call knew no way to hand files over: the drop
    // still tells, with no paths.
    const inviaConFile = canale && typeof canale.postMessageWithAdditionalObjects === "function"
        ? canale.postMessageWithAdditionalObjects.bind(canale)
        : (messaggio) => invia(messaggio);
    const ascolta = window.addEventListener.bind(window);
    const portaFile = (trasferimento) => {
        const tipi = trasferimento.types;
        for (let i = 0; i < tipi.length; ++i)
            if (tipi[i] === "Files")
                return true;
        return false;
    };
    const arrotonda = Math.round;
    const scrivi = JSON.stringify;
    const Promessa = Promise;
    const Mappa = Map;
    const eSpazioByte = (x) => x instanceof ArrayBuffer || ArrayBuffer.isView(x);
    const codificatore = new TextEncoder();
    const inUtf8 = codificatore.encode.bind(codificatore);
    // The shell reads no message longer than this (UTF-8 bytes); a character
    // is one to three of them.
    const massimo = 1048576;
    const troppoLungo = (testo) =>
        testo.length > massimo || (testo.length * 3 > massimo && inUtf8(testo).length > massimo);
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

    // Files dragged onto the window are the shell's, as on every platform:
    // the page hears of them only as the shell's events, and the engine
    // never opens them. Any other drag (text, links, the page's own
    // elements) is left to the page.
    if (principale) {
        let profondita = 0; // elements entered and not yet left
        let ultimoPunto = null;
        const traccia = (fase, evento) => {
            const rapporto = window.devicePixelRatio || 1;
            const messaggio = {
                tipo: "trascina",
                fase,
                x: arrotonda(evento.clientX * rapporto),
                y: arrotonda(evento.clientY * rapporto),
            };
            // The engine repeats the move while the cursor rests: nothing new.
            if (fase === "sopra") {
                if (ultimoPunto && ultimoPunto.x === messaggio.x && ultimoPunto.y === messaggio.y)
                    return;
                ultimoPunto = messaggio;
            } else {
                ultimoPunto = null;
            }
            if (fase === "rilascia")
                inviaConFile(scrivi(messaggio), evento.dataTransfer.files);
            else
                invia(scrivi(messaggio));
        };
        const prendi = (gestore) => (evento) => {
            const trasferimento = evento.dataTransfer;
            if (!trasferimento || !portaFile(trasferimento))
                return;
            evento.preventDefault();
            evento.stopImmediatePropagation();
            if (evento.type !== "dragleave")
                trasferimento.dropEffect = "copy";
            gestore(evento);
        };
        ascolta("dragenter", prendi((evento) => {
            if (profondita++ === 0)
                traccia("entra", evento);
        }), true);
        ascolta("dragover", prendi((evento) => {
            // An arrival the count lost track of: the files are here all the same.
            if (profondita === 0) {
                profondita = 1;
                traccia("entra", evento);
            }
            traccia("sopra", evento);
        }), true);
        ascolta("dragleave", prendi((evento) => {
            if (profondita > 0 && --profondita === 0)
                traccia("esce", evento);
        }), true);
        ascolta("drop", prendi((evento) => {
            profondita = 0;
            traccia("rilascia", evento);
        }), true);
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
        const testo = scrivi(chiamata);
        if (troppoLungo(testo)) {
            rifiuta(`la chiamata ${chiamata.nome} supera ${massimo} byte`);
            return;
        }
        inAttesa.set(chiamata.id, { risolvi, rifiuta });
        invia(testo);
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
