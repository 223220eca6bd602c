// The engine's channel as WebView2 gives it to the top document, recording
// what is posted on it: the text, and the names of the files handed over.
(() => {
    const inviati = [];
    Object.defineProperty(window, "__inviati__", { value: inviati });
    window.chrome = {
        webview: {
            postMessage(messaggio) {
                inviati.push({ messaggio });
            },
            postMessageWithAdditionalObjects(messaggio, oggetti) {
                inviati.push({ messaggio, file: Array.from(oggetti, (f) => f.name) });
            },
            addEventListener() {},
        },
    };
})();
