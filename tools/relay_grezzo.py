#!/usr/bin/python3
"""A relay for tests that speaks WebSocket by hand, on plain sockets, for the
cases where a WebSocket library would hide or forbid what matters: a close
frame sent while TCP stays open, a TCP end without any close frame, a relay
that stops reading.

    /usr/bin/python3 relay_grezzo.py [--credenziale X]

Listens on 127.0.0.1 over plain ws (the system chooses the port) and prints
"PORTA <n>" on stdout once listening; ends when stdin closes.

Handshakes: the path must end in /ws/bridge and carry key=X or token=X with the
expected credential, else HTTP 401.

Each attach message is served by a script chosen by its "id", as in
relay_prova.py: steps separated by '/', the k-th attach with the same id runs
the k-th step (the last one repeats). A step is an action with '+' modifiers:

    pronto     reply {"t":"ready"}, then read until the console ends
    fine       end TCP (FIN, no close frame) right after the attach message,
               then read what the console still sends for up to 3 s
    chiudi     send a close frame (1000) right after the attach message, then
               read until the console's close frame (at most 3 s) and end TCP
  modifiers of pronto, in this order:
    +raffica   after "ready", send 8 MiB of pseudo-random bytes in 64 KiB
               binary frames, reading the console meanwhile
    +chiuso    then send {"t":"chiuso"} and read until the console ends
    +chiusura  then send a close frame (1000) and keep TCP open for up to
               4 s, reading
    +fine      then end TCP without a close frame and read
    +rotto     then send a frame that breaks the protocol (a reserved bit
               set) and keep TCP open for up to 4 s, reading
    +sordo     then never read again: send pings until the console stops
               reading them (its answers fill both buffers), and hold the
               connection for up to 30 s
    +reset     then for 0.2 s send 64 KiB frames and read what the console
               sends, and end TCP with a reset
    +muto      then neither read nor send, as a frozen relay: hold the
               connection for up to 30 s
    +adagio    then never send (no pong either) but read slowly, about
               1 MiB/s, for 10 s; then stop reading and hold the
               connection for up to 30 s

GET /controllo/connessioni returns a JSON list of every connection: its path,
the attach text, the console's binary frames (count, bytes, fragments, the
sizes of the first ones), the pings it read, the close codes it sent (1005: no
status), the bytes +adagio read ("letti"), the bytes and SHA-256 of what the relay sent, whether pings filled the buffers
("saturo"), and whether the connection has ended ("finito").
"""

import argparse
import base64
import hashlib
import json
import random
import socket
import struct
import sys
import threading
import time
import urllib.parse

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
registro = []
contatori = {}
blocco = threading.Lock()
credenziale = "segreto"


def leggi_esatti(presa, n):
    dati = bytearray()
    while len(dati) < n:
        pezzo = presa.recv(n - len(dati))
        if not pezzo:
            return None
        dati += pezzo
    return bytes(dati)


