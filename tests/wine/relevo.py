#!/usr/bin/env python3
"""A TCP relay on loopback that keeps a copy of everything it passes.

Usage: relevo.py DESTINATION_PORT COPY_FILE [LISTEN_PORT]
Listens on 127.0.0.1 on LISTEN_PORT (an ephemeral port when not given, so
a stopped relay can come back at the same address), prints "puerto N" once ready,
and forwards every connection to 127.0.0.1:DESTINATION_PORT, appending the
bytes of both directions to COPY_FILE. The Wine scripts use it to learn the
session token the service handed out, so they can look for it where it must
not be. Ends on SIGTERM.
"""
import asyncio
import signal
import sys


async def main():
    destino = int(sys.argv[1])
    copia = open(sys.argv[2], "ab", buffering=0)

    async def pasar(lector, escritor):
        try:
            while True:
                datos = await lector.read(65536)
                if not datos:
                    break
                copia.write(datos)
                escritor.write(datos)
                await escritor.drain()
        except (OSError, asyncio.CancelledError) as e:
            print("relevo:", repr(e), file=sys.stderr, flush=True)
        finally:
            escritor.close()

    async def atender(lector, escritor):
        try:
            l2, e2 = await asyncio.open_connection("127.0.0.1", destino)
        except OSError as e:
            print("relevo: no destination:", repr(e), file=sys.stderr, flush=True)
            escritor.close()
            return
        await asyncio.gather(pasar(lector, e2), pasar(l2, escritor))

    escucha = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    servidor = await asyncio.start_server(atender, "127.0.0.1", escucha, reuse_address=True)
    print("puerto", servidor.sockets[0].getsockname()[1], flush=True)
    fin = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, fin.set)
    async with servidor:
        await fin.wait()


asyncio.run(main())
