#!/usr/bin/python3
# WebSocket clients (python3-websockets) that drive the server's tests: one scenario per run, every
# observation printed as a line (flushed), so the test can read them as they come.
#   ws_client.py PORT echo TEXT...        sends each text, prints "got <answer>" for each
#   ws_client.py PORT talk N TEXT...     sends every text, then prints "got <message>" for N messages
#   ws_client.py PORT ping                pings with b"abc", prints "pong abc"
#   ws_client.py PORT binary              sends a binary message, prints "closed <code>"
#   ws_client.py PORT many                50 clients, a 51st that waits until client 2 leaves
#   ws_client.py PORT slots N KEEP...     N clients, keeps the listed ones, prints "ready",
#                                         then prints "<index> <message>" for one message each
#   ws_client.py PORT held N              N clients, prints "ready", then "closed <code>" per client
#   ws_client.py PORT bench CLIENTS SECONDS   echo round trips; prints "messages <count>"
import asyncio
import sys
import time

import websockets


def say(*parts):
    print(*parts, flush=True)


async def open_client(port, **options):
    return await websockets.connect(f"ws://127.0.0.1:{port}/", ping_interval=None, compression=None, **options)


async def closed_code(ws):
    try:
        while True:
            await ws.recv()
    except websockets.ConnectionClosed as e:
        return e.rcvd.code if e.rcvd else 1006


async def main():
    port = int(sys.argv[1])
    scenario = sys.argv[2]
    args = sys.argv[3:]
    if scenario == "echo":
        ws = await open_client(port)
        for text in args:
            await ws.send(text)
            say("got", await asyncio.wait_for(ws.recv(), 10))
        await ws.close()
    elif scenario == "talk":
        ws = await open_client(port)
        for text in args[1:]:
            await ws.send(text)
        for _ in range(int(args[0])):
            say("got", await asyncio.wait_for(ws.recv(), 10))
        await ws.close()
    elif scenario == "ping":
        ws = await open_client(port)
        waiter = await ws.ping(b"abc")
        await asyncio.wait_for(waiter, 10)
        say("pong abc")
        await ws.close()
    elif scenario == "binary":
        ws = await open_client(port)
        await ws.send(b"\x01\x02")
        say("closed", await asyncio.wait_for(closed_code(ws), 10))
    elif scenario == "many":
        clients = [await open_client(port) for _ in range(50)]
        say("open", len(clients))
        late = asyncio.ensure_future(open_client(port, open_timeout=10))
        await asyncio.sleep(0.5)
        say("late waits" if not late.done() else "late connected early")
        await clients[2].close()
        ws = await asyncio.wait_for(late, 10)
        say("late connected")
        await ws.send("late")
        say("got", await asyncio.wait_for(ws.recv(), 10))
        for c in clients + [ws]:
            await c.close()
    elif scenario == "slots":
        count = int(args[0])
        keep = [int(a) for a in args[1:]]
        clients = [await open_client(port) for _ in range(count)]
        for i, c in enumerate(clients):
            if i not in keep:
                await c.close()
        await asyncio.sleep(0.3)
        say("ready")
        for i in keep:
            say(i, await asyncio.wait_for(clients[i].recv(), 10))
        for i in keep:
            await clients[i].close()
    elif scenario == "held":
        clients = [await open_client(port) for _ in range(int(args[0]))]
        say("ready")
        for c in clients:
            say("closed", await asyncio.wait_for(closed_code(c), 10))
    elif scenario == "bench":
        count, seconds = int(args[0]), float(args[1])
        clients = [await open_client(port) for _ in range(count)]
        done = 0
        end = time.monotonic() + seconds

        async def run(ws):
            nonlocal done
            while time.monotonic() < end:
                await ws.send("0123456789abcdef0123456789abcdef")
                await ws.recv()
                done += 1

        await asyncio.gather(*(run(c) for c in clients))
        say("messages", done)
        for c in clients:
            await c.close()


asyncio.run(main())
