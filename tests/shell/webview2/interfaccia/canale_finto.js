// The engine's channel as WebView2 gives it to a document, recording what is
// posted on it (the text, and the names of the files handed over) and
// letting the page play the shell's messages back (window.__dalla_shell__).
(() => {
    const inviati = [];
    const ascoltatori = [];
    Object.defineProperty(window, "__inviati__", { value: inviati });
    Object.defineProperty(window, "__dalla_shell__", {
        value: (dati) => ascoltatori.forEach((a) => a({ data: dati })),
    });
    window.chrome = {
        webview: {
            postMessage(messaggio) {
                inviati.push({ messaggio });
            },
            postMessageWithAdditionalObjects(messaggio, oggetti) {
                inviati.push({ messaggio, file: Array.from(oggetti, (f) => f.name) });
            },
            addEventListener(tipo, ascoltatore) {
                if (tipo === "message")
                    ascoltatori.push(ascoltatore);
            },
        },
    };
})();
