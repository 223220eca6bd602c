#!/usr/bin/python3
"""An HTTP proxy for tests that answers CONNECT by a script, for the answers
a real proxy gives only in some setups or never: a 407 with a chunked body on
a kept connection, HTTP/1.0 answers with and without Proxy-Connection, a 200
sent a byte at a time or followed at once by bytes of its own, a header too
long to read, no answer at all.

    /usr/bin/python3 proxy_copione.py --copione PASSI

Listens on 127.0.0.1 (the system chooses the port) and prints "PORTA <n>" on
stdout once listening; ends when stdin closes.

The k-th CONNECT request, counted from 1 over all connections, is answered by
the k-th step of PASSI (steps separated by '/', the last one repeats):

    200         "HTTP/1.1 200 Connection established", then the tunnel
    200adagio   the same answer a byte at a time, 20 ms apart, then the tunnel
    200dati     the same answer and, in the same write, bytes of the proxy's
                own; no tunnel, the connection is held until the client ends it
    enorme      a 200 whose header holds a 20 KiB field, then the tunnel
    407chunked  HTTP/1.1 407 with a chunked body, the rest of which follows
                50 ms after the header; the connection is kept
    407chiudi   HTTP/1.1 407 with "Connection: close" and a body; the proxy
                then ends the connection
    407v10ka    HTTP/1.0 407 with "Proxy-Connection: keep-alive" and a body of
                known length; the connection is kept
    407v10      HTTP/1.0 407 with a body of known length; the proxy then ends
                the connection
    407v10kafine  HTTP/1.0 407 with "Proxy-Connection: keep-alive" but a body
                of no stated length, which only the end of the connection
                delimits: the proxy then ends it
    muto        no answer: the connection is held until the client ends it

Every 407 asks with "Proxy-Authenticate: Prova sfida-<k>". Before a 200 the
proxy connects to the request's target; a failed connect is answered 502.
The tunnel carries bytes both ways until either side ends.

Control, over plain HTTP on the same port (these requests are not counted):
    GET /controllo/registro   JSON {"richieste": [...], "connessioni": [...]}:
                              each CONNECT's start line ("riga"), its
                              Proxy-Authorization ("autorizzazione", null when
                              absent) and the number of the connection it came
                              on ("connessione", from 1 in the order of their
                              first request); each connection's number and
                              whether it has ended ("finita")
"""

import argparse
import asyncio
import json
import sys

registro = {"richieste": [], "connessioni": []}
stato = {"passi": ["200"], "richieste": 0}

CORPO_407 = b"<html><body>Servono le credenziali del proxy.</body></html>\n"


def passo(k):
    passi = stato["passi"]
    return passi[min(k, len(passi)) - 1]


async def leggi_richiesta(lettore):
    """(start line, {lower-case name: value}) of the next request, or None at
    the end of the connection."""
    try:
        testa = await lettore.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        return None
    righe = testa.decode("latin-1").split("\r\n")
    intestazioni = {}
    for riga in righe[1:]:
        nome, _, valore = riga.partition(":")
        if nome:
            intestazioni[nome.strip().lower()] = valore.strip()
    return righe[0], intestazioni


async def scarta_fino_alla_fine(lettore):
    try:
        while await lettore.read(65536):
            pass
    except ConnectionError:
        pass


async def copia(lettore, scrittore):
    try:
        while True:
            dati = await lettore.read(65536)
            if not dati:
                break
            scrittore.write(dati)
            await scrittore.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            if scrittore.can_write_eof():
                scrittore.write_eof()
        except OSError:
            pass


async def tunnel(lettore, scrittore, bersaglio, testa, a_pezzi=False):
    host, _, porta = bersaglio.rpartition(":")
    try:
        lontano_l, lontano_s = await asyncio.open_connection(host.strip("[]"), int(porta))
    except (OSError, ValueError):
        scrittore.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        await scrittore.drain()
        await scarta_fino_alla_fine(lettore)
        return
    if a_pezzi:
        for i in range(len(testa)):
            scrittore.write(testa[i : i + 1])
            await scrittore.drain()
            await asyncio.sleep(0.02)
    else:
        scrittore.write(testa)
        await scrittore.drain()
    await asyncio.gather(copia(lettore, lontano_s), copia(lontano_l, scrittore))
    lontano_s.close()


