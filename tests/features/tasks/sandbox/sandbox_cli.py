#!/usr/bin/env python3
# The tests' sandbox command-line program: "start" runs the runner in a bubblewrap namespace with
# the control and work folders bound in, "stop --id" ends it, "list --raw" names the running ones.
# Its state (one pid file per sandbox, a log of stops) lives in $HALVEX_TEST_SANDBOX_STATE.
import os, signal, subprocess, sys, time

state = os.environ["HALVEX_TEST_SANDBOX_STATE"]
arguments = sys.argv[1:]


def option(name):
    return arguments[arguments.index(name) + 1]


def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


if arguments[0] == "start":
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "runner.py")
    command = ["bwrap", "--ro-bind", "/usr", "/usr", "--symlink", "usr/bin", "/bin", "--symlink", "usr/lib", "/lib",
               "--symlink", "usr/lib64", "/lib64", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
               "--ro-bind", runner, "/halvex/runner.py",
               "--bind", option("--control"), "/halvex/control", "--bind", option("--work"), "/halvex/work",
               "--chdir", "/halvex/work", "--unshare-all",
               "python3", "/halvex/runner.py", option("--mode")]
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    with open(os.path.join(state, option("--id") + ".pid"), "w") as out:
        out.write(str(process.pid))
elif arguments[0] == "stop":
    sandbox = option("--id")
    with open(os.path.join(state, "stops.log"), "a") as log:
        log.write(sandbox + "\n")
    path = os.path.join(state, sandbox + ".pid")
    if not os.path.exists(path):
        print(f"no sandbox {sandbox}")
        sys.exit(1)
    with open(path) as source:
        pid = int(source.read())
    # Everything in the namespace shares bwrap's process group: nothing it started outlives the stop.
    os.killpg(pid, signal.SIGKILL)
    for _ in range(100):
        if not alive(pid):
            break
        time.sleep(0.05)
    os.remove(path)
elif arguments[0] == "list":
    for name in os.listdir(state):
        if name.endswith(".pid"):
            print(name[:-4])
