#!/usr/bin/python3
"""A middlebox for tests: forwards TCP connections to a port on 127.0.0.1 and
ends every connection through it that carried no byte either way for a while,
as a load balancer or firewall with an idle timeout does.

    /usr/bin/python3 intermediario.py --verso PORTA [--inattivita SECONDI]

Listens on 127.0.0.1 (the system chooses the port) and prints "PORTA <n>" on
stdout once listening; prints "tagliata <k>" when it ends connection k (from 1,
in the order accepted) for idleness. Ends when stdin closes.
"""

import argparse
import asyncio
import sys
import time


async def copia(lettore, scrittore, stato):
    try:
        while True:
            dati = await lettore.read(65536)
            if not dati:
                break
            stato["ultimo"] = time.monotonic()
            scrittore.write(dati)
            await scrittore.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        if scrittore.can_write_eof():
            try:
                scrittore.write_eof()
            except OSError:
                pass


async def servi(cliente_l, cliente_s, verso, inattivita, numero):
    try:
        server_l, server_s = await asyncio.open_connection("127.0.0.1", verso)
    except OSError:
        cliente_s.close()
        return
    stato = {"ultimo": time.monotonic()}
    direzioni = asyncio.gather(
        copia(cliente_l, server_s, stato), copia(server_l, cliente_s, stato)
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
    a = argomenti.parse_args()
    contatore = [0]

    async def accetta(lettore, scrittore):
        contatore[0] += 1
        await servi(lettore, scrittore, a.verso, a.inattivita, contatore[0])

    server = await asyncio.start_server(accetta, "127.0.0.1", 0)
    print(f"PORTA {server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    server.close()


if __name__ == "__main__":
    asyncio.run(principale())
