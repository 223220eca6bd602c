#!/usr/bin/python3
"""Starts Linux programs for test programs that run as Windows executables
under Wine, which cannot start a Linux program and keep hold of it (no
process handle, no pipes).

    /usr/bin/python3 lanciatore.py

Listens on 127.0.0.1 (a port chosen by the system) and prints "PORTA <n>".
Each connection asks for one program with one JSON line,
{"argv": ["/usr/bin/python3", "..."]}, and then carries the program's
standard output and error; its standard input is a pipe. The program lives as
long as the connection: when the test closes it (or dies), the program's
standard input is closed and the program is terminated (killed 5 s later if
it is still there).

What the launcher sends is a series of records: one byte of kind, four bytes
of length (big-endian), the bytes. Kind "o" carries output; kind "x" the exit
status in decimal, once the program has ended by itself, after which the
launcher closes its sending side.
"""

import json
import os
import signal
import socket
import subprocess
import struct
import threading
import time

vivi = set()  # programs still running, ended with the launcher


def termina(figlio):
    if figlio.poll() is None:
        try:
            os.killpg(figlio.pid, signal.SIGTERM)
            figlio.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(figlio.pid, signal.SIGKILL)
            figlio.wait()
        except ProcessLookupError:
            pass


def record(tipo, dati):
    return tipo + struct.pack(">I", len(dati)) + dati


def copia_uscita(figlio, conn):
    try:
        for pezzo in iter(lambda: figlio.stdout.read1(65536), b""):
            conn.sendall(record(b"o", pezzo))
        conn.sendall(record(b"x", str(figlio.wait()).encode()))
        conn.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def servi(conn):
    with conn:
        richiesta = b""
        while not richiesta.endswith(b"\n"):
            pezzo = conn.recv(1)
            if not pezzo:
                return
            richiesta += pezzo
        argv = json.loads(richiesta)["argv"]
        try:
            figlio = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, start_new_session=True)
        except OSError as e:
            conn.sendall(record(b"o", f"{argv[0]}: {e.strerror}\n".encode()) + record(b"x", b"127"))
            return
        vivi.add(figlio)
        threading.Thread(target=copia_uscita, args=(figlio, conn), daemon=True).start()
        try:
            while conn.recv(65536):
                pass  # nothing is written to the program: the line is the whole request
        except OSError:
            pass
        figlio.stdin.close()
        termina(figlio)
        vivi.discard(figlio)


def fine(*_):
    for figlio in list(vivi):
        termina(figlio)
    os._exit(0)


def orfano(genitore):
    """The script that started this one killed outright (a test's time out
    runs no trap): the launcher goes too, with what it started, rather than
    hold on to the test's output."""
    while os.getppid() == genitore:
        time.sleep(1)
    fine()


def main():
    signal.signal(signal.SIGTERM, fine)
    threading.Thread(target=orfano, args=(os.getppid(),), daemon=True).start()
    ascolto = socket.create_server(("127.0.0.1", 0))
    print(f"PORTA {ascolto.getsockname()[1]}", flush=True)
    while True:
        conn, _ = ascolto.accept()
        threading.Thread(target=servi, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
