#!/usr/bin/python3
"""A middlebox for tests: forwards TCP connections to a port on 127.0.0.1 and
ends every connection through it that carried no byte either way for a while,
as a load balancer or firewall with an idle timeout does.

    /usr/bin/python3 intermediario.py --verso PORTA [--inattivita SECONDI]
                                      [--banda BYTE_AL_SECONDO]

Listens on 127.0.0.1 (the system chooses the port) and prints "PORTA <n>" on
stdout once listening; prints "tagliata <k>" when it ends connection k (from 1,
in the order accepted) for idleness. Ends when stdin closes.

With --banda, each direction of each connection carries at most that many
bytes a second, as a slow link: the sockets on both sides get small buffers
and the middlebox reads no faster than it forwards, so a sender that outruns
the link finds its own socket full, as it would behind a real one.
"""

import argparse
import asyncio
import socket
import sys
import time

# Small enough that the kernel's buffers hold well under a second of a slow
# link; the system doubles what it is given.
BUFFER_LENTO = 32 * 1024


def presa_lenta(presa):
    for opzione in (socket.SO_RCVBUF, socket.SO_SNDBUF):
        presa.setsockopt(socket.SOL_SOCKET, opzione, BUFFER_LENTO)


async def copia(lettore, scrittore, stato, banda=None):
    # At most a fiftieth of a second of the link at a time, so the pace is
    # even rather than bursts of a full read followed by a long pause.
    pezzo = max(1024, banda // 50) if banda else 65536
    prossimo = time.monotonic()
    try:
        while True:
            dati = await lettore.read(pezzo)
            if not dati:
                break
            stato["ultimo"] = time.monotonic()
            scrittore.write(dati)
            await scrittore.drain()
            if banda:
                # Time owed for these bytes; a link idle for a while does not
                # earn a burst beyond one piece.
                prossimo = max(prossimo, time.monotonic()) + len(dati) / banda
                attesa = prossimo - time.monotonic()
                if attesa > 0:
                    await asyncio.sleep(attesa)
    except (ConnectionError, OSError):
        pass
    finally:
        if scrittore.can_write_eof():
            try:
                scrittore.write_eof()
            except OSError:
                pass


async def connetti(verso, banda):
    if not banda:
        return await asyncio.open_connection("127.0.0.1", verso)
    presa = socket.socket()
    presa_lenta(presa)
    presa.setblocking(False)
    try:
        await asyncio.get_running_loop().sock_connect(presa, ("127.0.0.1", verso))
    except OSError:
        presa.close()
        raise
    # asyncio's own buffers stay small too: a read of at most 64 KiB ahead.
    return await asyncio.open_connection(sock=presa, limit=BUFFER_LENTO)


async def servi(cliente_l, cliente_s, verso, inattivita, numero, banda):
    try:
        server_l, server_s = await connetti(verso, banda)
    except OSError:
        cliente_s.close()
        return
    if banda:
        for s in (cliente_s, server_s):
            s.transport.set_write_buffer_limits(high=BUFFER_LENTO)
    stato = {"ultimo": time.monotonic()}
    direzioni = asyncio.gather(
        copia(cliente_l, server_s, stato, banda), copia(server_l, cliente_s, stato, banda)
    )
    while not direzioni.done():
        attesa = stato["ultimo"] + inattivita - time.monotonic()
        if attesa <= 0:
            print(f"tagliata {numero}", flush=True)
            direzioni.cancel()
            try:
                await direzioni
            except asyncio.CancelledError:
                pass
            break
        await asyncio.wait([direzioni], timeout=attesa)
    for s in (cliente_s, server_s):
        s.close()


async def principale():
    argomenti = argparse.ArgumentParser()
    argomenti.add_argument("--verso", type=int, required=True)
    argomenti.add_argument("--inattivita", type=float, default=25)
    argomenti.add_argument("--banda", type=int, default=0)
    a = argomenti.parse_args()
    contatore = [0]

    async def accetta(lettore, scrittore):
        contatore[0] += 1
        await servi(lettore, scrittore, a.verso, a.inattivita, contatore[0], a.banda)

    if a.banda:
        # Accepted sockets take their buffer sizes from the listening one,
        # before the connection's window is agreed.
        ascolto = socket.socket()
        presa_lenta(ascolto)
        ascolto.bind(("127.0.0.1", 0))
        server = await asyncio.start_server(accetta, sock=ascolto, limit=BUFFER_LENTO)
    else:
        server = await asyncio.start_server(accetta, "127.0.0.1", 0)
    print(f"PORTA {server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(principale())
