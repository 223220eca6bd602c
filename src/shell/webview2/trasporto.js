// How the page's calls reach the shell in WebView2: as web messages of the top
// document, answers and events coming back on the same channel. The shell
// reads no message over its bound, so a longer call is refused here at once
// instead of waiting for an answer that never comes. Files dragged onto the
// window travel on this channel too.
function trasporto(consegna) {
    "use strict";
    // Taken before the page's scripts can replace them.
    const canale = window.chrome && window.chrome.webview;
    const invia = canale ? canale.postMessage.bind(canale) : null;
    // Frames have no channel of their own to the shell.
    if (window !== window.top || invia === null)
        return null;
    // Runtimes before this call knew no way to hand files over: the drop
    // still tells, with no paths.
    const inviaConFile = typeof canale.postMessageWithAdditionalObjects === "function"
        ? canale.postMessageWithAdditionalObjects.bind(canale)
        : (messaggio) => invia(messaggio);
    const arrotonda = Math.round;
    const scrivi = JSON.stringify;
    const codificatore = new TextEncoder();
    const inUtf8 = codificatore.encode.bind(codificatore);
    // The shell reads no message longer than this (UTF-8 bytes); a character
    // is one to three of them.
    const massimo = 1048576;
    const troppoLungo = (testo) =>
        testo.length > massimo || (testo.length * 3 > massimo && inUtf8(testo).length > massimo);

    // This document's own token, sent with every message and carried back by
    // every answer: a page that replaced this one at the same address (a
    // reload) numbers its calls from 1 again, and must not take this one's
    // answers, nor this one its. Shown again from the back/forward cache, the
    // document is a new one to the shell, and draws a new token.
    const ascolta = window.addEventListener.bind(window);
    const casuali = crypto.getRandomValues.bind(crypto);
    const nuovoGettone = () => {
        const cifre = new Uint32Array(2);
        casuali(cifre);
        return Array.from(cifre, (n) => n.toString(16).padStart(8, "0")).join("");
    };
    let documento = nuovoGettone();
    ascolta("pageshow", (evento) => {
        if (evento.persisted)
            documento = nuovoGettone();
    }, true);

    canale.addEventListener("message", (evento) => {
        const m = evento.data;
        if (!m || typeof m !== "object")
            return;
        if (m.tipo === "risposta" && m.documento === documento)
            consegna.risposta(m);
        else if (m.tipo === "evento")
            consegna.evento(m);
    });

    // Files dragged onto the window are the shell's, as on every platform:
    // the page hears of them only as the shell's events, and the engine
    // never opens them. Any other drag (text, links, the page's own
    // elements) is left to the page.
    const portaFile = (trasferimento) => {
        const tipi = trasferimento.types;
        for (let i = 0; i < tipi.length; ++i)
            if (tipi[i] === "Files")
                return true;
        return false;
    };
    let profondita = 0; // elements entered and not yet left
    let ultimoPunto = null;
    const traccia = (fase, evento) => {
        const rapporto = window.devicePixelRatio || 1;
        const messaggio = {
            tipo: "trascina",
            fase,
            x: arrotonda(evento.clientX * rapporto),
            y: arrotonda(evento.clientY * rapporto),
            documento,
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

    return (chiamata) => {
        const testo = scrivi({
            id: chiamata.id,
            nome: chiamata.nome,
            byte: chiamata.byte,
            json: chiamata.json,
            documento,
        });
        if (troppoLungo(testo))
            return `la chiamata ${chiamata.nome} supera ${massimo} byte`;
        invia(testo);
    };
}
