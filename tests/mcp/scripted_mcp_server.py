#!/usr/bin/env python3
"""A small MCP server over stdio whose misbehaviour is chosen by its first argument.

Modes: normal (echo, env and cwd tools over two pages of tools/list), slow-initialize,
many-tools (65), long-description (over 8,192 characters), broken-line, exit-mid-call,
never-answer-call, unknown-id, flood (100 MB without a line end), error-call, no-content,
rich-content, old-protocol, dup-names, log-start FILE NAME.
"""
import json
import os
import sys
import time

mode = sys.argv[1] if len(sys.argv) > 1 else "normal"


def write(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def answer(request, result):
    write({"jsonrpc": "2.0", "id": request["id"], "result": result})


def tool(name, description="a scripted tool"):
    return {"name": name, "description": description, "inputSchema": {"type": "object"}}


def tools_page(request):
    cursor = (request.get("params") or {}).get("cursor")
    if mode == "many-tools":
        return {"tools": [tool("t%d" % n) for n in range(65)]}
    if mode == "dup-names":
        return {"tools": [tool("a b"), tool("a_b")]}
    if mode == "long-description":
        return {"tools": [tool("echo"), tool("huge", "x" * 8200)]}
    if cursor is None:
        return {"tools": [tool("echo"), tool("search files")], "nextCursor": "page-2"}
    if cursor == "page-2":
        return {"tools": [tool("env"), tool("cwd")]}
    raise ValueError("unknown cursor")


def call(request):
    params = request.get("params") or {}
    name = params.get("name")
    arguments = params.get("arguments") or {}
    if mode == "exit-mid-call":
        os._exit(3)
    if mode == "never-answer-call":
        return None
    if mode == "flood":
        chunk = "x" * (1 << 20)
        for _ in range(100):
            sys.stdout.write(chunk)
        sys.stdout.flush()
        time.sleep(30)
        return None
    if mode == "error-call":
        write({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32000, "message": "scripted failure"}})
        return None
    if mode == "unknown-id":
        write({"jsonrpc": "2.0", "id": 987654, "result": {"content": [{"type": "text", "text": "stray"}]}})
        write({"jsonrpc": "2.0", "id": "not-a-number", "result": {}})
    if mode == "no-content":
        return {"content": []}
    if mode == "rich-content":
        return {"isError": True, "content": [
            {"type": "text", "text": "first"},
            {"type": "image", "mimeType": "image/png", "data": "iVBORw0KGgo="},
            {"type": "audio", "mimeType": "audio/wav", "data": ""},
            {"type": "resource_link", "name": "notes", "uri": "file:///notes.txt"},
            {"type": "resource", "resource": {"uri": "mem://a", "text": "inline"}},
        ]}
    if name == "env":
        return {"content": [{"type": "text", "text": json.dumps(dict(os.environ))}]}
    if name == "cwd":
        return {"content": [{"type": "text", "text": os.getcwd()}]}
    return {"content": [{"type": "text", "text": json.dumps(arguments, ensure_ascii=False)}]}


for line in sys.stdin:
    if not line.strip():
        continue
    request = json.loads(line)
    method = request.get("method")
    if "id" not in request:
        continue
    if method == "initialize":
        if mode == "slow-initialize":
            time.sleep(30)
        if mode == "log-start":
            # Records when each server of a group starts and ends its initialisation.
            with open(sys.argv[2], "a") as log:
                log.write("start %s\n" % sys.argv[3])
            time.sleep(0.5)
            with open(sys.argv[2], "a") as log:
                log.write("end %s\n" % sys.argv[3])
        version = "1999-01-01" if mode == "old-protocol" else request["params"]["protocolVersion"]
        answer(request, {"protocolVersion": version, "capabilities": {"tools": {}},
                         "serverInfo": {"name": "scripted", "version": "1"}})
        if mode == "broken-line":
            sys.stdout.write("{this is not json\n")
            sys.stdout.flush()
    elif method == "tools/list":
        answer(request, tools_page(request))
    elif method == "tools/call":
        result = call(request)
        if result is not None:
            answer(request, result)
    elif method == "ping":
        answer(request, {})
    else:
        write({"jsonrpc": "2.0", "id": request["id"], "error": {"code": -32601, "message": "Method not found"}})
