#!/usr/bin/python3
"""A relay for tests, deliberately not built on Beast (it uses Python's
websockets 10.4 from Debian), so the console's client and this server do not
share one library's mistakes.

    /usr/bin/python3 relay_prova.py [--porta N] [--credenziale X]
                                    [--certificato F --chiave F]

Listens on 127.0.0.1 (port 0: the system chooses) over ws, or over wss with
the given certificate, and prints "PORTA <n>" on stdout once listening.

Handshakes: the path must end in /ws/bridge and carry key=X or token=X with
the expected credential, else HTTP 401. A path beginning with /stato/<code>/
is answered with that HTTP status instead of an upgrade.

Each attach message is served by a script chosen by its "id": the text before
any '#' is a list of steps separated by '/'; the k-th attach with the same id
runs the k-th step (the last one repeats), so one id can script a probe and
the channels after it. A step is an action with optional '+' modifiers:

    pronto     reply {"t":"ready"}, then read until the console ends
    inoltra    connect to 127.0.0.1:<porta of the attach message>; reply
               "ready" and carry bytes both ways; when the far end closes,
               send {"t":"chiuso"}; a failed connect is answered "chiuso"
    rifiuta    reply "chiuso" with blanks around the text
    entrambi   reply a text holding both "chiuso" and "ready"
    chiudi     close the WebSocket right after the attach message
    reset      drop the TCP connection (RST) right after the attach message
    muto       never answer
  modifiers:
    +rumore    before the reply: a text without either word, a ping and a
               binary frame
    +lento     wait half a second before the reply
    +attesa    wait three seconds before the reply (pings are answered
               meanwhile)
    +extra     after "ready": a ping, an empty binary frame and a text frame
               without either word
    +chiuso    after "ready": at once a text holding "chiuso"
    +caduta    (inoltra) drop the TCP connection (RST) after the first bytes
               have been sent to the console

Control, over plain HTTP on the same port:
    GET /controllo/connessioni       JSON list of every connection seen: its
                                     request headers in order, the attach
                                     text, the texts and binary bytes received
                                     after it, whether a close frame came and
                                     its code, and whether it has ended; binary
                                     data is also counted frame by frame, as it
                                     came on the wire (fragments, largest
                                     frame, the sizes of the first frames),
                                     and the pings received after the attach
    GET /controllo/pid               this process's id, to freeze the relay
    GET /controllo/credenziale?v=X   from now on expect credential X
"""

import argparse
import asyncio
import http
import json
import os
import socket
import ssl
import struct
import sys
import urllib.parse

import websockets
import websockets.legacy.server
from websockets.exceptions import ConnectionClosed
from websockets.frames import Opcode

registro = []
contatori = {}
stato = {"credenziale": "segreto"}


def risposta_json(oggetto, codice=http.HTTPStatus.OK):
    corpo = json.dumps(oggetto).encode()
    return codice, [("Content-Type", "application/json"), ("Connection", "close")], corpo


async def esamina_richiesta(percorso, intestazioni):
    url = urllib.parse.urlsplit(percorso)
    query = urllib.parse.parse_qs(url.query)
    if url.path == "/controllo/connessioni":
        return risposta_json(registro)
    if url.path == "/controllo/pid":
        return risposta_json({"pid": os.getpid()})
    if url.path == "/controllo/credenziale":
        stato["credenziale"] = query.get("v", [""])[0]
        return risposta_json({"credenziale": stato["credenziale"]})
    parti = url.path.split("/")
    if len(parti) > 2 and parti[1] == "stato":
        codice = http.HTTPStatus(int(parti[2]))
        return codice, [("Connection", "close")], b"rifiutato\n"
    if not url.path.endswith("/ws/bridge"):
        return http.HTTPStatus.NOT_FOUND, [("Connection", "close")], b""
    credenziali = query.get("key", []) + query.get("token", [])
    if credenziali != [stato["credenziale"]]:
        return http.HTTPStatus.UNAUTHORIZED, [("Connection", "close")], b""
    return None


class ProtocolloContaFrame(websockets.legacy.server.WebSocketServerProtocol):
    """Sees each frame before the library joins fragments into messages."""

    voce = None

    async def read_frame(self, max_size):
        frame = await super().read_frame(max_size)
        v = self.voce
        if v is not None and frame.opcode == Opcode.PING:
            v["ping_ricevuti"] += 1
        if v is not None and frame.opcode in (Opcode.BINARY, Opcode.CONT):
            if frame.opcode == Opcode.CONT or not frame.fin:
                v["frammenti"] += 1
            v["frame_massimo"] = max(v["frame_massimo"], len(frame.data))
            if len(v["prime_dimensioni"]) < 64:
                v["prime_dimensioni"].append(len(frame.data))
        return frame


def passo_per(id_pc):
    script = id_pc.split("#", 1)[0]
    passi = script.split("/")
    k = contatori.get(id_pc, 0)
    contatori[id_pc] = k + 1
    passo = passi[min(k, len(passi) - 1)].split("+")
    return passo[0], set(passo[1:])


def taglia(ws):
    """Drops the TCP connection with a reset, without any close frame."""
    presa = ws.transport.get_extra_info("socket")
    if presa is not None:
        presa.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    ws.transport.abort()


