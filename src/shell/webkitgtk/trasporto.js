// How the page's calls reach the shell in WebKitGTK. The page's world holds no
// channel to native code: each call goes to the shell's private world of the
// same frame as a DOM event on the frame's own document, and that world,
// which the page cannot reach, stamps the call with the frame's address and
// sends answers and events back the same way. A frame of another origin
// cannot touch this frame's document, so its calls always carry its own
// address. Every frame has this way out.
function trasporto(consegna) {
    "use strict";
    // Taken before the page's scripts can replace them.
    const documento = document;
    const spedisciDom = EventTarget.prototype.dispatchEvent;
    const ascoltaDom = EventTarget.prototype.addEventListener;
    const Evento = CustomEvent;
    const scrivi = JSON.stringify;
    const leggi = JSON.parse;

    ascoltaDom.call(documento, "orvane:risposta", (evento) => {
        if (typeof evento.detail === "string")
            consegna.risposta(leggi(evento.detail));
    });
    ascoltaDom.call(documento, "orvane:evento", (evento) => {
        if (typeof evento.detail === "string")
            consegna.evento(leggi(evento.detail));
    });

    return (chiamata) => {
        spedisciDom.call(documento, new Evento("orvane:chiamata", { detail: scrivi(chiamata) }));
    };
}
