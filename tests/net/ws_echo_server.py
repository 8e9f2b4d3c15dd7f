#!/usr/bin/python3
# A python3-websockets echo server on 127.0.0.1 (`ws_echo_server.py PORT`): the reference of the
# WebSocket server's benchmark. Prints "ready" once it listens.
import asyncio
import sys

import websockets


async def echo(ws, path=None):
    async for message in ws:
        await ws.send(message)


async def main():
    async with websockets.serve(echo, "127.0.0.1", int(sys.argv[1]), ping_interval=None, compression=None):
        print("ready", flush=True)
        await asyncio.Future()


asyncio.run(main())
