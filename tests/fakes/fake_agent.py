#!/usr/bin/python3
"""A stand-in for the application's automation agent.

It reads an automation file, connects to 127.0.0.1 at its ws_port, greets
with its token and answers every call from a script. See README.md in this
folder for the options, the script form and the files it writes.
"""

import argparse
import asyncio
import json
import os
import stat
import sys
import time

import websockets

FILE_NAMES = ("wyn_automation.json", "wyn_automation_attach.json")
DEFAULT_VALUES = {"ping": "pong", "agentops_ready": True, "onboard_ready": True}


def parse_args():
    env = os.environ.get
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--shared-dir", default=env("WYN_FAKE_AGENT_SHARED_DIR"),
                   help="folder of the automation files")
    p.add_argument("--file", default=env("WYN_FAKE_AGENT_FILE"),
                   help="automation file name to read; default: whichever appears first")
    p.add_argument("--script", default=env("WYN_FAKE_AGENT_SCRIPT"),
                   help="JSON object: method -> list of responses")
    p.add_argument("--log", default=env("WYN_FAKE_AGENT_LOG"),
                   help="every received text frame is appended here, one per line")
    p.add_argument("--record", default=env("WYN_FAKE_AGENT_RECORD"),
                   help="one JSON line per automation file read is appended here")
    p.add_argument("--route", default=env("WYN_FAKE_AGENT_ROUTE"),
                   help="route text sent in the hello")
    p.add_argument("--wait-seconds", type=float,
                   default=float(env("WYN_FAKE_AGENT_WAIT_SECONDS", "30")),
                   help="how long to wait for the automation file")
    p.add_argument("--max-seconds", type=float,
                   default=float(env("WYN_FAKE_AGENT_MAX_SECONDS", "120")),
                   help="the agent ends after this long whatever happens")
    args = p.parse_args()
    if not args.shared_dir:
        p.error("--shared-dir (or WYN_FAKE_AGENT_SHARED_DIR) is required")
    return args


class Script:
    """Responses per method, consumed in order; the last one repeats."""

    def __init__(self, path):
        self.responses = {}
        if path and os.path.exists(path):
            with open(path, "rb") as f:
                self.responses = json.loads(f.read())

    def next(self, method):
        queue = self.responses.get(method)
        if not queue:
            return {"value": DEFAULT_VALUES.get(method)}
        return queue.pop(0) if len(queue) > 1 else queue[0]


def wait_for_file(shared_dir, name, wait_seconds):
    names = (name,) if name else FILE_NAMES
    deadline = time.monotonic() + wait_seconds
    while time.monotonic() < deadline:
        for n in names:
            path = os.path.join(shared_dir, n)
            try:
                with open(path, "rb") as f:
                    content = f.read()
                mode = stat.S_IMODE(os.stat(path).st_mode)
            except OSError:
                continue
            try:
                announced = json.loads(content)
            except ValueError:
                continue
            return n, content, mode, announced
        time.sleep(0.01)
    return None


def append_line(path, data):
    if path:
        with open(path, "ab") as f:
            f.write(data + b"\n")


async def serve(ws, script, log):
    """Answers calls until the server drops the connection. Returns "drop"
    when the script asks to reconnect, None when the connection is gone."""
    async for message in ws:
        if isinstance(message, bytes):
            continue
        append_line(log, message.encode("utf-8"))
        frame = json.loads(message)
        if frame.get("type") != "call":
            continue
        response = script.next(frame.get("method"))
        delay = response.get("delay_ms", 0)
        if delay:
            await asyncio.sleep(delay / 1000)
        if response.get("exit"):
            # As an application that quits: the system closes the socket.
            os._exit(0)
        if response.get("drop"):
            ws.transport.close()
            return "drop"
        result = {"type": "result", "id": frame.get("id")}
        if "error" in response:
            result.update(ok=False, error=response["error"])
        else:
            result.update(ok=True, value=response.get("value"))
        await ws.send(json.dumps(result, separators=(",", ":")))
    return None


async def run(args):
    found = wait_for_file(args.shared_dir, args.file, args.wait_seconds)
    if found is None:
        return 1
    name, content, mode, announced = found
    append_line(args.record, json.dumps(
        {"file": name, "content": content.decode("utf-8", "replace"), "mode": mode},
        separators=(",", ":")).encode("utf-8"))
    script = Script(args.script)
    uri = "ws://127.0.0.1:%d/" % announced["ws_port"]
    hello = {"type": "hello", "token": announced["token"]}
    if args.route is not None:
        hello["route"] = args.route
    while True:
        try:
            async with websockets.connect(uri, ping_interval=None, max_size=None,
                                          close_timeout=1) as ws:
                await ws.send(json.dumps(hello, separators=(",", ":")))
                outcome = await serve(ws, script, args.log)
        except (OSError, websockets.exceptions.WebSocketException):
            return 0
        if outcome != "drop":
            return 0


def main():
    args = parse_args()
    try:
        return asyncio.run(asyncio.wait_for(run(args), args.max_seconds))
    except asyncio.TimeoutError:
        return 0


if __name__ == "__main__":
    sys.exit(main())