def risposta_407(versione, k, intestazioni=()):
    righe = [f"{versione} 407 Proxy Authentication Required",
             f"Proxy-Authenticate: Prova sfida-{k}", "Content-Type: text/html"]
    righe += list(intestazioni)
    return ("\r\n".join(righe) + "\r\n").encode()


async def rispondi(lettore, scrittore, k, bersaglio):
    """Answers the k-th CONNECT; True when the connection stays open for
    another request."""
    azione = passo(k)
    stabilita = b"HTTP/1.1 200 Connection established\r\n\r\n"
    if azione == "200":
        await tunnel(lettore, scrittore, bersaglio, stabilita)
    elif azione == "200adagio":
        await tunnel(lettore, scrittore, bersaglio, stabilita, a_pezzi=True)
    elif azione == "200dati":
        scrittore.write(stabilita + b"\x16\x03\x01 non sono del server")
        await scrittore.drain()
        await scarta_fino_alla_fine(lettore)
    elif azione == "enorme":
        testa = (b"HTTP/1.1 200 Connection established\r\nX-Riempitivo: " + b"r" * 20480
                 + b"\r\n\r\n")
        await tunnel(lettore, scrittore, bersaglio, testa)
    elif azione == "407chunked":
        pezzi = [CORPO_407[:20], CORPO_407[20:]]
        corpo = [b"%x\r\n%s\r\n" % (len(p), p) for p in pezzi] + [b"0\r\n\r\n"]
        scrittore.write(risposta_407("HTTP/1.1", k, ["Transfer-Encoding: chunked"]) + b"\r\n"
                        + corpo[0])
        await scrittore.drain()
        await asyncio.sleep(0.05)
        scrittore.write(b"".join(corpo[1:]))
        await scrittore.drain()
        return True
    elif azione == "407v10kafine":
        scrittore.write(risposta_407("HTTP/1.0", k, ["Proxy-Connection: keep-alive"]) + b"\r\n"
                        + CORPO_407)
        await scrittore.drain()
        return False
    elif azione in ("407chiudi", "407v10ka", "407v10"):
        versione = "HTTP/1.1" if azione == "407chiudi" else "HTTP/1.0"
        altre = [f"Content-Length: {len(CORPO_407)}"]
        if azione == "407chiudi":
            altre.append("Connection: close")
        elif azione == "407v10ka":
            altre.append("Proxy-Connection: keep-alive")
        scrittore.write(risposta_407(versione, k, altre) + b"\r\n" + CORPO_407)
        await scrittore.drain()
        return azione == "407v10ka"
    elif azione == "muto":
        await scarta_fino_alla_fine(lettore)
    else:
        scrittore.write(b"HTTP/1.1 500 Passo sconosciuto\r\nContent-Length: 0\r\n\r\n")
        await scrittore.drain()
    return False


async def controllo(scrittore, riga):
    if riga.split(" ")[1:2] == ["/controllo/registro"]:
        corpo, codice = json.dumps(registro).encode(), "200 OK"
    else:
        corpo, codice = b"", "404 Not Found"
    scrittore.write(f"HTTP/1.1 {codice}\r\nContent-Type: application/json\r\n"
                    f"Content-Length: {len(corpo)}\r\nConnection: close\r\n\r\n".encode()
                    + corpo)
    await scrittore.drain()


async def servi(lettore, scrittore):
    voce = None
    try:
        while True:
            richiesta = await leggi_richiesta(lettore)
            if richiesta is None:
                break
            riga, intestazioni = richiesta
            if voce is None and riga.startswith("GET /controllo/"):
                await controllo(scrittore, riga)
                break
            if voce is None:
                voce = {"n": len(registro["connessioni"]) + 1, "finita": False}
                registro["connessioni"].append(voce)
            stato["richieste"] += 1
            registro["richieste"].append({
                "connessione": voce["n"],
                "riga": riga,
                "autorizzazione": intestazioni.get("proxy-authorization"),
            })
            parti = riga.split(" ")
            bersaglio = parti[1] if len(parti) == 3 and parti[0] == "CONNECT" else ""
            if not await rispondi(lettore, scrittore, stato["richieste"], bersaglio):
                break
    except (ConnectionError, OSError):
        pass
    finally:
        scrittore.close()
        if voce is not None:
            voce["finita"] = True


async def principale():
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--copione", default="200")
    a = argomenti.parse_args()
    stato["passi"] = a.copione.split("/")
    server = await asyncio.start_server(servi, "127.0.0.1", 0)
    print(f"PORTA {server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(principale())
