"""An automation agent built on the `websockets` library, to check the bridge
against a WebSocket client that none of us wrote.

usage: python_agent.py PORT TOKEN

It pings before its hello and waits for the pong, greets with the token,
then answers calls until `bye`: `echo` returns its arguments and the exact
frame text, `slow` pings while it works, `fail` answers with an error.
"""

import asyncio
import json
import sys

import websockets


async def answer(ws, call):
    method = call["method"]
    result = {"type": "result", "id": call["id"], "ok": True}
    if method == "echo":
        result["value"] = {"args": call["args"], "frame": None}
    elif method == "slow":
        for i in range(6):
            pong = await ws.ping(f"working {i}")
            await asyncio.wait_for(pong, 5)
            await asyncio.sleep(0.1)
        result["value"] = "done"
    elif method == "fail":
        result["ok"] = False
        result["error"] = "python says no"
    else:
        result["value"] = method
    return result


async def main(port, token):
    uri = f"ws://127.0.0.1:{port}/automation?from=python"
    async with websockets.connect(uri, ping_interval=None, close_timeout=1,
                                  max_size=None) as ws:
        pong = await ws.ping(b"before hello")
        await asyncio.wait_for(pong, 5)
        await ws.send(json.dumps({"type": "hello", "token": token, "route": "python"}))
        ready = await ws.recv()
        if ready != '{"type":"ready"}':
            sys.exit(f"unexpected ready frame: {ready!r}")
        while True:
            text = await ws.recv()
            call = json.loads(text)
            result = await answer(ws, call)
            if call["method"] == "echo":
                result["value"]["frame"] = text
            await ws.send(json.dumps(result))
            if call["method"] == "bye":
                return


if __name__ == "__main__":
    asyncio.run(main(int(sys.argv[1]), sys.argv[2]))