async def leggi_fino_alla_fine(ws, voce):
    try:
        async for messaggio in ws:
            annota(voce, messaggio)
    except ConnectionClosed:
        pass


def annota(voce, messaggio):
    if isinstance(messaggio, str):
        voce["testi"].append(messaggio)
    else:
        voce["binari"] += len(messaggio)
        voce["frame_binari"] += 1


async def inoltra(ws, voce, porta, modifiche):
    try:
        lettore, scrittore = await asyncio.open_connection("127.0.0.1", porta)
    except OSError as e:
        await ws.send(json.dumps({"t": "chiuso", "motivo": e.strerror or str(e)}))
        await leggi_fino_alla_fine(ws, voce)
        return
    await rispondi_pronto(ws, modifiche)

    async def verso_console():
        while True:
            dati = await lettore.read(65536)
            if not dati:
                await ws.send('{"t":"chiuso"}')
                return
            await ws.send(dati)
            voce["inviati"] += len(dati)
            if "caduta" in modifiche:
                await asyncio.sleep(0.05)
                taglia(ws)
                return

    async def verso_lontano():
        try:
            async for messaggio in ws:
                annota(voce, messaggio)
                if isinstance(messaggio, bytes) and messaggio:
                    scrittore.write(messaggio)
                    await scrittore.drain()
        except ConnectionClosed:
            pass
        # The console ended its side: the far end sees end of stream.
        if scrittore.can_write_eof():
            scrittore.write_eof()

    giu = asyncio.ensure_future(verso_console())
    su = asyncio.ensure_future(verso_lontano())
    try:
        await su
        # Whatever the far end still has to say goes nowhere once the console
        # has gone; give it a moment to read the end of stream.
        await asyncio.wait([giu], timeout=5)
    except (ConnectionError, ConnectionClosed):
        pass
    finally:
        giu.cancel()
        scrittore.close()


async def rispondi_pronto(ws, modifiche):
    await ws.send('{"t":"ready"}')
    if "extra" in modifiche:
        await ws.ping(b"ciao")
        await ws.send(b"")
        await ws.send('{"t":"info","testo":"niente da fare"}')
    if "chiuso" in modifiche:
        await ws.send('{"t":"chiuso"}')


async def servi(ws, percorso):
    voce = {
        "n": len(registro) + 1,
        "percorso": percorso,
        "intestazioni": [[k, v] for k, v in ws.request_headers.raw_items()],
        "attacco": None,
        "testi": [],
        "binari": 0,
        "frame_binari": 0,
        "inviati": 0,
        "frammenti": 0,
        "frame_massimo": 0,
        "prime_dimensioni": [],
        "ping_ricevuti": 0,
        "chiusura_ricevuta": False,
        "codice_chiusura": None,
        "finito": False,
    }
    registro.append(voce)
    try:
        attacco = await ws.recv()
        voce["attacco"] = attacco
        messaggio = json.loads(attacco)
        azione, modifiche = passo_per(messaggio.get("id", ""))
        ws.voce = voce
        if "lento" in modifiche:
            await asyncio.sleep(0.5)
        if "attesa" in modifiche:
            await asyncio.sleep(3)
        if "rumore" in modifiche:
            await ws.send('{"t":"attendi"}')
            await ws.ping(b"rumore")
            await ws.send(b"\x00\x01")
        if azione == "pronto":
            await rispondi_pronto(ws, modifiche)
            await leggi_fino_alla_fine(ws, voce)
        elif azione == "inoltra":
            await inoltra(ws, voce, int(messaggio["porta"]), modifiche)
        elif azione == "rifiuta":
            await ws.send('  {"t":"chiuso","motivo":"porta non condivisa"}  ')
            await leggi_fino_alla_fine(ws, voce)
        elif azione == "entrambi":
            await ws.send('{"t":"chiuso","poi":"ready"}')
            await leggi_fino_alla_fine(ws, voce)
        elif azione == "chiudi":
            await ws.close()
        elif azione == "reset":
            taglia(ws)
        elif azione == "muto":
            await leggi_fino_alla_fine(ws, voce)
        else:
            await ws.send('{"t":"chiuso","motivo":"azione sconosciuta"}')
    except ConnectionClosed:
        pass
    finally:
        try:
            await asyncio.wait_for(ws.wait_closed(), timeout=2)
        except asyncio.TimeoutError:
            pass
        voce["chiusura_ricevuta"] = ws.close_rcvd is not None
        voce["codice_chiusura"] = ws.close_rcvd.code if ws.close_rcvd else None
        voce["finito"] = True


async def principale():
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--porta", type=int, default=0)
    argomenti.add_argument("--credenziale", default="segreto")
    argomenti.add_argument("--certificato")
    argomenti.add_argument("--chiave")
    a = argomenti.parse_args()
    stato["credenziale"] = a.credenziale
    tls = None
    if a.certificato:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.certificato, a.chiave)
    server = await websockets.serve(
        servi,
        "127.0.0.1",
        a.porta,
        ssl=tls,
        process_request=esamina_richiesta,
        compression=None,
        ping_interval=None,
        max_size=None,
        close_timeout=2,
        create_protocol=ProtocolloContaFrame,
    )
    porta = server.sockets[0].getsockname()[1]
    print(f"PORTA {porta}", flush=True)
    # Ends with its parent: stdin reaches end of file when the test goes away.
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(principale())