def smaschera(dati, maschera):
    ripetuta = (maschera * (len(dati) // 4 + 1))[: len(dati)]
    valore = int.from_bytes(dati, "big") ^ int.from_bytes(ripetuta, "big")
    return valore.to_bytes(len(dati), "big")


def leggi_frame(presa):
    """(fin, opcode, payload) of the next frame, or None at end or on error;
    binary payloads are only counted, so they stay masked."""
    try:
        testa = leggi_esatti(presa, 2)
        if testa is None:
            return None
        fin, opcode = bool(testa[0] & 0x80), testa[0] & 0x0F
        mascherato, n = bool(testa[1] & 0x80), testa[1] & 0x7F
        if n == 126:
            n = struct.unpack("!H", leggi_esatti(presa, 2))[0]
        elif n == 127:
            n = struct.unpack("!Q", leggi_esatti(presa, 8))[0]
        maschera = leggi_esatti(presa, 4) if mascherato else None
        dati = leggi_esatti(presa, n) if n else b""
        if dati is None:
            return None
        if maschera and opcode != 2:
            dati = smaschera(dati, maschera)
        return fin, opcode, dati
    except (OSError, TypeError, struct.error):
        return None


def frame(opcode, dati=b""):
    n = len(dati)
    if n < 126:
        testa = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        testa = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        testa = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return testa + dati


def chiusura(codice=1000):
    return frame(8, struct.pack("!H", codice))


def leggi_richiesta(presa):
    dati = b""
    while b"\r\n\r\n" not in dati:
        pezzo = presa.recv(4096)
        if not pezzo:
            return None, {}
        dati += pezzo
    righe = dati.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    intestazioni = {}
    for riga in righe[1:]:
        nome, _, valore = riga.partition(":")
        intestazioni[nome.strip().lower()] = valore.strip()
    return righe[0].split(" ")[1], intestazioni


def rispondi_http(presa, stato, corpo=b""):
    presa.sendall(
        f"HTTP/1.1 {stato}\r\nContent-Length: {len(corpo)}\r\nConnection: close\r\n\r\n".encode()
        + corpo
    )


def passo_per(id_pc):
    passi = id_pc.split("#", 1)[0].split("/")
    with blocco:
        k = contatori.get(id_pc, 0)
        contatori[id_pc] = k + 1
    passo = passi[min(k, len(passi) - 1)].split("+")
    return passo[0], passo[1:]


def annota(voce, fin, opcode, dati):
    if opcode in (0, 2):
        if opcode == 0 or not fin:
            voce["frammenti"] += 1
        voce["frame_binari"] += 1
        voce["binari"] += len(dati)
        if len(voce["prime_dimensioni"]) < 64:
            voce["prime_dimensioni"].append(len(dati))
    elif opcode == 1:
        voce["testi"].append(dati.decode("utf-8", "replace"))
    elif opcode == 9:
        voce["ping"] += 1
    elif opcode == 8:
        voce["chiusure"].append(struct.unpack("!H", dati[:2])[0] if len(dati) >= 2 else 1005)


def leggi_fino_alla_fine(presa, voce, limite=None, fine_alla_chiusura=False):
    if limite is not None:
        presa.settimeout(limite)
    while True:
        f = leggi_frame(presa)
        if f is None:
            return
        annota(voce, *f)
        if fine_alla_chiusura and f[1] == 8:
            return


def raffica(presa, voce):
    generatore = random.Random(7)
    impronta = hashlib.sha256()
    for _ in range(128):
        pezzo = generatore.randbytes(65536)
        impronta.update(pezzo)
        presa.sendall(frame(2, pezzo))
        voce["inviati"] += len(pezzo)
    voce["impronta_inviati"] = impronta.hexdigest()


def satura(presa, voce):
    presa.settimeout(1)
    try:
        while True:
            presa.sendall(frame(9, b"p" * 125))
    except socket.timeout:
        voce["saturo"] = True
    except OSError:
        return
    time.sleep(30)


def adagio(presa, voce):
    fine = time.monotonic() + 10
    while time.monotonic() < fine:
        pezzo = presa.recv(131072)
        if not pezzo:
            return
        voce["letti"] += len(pezzo)
        time.sleep(0.125)
    time.sleep(30)


def servi_pronto(presa, voce, modifiche):
    presa.sendall(frame(1, b'{"t":"ready"}'))
    if "muto" in modifiche:
        if "raffica" in modifiche:
            raffica(presa, voce)
        time.sleep(30)
        return
    if "adagio" in modifiche:
        adagio(presa, voce)
        return
    if "sordo" in modifiche:
        satura(presa, voce)
        return
    if "reset" in modifiche:
        presa.settimeout(0.05)
        fine = time.monotonic() + 0.2
        pezzo = frame(2, b"r" * 65536)
        while time.monotonic() < fine:
            try:
                presa.sendall(pezzo)
                presa.recv(65536)
            except socket.timeout:
                pass
        presa.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        presa.close()
        return
    lettore = threading.Thread(target=leggi_fino_alla_fine, args=(presa, voce), daemon=True)
    lettore.start()
    if "raffica" in modifiche:
        raffica(presa, voce)
    if "chiuso" in modifiche:
        presa.sendall(frame(1, b'{"t":"chiuso"}'))
    elif "chiusura" in modifiche:
        presa.sendall(chiusura())
        lettore.join(4)
        return
    elif "fine" in modifiche:
        presa.shutdown(socket.SHUT_WR)
    elif "rotto" in modifiche:
        presa.sendall(bytes([0xC2, 0x01]) + b"x")
        lettore.join(4)
        return
    lettore.join()


def servi_canale(presa, voce):
    f = leggi_frame(presa)
    if f is None:
        return
    voce["attacco"] = f[2].decode("utf-8", "replace")
    azione, modifiche = passo_per(json.loads(voce["attacco"]).get("id", ""))
    if azione == "pronto":
        servi_pronto(presa, voce, modifiche)
    elif azione == "fine":
        presa.shutdown(socket.SHUT_WR)
        leggi_fino_alla_fine(presa, voce, limite=3)
    elif azione == "chiudi":
        presa.sendall(chiusura())
        leggi_fino_alla_fine(presa, voce, limite=3, fine_alla_chiusura=True)


def servi(presa):
    with presa:
        percorso, intestazioni = leggi_richiesta(presa)
        if percorso is None:
            return
        url = urllib.parse.urlsplit(percorso)
        if url.path == "/controllo/connessioni":
            with blocco:
                corpo = json.dumps(registro).encode()
            rispondi_http(presa, "200 OK", corpo)
            return
        query = urllib.parse.parse_qs(url.query)
        if not url.path.endswith("/ws/bridge") or query.get("key", []) + query.get(
            "token", []
        ) != [credenziale]:
            rispondi_http(presa, "401 Unauthorized")
            return
        chiave = intestazioni.get("sec-websocket-key", "").encode()
        accetta = base64.b64encode(hashlib.sha1(chiave + GUID).digest()).decode()
        presa.sendall(
            (
                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                f"Connection: Upgrade\r\nSec-WebSocket-Accept: {accetta}\r\n\r\n"
            ).encode()
        )
        voce = {
            "percorso": percorso,
            "attacco": None,
            "testi": [],
            "frame_binari": 0,
            "binari": 0,
            "frammenti": 0,
            "prime_dimensioni": [],
            "chiusure": [],
            "ping": 0,
            "letti": 0,
            "inviati": 0,
            "impronta_inviati": None,
            "saturo": False,
            "finito": False,
        }
        with blocco:
            registro.append(voce)
        try:
            servi_canale(presa, voce)
        except OSError:
            pass
        finally:
            # Ends TCP even while a reading thread still waits on the socket,
            # which closing alone would not wake.
            try:
                presa.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            voce["finito"] = True


def principale():
    global credenziale
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--credenziale", default="segreto")
    credenziale = argomenti.parse_args().credenziale
    ascolto = socket.create_server(("127.0.0.1", 0), backlog=128)
    print(f"PORTA {ascolto.getsockname()[1]}", flush=True)

    def accetta():
        while True:
            presa, _ = ascolto.accept()
            threading.Thread(target=servi, args=(presa,), daemon=True).start()

    threading.Thread(target=accetta, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    principale()
