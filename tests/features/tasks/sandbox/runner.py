#!/usr/bin/env python3
# The tests' runner inside the disposable namespace: takes each request the relay writes into
# /halvex/control, runs its script's copy lines and command with bash in /halvex/work, and reports
# the output and exit code in /halvex/control/status. "silent" never reports anything.
import json, os, subprocess, sys, time

CONTROL = "/halvex/control"
WORK = "/halvex/work"
silent = len(sys.argv) > 1 and sys.argv[1] == "silent"


def report(request, output, code=None):
    status = {"time": int(time.time() * 1000), "id": request, "output": output}
    if code is not None:
        status["code"] = code
    temporary = os.path.join(CONTROL, "status.tmp")
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump(status, out)
    os.replace(temporary, os.path.join(CONTROL, "status"))


def command_of(script):
    lines = script.split("\n")
    body = lines[2:]
    copies = []
    while body and body[0].startswith("Copy-Item -LiteralPath 'C:\\Halvex\\Control\\"):
        path = body.pop(0)[len("Copy-Item -LiteralPath 'C:\\Halvex\\Control\\"):].split("' -Destination")[0]
        copies.append(path.replace("''", "'").replace("\\", "/"))
    body = body[1:]  # the blank line before the command
    text = "\n".join(body)
    trailer = "\nif ($null -ne $LASTEXITCODE) { exit $LASTEXITCODE }\n"
    return copies, text[: -len(trailer)] if text.endswith(trailer) else text


done = None
while True:
    if silent:
        time.sleep(1)
        continue
    try:
        with open(os.path.join(CONTROL, "request"), encoding="utf-8") as source:
            request = source.read().strip()
    except OSError:
        request = None
    if not request or request == done:
        if done:
            report(done, last_output, last_code)
        time.sleep(0.2)
        continue
    with open(os.path.join(CONTROL, request + ".ps1"), encoding="utf-8-sig") as source:
        copies, command = command_of(source.read())
    for path in copies:
        subprocess.run(["cp", os.path.join(CONTROL, path), WORK], check=True)
    process = subprocess.Popen(["bash", "-c", command], cwd=WORK, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    os.set_blocking(process.stdout.fileno(), False)
    output = b""
    while True:
        chunk = process.stdout.read()
        if chunk:
            output += chunk
        code = process.poll()
        if code is not None:
            rest = process.stdout.read()
            output += rest or b""
            break
        report(request, output.decode("utf-8", "replace"))
        time.sleep(0.3)
    last_output, last_code, done = output.decode("utf-8", "replace"), code, request
    report(request, last_output, last_code)
